/*
 * Drives one physics world in numbered ticks from a player-loop hook that calls Step. A step works
 * out the tick from the fixed clock, drains the queued re-simulation requests and, if one reaches
 * back far enough, replays recorded ticks through Resimulate. The live tick follows: OnTick, the
 * physics step, OnCaptureSnapshot, the lag-compensation pass, and only then the entry in the
 * history. The public tick, time and replaying fields are shared state that handlers read, so a
 * replay overwrites them and puts them back. Nothing steps until ActivateSimulationManager has
 * run, although the hook may already be installed.
 */
#include "simulation/simulation_manager.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <random>

#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/extras/diagnostics.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/netfw/network_manager.h"
#include "platform/physics/physics.h"
#include "simulation/tick_math.h"

namespace corvend::simulation {

// These are raised right after the matching member event, and only by the default world's manager.
// OnLagCompensationCheck has no script-facing counterpart.
object::Event<bool> CorvendSimulationManager::ScriptOnSetPaused;
object::Event<object::Value> CorvendSimulationManager::ScriptOnSetSnapshot;
object::Event<object::Value, object::Value, object::Value> CorvendSimulationManager::ScriptOnTick;
object::Event<object::Value, object::Value, object::Value> CorvendSimulationManager::ScriptOnCaptureSnapshot;
object::Event<object::Value> CorvendSimulationManager::ScriptOnHistoryLifetimeReached;
object::Event<object::Value> CorvendSimulationManager::ScriptOnLagCompensationRequestCheck;
object::Event<object::Value> CorvendSimulationManager::ScriptOnLagCompensationRequestComplete;

namespace {

void LogCallbackError(const std::exception& e, const engine::EngineObject* context) {
  engine::Debug::LogException(e, context);
}

void LogUnknownError(const engine::EngineObject* context) {
  engine::Debug::LogError("[Simulation] A callback failed with an unknown error.", context);
}

// Runs f; an error is logged and swallowed. True when f completed.
template <class F>
bool Guarded(const engine::EngineObject* context, F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    LogCallbackError(e, context);
  } catch (...) {
    LogUnknownError(context);
  }
  return false;
}

// A fresh random identifier in the 36-character hyphenated lowercase form (version 4).
std::string NewRequestId() {
  // The generator is seeded once and shared by later calls, so successive ids come from one
  // running sequence.
  static std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng(), lo = rng();
  // The masks fix the version and variant bits and leave the rest random. The low 16 bits of hi
  // become 4xxx, so the third group starts with 4, and the top two bits of lo become 10, so the
  // fourth group starts with 8, 9, a or b.
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFFFFFFFFFFull);
}

// Null when the process has no network manager, or when that manager has no server; callers have
// to test for it.
netfw::NetworkServer* ProcessServer() {
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  return m != nullptr ? m->server() : nullptr;
}

}  // namespace

CorvendSimulationManager::CorvendSimulationManager() = default;

CorvendSimulationManager::~CorvendSimulationManager() { RemoveHook(); }

// Tries the cached manager, then searches the live ones for one on the default world, and creates
// one only as a last resort. The cache is dropped once its object is no longer alive, so a
// destroyed manager is replaced on the next call.
CorvendSimulationManager* CorvendSimulationManager::Instance() {
  if (defaultInstance_ && engine::EngineObject::IsAlive(defaultInstance_.get())) return defaultInstance_.get();
  defaultInstance_ = nullptr;
  for (CorvendSimulationManager* m : engine::EngineObject::FindObjectsByType<CorvendSimulationManager>()) {
    if (m->physicsScene().isDefault()) {
      defaultInstance_ = object::Ref<CorvendSimulationManager>(m);
      return m;
    }
  }
  // With no loaded active scene nothing is created, so callers must be ready for null.
  if (!engine::Scene::GetActive().isLoaded()) return nullptr;
  object::Ref<engine::SceneObject> holder =
      engine::SceneObject::Create(std::string(object::TypeOf<CorvendSimulationManager>().FullName()));
  // The holder moves before the component is added, so the manager already sits in its final scene
  // when it comes into being.
  const engine::Scene core = engine::Scene::FindByName(kCoreSceneName);
  if (core.IsValid() && core.isLoaded()) engine::Scene::MoveSceneObjectToScene(holder.get(), core);
  auto* made = holder->AddComponent<CorvendSimulationManager>();
  // Assigned after AddComponent, so it overrides any world Awake may have taken from the holder's
  // scene. The next search matches managers on this value.
  made->world_ = physics::PhysicsScene();
  made->worldKnown_ = true;
  defaultInstance_ = object::Ref<CorvendSimulationManager>(made);
  return made;
}

// A scene that shares the default world gets the default manager, so two scenes without physics of
// their own share one. The scene must be loaded only if a manager has to be made.
CorvendSimulationManager* CorvendSimulationManager::ForScene(engine::Scene scene) {
  const physics::PhysicsScene world = physics::PhysicsScene::Of(scene);
  if (world.isDefault()) return Instance();
  for (CorvendSimulationManager* m : engine::EngineObject::FindObjectsByType<CorvendSimulationManager>()) {
    if (m->physicsScene() == world) return m;
  }
  if (!scene.isLoaded()) return nullptr;
  object::Ref<engine::SceneObject> holder =
      engine::SceneObject::Create(std::string(object::TypeOf<CorvendSimulationManager>().FullName()));
  // The move has to come before the component is added, as the manager belongs to the world of the
  // scene its object is in.
  engine::Scene::MoveSceneObjectToScene(holder.get(), scene);
  auto* made = holder->AddComponent<CorvendSimulationManager>();
  made->world_ = world;
  made->worldKnown_ = true;
  return made;
}

// Falls back to a lookup through the scene object while the world is not yet recorded, so the
// searches above can also match a manager whose Awake has not run.
physics::PhysicsScene CorvendSimulationManager::physicsScene() const {
  if (worldKnown_) return world_;
  return physics::PhysicsScene::Of(sceneObject());
}

bool CorvendSimulationManager::IsDefault() const { return physicsScene().isDefault(); }

void CorvendSimulationManager::Awake() {
  if (!worldKnown_) {
    world_ = physics::PhysicsScene::Of(sceneObject());
    worldKnown_ = true;
  }
  InstallHook();
}

// Another world's manager that quits first must not clear the cached default, hence the
// comparison.
void CorvendSimulationManager::OnApplicationQuit() {
  Singleton::OnApplicationQuit();
  if (defaultInstance_.get() == this) defaultInstance_ = nullptr;
}

// RemoveHook runs here and again in the destructor; the second call finds hook_ at zero and
// returns.
void CorvendSimulationManager::OnDestroy() {
  RemoveHook();
  if (isActive_) world_.SetContactEventsHeld(false);
}

// Called from both Awake and activation. A non-zero hook_ means the hook is in place, which keeps
// one manager from stepping twice in a fixed update.
void CorvendSimulationManager::InstallHook() {
  if (hook_ != 0) return;
  // Where the automatic step ran: fixed-step behaviours and scripts run before the tick.
  // The destructor takes the hook out, so `this` is never stale here.
  hook_ = engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FixedUpdate, engine::PlayerLoopOrder::kPhysicsStep,
                                      "CorvendSimulationManager.Step", [this] {
                                        if (engine::EngineObject::IsAlive(this)) Step();
                                      });
}

void CorvendSimulationManager::RemoveHook() {
  if (hook_ == 0) return;
  engine::PlayerLoop::RemoveHook(hook_);
  hook_ = 0;
}

void CorvendSimulationManager::ActivateSimulationManager() {
  if (isActive_) return;
  if (!worldKnown_) {
    world_ = physics::PhysicsScene::Of(sceneObject());
    worldKnown_ = true;
  }
  InstallHook();
  // The simulation mode is a global setting used for the default world, so a manager of a scene's
  // own world leaves it alone.
  if (world_.isDefault()) physics::Physics::SetSimulationMode(physics::SimulationMode::Script);
  // The world keeps its own step mode: canonical steps (bit-exact replays) cost 2.7x an
  // ordinary step on the 500-box bench, so only what needs exact replays turns them on.
  isActive_ = true;
}

// 1501.5 gives 1502 and 500.5 gives 500, since a half goes to the even neighbour.
std::int32_t CorvendSimulationManager::TickForQuotient(double quotient) {
  return WrapFromDouble(std::nearbyint(quotient));  // the default rounding: halves to even
}

// Member handlers run before script handlers, and an error from the first group keeps the second
// from running. There is no guard in here, so callers wrap it in Guarded or in a try block.
template <class Ev, class Script, class... A>
void CorvendSimulationManager::Raise(Ev& ev, Script& script, const A&... args) {
  ev.Raise(args...);
  if (IsDefault() && script.HandlerCount() > 0) script.Raise(args...);
}

void CorvendSimulationManager::StepWorld() {
  const physics::PhysicsScene world = world_;
  if (world.isDefault()) {
    physics::Physics::Simulate(engine::Time::fixedDeltaTime());
  } else {
    world.Simulate(engine::Time::fixedDeltaTime());
  }
}

// Either the process role or the network manager's mode is enough to refuse. The warning is given
// once per manager, while the refusal applies to each request.
bool CorvendSimulationManager::RefusesReplay() {
  // A server that is not also a client never replays: its bodies are the authority, and a
  // replay would carry them on with their last velocity and no tick.
  bool serverOnly = core::RunCore::IsServer() && !core::RunCore::IsClient();
  if (netfw::NetworkManager* m = netfw::NetworkManager::singleton())
    serverOnly = serverOnly || m->mode() == netfw::NetworkManagerMode::ServerOnly;
  if (!serverOnly) return false;
  if (!warnedServerReplay_) {
    warnedServerReplay_ = true;
    engine::Debug::LogWarning("[Simulation] Re-simulation requests are declined on a server that is not also a client.",
                              this);
  }
  return true;
}

void CorvendSimulationManager::Step() {
  if (!isActive_) return;
  const double step = static_cast<double>(engine::Time::fixedDeltaTime());
  // The tick comes from the fixed clock and is not counted up, so ticks passed while inactive
  // leave a gap. Both operands are doubles, which keeps ticks exact beyond the whole numbers a
  // float can hold.
  tick = TickForQuotient(engine::Time::fixedTimeAsDouble() / step);
  time = engine::Time::fixedUnscaledTimeAsDouble();
  engine::FrameRateMonitor::SetObserverBuffer(netfw::NetworkTime::bufferTime());
  // Checked on each step, so a mode changed elsewhere after activation is put back before the
  // world is stepped by hand.
  if (world_.isDefault() && physics::Physics::simulationMode() != physics::SimulationMode::Script)
    physics::Physics::SetSimulationMode(physics::SimulationMode::Script);

  // Holds the earliest tick asked for. At tick 11, requests for 8, 5 and 9 leave 5, and a request
  // for 11 or later changes nothing, so no replay starts.
  std::int32_t resimBackTo = tick;
  // Captures a local by reference, so a callback may call this function only while it is itself
  // running and must not keep a copy.
  const PerformResimulate simulate = [&resimBackTo](std::int32_t baseTick) {
    if (baseTick < resimBackTo) resimBackTo = baseTick;
  };
  // Requests a callback adds are taken in this same loop.
  for (std::size_t i = 0; i < resimulationRequests_.size(); ++i) {
    // The callback is moved out before it runs because it may append to this vector, and a
    // reallocation would invalidate a reference to the element.
    PerformResimulationCallback callback = std::move(resimulationRequests_[i].callback);
    if (callback) Guarded(this, [&] { callback(simulate); });
  }
  resimulationRequests_.clear();
  // A failed guard ends the step.
  if (resimBackTo != tick && !RefusesReplay() && !Resimulate(resimBackTo)) return;
  // Callbacks and replay handlers can destroy the manager, in which case the live tick is skipped.
  if (!engine::EngineObject::IsAlive(this)) return;

  {
    const object::Value t(tick), at(time), replay(false);
    Guarded(this, [&] { Raise(OnTick, ScriptOnTick, t, at, replay); });
  }
  // Guarded apart from OnTick, so the world still steps when a tick handler has failed.
  Guarded(this, [&] { StepWorld(); });
  {
    // Copies, so that script handlers get the same values as member handlers even if one of those
    // writes to the public fields.
    const std::int32_t t = tick;
    const double at = time;
    Guarded(this, [&] { OnCaptureSnapshot.Raise(t, at, false); });
    if (IsDefault() && ScriptOnCaptureSnapshot.HandlerCount() > 0) {
      const object::Value bt(t), bat(at), replay(false);
      Guarded(this, [&] { ScriptOnCaptureSnapshot.Raise(bt, bat, replay); });
    }
  }
  LagCompensationPass();
  AppendHistory();
}

// Runs at the end of the step, so a replay started in tick N finds entries only up to the tick
// before it. With a step of 0.02 the lifetime is 50 ticks; the comparison is strict, so at tick
// 1000 the ticks 950 to 1000 remain, which is 51 entries.
void CorvendSimulationManager::AppendHistory() {
  previousTicks_.push_back(tick);
  previousTimes_.push_back(time);
  const float lifetime = 1.0f / engine::Time::fixedDeltaTime();
  while (!previousTicks_.empty() && static_cast<float>(WrapSub(tick, previousTicks_.front())) > lifetime) {
    const object::Value oldest(previousTicks_.front());
    // Raised before the entry is erased, so handlers can still find the expiring tick in the
    // history.
    Guarded(this, [&] { Raise(OnHistoryLifetimeReached, ScriptOnHistoryLifetimeReached, oldest); });
    // The two vectors are parallel, index i naming the same tick in both, and must be changed
    // together.
    previousTicks_.erase(previousTicks_.begin());
    previousTimes_.erase(previousTimes_.begin());
  }
}

// Returns false only when a replay is already running, which ends the caller's step. An empty
// history returns true, so the live tick still runs. The marker is added before either check and
// so also counts requests that come to nothing.
bool CorvendSimulationManager::Resimulate(std::int32_t baseTick) {
  engine::FrameRateMonitor::AddResimulationMarker(kResimulationMarker);
  const std::int32_t savedTick = tick;
  const double savedTime = time;
  if (replaying) {
    engine::Debug::LogWarning("Re-simulation already active. This is unrecoverable.", this);
    engine::Debug::LogError("Re-simulation requested while a re-simulation is already active. Report this.", this);
    return false;
  }
  if (previousTicks_.empty()) {
    engine::Debug::LogWarning(fmt::format("Re-simulation request had base tick {0}, but we have no tick history. "
                                          "Request will be ignored.",
                                          baseTick),
                              this);
    return true;
  }
  const std::int32_t requested = baseTick;
  std::size_t start = 0;  // the history index of the base tick (or the first after it)
  // A base older than the history is raised to its oldest tick, while the log keeps the requested
  // one. The loop then stops at the first entry after the base: with history 1 to 5 and base 3,
  // ticks 4 and 5 are replayed. The base itself is restored through OnSetSnapshot and not stepped.
  // A base equal to the newest tick leaves nothing to step, yet the pause and snapshot events are
  // still raised.
  if (baseTick < previousTicks_.front()) baseTick = previousTicks_.front();
  while (start < previousTicks_.size() && previousTicks_[start] <= baseTick) ++start;
  const std::int32_t newest = previousTicks_.back();

  replaying = true;
  const physics::PhysicsScene world = world_;
  // Contacts of the replayed ticks were heard live; the replay is silent and leaves the
  // pairs as they were.
  world.SetContactEventsHeld(true);
  try {
    Raise(OnSetPaused, ScriptOnSetPaused, true);
    {
      const object::Value base(baseTick);
      Raise(OnSetSnapshot, ScriptOnSetSnapshot, base);
    }
    // The history may not change under the replay: its ticks are copied first.
    const std::vector<std::int32_t> ticks(previousTicks_.begin() + static_cast<std::ptrdiff_t>(start),
                                          previousTicks_.end());
    const std::vector<double> times(previousTimes_.begin() + static_cast<std::ptrdiff_t>(start),
                                    previousTimes_.end());
    // The public fields take each recorded tick in turn so that handlers reading them agree with
    // the event arguments. An error here abandons the remaining ticks.
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      tick = ticks[i];
      time = times[i];
      {
        const object::Value t(tick), at(time), replay(true);
        Raise(OnTick, ScriptOnTick, t, at, replay);
      }
      StepWorld();
      OnCaptureSnapshot.Raise(tick, time, true);
      if (IsDefault() && ScriptOnCaptureSnapshot.HandlerCount() > 0) {
        const object::Value t(tick), at(time), replay(true);
        ScriptOnCaptureSnapshot.Raise(t, at, replay);
      }
    }
    // If this raise itself throws, the catch block raises it again, so handlers can receive false
    // twice in one replay.
    Raise(OnSetPaused, ScriptOnSetPaused, false);
  } catch (...) {
    try {
      // Rethrown only to tell a std::exception, which has details to log, from anything else.
      throw;
    } catch (const std::exception& e) {
      LogCallbackError(e, this);
    } catch (...) {
      LogUnknownError(this);
    }
    // Frozen bodies must not stay frozen because a handler failed.
    Guarded(this, [&] { Raise(OnSetPaused, ScriptOnSetPaused, false); });
  }
  // Reached after success and failure alike, so the live tick that follows starts with contact
  // events released, its own tick and time restored, and replaying cleared.
  world.SetContactEventsHeld(false);
  tick = savedTick;
  time = savedTime;
  replaying = false;
  engine::Debug::Log(fmt::format("Completed resimulation from {0} to {1}", requested, newest), this);
  return true;
}

// Works in three phases: each connection's rewind and checks, one snapshot of the present tick to
// bring the world back, then the completions. Completions therefore see the present world,
// whichever connection was checked last.
void CorvendSimulationManager::LagCompensationPass() {
  if (lagCompensationRequests_.empty()) return;
  // Requests made by the pass's own callbacks belong to the next step.
  auto requests = std::move(lagCompensationRequests_);
  lagCompensationRequests_.clear();
  for (auto& entry : requests) {
    const auto& connection = entry.first;
    auto& list = entry.second;
    // One guard covers a whole connection: a failing check skips that connection's later checks,
    // but not other connections or the completions.
    Guarded(this, [&] {
      if (OnLagCompensationCheck.HandlerCount() > 0) {
        // Latency is half the round trip, so 0.1 s gives 0.05 s. Requests scheduled without a
        // connection are reported with id -1 and zero delays.
        const double latency = connection ? connection->rtt() / 2.0 : 0.0;
        const double buffer = connection ? connection->bufferTime() : 0.0;
        const int id = connection ? connection->connectionId() : -1;
        OnLagCompensationCheck.Raise(id, tick, time, latency, buffer);
      }
      for (LagCompensationRequest& r : list) {
        if (r.check) r.check();
      }
    });
  }
  {
    const object::Value present(tick);
    Guarded(this, [&] { Raise(OnSetSnapshot, ScriptOnSetSnapshot, present); });
  }
  for (auto& [connection, list] : requests) {
    for (LagCompensationRequest& r : list) {
      // Each completion has its own guard, so one failure does not hold back the rest.
      if (r.complete) Guarded(this, [&] { r.complete(); });
    }
  }
}

// An empty callback is accepted here and skipped by Step.
void CorvendSimulationManager::ScheduleResimulation(PerformResimulationCallback callback) {
  resimulationRequests_.push_back(ResimulationRequest{std::move(callback)});
}

void CorvendSimulationManager::RequestResimulation(std::int32_t requestedTick) {
  ScheduleResimulation([requestedTick](const PerformResimulate& simulate) { simulate(requestedTick); });
}

// Requests for one connection are gathered in one entry, so its world is rewound once however many
// checks it has. Entries keep the order of first scheduling.
void CorvendSimulationManager::ScheduleLagCompensation(netfw::NetworkConnectionToClient* connection,
                                                       CheckWorld checkCallback, RollbackComplete completeCallback) {
  for (auto& [c, list] : lagCompensationRequests_) {
    if (c.get() != connection) continue;
    list.push_back(LagCompensationRequest{std::move(checkCallback), std::move(completeCallback)});
    return;
  }
  lagCompensationRequests_.emplace_back(object::Ref<netfw::NetworkConnectionToClient>(connection),
                                        std::vector<LagCompensationRequest>{});
  lagCompensationRequests_.back().second.push_back(
      LagCompensationRequest{std::move(checkCallback), std::move(completeCallback)});
}

std::string CorvendSimulationManager::RequestLagCompensationCheck(std::int32_t connectionId) {
  netfw::NetworkServer* server = ProcessServer();
  netfw::NetworkConnectionToClient* connection = server != nullptr ? server->FindConnection(connectionId) : nullptr;
  if (connection == nullptr) return {};
  // Made once and captured by both callbacks, so a script can pair the check with its completion
  // by comparing ids.
  std::string id = NewRequestId();
  // The requests live in this manager: they go with it.
  ScheduleLagCompensation(
      connection,
      [this, id] {
        const object::Value v(id);
        Raise(OnLagCompensationRequestCheck, ScriptOnLagCompensationRequestCheck, v);
      },
      [this, id] {
        const object::Value v(id);
        Raise(OnLagCompensationRequestComplete, ScriptOnLagCompensationRequestComplete, v);
      });
  return id;
}

// Times outside the history give the nearest end, and an empty history gives 0. Otherwise the
// first entry later than the given time is found and the closer neighbour wins.
std::int32_t CorvendSimulationManager::GetNearestTickForUnscaledTime(double at) const {
  if (previousTimes_.empty()) return 0;
  if (at >= previousTimes_.back()) return previousTicks_.back();
  if (at <= previousTimes_.front()) return previousTicks_.front();
  for (std::size_t i = 1; i < previousTimes_.size(); ++i) {
    const double next = previousTimes_[i];
    if (!(next > at)) continue;
    const double prev = previousTimes_[i - 1];
    if (prev == next) return previousTicks_[i - 1];
    // With neighbours at 10.0 and 10.25, a time of 10.1 gives 0.4 and picks the earlier tick;
    // 10.125 gives exactly 0.5 and picks the later one.
    const double f = (at - prev) / (next - prev);
    return f < 0.5 ? previousTicks_[i - 1] : previousTicks_[i];
  }
  // Reached when the comparisons above all fail, as they do for a NaN time.
  return previousTicks_.back();
}

}  // namespace corvend::simulation
