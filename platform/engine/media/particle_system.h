/*
 * Declares a component that keeps its settings in three public modules and its live particles in
 * one private vector. Writing a module field runs no code here, while playback goes through Play,
 * Pause, Stop and Simulate, and the status queries combine the private flags. Time enters through
 * Advance for one system, AdvanceAll for a frame, or Simulate for a jump. Particles can come from
 * the emission settings or straight from Emit, and both kinds land in the same list, which
 * GetParticles exposes without copying.
 */
#pragma once
// ParticleSystem as data: modules of settings and a real particle list that emission,
// bursts, Emit and the clock add to and ageing removes. Nothing is drawn.

#include <cstdint>
#include <random>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/media/gradient.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

enum class ParticleSystemSimulationSpace { Local = 0, World = 1, Custom = 2 };
enum class ParticleSystemStopBehavior { StopEmittingAndClear = 0, StopEmitting = 1 };
enum class ParticleSystemStopAction { None = 0, Disable = 1, Destroy = 2, Callback = 3 };
enum class ParticleSystemScalingMode { Hierarchy = 0, Local = 1, Shape = 2 };
// The values have gaps, so an integer cast to this type, such as 1 or 3, may match no enumerator.
enum class ParticleSystemShapeType { Sphere = 0, Hemisphere = 2, Cone = 4, Box = 5, Circle = 10, Edge = 12 };

struct ParticleSystemBurst {
  float time = 0;
  MinMaxCurve count = 30.0f;
  int cycleCount = 1;  // 0 repeats for ever
  // Seconds between cycles: time 0.5, cycleCount 3 and an interval of 0.1 fire at 0.5, 0.6 and
  // 0.7.
  float repeatInterval = 0.01f;
  float probability = 1.0f;
};

// The simulation space decides what position means: for an emitter at (10, 0, 0) a new particle
// without a shape is stored at the origin in Local and at (10, 0, 0) in World.
struct Particle {
  Vector3 position;
  Vector3 velocity;
  float startLifetime = 0;
  float remainingLifetime = 0;
  Vector3 startSize3D{1, 1, 1};
  // Reads x alone, so a size that differs by axis is not fully described by it.
  float startSize() const { return startSize3D.x; }
  Vector3 rotation3D;
  Color startColor{1, 1, 1, 1};
  std::uint32_t randomSeed = 0;
};

// What Emit changes; each value is used only when its flag is set.
struct EmitParams {
  Vector3 position;
  bool positionSet = false;
  bool applyShapeToPosition = false;
  Vector3 velocity;
  bool velocitySet = false;
  float startLifetime = 0;
  bool startLifetimeSet = false;
  float startSize = 0;
  bool startSizeSet = false;
  Color startColor;
  bool startColorSet = false;
  Vector3 rotation3D;
  bool rotationSet = false;
  std::uint32_t randomSeed = 0;
  bool randomSeedSet = false;
  // Lowers the flag but keeps the stored position, which counts again if positionSet is later
  // raised by hand.
  void ResetPosition() { positionSet = false; }
  void ResetVelocity() { velocitySet = false; }
};

class ParticleSystem : public Component {
  CORVEND_OBJECT(ParticleSystem)

 public:
  struct MainModule {
    float duration = 5.0f;
    bool loop = true;
    bool prewarm = false;
    MinMaxCurve startDelay = 0.0f;
    MinMaxCurve startLifetime = 5.0f;
    MinMaxCurve startSpeed = 5.0f;
    MinMaxCurve startSize = 1.0f;
    MinMaxCurve startRotation = 0.0f;
    MinMaxGradient startColor;
    MinMaxCurve gravityModifier = 0.0f;
    ParticleSystemSimulationSpace simulationSpace = ParticleSystemSimulationSpace::Local;
    float simulationSpeed = 1.0f;
    bool useUnscaledTime = false;
    ParticleSystemScalingMode scalingMode = ParticleSystemScalingMode::Local;
    bool playOnAwake = true;
    // An upper limit on the list: asking Emit for 5 with a limit of 3 leaves 3.
    int maxParticles = 1000;
    ParticleSystemStopAction stopAction = ParticleSystemStopAction::None;
  };
  struct EmissionModule {
    bool enabled = true;
    // With the defaults, 10 particles a second that live 5 seconds level off near 50, far below
    // maxParticles.
    MinMaxCurve rateOverTime = 10.0f;
    MinMaxCurve rateOverDistance = 0.0f;
    std::vector<ParticleSystemBurst> bursts;
    int burstCount() const { return static_cast<int>(bursts.size()); }
    void SetBursts(std::vector<ParticleSystemBurst> b) { bursts = std::move(b); }
  };
  struct ShapeModule {
    bool enabled = true;
    ParticleSystemShapeType shapeType = ParticleSystemShapeType::Cone;
    float radius = 1.0f;
    float angle = 25.0f;
    Vector3 position;
    Vector3 scale{1, 1, 1};
  };

  ParticleSystem();
  ~ParticleSystem() override;

  MainModule main;
  EmissionModule emission;
  ShapeModule shape;

  void Play();
  void Stop(ParticleSystemStopBehavior behavior = ParticleSystemStopBehavior::StopEmitting);
  void Pause();
  // Leaves the flags, clock and emission carry as they are, so a playing system goes on.
  void Clear() { particles_.clear(); }
  void Emit(int count);
  void Emit(const EmitParams& params, int count);
  // Advances by t seconds (from the start when restart), then pauses, as the engine does.
  void Simulate(float t, bool restart = true);

  bool isPlaying() const { return playing_ && !paused_; }
  // Narrower than isPlaying: after a plain Stop this is false at once, while isPlaying holds until
  // the last particles die.
  bool isEmitting() const { return playing_ && !paused_ && emitting_; }
  bool isPaused() const { return paused_; }
  // Needs an empty list too, so a system that is neither playing nor paused but still holds
  // particles is not stopped.
  bool isStopped() const { return !playing_ && !paused_ && particles_.empty(); }
  int particleCount() const { return static_cast<int>(particles_.size()); }
  // Seconds into the current cycle of the system's duration.
  float time() const { return time_; }
  // Only the lower end is limited: -1 becomes 0, but 7 is kept even when the duration is 5.
  void SetTime(float t) { time_ = std::max(0.0f, t); }
  std::uint32_t randomSeed() const { return seed_; }
  void SetRandomSeed(std::uint32_t seed);
  bool useAutoRandomSeed = true;

  // Refers to the live vector, so references to its elements may dangle once particles are added,
  // removed or replaced.
  const std::vector<Particle>& GetParticles() const { return particles_; }
  void SetParticles(std::vector<Particle> particles);

  // One step of the frame clock (scaled seconds; the player loop picks scaled or unscaled).
  void Advance(float deltaTime);
  // Takes both deltas because useUnscaledTime is set per system, so one frame can need either.
  static void AdvanceAll(float deltaTime, float unscaledDeltaTime);

 private:
  void EmitOne(const EmitParams* params);
  void EmitOverInterval(float from, float to);
  float Random01();

  std::vector<Particle> particles_;
  bool playing_ = false;
  bool paused_ = false;
  bool emitting_ = false;
  bool awoken_ = false;
  float time_ = 0;
  float delayLeft_ = 0;
  // A step can earn less than one particle: 20 a second over 0.02 s is 0.4, and ten such steps
  // must still add up to 4.
  float emissionCarry_ = 0;
  std::uint32_t seed_ = 0;
  std::mt19937 random_;
};

}  // namespace corvend::engine
