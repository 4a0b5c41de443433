#pragma once
// CorvendSimulationManager: the fixed-tick loop of one physics world. Once activated it
// takes the world out of automatic stepping and steps it itself at the player loop's
// physics-step point (PlayerLoopOrder::kPhysicsStep, after the behaviours' FixedUpdate),
// so every physics step becomes a numbered tick. Around each step it runs the rollback
// replays asked for since the last step, raises OnTick, steps, raises
// OnCaptureSnapshot, runs the step's lag-compensation checks (server) and keeps one
// second of (tick, time) history.
//
// One manager per physics world: Instance() is the default world's (the script global
// "CorvendSimulationManager"), ForScene() a scene's. Every callback and handler error
// is logged; nothing escapes into the player loop. Main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/singleton.h"
#include "platform/netfw/network.h"
#include "platform/object/event.h"
#include "platform/object/value.h"
#include "platform/physics/physics_scene.h"

namespace corvend::simulation {

class CorvendSimulationManager final : public core::Singleton<CorvendSimulationManager> {
  CORVEND_OBJECT(CorvendSimulationManager)

 public:
  using CheckWorld = std::function<void()>;
  using RollbackComplete = std::function<void()>;
  using PerformResimulate = std::function<void(std::int32_t baseTick)>;
  using PerformResimulationCallback = std::function<void(const PerformResimulate& simulateFunction)>;

  struct LagCompensationRequest {
    CheckWorld check;
    RollbackComplete complete;
  };
  struct ResimulationRequest {
    PerformResimulationCallback callback;
  };

  static constexpr std::uint16_t kResimulationMarker = 100;

  CorvendSimulationManager();
  ~CorvendSimulationManager() override;

  // The default world's manager, found or made as a Singleton is (null when none can be
  // made). Shadows the base's: a manager of a scene's own world is never the default.
  static CorvendSimulationManager* Instance();
  // The manager of a scene's world: the default one, or, for a scene with physics of its
  // own, the manager in that scene (made on a new object there when it has none).
  static CorvendSimulationManager* ForScene(engine::Scene scene);

  // Events, in the manager's field order.
  object::Event<bool> OnSetPaused;
  object::Event<object::Value> OnSetSnapshot;  // int tick
  object::Event<int, int, double, double, double> OnLagCompensationCheck;
  object::Event<object::Value, object::Value, object::Value> OnTick;  // int tick, double time, bool replay
  object::Event<int, double, bool> OnCaptureSnapshot;
  object::Event<object::Value> OnHistoryLifetimeReached;          // int tick
  object::Event<object::Value> OnLagCompensationRequestCheck;     // string id
  object::Event<object::Value> OnLagCompensationRequestComplete;  // string id

  bool replaying = false;
  std::int32_t tick = 0;
  double time = 0;

  bool isActive() const { return isActive_; }
  const std::vector<std::int32_t>& previousTicks() const { return previousTicks_; }
  const std::vector<double>& previousTimes() const { return previousTimes_; }
  physics::PhysicsScene physicsScene() const;

  // Once: the world goes to script-driven stepping and ticks begin. Later calls do nothing.
  void ActivateSimulationManager();
  // One physics step (the player-loop hook calls it).
  void Step();

  void ScheduleResimulation(PerformResimulationCallback callback);
  // A replay from `tick` at the next step.
  void RequestResimulation(std::int32_t tick);
  void ScheduleLagCompensation(netfw::NetworkConnectionToClient* connection, CheckWorld checkCallback,
                               RollbackComplete completeCallback);
  // A script's lag-compensation request for a connection of this process's server: the
  // returned id is raised once by OnLagCompensationRequestCheck (world rewound) and once
  // by OnLagCompensationRequestComplete (world back) at the next step; "" for an unknown
  // connection.
  std::string RequestLagCompensationCheck(std::int32_t connectionId);
  std::int32_t GetNearestTickForUnscaledTime(double time) const;

  // tick = round(quotient) with halves to the even neighbour, wrapped to int32.
  static std::int32_t TickForQuotient(double quotient);

  // Script-facing statics: the default world's manager seen as one object (the global).
  static object::Event<bool> ScriptOnSetPaused;
  static object::Event<object::Value> ScriptOnSetSnapshot;
  static object::Event<object::Value, object::Value, object::Value> ScriptOnTick;
  static object::Event<object::Value, object::Value, object::Value> ScriptOnCaptureSnapshot;
  static object::Event<object::Value> ScriptOnHistoryLifetimeReached;
  static object::Event<object::Value> ScriptOnLagCompensationRequestCheck;
  static object::Event<object::Value> ScriptOnLagCompensationRequestComplete;

 protected:
  void Awake() override;
  void OnDestroy() override;
  void OnApplicationQuit() override;

 private:
  bool Resimulate(std::int32_t baseTick);
  void LagCompensationPass();
  void AppendHistory();
  bool RefusesReplay();
  void StepWorld();
  bool IsDefault() const;
  void InstallHook();
  void RemoveHook();
  template <class Ev, class Script, class... A>
  void Raise(Ev& ev, Script& script, const A&... args);

  bool isActive_ = false;
  bool worldKnown_ = false;
  bool warnedServerReplay_ = false;
  physics::PhysicsScene world_;
  std::uint64_t hook_ = 0;
  std::vector<std::int32_t> previousTicks_;
  std::vector<double> previousTimes_;
  // Per connection, in the order connections were first scheduled this step.
  std::vector<std::pair<object::Ref<netfw::NetworkConnectionToClient>, std::vector<LagCompensationRequest>>>
      lagCompensationRequests_;
  std::vector<ResimulationRequest> resimulationRequests_;  // oldest first

  static inline object::Ref<CorvendSimulationManager> defaultInstance_;
};

// Registers the script-visible types (module "Corvend.Simulation"); idempotent.
void RegisterSimulationTypes();

}  // namespace corvend::simulation
