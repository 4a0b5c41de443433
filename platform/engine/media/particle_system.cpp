/*
 * Simulates particles step by step. AdvanceAll visits the live systems and calls Advance, which
 * ages and moves the existing particles, drops the dead and hands the step's time range to
 * EmitOverInterval; that turns rates and bursts into counts for Emit, and EmitOne builds each
 * particle. Three flags steer this: playing_ lets steps run, emitting_ lets the cycle add
 * particles, and paused_ holds both. Particle values draw on one generator per system, so the
 * order of draws affects the outcome.
 */
#include "platform/engine/media/particle_system.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/media/detail/live_list.h"
#include "platform/engine/media/detail/media_frame.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {
namespace {

constexpr float kGravity = -9.81f;
// Cap on one step, so a long stall does not spend a frame simulating minutes.
constexpr float kMaxStep = 1.0f;
constexpr float kMaxSimulateSeconds = 3600.0f;

}  // namespace

ParticleSystem::ParticleSystem() {
  detail::EnsureMediaFrameHooks();
  std::random_device device;
  SetRandomSeed(device());
  detail::LiveList<ParticleSystem>::Add(this);
}

ParticleSystem::~ParticleSystem() { detail::LiveList<ParticleSystem>::Remove(this); }

void ParticleSystem::SetRandomSeed(std::uint32_t seed) {
  seed_ = seed;
  random_.seed(seed);
}

float ParticleSystem::Random01() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random_); }

void ParticleSystem::Play() {
  if (paused_) {
    paused_ = false;
    return;
  }
  // A system that stopped emitting but still has live particles gets past this line and starts a
  // new cycle beside them.
  if (playing_ && emitting_) return;
  playing_ = true;
  emitting_ = true;
  time_ = 0;
  emissionCarry_ = 0;
  delayLeft_ = main.startDelay.Evaluate(0, Random01());
  // Automatic seeding replaces a seed set earlier. Without it the generator carries on from where
  // it was, so repeating a run needs another SetRandomSeed.
  if (useAutoRandomSeed) random_.seed(seed_ = std::random_device{}());
}

void ParticleSystem::Stop(ParticleSystemStopBehavior behavior) {
  emitting_ = false;
  paused_ = false;
  if (behavior == ParticleSystemStopBehavior::StopEmittingAndClear) {
    particles_.clear();
    playing_ = false;
  }
  // StopEmitting: the live particles finish their lives, then the system stops.
  if (particles_.empty()) playing_ = false;
}

void ParticleSystem::Pause() {
  if (playing_) paused_ = true;
}

void ParticleSystem::EmitOne(const EmitParams* p) {
  if (static_cast<int>(particles_.size()) >= main.maxParticles) return;
  // time_ moves on after a step's emission, so particles born in the same step share one t.
  const float t = main.duration > 0 ? time_ / main.duration : 0;
  Particle particle;
  particle.randomSeed = p && p->randomSeedSet ? p->randomSeed : static_cast<std::uint32_t>(random_());
  particle.startLifetime = p && p->startLifetimeSet ? p->startLifetime : main.startLifetime.Evaluate(t, Random01());
  particle.remainingLifetime = particle.startLifetime;
  const float size = p && p->startSizeSet ? p->startSize : main.startSize.Evaluate(t, Random01());
  particle.startSize3D = Vector3(size, size, size);
  particle.startColor = p && p->startColorSet ? p->startColor : main.startColor.Evaluate(t, Random01());
  particle.rotation3D = p && p->rotationSet ? p->rotation3D : Vector3(0, 0, main.startRotation.Evaluate(t, Random01()));
  // The shape gives a start point and direction: a cone opens along +Z from a disc.
  Vector3 point, direction(0, 0, 1);
  if (shape.enabled) {
    // The square root spreads points evenly over the disc: half the radius encloses a quarter of
    // the area, and a draw of 0.25 gives exactly that half.
    const float a = Random01() * 2 * Mathf::PI, r = std::sqrt(Random01()) * shape.radius;
    switch (shape.shapeType) {
      case ParticleSystemShapeType::Sphere:
      case ParticleSystemShapeType::Hemisphere: {
        // A uniform z with the matching circle radius s gives evenly spread directions; z = 0.6
        // goes with s = 0.8.
        const float z = Random01() * 2 - 1, s = std::sqrt(std::max(0.0f, 1 - z * z));
        direction = Vector3(s * std::cos(a), s * std::sin(a),
                            shape.shapeType == ParticleSystemShapeType::Hemisphere ? std::fabs(z) : z);
        point = direction * (Random01() * shape.radius);
        break;
      }
      case ParticleSystemShapeType::Box:
        point = Vector3::Scale(Vector3(Random01() - 0.5f, Random01() - 0.5f, Random01() - 0.5f), shape.scale);
        break;
      default: {
        point = Vector3(r * std::cos(a), r * std::sin(a), 0);
        // The tilt grows from none at the centre to the full angle at the rim: at 45 degrees and
        // half the radius, spread is 0.5. A zero radius gives no tilt instead of a division by
        // zero.
        const float spread = std::tan(shape.angle * Mathf::Deg2Rad) * (shape.radius > 0 ? r / shape.radius : 0);
        direction = Vector3(std::cos(a) * spread, std::sin(a) * spread, 1).normalized();
        break;
      }
    }
    point += shape.position;
  }
  const float speed = main.startSpeed.Evaluate(t, Random01());
  Vector3 velocity = direction * speed;
  // A world-space system leaves its particles where they were born: the shape's point
  // and direction go through the emitter's transform once, at emission.
  if (main.simulationSpace == ParticleSystemSimulationSpace::World) {
    point = transform()->TransformPoint(point);
    velocity = transform()->TransformDirection(velocity);
  }
  // A position given by the caller skips the emitter's transform, so it must already be in the
  // simulation space.
  if (p && p->positionSet) particle.position = p->applyShapeToPosition ? p->position + point : p->position;
  else particle.position = point;
  particle.velocity = p && p->velocitySet ? p->velocity : velocity;
  particles_.push_back(particle);
}

void ParticleSystem::Emit(int count) {
  for (int i = 0; i < count && particleCount() < main.maxParticles; ++i) EmitOne(nullptr);
}

void ParticleSystem::Emit(const EmitParams& params, int count) {
  for (int i = 0; i < count && particleCount() < main.maxParticles; ++i) EmitOne(&params);
}

void ParticleSystem::SetParticles(std::vector<Particle> particles) {
  // Extra particles are cut from the end. The lower bound of 0 keeps a negative maxParticles from
  // becoming a huge size.
  if (static_cast<int>(particles.size()) > main.maxParticles) particles.resize(static_cast<std::size_t>(std::max(0, main.maxParticles)));
  particles_ = std::move(particles);
}

void ParticleSystem::EmitOverInterval(float from, float to) {
  if (!emission.enabled || to <= from) return;
  const float t = main.duration > 0 ? from / main.duration : 0;
  // The fraction carries over between steps: at 10 per second, steps of 0.05 s add 0.5 each, so
  // every second step emits one particle.
  emissionCarry_ += emission.rateOverTime.Evaluate(t, Random01()) * (to - from);
  // The tolerance keeps sums of decimal steps on whole particles.
  const int whole = static_cast<int>(std::floor(emissionCarry_ + 1e-4f));
  emissionCarry_ -= whole;
  Emit(whole);
  for (const auto& b : emission.bursts) {
    const int cycles = b.cycleCount <= 0 ? 1 << 20 : b.cycleCount;
    for (int c = 0; c < cycles; ++c) {
      // The minimum spacing makes burst times increase, so the break below can end the loop even
      // for a zero interval.
      const float at = b.time + c * std::max(b.repeatInterval, 0.0001f);
      if (at >= to) break;
      // The interval includes from but not to, so a burst at 0.1 fires in the step starting at 0.1
      // and not in the one ending there.
      if (at < from || (at == 0 && from > 0)) continue;
      if (b.probability < 1.0f && Random01() >= b.probability) continue;
      Emit(static_cast<int>(std::lround(b.count.Evaluate(t, Random01()))));
    }
  }
}

void ParticleSystem::Advance(float deltaTime) {
  if (!playing_ || paused_ || !(deltaTime > 0)) return;
  float dt = std::min(deltaTime * main.simulationSpeed, kMaxStep);
  if (delayLeft_ > 0) {
    // The delay uses up the front of the step: 0.3 s left in a 0.5 s step leaves 0.2 s to
    // simulate.
    const float used = std::min(delayLeft_, dt);
    delayLeft_ -= used;
    dt -= used;
  }
  // Age and move what exists, then emit for this step.
  const float gravity = main.gravityModifier.Evaluate(0, Random01()) * kGravity;
  for (auto& p : particles_) {
    p.remainingLifetime -= dt;
    p.velocity.y += gravity * dt;
    p.position += p.velocity * dt;
  }
  // Removing the dead before emitting frees their places under maxParticles. New particles first
  // age in the next step.
  std::erase_if(particles_, [](const Particle& p) { return p.remainingLifetime <= 0; });
  if (emitting_ && dt > 0) {
    float from = time_, to = time_ + dt;
    // The emission cycle repeats when looping; otherwise it ends at the duration.
    while (to >= main.duration && main.duration > 0) {
      // A step crossing the cycle's end is split: with a duration of 1, going from 0.9 to 1.2
      // emits for 0.9 to 1, then for 0 to 0.2.
      EmitOverInterval(from, main.duration);
      if (!main.loop) {
        emitting_ = false;
        to = main.duration;
        break;
      }
      to -= main.duration;
      from = 0;
    }
    if (emitting_) EmitOverInterval(from, to);
    time_ = to;
  }
  if (!emitting_ && particles_.empty()) playing_ = false;
}

void ParticleSystem::Simulate(float t, bool restart) {
  if (restart) {
    // Both flags must be down before Play, which would otherwise resume or return early without
    // restarting the cycle.
    particles_.clear();
    playing_ = false;
    paused_ = false;
    Play();
  }
  paused_ = false;
  playing_ = true;
  // Beyond an hour nothing new can happen that a shorter run would not show, and an
  // unbounded t from a script must not stall the frame.
  for (float left = std::min(t, kMaxSimulateSeconds); left > 0; left -= kMaxStep) Advance(std::min(left, kMaxStep));
  paused_ = true;
}

void ParticleSystem::AdvanceAll(float deltaTime, float unscaledDeltaTime) {
  auto systems = detail::LiveList<ParticleSystem>::Snapshot();
  for (ParticleSystem* s : systems) {
    if (s->IsDestroyed() || !s->sceneObject()->activeInHierarchy()) continue;
    // Play on awake happens the first frame the system is active.
    if (!s->awoken_) {
      s->awoken_ = true;
      // The playing_ test keeps a system that Simulate left paused from being resumed by Play on
      // its first active frame.
      if (s->main.playOnAwake && !s->playing_) s->Play();
    }
    s->Advance(s->main.useUnscaledTime ? unscaledDeltaTime : deltaTime);
  }
}

}  // namespace corvend::engine
