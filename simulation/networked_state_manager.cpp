/*
 * Does the work of a networked state manager that doesn't depend on the record types: finding
 * settings, sizing buffers, choosing the mode, receiving simulation events and timing the sends.
 * Awake subscribes to the scene's simulation manager, and from then on tick, capture and restore
 * events go through ForEachRole, which calls the matching role method for each role this peer has.
 * Sending is separate from ticking: LateUpdate checks the clock each frame, after the work done in
 * Update. OnDestroy removes the subscriptions before the records, so no event can reach records
 * that are gone.
 */
#include "simulation/networked_state_manager.h"

#include <fmt/format.h>

#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/network_objects.h"

namespace corvend::simulation {

namespace {

const char* TrueFalse(bool v) { return v ? "True" : "False"; }

// Null unless the identity is on a client and has its client objects. On a host both this and
// ServerOf can give a result, so the order of asking decides: SettingsOf asks the server first,
// ClientBufferTime and NetworkTimeNow the client.
netfw::NetworkClient* ClientOf(const netfw::NetworkBehaviour& b) {
  netfw::NetworkIdentity* id = b.netIdentity();
  return id && id->isClient() && id->clientObjects() ? &id->clientObjects()->client() : nullptr;
}

netfw::NetworkServer* ServerOf(const netfw::NetworkBehaviour& b) {
  netfw::NetworkIdentity* id = b.netIdentity();
  return id && id->isServer() && id->serverObjects() ? &id->serverObjects()->server() : nullptr;
}

// The settings of the peer that holds the object (the process's manager's otherwise).
const netfw::NetworkSettings* SettingsOf(const netfw::NetworkBehaviour& b) {
  if (netfw::NetworkServer* s = ServerOf(b)) return &s->settings();
  if (netfw::NetworkClient* c = ClientOf(b)) return &c->settings();
  if (netfw::NetworkManager* m = netfw::NetworkManager::singleton()) return &m->settings;
  return nullptr;
}

}  // namespace

// With step 0.02, buffer 0.09, both send intervals 0.05 and maxPrediction 3: limit is 50 (one
// second of ticks), target is 4.5 rounded up to 5, startThreshold is 2.5 rounded up to 3, and
// predictionLimit is 2.5 x 3 = 7.5 rounded up to 8. A step that is zero, negative or NaN leaves
// the defaults.
ServerBufferQuantities ComputeServerQuantities(float step, double bufferTime, double clientSendInterval,
                                               double serverSendInterval, std::uint32_t maxPrediction) {
  ServerBufferQuantities q;
  if (!(step > 0)) return q;
  const auto toInt = [](double v) {
    // Converting an out-of-range double to an integer is undefined, so large values are capped
    // first. NaN, infinity and negative values all become 0.
    if (!std::isfinite(v) || v <= 0) return std::int32_t{0};
    return v >= 2147483647.0 ? std::int32_t{2147483647} : static_cast<std::int32_t>(v);
  };
  q.limit = toInt(1.0f / step);
  // The float step widened to double is slightly under 0.02, so a buffer of exactly 0.1 gives a
  // little over 5 and rounds up to 6. The cap keeps the target within one second of ticks.
  q.target = std::min(q.limit, toInt(std::ceil(bufferTime / static_cast<double>(step))));
  q.startThreshold = toInt(std::ceil(static_cast<float>(clientSendInterval) / step));
  q.predictionLimit =
      toInt(std::ceil(static_cast<float>(serverSendInterval) / step * static_cast<float>(maxPrediction)));
  return q;
}

// Goes back one send interval from the last sent tick, so consecutive sends overlap. With last
// tick 100, interval 0.05 and step 0.02 the result is 97.5, cut to 97. Near the start it stops at
// 0.
std::int32_t ClientSendFromTick(std::int32_t lastSentTick, double sendInterval, float step) {
  if (!(step > 0)) return 0;
  const float from = static_cast<float>(lastSentTick) - static_cast<float>(sendInterval) / step;
  if (!(from > 0)) return 0;
  // As a float the bound is 2^31, so whatever passes on to the cast fits.
  return from >= 2147483647.0f ? 2147483647 : static_cast<std::int32_t>(from);
}

double NetworkedStateManagerBase::ClientSendInterval() const {
  const netfw::NetworkSettings* s = SettingsOf(*this);
  return s ? s->sendInterval() : netfw::NetworkTime::sendInterval();
}

double NetworkedStateManagerBase::ServerSendInterval() const { return ClientSendInterval(); }

double NetworkedStateManagerBase::BufferTimeMultiplier() const {
  const netfw::NetworkSettings* s = SettingsOf(*this);
  return s ? s->bufferTimeMultiplier : netfw::kDefaultBufferTimeMultiplier;
}

// Without a client the buffer is worked out from the settings: an interval of 0.05 and a
// multiplier of 2 give 0.1 s.
double NetworkedStateManagerBase::ClientBufferTime() const {
  if (netfw::NetworkClient* c = ClientOf(*this)) return c->bufferTime();
  const netfw::NetworkSettings* s = SettingsOf(*this);
  return s ? s->sendInterval() * s->bufferTimeMultiplier : netfw::NetworkTime::bufferTime();
}

double NetworkedStateManagerBase::NetworkTimeNow() const {
  if (netfw::NetworkClient* c = ClientOf(*this)) return c->time();
  if (netfw::NetworkServer* s = ServerOf(*this)) return s->time();
  return netfw::NetworkTime::time();
}

ServerBufferQuantities NetworkedStateManagerBase::Quantities() const {
  return ComputeServerQuantities(engine::Time::fixedUnscaledDeltaTime(), ClientBufferTime(), ClientSendInterval(),
                                 ServerSendInterval(), maxServerCommandPrediction);
}

CorvendSimulationManager* NetworkedStateManagerBase::simulationManager() const {
  return sim_ && engine::EngineObject::IsAlive(sim_.get()) ? sim_.get() : nullptr;
}

void NetworkedStateManagerBase::ComputeLimits() {
  const ServerBufferQuantities q = Quantities();
  serverCommandBufferMaxSize = q.limit;
  serverCommandBufferTargetSize = q.target;
}

void NetworkedStateManagerBase::Awake() {
  if (CorvendSimulationManager* m = CorvendSimulationManager::ForScene(sceneObject()->scene())) {
    m->ActivateSimulationManager();
    sim_ = object::Ref<CorvendSimulationManager>(m);
    tickToken_ = m->OnTick.Add([this](object::Value t, object::Value at, object::Value r) {
      if (engine::EngineObject::IsAlive(this)) OnTick(t, at, r);
    });
    setToken_ = m->OnSetSnapshot.Add([this](object::Value t) {
      if (engine::EngineObject::IsAlive(this)) OnSetSnapshot(t);
    });
    captureToken_ = m->OnCaptureSnapshot.Add([this](int t, double at, bool r) {
      if (engine::EngineObject::IsAlive(this)) OnCaptureSnapshot(t, at, r);
    });
    pauseToken_ = m->OnSetPaused.Add([this](bool paused) {
      if (engine::EngineObject::IsAlive(this)) ReplayPaused(paused);
    });
    lagToken_ = m->OnLagCompensationCheck.Add([this](int id, int t, double at, double latency, double buffer) {
      if (engine::EngineObject::IsAlive(this)) OnLagCompensationCheck(id, t, at, latency, buffer);
    });
  }
  // Run with or without a simulation manager. A scene that has none still gets its limits and
  // records, but no simulation events arrive.
  ComputeLimits();
  CreateRecords();
}

void NetworkedStateManagerBase::Start() {
  const bool server = isServer(), client = isClient(), owned = isOwned();
  NetworkedStateSystemMode mode;
  // Tested first because a host is server and client at once: it takes Authority whoever owns the
  // object. If no case fits, ApplyMode isn't called and the warning lists server, client, owned
  // and serverAuth in that order.
  if ((server && client) || IsAuthoritativeClient()) {
    mode = NetworkedStateSystemMode::Authority;
  } else if (IsPredictingClient()) {
    mode = NetworkedStateSystemMode::Input;
  } else if (IsObservingClient()) {
    mode = NetworkedStateSystemMode::Observer;
  } else if (IsAuthoritativeServer()) {
    mode = NetworkedStateSystemMode::Authority;
  } else if (IsObservingServer()) {
    mode = NetworkedStateSystemMode::Observer;
  } else {
    engine::Debug::LogWarning(fmt::format("Unable to determine networked state system mode for {}. Did we miss a "
                                          "case? {} {} {} {}",
                                          sceneObject()->name(), TrueFalse(server), TrueFalse(client),
                                          TrueFalse(owned), TrueFalse(serverAuth)),
                              this);
    return;
  }
  ApplyMode(mode);
}

void NetworkedStateManagerBase::Update() { FrameUpdate(); }

void NetworkedStateManagerBase::LateUpdate() { SendNetworkMessages(); }

void NetworkedStateManagerBase::OnStartServer() {
  netfw::NetworkServer* server = ServerOf(*this);
  // A repeated start on the same server keeps the one subscription; a different server first drops
  // the old one, so a disconnect is never handled twice.
  if (server == nullptr || disconnectServer_.get() == server) return;
  OnStopServer();
  disconnectServer_ = object::Ref<netfw::NetworkServer>(server);
  disconnectToken_ = server->onDisconnected += [this](netfw::NetworkConnectionToClient* c) {
    // The entry goes with the connection, so a later client with the same id doesn't inherit it.
    if (c != nullptr && engine::EngineObject::IsAlive(this)) serverAckedSnapshots.erase(c->connectionId());
  };
}

void NetworkedStateManagerBase::OnStopServer() {
  if (disconnectServer_) disconnectServer_->onDisconnected -= disconnectToken_;
  disconnectServer_ = nullptr;
}

// Tokens are handed back only to a live manager. The server subscription is removed separately and
// doesn't depend on the simulation manager still existing.
void NetworkedStateManagerBase::Unsubscribe() {
  if (CorvendSimulationManager* m = simulationManager()) {
    m->OnTick.Remove(tickToken_);
    m->OnSetSnapshot.Remove(setToken_);
    m->OnCaptureSnapshot.Remove(captureToken_);
    m->OnLagCompensationCheck.Remove(lagToken_);
    m->OnSetPaused.Remove(pauseToken_);
  }
  sim_ = nullptr;
  OnStopServer();
}

void NetworkedStateManagerBase::OnDestroy() {
  Unsubscribe();
  DestroyRecords();
}

template <class F>
void NetworkedStateManagerBase::ForEachRole(F&& f) {
  // A host runs once, as the authoritative client; falling through could run the same tick a
  // second time for its server side. Roles are worked out on each call and not kept from Start.
  if (IsHost()) {
    f(kAuthClient);
    return;
  }
  if (IsAuthoritativeClient()) f(kAuthClient);
  if (IsAuthoritativeServer()) f(kAuthServer);
  if (IsPredictingClient()) f(kPredictingClient);
  if (IsObservingServer()) f(kObservingServer);
  if (IsObservingClient()) f(kObservingClient);
}

void NetworkedStateManagerBase::OnTick(const object::Value& tick, const object::Value& time,
                                       const object::Value& replay) {
  // One value of the wrong type drops the whole tick for this object, before any role has run.
  if (!tick.Is<std::int32_t>() || !time.Is<double>() || !replay.Is<bool>()) {
    engine::Debug::LogWarning("OnTick: Unexpected value in tick object.", this);
    return;
  }
  const std::int32_t t = tick.Get<std::int32_t>();
  const double at = time.Get<double>();
  const bool r = replay.Get<bool>();
  ForEachRole([&](int role) { TickRole(role, t, at, r); });
}

void NetworkedStateManagerBase::OnCaptureSnapshot(std::int32_t tick, double time, bool replay) {
  ForEachRole([&](int role) { CaptureRole(role, tick, time, replay); });
}

void NetworkedStateManagerBase::OnSetSnapshot(const object::Value& tick) {
  if (!tick.Is<std::int32_t>()) {
    engine::Debug::LogWarning("OnSetSnapshot: Unexpected value in tick object.", this);
    return;
  }
  const std::int32_t t = tick.Get<std::int32_t>();
  ForEachRole([&](int role) { RestoreRole(role, t); });
}

void NetworkedStateManagerBase::OnLagCompensationCheck(int clientId, int currentTick, double currentTime,
                                                       double latency, double bufferTime) {
  if (!isServer()) return;
  CorvendSimulationManager* m = simulationManager();
  if (m == nullptr) return;
  netfw::NetworkConnectionToClient* owner = connectionToClient();
  std::int32_t target = currentTick;
  // The owner's own object is set to the current tick, while other objects, including those
  // without an owner, go back to what the client saw. With latency 0.04, buffer 0.06, multiplier 2
  // and interval 0.05 the rewind is 0.08 + 0.06 + 0.05 = 0.19 s, so at time 10 the tick nearest
  // 9.81 is restored.
  if (owner == nullptr || owner->connectionId() != clientId) {
    const double rewind = 2 * latency + bufferTime + BufferTimeMultiplier() * 0.5 * ServerSendInterval();
    target = m->GetNearestTickForUnscaledTime(currentTime - rewind);
  }
  OnSetSnapshot(object::Value(target));
}

// Sends nothing itself: it only forgets the connection's entry and leaves sending to the timed
// ServerSend.
void NetworkedStateManagerBase::ServerReceiveFullSnapshotRequest(int connectionId) {
  serverAckedSnapshots.erase(connectionId);
}

void NetworkedStateManagerBase::SendNetworkMessages() {
  if (IsHost()) return;
  // Unscaled time keeps messages going when the game is slowed or stopped through the time scale.
  const double now = engine::Time::unscaledTimeAsDouble();
  if (isClient()) {
    const double interval = ClientSendInterval();
    if (interval > 0 && now >= lastClientSend + interval) {
      // Snaps to a multiple of the interval so late frames don't add up. With 0.05 and now = 1.07
      // it stores 1.05, making the next send due at 1.10 and not 1.12. After a long stall there is
      // one send, with no catching up. An interval of zero turns sending off.
      lastClientSend = std::floor(now / interval) * interval;
      if (IsPredictingClient()) {
        ClientSend(true);
      } else if (IsAuthoritativeClient()) {
        ClientSend(false);
      }
    }
  }
  if (isServer()) {
    const double interval = ServerSendInterval();
    if (interval > 0 && now >= lastServerSend + interval) {
      lastServerSend = std::floor(now / interval) * interval;
      ServerSend();
    }
  }
}

void NetworkedStateManagerBase::WarnServerReplay() {
  engine::Debug::LogWarning("A replay was triggered on an authoritative server. This shouldn't happen.", this);
}

void NetworkedStateManagerBase::ErrorObserverServerReplay() {
  engine::Debug::LogError("Non-authoritative server should not replay ticks. Report this.", this);
}

void NetworkedStateManagerBase::WarnDroppingState(std::int32_t lastProcessed) {
  // An owner can send faster than a log should grow: once a second per object.
  const double now = engine::Time::realtimeSinceStartupAsDouble();
  if (now - lastDropWarning_ < 1.0) return;
  // Moved only when a line is written, so steady drops still log once a second instead of pushing
  // the next warning back each time.
  lastDropWarning_ = now;
  engine::Debug::LogWarning(fmt::format("Dropping state {} due to exceeding state buffer size.", lastProcessed), this);
}

void NetworkedStateManagerBase::WarnDiffFailed(int connectionId) {
  engine::Debug::LogWarning(fmt::format("Could not generate diff for client {}. Report this.", connectionId), this);
}

void NetworkedStateManagerBase::LogError(const std::string& text) { engine::Debug::LogError(text, this); }

}  // namespace corvend::simulation
