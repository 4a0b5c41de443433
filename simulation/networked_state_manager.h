#pragma once
// CorvendNetworkedStateManager: the generic driver of one predicted, server-checked
// networked object. It sits beside the object's state system (networked_state.h), turns
// the simulation manager's ticks into the system's hooks by this peer's role, keeps the
// input and state histories, sends inputs, states and diffs at the framework's send
// interval, receives them and rewinds the object for lag compensation.
//
// Roles come from the networked component alone (isServer, isClient, isOwned, the
// owner's connection) and serverAuth, never from the process's run mode, so a server
// and several clients can share one process:
//
//   host                  server and client          Authority  authoritative client
//   authoritative client  client, owned, !serverAuth Authority  authoritative client
//   authoritative server  server, serverAuth         Authority  server authority
//   predicting client     client, owned, serverAuth  Input      prediction, reconciliation
//   observing server      server, !serverAuth        Observer   applies the owner's states
//   observing client      client, not owned          Observer   interpolates
//
// Server side: the owner's commands (or states) wait in a buffer that is used once it
// holds one client send interval of entries; one runs per tick, with a bounded
// catch-up, and a missing command is replaced by the previous one for a bounded number
// of ticks. Client side: each tick makes one numbered command, predicts with it, and a
// server state that disagrees with the prediction for its command is written into the
// history and replayed from. Observers show a blend of the two received states around
// the network time.
//
// Command numbers and ticks wrap (tick_math.h). Main thread only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/time.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_objects.h"
#include "platform/object/value.h"
#include "simulation/history.h"
#include "simulation/networked_state.h"
#include "simulation/simulation_manager.h"
#include "simulation/tick_math.h"

namespace corvend::simulation {

// Command numbers in wrapping order: a buffer spans far less than half the range, so
// the order holds across the wrap.
struct WrapOrder {
  bool operator()(std::int32_t a, std::int32_t b) const { return WrapSub(a, b) < 0; }
};

// The server's buffer quantities for a fixed step h (see ComputeServerQuantities).
struct ServerBufferQuantities {
  std::int32_t limit = 0;            // 1 / h, single precision, truncated: ticks of a second
  std::int32_t target = 0;           // min(limit, ceil(buffer time / h)), double precision
  std::int32_t startThreshold = 0;   // ceil(client send interval / h), single precision
  std::int32_t predictionLimit = 0;  // ceil(server send interval / h * maxPrediction), single
};
ServerBufferQuantities ComputeServerQuantities(float step, double bufferTime, double clientSendInterval,
                                               double serverSendInterval, std::uint32_t maxPrediction);
// The first tick a predicting or authoritative client sends from:
// max(0, lastSent - sendInterval / step) in single precision, truncated.
std::int32_t ClientSendFromTick(std::int32_t lastSentTick, double sendInterval, float step);

// What a manager did, for tests and diagnostics (counting costs nothing in the tick).
struct NetworkedStateProbes {
  std::uint64_t reconciliations = 0;     // predicting client: mismatches replayed from
  std::uint64_t agreements = 0;          // predicting client: predictions confirmed
  std::uint64_t fullStateRequests = 0;   // client: asked for a full state
  std::uint64_t fullStatesSent = 0;      // server
  std::uint64_t diffsSent = 0;           // server: diffs sent, one per connection
  std::uint64_t diffsEncoded = 0;        // server: diffs made, one per base tick and send
  std::uint64_t substitutedCommands = 0; // server: a missing command replaced
  std::uint64_t droppedCommands = 0;     // server: dropped instead of caught up
  std::uint64_t emptyTicks = 0;          // server: ticked without a command
  std::uint64_t droppedStates = 0;       // observing server: over the buffer limit
  std::uint64_t reachedStates = 0;       // observers: InterpolateReachedState calls
  // Server: each command run (number, substituted, tick).
  std::function<void(std::int32_t, bool, std::int32_t)> onServerCommand;
};

// The part of the manager that does not depend on the record types.
class NetworkedStateManagerBase : public netfw::NetworkBehaviour {
 public:
  // Settings.
  std::int32_t maxServerCommandCatchup = 1;
  std::uint32_t maxServerCommandPrediction = 1;
  bool serverAuth = false;
  bool serverGeneratesCommands = false;
  // Seconds a full state sent to clients stays the base of their diffs, or while
  // stateHistory holds it if that is longer (one second: the default 0). Longer means
  // fewer full states; at most kMaxServerBaseLifetime, within the three seconds clients
  // keep their bases.
  double serverBaseLifetime = 0;
  static constexpr double kMaxServerBaseLifetime = 2.5;

  // State.
  std::int32_t clientCommandNumber = 0;
  double lastClientSend = 0;
  double lastServerSend = 0;
  std::int32_t clientLastSentLocalTick = 0;
  std::int32_t serverLastProcessedCommandNumber = 0;
  std::int32_t serverPredictedCommandCount = 0;
  std::int32_t serverCommandBufferMaxSize = 0;
  std::int32_t serverCommandBufferTargetSize = 0;
  std::int32_t serverCommandCatchUpRequired = 0;
  std::int32_t lastReceivedSnapshotTick = 0;
  std::int32_t clientLastInterpolatedStateTick = 0;
  std::map<int, std::int32_t> serverAckedSnapshots;  // connection id -> tick of its base

  NetworkedStateProbes probes;

  // Roles (see the table above).
  bool IsHost() const { return isServer() && isClient(); }
  bool IsAuthoritativeClient() const { return isClient() && isOwned() && !serverAuth; }
  bool IsAuthoritativeServer() const { return isServer() && serverAuth; }
  bool IsPredictingClient() const { return isClient() && isOwned() && serverAuth; }
  bool IsObservingServer() const { return isServer() && !serverAuth; }
  bool IsObservingClient() const { return isClient() && !isOwned(); }

  // The framework's values as this object's peer sees them.
  double ClientSendInterval() const;
  double ServerSendInterval() const;
  double ClientBufferTime() const;
  double BufferTimeMultiplier() const;
  // The client's timeline on a client, the server's time on a server.
  double NetworkTimeNow() const;
  ServerBufferQuantities Quantities() const;
  CorvendSimulationManager* simulationManager() const;

  // Handlers of the simulation manager's events (public for tests).
  void OnTick(const object::Value& tick, const object::Value& time, const object::Value& replay);
  void OnCaptureSnapshot(std::int32_t tick, double time, bool replay);
  void OnSetSnapshot(const object::Value& tick);
  void OnLagCompensationCheck(int clientId, int currentTick, double currentTime, double latency, double bufferTime);
  void ServerReceiveFullSnapshotRequest(int connectionId);
  // Late in each frame.
  void SendNetworkMessages();
  // Each frame: observers interpolate, servers work out their catch-up need.
  void PerFrameUpdate() { FrameUpdate(); }
  // Limit and target again (creation and each server tick).
  void ComputeLimits();

 protected:
  NetworkedStateManagerBase() = default;

  void Awake() override;
  void Start() override;
  void Update() override;
  void LateUpdate() override;
  void OnDestroy() override;
  void OnStartServer() override;
  void OnStopServer() override;

  // Role routines, by the typed manager.
  virtual void CreateRecords() = 0;
  virtual void DestroyRecords() = 0;
  virtual void ApplyMode(NetworkedStateSystemMode mode) = 0;
  virtual void TickRole(int role, std::int32_t tick, double time, bool replay) = 0;
  virtual void CaptureRole(int role, std::int32_t tick, double time, bool replay) = 0;
  virtual void RestoreRole(int role, std::int32_t tick) = 0;
  virtual void FrameUpdate() = 0;
  virtual void ClientSend(bool predicting) = 0;
  virtual void ServerSend() = 0;
  // Around a replay (paused true, then false).
  virtual void ReplayPaused(bool paused) = 0;

  enum Role { kAuthClient = 0, kAuthServer, kPredictingClient, kObservingServer, kObservingClient };

  void WarnServerReplay();
  void ErrorObserverServerReplay();
  void WarnDroppingState(std::int32_t lastProcessed);
  void WarnDiffFailed(int connectionId);
  void LogError(const std::string& text);

 private:
  template <class F>
  void ForEachRole(F&& f);
  void Unsubscribe();

  object::Ref<CorvendSimulationManager> sim_;
  object::EventToken tickToken_ = 0, captureToken_ = 0, setToken_ = 0, lagToken_ = 0, pauseToken_ = 0;
  engine::EventToken disconnectToken_ = 0;
  object::Ref<netfw::NetworkServer> disconnectServer_;  // held until unsubscribed
  double lastDropWarning_ = -1e300;
};

template <class System, class State, class Diff, class Input>
class CorvendNetworkedStateManager : public NetworkedStateManagerBase {
 public:
  using StatePtr = std::shared_ptr<State>;
  using DiffPtr = std::shared_ptr<Diff>;
  using InputPtr = std::shared_ptr<Input>;

  static constexpr float kHistorySeconds = 1.0f;
  static constexpr float kBaseHistorySeconds = 3.0f;

  // Set with the object (found on it at creation when unset).
  System* stateSystem = nullptr;

  InputPtr lastProcessedCommand;
  std::map<std::int32_t, InputPtr, WrapOrder> serverCommandBuffer;
  std::map<std::int32_t, StatePtr, WrapOrder> serverReceivedStateBuffer;
  StatePtr serverLastObservedState;
  StatePtr clientLastConfirmedState;
  std::unique_ptr<History<InputPtr>> inputHistory;
  std::unique_ptr<History<StatePtr>> stateHistory;
  std::unique_ptr<ObservableHistory<StatePtr>> observerHistory;
  std::unique_ptr<History<StatePtr>> baseHistory;

  // Raised by the concrete manager's receiving calls.
  engine::Event<StatePtr> OnClientReceiveSnapshot;
  engine::Event<DiffPtr> OnClientReceiveDiff;
  engine::Event<int> OnServerReceiveFullSnapshotRequest;
  engine::Event<StatePtr> OnServerReceiveSnapshot;
  engine::Event<InputPtr> OnServerReceiveInput;

  // Transport, by the concrete manager.
  virtual void SendClientInputToServer(const InputPtr& input) = 0;
  virtual void SendClientSnapshotToServer(const StatePtr& snapshot) = 0;
  virtual void SendRequestFullSnapshotToServer() = 0;
  virtual void SendServerSnapshotToClient(netfw::NetworkConnectionToClient& client, const StatePtr& snapshot) = 0;
  virtual void SendServerDiffToClient(netfw::NetworkConnectionToClient& client, const DiffPtr& diff) = 0;

  // ---- server side

  void ServerReceiveInputCommand(const InputPtr& command) { ProcessClientInputOnServer(command); }

  void ProcessClientInputOnServer(const InputPtr& command) {
    if (!command || !serverAuth) return;
    if (serverCommandBuffer.count(command->commandNumber)) return;
    if (static_cast<std::int64_t>(serverCommandBuffer.size()) > serverCommandBufferMaxSize) return;
    if (!WrapNewer(command->commandNumber, serverLastProcessedCommandNumber)) return;
    serverCommandBuffer.emplace(command->commandNumber, command);
  }

  void AuthServerTick(std::int32_t tick, double time, bool replay) {
    if (replay) {
      WarnServerReplay();
      return;
    }
    if (serverGeneratesCommands) {
      InputPtr command = stateSystem->GetCommand(serverLastProcessedCommandNumber, tick);
      serverLastProcessedCommandNumber = WrapIncrement(serverLastProcessedCommandNumber);
      if (command && probes.onServerCommand) probes.onServerCommand(command->commandNumber, false, tick);
      stateSystem->Tick(command.get(), tick, time, false);
      return;
    }
    ComputeLimits();
    const ServerBufferQuantities q = Quantities();
    if (maxServerCommandCatchup == 0) {
      std::int32_t dropped = 0;
      while (serverCommandCatchUpRequired >= 1 && !serverCommandBuffer.empty() &&
             dropped < serverCommandBufferTargetSize) {
        serverCommandBuffer.erase(serverCommandBuffer.begin());
        --serverCommandCatchUpRequired;
        ++dropped;
        ++probes.droppedCommands;
      }
    }
    if (serverCommandBuffer.empty() || static_cast<std::int64_t>(serverCommandBuffer.size()) < q.startThreshold) {
      ++probes.emptyTicks;
      stateSystem->Tick(nullptr, tick, time, false);
      return;
    }
    std::int32_t i = 0;
    do {
      if (!serverCommandBuffer.empty()) {
        auto oldest = serverCommandBuffer.begin();
        const std::int32_t next = WrapIncrement(serverLastProcessedCommandNumber);
        InputPtr run;
        bool substituted = false;
        if (lastProcessedCommand && oldest->first != next && serverPredictedCommandCount < q.predictionLimit) {
          lastProcessedCommand->commandNumber = next;
          serverLastProcessedCommandNumber = next;
          ++serverPredictedCommandCount;
          run = lastProcessedCommand;
          substituted = true;
          ++probes.substitutedCommands;
        } else {
          serverPredictedCommandCount = 0;
          run = oldest->second;
          serverCommandBuffer.erase(oldest);
          lastProcessedCommand = run;
          serverLastProcessedCommandNumber = run->commandNumber;
        }
        run->tick = tick;
        if (probes.onServerCommand) probes.onServerCommand(run->commandNumber, substituted, tick);
        stateSystem->Tick(run.get(), tick, time, false);
      } else {
        ++probes.emptyTicks;
        stateSystem->Tick(nullptr, tick, time, false);
        serverLastProcessedCommandNumber = WrapIncrement(serverLastProcessedCommandNumber);
      }
      if (i > 0) --serverCommandCatchUpRequired;
      ++i;
    } while (i < maxServerCommandCatchup + 1 && serverCommandCatchUpRequired >= 1);
  }

  void AuthServerCaptureSnapshot(std::int32_t tick, double time, bool replay) {
    if (replay) return;
    stateHistory->Set(tick, stateSystem->GetCurrentState(serverLastProcessedCommandNumber, tick, time));
  }

  void AuthServerSetSnapshot(std::int32_t tick) {
    if (const StatePtr s = stateHistory->GetExact(tick)) stateSystem->SetCurrentState(*s);
  }

  void ServerReceiveSnapshot(const StatePtr& snapshot) {
    if (!snapshot || serverAuth) return;
    if (serverReceivedStateBuffer.count(snapshot->lastProcessedCommand)) return;
    if (!WrapNewer(snapshot->lastProcessedCommand, serverLastProcessedCommandNumber)) return;
    if (static_cast<std::int64_t>(serverReceivedStateBuffer.size()) > serverCommandBufferMaxSize) {
      ++probes.droppedStates;
      WarnDroppingState(snapshot->lastProcessedCommand);
      return;
    }
    serverReceivedStateBuffer.emplace(snapshot->lastProcessedCommand, snapshot);
  }

  void NonAuthServerTick(std::int32_t tick, double time, bool replay) {
    if (replay) {
      ErrorObserverServerReplay();
      return;
    }
    ComputeLimits();
    const ServerBufferQuantities q = Quantities();
    if (serverReceivedStateBuffer.empty() ||
        static_cast<std::int64_t>(serverReceivedStateBuffer.size()) < q.startThreshold)
      return;
    StatePtr last;
    std::int32_t i = 0;
    do {
      if (!serverReceivedStateBuffer.empty()) {
        auto oldest = serverReceivedStateBuffer.begin();
        last = oldest->second;
        serverReceivedStateBuffer.erase(oldest);
        serverLastProcessedCommandNumber = last->lastProcessedCommand;
      } else {
        last = nullptr;
        serverLastProcessedCommandNumber = WrapIncrement(serverLastProcessedCommandNumber);
      }
      if (i > 0) --serverCommandCatchUpRequired;
      ++i;
    } while (i < maxServerCommandCatchup + 1 && serverCommandCatchUpRequired > 0);
    if (!last) return;
    // The received record is the client's: the applied one is a copy with this tick.
    StatePtr applied = CloneState(*last);
    applied->tick = tick;
    applied->time = time;
    serverLastObservedState = applied;
    stateSystem->SetCurrentState(*applied);
    ++probes.reachedStates;
    stateSystem->InterpolateReachedState(*applied);
  }

  void NonAuthServerCaptureSnapshot(std::int32_t tick, double time, bool) {
    if (serverLastObservedState) {
      StatePtr s = CloneState(*serverLastObservedState);
      s->tick = tick;
      s->time = time;
      stateHistory->Set(tick, s);
      return;
    }
    stateHistory->Set(tick, stateSystem->GetCurrentState(serverLastProcessedCommandNumber, tick, time));
  }

  void NonAuthServerSetSnapshot(std::int32_t tick) { AuthServerSetSnapshot(tick); }

  // ---- client side

  void NonAuthClientTick(std::int32_t tick, double time, bool replay) {
    if (!replay) {
      clientCommandNumber = WrapIncrement(clientCommandNumber);
      inputHistory->Add(tick, stateSystem->GetCommand(clientCommandNumber, tick));
    }
    const InputPtr run = inputHistory->GetExact(tick);
    stateSystem->Tick(run.get(), tick, time, replay);
  }

  void NonAuthClientCaptureSnapshot(std::int32_t tick, double time, bool replay) {
    if (!replay) {
      stateHistory->Add(tick, stateSystem->GetCurrentState(clientCommandNumber, tick, time));
      return;
    }
    const InputPtr input = inputHistory->GetExact(tick);
    if (!input) return;
    if (!stateHistory->IsAuthoritativeEntry(tick)) {
      stateHistory->Overwrite(tick, stateSystem->GetCurrentState(input->commandNumber, tick, time));
      return;
    }
    if (const StatePtr s = stateHistory->GetExact(tick)) stateSystem->SetCurrentState(*s);
  }

  void NonAuthClientSetSnapshot(std::int32_t tick) { RestoreAtOrBefore(tick); }

  void AuthClientTick(std::int32_t tick, double time, bool replay) {
    if (!replay) {
      clientCommandNumber = WrapIncrement(clientCommandNumber);
      InputPtr command = stateSystem->GetCommand(clientCommandNumber, tick);
      inputHistory->Add(tick, command);
      stateSystem->Tick(command.get(), tick, time, false);
      return;
    }
    if (const InputPtr input = inputHistory->GetExact(tick)) stateSystem->Tick(input.get(), tick, time, true);
  }

  void AuthClientCaptureSnapshot(std::int32_t tick, double time, bool replay) {
    if (!replay) {
      stateHistory->Add(tick, stateSystem->GetCurrentState(clientCommandNumber, tick, time));
      return;
    }
    RestoreAtOrBefore(tick);
  }

  void AuthClientSetSnapshot(std::int32_t tick) { RestoreAtOrBefore(tick); }

  void ObservingClientTick(std::int32_t tick, double time, bool replay) {
    if (replay) {
      RestoreAtOrBefore(tick);
      return;
    }
    if (observerHistory->Count() == 0) return;
    const StatePtr shown = observerHistory->Get(NetworkTimeNow());
    if (!shown) return;
    StatePtr s = CloneState(*shown);
    s->tick = tick;
    s->time = time;
    stateHistory->Add(tick, s);
    if (WrapNewer(shown->tick, clientLastInterpolatedStateTick)) {
      clientLastInterpolatedStateTick = shown->tick;
      ++probes.reachedStates;
      stateSystem->InterpolateReachedState(*s);
    }
  }

  void ObservingClientCaptureSnapshot(std::int32_t, double, bool) {}
  void ObservingClientSetSnapshot(std::int32_t tick) { RestoreAtOrBefore(tick); }

  void Interpolate() {
    if (observerHistory->Count() == 0) return;
    const double now = NetworkTimeNow();
    StatePtr before, after;
    if (!observerHistory->GetAround(now, before, after) || !before || !after) return;
    const double delta = before == after ? 0.0 : (now - before->time) / (after->time - before->time);
    stateSystem->Interpolate(delta, *before, *after);
  }

  void ClientReceiveSnapshot(const StatePtr& state) {
    if (!state) return;
    baseHistory->Set(state->tick, state);
    ProcessNewStateOnClient(state);
  }

  void ClientReceiveDiff(const DiffPtr& diff) {
    if (!diff) return;
    StatePtr rebuilt;
    if (const StatePtr base = baseHistory->GetExact(diff->baseTick)) {
      try {
        rebuilt = std::dynamic_pointer_cast<State>(base->ApplyDiff(*diff));
      } catch (const std::exception& e) {
        LogError(std::string("A state diff could not be applied: ") + e.what());
      }
    }
    if (rebuilt) {
      ProcessNewStateOnClient(rebuilt);
      return;
    }
    ++probes.fullStateRequests;
    SendRequestFullSnapshotToServer();
  }

  void ProcessNewStateOnClient(const StatePtr& state) {
    if (!state) return;
    if (!isOwned()) observerHistory->Set(state->time, state);
    if (!WrapNewer(state->tick, lastReceivedSnapshotTick)) return;
    lastReceivedSnapshotTick = state->tick;
    if (!isOwned() || !serverAuth) return;
    const bool waiting = clientLastConfirmedState != nullptr;
    clientLastConfirmedState = state;
    if (waiting) return;
    CorvendSimulationManager* sim = simulationManager();
    if (sim == nullptr) return;
    object::Ref<NetworkedStateManagerBase> self(this);
    sim->ScheduleResimulation([this, self](const CorvendSimulationManager::PerformResimulate& resimulate) {
      if (!engine::EngineObject::IsAlive(this)) return;
      StatePtr confirmed = std::move(clientLastConfirmedState);
      clientLastConfirmedState = nullptr;
      ReconcileInputHistory(resimulate, confirmed);
    });
  }

  void ReconcileInputHistory(const CorvendSimulationManager::PerformResimulate& resimulate, const StatePtr& server) {
    if (!server) return;
    if (stateHistory->Count() == 0) {
      stateSystem->SetCurrentState(*server);
      return;
    }
    const auto& entries = stateHistory->Entries();
    const StatePtr& oldest = entries.front().second;
    if (oldest && WrapDistance(server->lastProcessedCommand, oldest->lastProcessedCommand) < 0) return;
    std::int32_t at = 0;
    StatePtr predicted;
    for (const auto& [tick, s] : entries) {
      if (s && s->lastProcessedCommand == server->lastProcessedCommand) {
        at = tick;
        predicted = s;
        break;
      }
    }
    if (!predicted) return;
    if (stateHistory->IsAuthoritativeEntry(at)) return;
    if (predicted->Compare(stateSystem, *server)) {
      stateHistory->SetAuthoritativeEntry(at, true);
      ++probes.agreements;
      return;
    }
    StatePtr corrected = CloneState(*server);
    corrected->tick = predicted->tick;
    corrected->time = predicted->time;
    stateHistory->Overwrite(at, corrected);
    stateHistory->SetAuthoritativeEntry(at, true);
    ++probes.reconciliations;
    resimulate(at);
  }

 protected:
  static StatePtr CloneState(const State& s) {
    StatePtr copy = std::dynamic_pointer_cast<State>(s.Clone());
    if (!copy) throw std::logic_error("A state's clone is not of the manager's state type.");
    return copy;
  }

  void RestoreAtOrBefore(std::int32_t tick) {
    if (stateHistory->Count() == 0) return;
    if (const StatePtr s = stateHistory->Get(tick)) stateSystem->SetCurrentState(*s);
  }

  void CreateRecords() override {
    if (stateSystem == nullptr) stateSystem = GetComponent<System>();
    inputHistory = std::make_unique<History<InputPtr>>(kHistorySeconds);
    stateHistory = std::make_unique<History<StatePtr>>(kHistorySeconds);
    observerHistory = std::make_unique<ObservableHistory<StatePtr>>(
        kHistorySeconds, [this] { return NetworkTimeNow(); });
    baseHistory = std::make_unique<History<StatePtr>>(kBaseHistorySeconds);
    tokens_[0] = OnClientReceiveSnapshot += [this](StatePtr s) { ClientReceiveSnapshot(s); };
    tokens_[1] = OnClientReceiveDiff += [this](DiffPtr d) { ClientReceiveDiff(d); };
    tokens_[2] = OnServerReceiveSnapshot += [this](StatePtr s) { ServerReceiveSnapshot(s); };
    tokens_[3] = OnServerReceiveInput += [this](InputPtr c) { ServerReceiveInputCommand(c); };
    tokens_[4] = OnServerReceiveFullSnapshotRequest += [this](int id) { ServerReceiveFullSnapshotRequest(id); };
    if (stateSystem != nullptr) stateSystem->manager = this;
  }

  void DestroyRecords() override {
    OnClientReceiveSnapshot.Remove(tokens_[0]);
    OnClientReceiveDiff.Remove(tokens_[1]);
    OnServerReceiveSnapshot.Remove(tokens_[2]);
    OnServerReceiveInput.Remove(tokens_[3]);
    OnServerReceiveFullSnapshotRequest.Remove(tokens_[4]);
  }

  void ApplyMode(NetworkedStateSystemMode mode) override {
    if (stateSystem == nullptr) return;
    stateSystem->mode = mode;
    stateSystem->SetMode(mode);
  }

  void TickRole(int role, std::int32_t tick, double time, bool replay) override {
    if (stateSystem == nullptr) return;
    switch (role) {
      case kAuthClient: AuthClientTick(tick, time, replay); break;
      case kAuthServer: AuthServerTick(tick, time, replay); break;
      case kPredictingClient: NonAuthClientTick(tick, time, replay); break;
      case kObservingServer: NonAuthServerTick(tick, time, replay); break;
      case kObservingClient: ObservingClientTick(tick, time, replay); break;
      default: break;
    }
  }

  void CaptureRole(int role, std::int32_t tick, double time, bool replay) override {
    if (stateSystem == nullptr) return;
    switch (role) {
      case kAuthClient: AuthClientCaptureSnapshot(tick, time, replay); break;
      case kAuthServer: AuthServerCaptureSnapshot(tick, time, replay); break;
      case kPredictingClient: NonAuthClientCaptureSnapshot(tick, time, replay); break;
      case kObservingServer: NonAuthServerCaptureSnapshot(tick, time, false); break;
      case kObservingClient: ObservingClientCaptureSnapshot(tick, time, replay); break;
      default: break;
    }
  }

  void RestoreRole(int role, std::int32_t tick) override {
    if (stateSystem == nullptr) return;
    switch (role) {
      case kAuthClient: AuthClientSetSnapshot(tick); break;
      case kAuthServer: AuthServerSetSnapshot(tick); break;
      case kPredictingClient: NonAuthClientSetSnapshot(tick); break;
      case kObservingServer: NonAuthServerSetSnapshot(tick); break;
      case kObservingClient: ObservingClientSetSnapshot(tick); break;
      default: break;
    }
  }

  // An observed object shows a blend between ticks; a replay walks it through its
  // recorded ticks, and then it goes back to what it showed, so a replay with nothing
  // new changes nothing.
  void ReplayPaused(bool paused) override {
    if (stateSystem == nullptr || !IsObservingClient() || IsHost()) return;
    if (paused) {
      shownBeforeReplay_ = stateSystem->GetCurrentState(clientCommandNumber, 0, 0);
      return;
    }
    if (shownBeforeReplay_) stateSystem->SetCurrentState(*shownBeforeReplay_);
    shownBeforeReplay_ = nullptr;
  }

  void FrameUpdate() override {
    if (IsHost()) return;
    if (IsObservingClient() && stateSystem != nullptr) Interpolate();
    if (IsAuthoritativeServer())
      serverCommandCatchUpRequired =
          std::max<std::int32_t>(0, static_cast<std::int32_t>(serverCommandBuffer.size()) - serverCommandBufferTargetSize);
    else if (IsObservingServer())
      serverCommandCatchUpRequired = std::max<std::int32_t>(
          0, static_cast<std::int32_t>(serverReceivedStateBuffer.size()) - serverCommandBufferTargetSize);
  }

  void ClientSend(bool predicting) override {
    const std::int32_t from =
        ClientSendFromTick(clientLastSentLocalTick, ClientSendInterval(), engine::Time::fixedUnscaledDeltaTime());
    if (predicting) {
      bool any = false;
      for (const auto& [tick, input] : inputHistory->Entries()) {
        if (tick < from || !input) continue;
        SendClientInputToServer(input);
        any = true;
      }
      if (any) clientLastSentLocalTick = inputHistory->Entries().back().first;
      return;
    }
    if (stateHistory->Count() == 0) return;
    bool any = false;
    for (const auto& [tick, state] : stateHistory->Entries()) {
      if (tick < from || !state) continue;
      SendClientSnapshotToServer(state);
      any = true;
    }
    if (any) clientLastSentLocalTick = stateHistory->Entries().back().first;
  }

  // Every ready client gets the newest state, whole or as a diff against its base. The
  // connections are grouped by base first: one diff per base tick, made once and sent
  // to every connection holding that base (and one full state to all that need one).
  void ServerSend() override {
    if (stateHistory->Count() == 0) return;
    const StatePtr newest = stateHistory->Entries().back().second;
    if (!newest) return;
    netfw::NetworkIdentity* id = netIdentity();
    if (id == nullptr || id->serverObjects() == nullptr) return;
    netfw::NetworkConnectionToClient* owner = connectionToClient();
    const double keep = std::min(serverBaseLifetime, kMaxServerBaseLifetime);
    const double now = engine::Time::unscaledTimeAsDouble();
    while (!keptBases_.empty() && (keep <= 0 || now - keptBases_.front().second >= keep))
      keptBases_.erase(keptBases_.begin());
    std::size_t groups = 0;
    Group(groups, nullptr);  // [0]: the full state's
    for (const auto& [connectionId, connection] : id->serverObjects()->server().connections()) {
      netfw::NetworkConnectionToClient* c = connection.get();
      if (c == nullptr || !c->isAuthenticated() || !c->isReady()) continue;
      if (!serverAuth && owner != nullptr && c == owner) continue;
      const auto acked = serverAckedSnapshots.find(connectionId);
      if (acked == serverAckedSnapshots.end()) {
        sendGroups_[0].to.push_back(c);
        continue;
      }
      SendGroup* g = nullptr;
      for (std::size_t i = 1; i < groups; ++i)
        if (sendGroups_[i].baseTick == acked->second) {
          g = &sendGroups_[i];
          break;
        }
      if (g == nullptr) {
        StatePtr base = stateHistory->GetExact(acked->second);
        if (!base)
          for (const auto& [kept, sentAt] : keptBases_)
            if (kept->tick == acked->second) base = kept;
        if (!base) {
          // The base is gone: the full state goes and becomes the base.
          sendGroups_[0].to.push_back(c);
          continue;
        }
        g = &Group(groups, std::move(base));
        g->baseTick = acked->second;
      }
      g->to.push_back(c);
    }
    for (std::size_t i = 1; i < groups; ++i) {
      SendGroup& g = sendGroups_[i];
      DiffPtr diff;
      try {
        diff = std::dynamic_pointer_cast<Diff>(g.base->CreateDiff(*newest));
        ++probes.diffsEncoded;
      } catch (...) {
        for (netfw::NetworkConnectionToClient* c : g.to) WarnDiffFailed(c->connectionId());
        continue;
      }
      if (diff) {
        probes.diffsSent += g.to.size();
        SendServerDiffToClients(g.to, diff);
      } else {
        // No diff can be made: the full state goes and becomes the base.
        sendGroups_[0].to.insert(sendGroups_[0].to.end(), g.to.begin(), g.to.end());
      }
    }
    std::vector<netfw::NetworkConnectionToClient*>& full = sendGroups_[0].to;
    if (!full.empty()) {
      probes.fullStatesSent += full.size();
      SendServerSnapshotToClients(full, newest);
      for (netfw::NetworkConnectionToClient* c : full) serverAckedSnapshots[c->connectionId()] = newest->tick;
      if (keep > 0 && (keptBases_.empty() || keptBases_.back().first->tick != newest->tick))
        keptBases_.emplace_back(newest, now);
    }
    for (std::size_t i = 0; i < groups; ++i) sendGroups_[i].base = nullptr;
  }

  // One state or diff to several clients. A manager that can write the call once for
  // all of them overrides these; each client gets what the single sends would give it.
  virtual void SendServerSnapshotToClients(std::span<netfw::NetworkConnectionToClient* const> clients,
                                           const StatePtr& snapshot) {
    for (netfw::NetworkConnectionToClient* c : clients) SendServerSnapshotToClient(*c, snapshot);
  }
  virtual void SendServerDiffToClients(std::span<netfw::NetworkConnectionToClient* const> clients,
                                       const DiffPtr& diff) {
    for (netfw::NetworkConnectionToClient* c : clients) SendServerDiffToClient(*c, diff);
  }

 private:
  // The connections of one send that get the same bytes: a full state (the first group)
  // or a diff from one base. Kept between sends for their buffers.
  struct SendGroup {
    std::int32_t baseTick = 0;
    StatePtr base;
    std::vector<netfw::NetworkConnectionToClient*> to;
  };
  SendGroup& Group(std::size_t& used, StatePtr base) {
    if (used == sendGroups_.size()) sendGroups_.emplace_back();
    SendGroup& g = sendGroups_[used++];
    g.base = std::move(base);
    g.to.clear();
    return g;
  }

  std::vector<SendGroup> sendGroups_;
  // With serverBaseLifetime: the full states sent, with when, oldest first.
  std::vector<std::pair<StatePtr, double>> keptBases_;
  engine::EventToken tokens_[5] = {};
  StatePtr shownBeforeReplay_;
};

}  // namespace corvend::simulation
