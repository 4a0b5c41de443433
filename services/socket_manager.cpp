#include "services/socket_manager.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge_hooks.h"
#include "core/cross_scene_state.h"
#include "core/luau_core.h"
#include "core/main_thread_dispatcher.h"
#include "platform/engine/debug.h"
#include "platform/engine/routine.h"
#include "platform/engine/startup_hooks.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/socketio_client.h"
#include "services/socketio_codec.h"

namespace corvend::services {

namespace {

using engine::Debug;

// A packet in a queue, with its place in emission order (a packet that met a dropped
// connection goes back to its place, not to the end).
struct Queued {
  SocketPacket packet;
  std::uint64_t order = 0;
  std::size_t Bytes() const { return packet.eventName.size() + packet.data.size(); }
};

// A bounded queue: past either bound the oldest go, with one warning until it empties.
class BoundedQueue {
 public:
  explicit BoundedQueue(const char* what) : what_(what) {}
  void Insert(Queued q) {
    bytes_ += q.Bytes();
    auto at = std::upper_bound(items_.begin(), items_.end(), q.order,
                               [](std::uint64_t order, const Queued& e) { return order < e.order; });
    items_.insert(at, std::move(q));
    Trim();
  }
  std::deque<Queued> TakeAll() {
    bytes_ = 0;
    warned_ = false;
    return std::exchange(items_, {});
  }
  std::size_t size() const { return items_.size(); }

 private:
  void Trim() {
    while (items_.size() > SocketManager::kMaxQueuedPackets || bytes_ > SocketManager::kMaxQueuedBytes) {
      bytes_ -= items_.front().Bytes();
      items_.pop_front();
      if (!warned_) {
        warned_ = true;
        Debug::LogWarning(std::string("[SocketManager] The ") + what_ + " queue is full (" +
                          std::to_string(SocketManager::kMaxQueuedPackets) + " events or " +
                          std::to_string(SocketManager::kMaxQueuedBytes) + " bytes): the oldest events are dropped.");
      }
    }
  }
  const char* what_;
  std::deque<Queued> items_;
  std::size_t bytes_ = 0;
  bool warned_ = false;
};

// Shared by the main thread and the socket's thread.
struct Outgoing {
  std::mutex mutex;
  BoundedQueue queue{"outgoing"};
  bool linkUp = false;  // the connected handler has taken the queue; emits go straight out
  std::uint64_t nextOrder = 1;
};

// One socket and what its handlers post to: a reset makes a new one, so posts of the old
// socket's thread find theirs stale.
struct Link {
  std::unique_ptr<SocketIoClient> client;
  std::vector<Ref<object::TaskOf<bool>>> connectWaiters;  // main thread
};

Outgoing g_out;
std::atomic<bool> g_firstConnect{true};
std::shared_ptr<Link> g_link;  // main thread
BoundedQueue g_incoming{"incoming"};  // main thread
bool g_listening = false;               // main thread
std::uint64_t g_incomingOrder = 0;      // main thread
engine::EventToken g_resetToken = 0;
bool g_resetSubscribed = false;

Ref<object::TaskOf<bool>> DoneBool(bool v) {
  auto t = engine::MakeRef<object::TaskOf<bool>>();
  t->SetResult(v);
  return t;
}
Ref<object::Task> Done() {
  auto t = engine::MakeRef<object::Task>();
  t->SetCompleted();
  return t;
}

// Runs `action` on the main thread unless the link has been replaced meanwhile.
void PostFor(const std::weak_ptr<Link>& link, std::function<void(Link&)> action) {
  core::MainThreadDispatcher::Enqueue([link, action = std::move(action)] {
    std::shared_ptr<Link> l = link.lock();
    if (l && l == g_link) action(*l);
  });
}

// Any thread: puts a packet that met a dropped connection back in its place.
void Requeue(Queued q) {
  std::lock_guard lock(g_out.mutex);
  g_out.queue.Insert(std::move(q));
}

// Any thread: sends one queued packet; back in the queue when the connection drops.
void SendQueued(SocketIoClient& client, Queued q, std::function<void(bool)> then = nullptr) {
  std::string frame;
  const nlohmann::json arg =
      q.packet.data.empty() ? nlohmann::json(nullptr) : socketio::ParseBounded(q.packet.data);
  if (!arg.is_null() && !arg.is_object()) {
    Debug::LogError("[SocketManager] Dropped the queued event \"" + q.packet.eventName +
                    "\": its data is not a JSON object.");
    if (then) then(false);
    return;
  }
  frame = socketio::EncodeEvent(q.packet.eventName, arg);
  client.Send(std::move(frame), [q = std::move(q), then = std::move(then)](bool written) mutable {
    if (!written) Requeue(std::move(q));
    if (then) then(written);
  });
}

void ForcedLogout(const std::string& text) {
  Debug::LogError("[SocketManager] " + text);
  core::CrossSceneState::kickForceLogout = true;
  if (SocketManager::transferDisconnect)
    SocketManager::transferDisconnect(true, SocketManager::kNoAccessMessage);
  else
    Debug::LogError("[SocketManager] No transfer manager in this process: the forced logout cannot leave the game.");
}

void DeliverOrQueue(SocketPacket packet) {
  if (g_listening) {
    if (SocketManager* m = SocketManager::Instance()) m->OnEvent.Raise(packet.eventName, packet.data);
    return;
  }
  g_incoming.Insert({std::move(packet), ++g_incomingOrder});
}

std::unique_ptr<SocketIoClient> MakeClient(const std::weak_ptr<Link>& weak) {
  SocketIoClient::Handlers h;
  // Socket thread. The flush takes the queue and marks the link up under one lock, so an
  // emit either joins the queue before the flush or goes out after it.
  h.connected = [weak](SocketIoClient& client) {
    if (g_firstConnect.exchange(false)) {
      client.Send(socketio::EncodeEvent(SocketManager::kStartSessionEvent, nullptr), [](bool written) {
        if (!written) g_firstConnect = true;  // the session did not start: the next connection starts it
      });
    }
    std::deque<Queued> flush;
    {
      std::lock_guard lock(g_out.mutex);
      flush = g_out.queue.TakeAll();
      g_out.linkUp = true;
    }
    for (Queued& q : flush) SendQueued(client, std::move(q));
    PostFor(weak, [](Link& l) {
      for (auto& t : std::exchange(l.connectWaiters, {})) t->SetResult(true);
    });
  };
  h.event = [weak](std::string name, std::string text) {
    PostFor(weak, [p = SocketPacket{std::move(name), std::move(text)}](Link&) mutable { DeliverOrQueue(std::move(p)); });
  };
  h.disconnected = [weak](std::string reason) {
    {
      std::lock_guard lock(g_out.mutex);
      g_out.linkUp = false;
    }
    PostFor(weak, [reason = std::move(reason)](Link&) {
      if (SocketManager* m = SocketManager::Instance()) m->OnDisconnected.Raise(reason);
    });
  };
  h.connectFailed = [weak](std::string error, bool fromServer) {
    PostFor(weak, [error = std::move(error), fromServer](Link& l) {
      Debug::LogError("[SocketManager] Failed to connect to the game coordinator: " + error);
      for (auto& t : std::exchange(l.connectWaiters, {})) t->SetResult(false);
      if (fromServer && error.starts_with(SocketManager::kNoAccessError)) ForcedLogout(error);
    });
  };
  return std::make_unique<SocketIoClient>(std::move(h));
}

// Drops the socket (its thread joined) and forgets the link's waiters.
void DropLink() {
  std::shared_ptr<Link> link = std::exchange(g_link, nullptr);
  {
    std::lock_guard lock(g_out.mutex);
    g_out.linkUp = false;
  }
  if (!link) return;
  for (auto& t : std::exchange(link->connectWaiters, {})) t->SetResult(false);
  link->client.reset();
}

engine::Routine LogPing(Ref<object::TaskOf<std::int64_t>> task, std::string address) {
  while (!task->IsCompleted()) co_await engine::NextFrame{};
  if (task->Status() == object::TaskStatus::Completed)
    Debug::Log("Latency to " + address + " is " + std::to_string(task->Result()) + "ms");
}

std::string Trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

void JoinCommand(const std::string& gameId) {
  Debug::Log("Requesting transfer to game " + gameId + " ...");
  const nlohmann::json body = {{"gameId", gameId}};
  Ref<HttpCall> call = InternalHttpManager::PostAsync(CurrentSettings()->gameCoordinator + "/transfers/transfer/self",
                                                      body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  const auto report = [](const HttpResponse& r) {
    if (r.success)
      Debug::Log("<color=green>Joining...</color>");
    else
      Debug::LogError("Failed to join game: " + r.error.value_or(""));
  };
  if (!call) return report(HttpResponse::Failure("the request could not be made"));
  if (call->isDone()) return report(call->response());
  call->onDone = report;
}

void PingCommand(const std::string& address) {
  if (!SocketManager::udpPing) {
    Debug::LogError("ping: no ping tool in this process");
    return;
  }
  const std::string trimmed = Trimmed(address);
  Ref<object::TaskOf<std::int64_t>> task = SocketManager::udpPing(trimmed, SocketManager::kPingTimeoutMilliseconds);
  if (!task || core::MainThreadDispatcher::Instance() == nullptr) return;
  // The tool completes on its own thread; the line is logged from the main thread.
  core::MainThreadDispatcher::Enqueue(LogPing(task, trimmed));
}

}  // namespace

void SocketManager::Awake() { engine::EngineObject::DontDestroyOnLoad(sceneObject()); }

void SocketManager::OnDisable() {
  if (g_resetSubscribed) core::LuauCore::onResetInstance.Remove(g_resetToken);
  g_resetSubscribed = false;
}

Ref<object::TaskOf<bool>> SocketManager::ConnectAsyncInternal() {
  if (!g_link) {
    if (core::MainThreadDispatcher::Instance() == nullptr) {
      Debug::LogError("[SocketManager] Failed to connect: the main-thread dispatcher cannot be created");
      return DoneBool(false);
    }
    g_link = std::make_shared<Link>();
    g_link->client = MakeClient(g_link);
  }
  // A reset of either context stops delivery (subscribed again after the component was
  // disabled).
  if (!g_resetSubscribed) {
    g_resetToken = core::LuauCore::onResetInstance.Add([](core::LuauContext) { g_listening = false; });
    g_resetSubscribed = true;
  }
  if (IsConnected()) return DoneBool(true);
  auto task = engine::MakeRef<object::TaskOf<bool>>();
  const bool attemptRunning = !g_link->connectWaiters.empty();
  g_link->connectWaiters.push_back(task);
  if (attemptRunning) return task;  // one attempt answers every caller
  const std::string origin = CurrentSettings()->gameCoordinatorSocket;
  if (origin.empty()) {
    Debug::LogError("[SocketManager] Failed to connect to the game coordinator: " +
                    PlatformSettings::UnsetMessage("gameCoordinatorSocket"));
    for (auto& t : std::exchange(g_link->connectWaiters, {})) t->SetResult(false);
    return task;
  }
  // The token of the moment: a reconnection after a refresh carries the fresh one.
  g_link->client->Connect(origin, nlohmann::json{{"token", InternalHttpManager::AuthToken()}});
  return task;
}

Ref<object::Task> SocketManager::Disconnect() {
  g_firstConnect = true;
  if (!g_link) return Done();
  auto task = engine::MakeRef<object::Task>();
  std::weak_ptr<Link> weak = g_link;
  g_link->client->Close([weak, task] {
    // Socket thread: the socket is closed; it is dropped on the main thread.
    core::MainThreadDispatcher::Enqueue([weak, task] {
      if (std::shared_ptr<Link> l = weak.lock(); l && l == g_link) DropLink();
      g_firstConnect = true;
      task->SetCompleted();
    });
  });
  return task;
}

Ref<object::Task> SocketManager::EmitAsync(const std::string& eventName, const std::string& data) {
  auto task = engine::MakeRef<object::Task>();
  const nlohmann::json arg = data.empty() ? nlohmann::json(nullptr) : socketio::ParseBounded(data);
  if (!arg.is_null() && !arg.is_object()) {
    task->SetFaulted("EmitAsync: the data of \"" + eventName + "\" is not a JSON object");
    return task;
  }
  if (eventName.size() + data.size() > socketio::kMaxFrameBytes) {
    task->SetFaulted("EmitAsync: the event \"" + eventName + "\" is over " + std::to_string(socketio::kMaxFrameBytes) +
                     " bytes");
    return task;
  }
  Queued q{{eventName, data}, 0};
  {
    std::lock_guard lock(g_out.mutex);
    q.order = g_out.nextOrder++;
    if (!g_out.linkUp || !g_link) {
      g_out.queue.Insert(std::move(q));
      task->SetCompleted();
      return task;
    }
  }
  SendQueued(*g_link->client, std::move(q), [task](bool) { task->SetCompleted(); });
  return task;
}

bool SocketManager::IsConnected() { return g_link != nullptr && g_link->client->connected(); }

void SocketManager::SetScriptListening(bool val) {
  g_listening = val;
  if (!val) return;
  std::deque<Queued> waiting = g_incoming.TakeAll();
  while (!waiting.empty()) {
    if (!g_listening) {  // a listener switched it off again: the rest keep waiting
      for (Queued& q : waiting) g_incoming.Insert(std::move(q));
      return;
    }
    Queued q = std::move(waiting.front());
    waiting.pop_front();
    if (SocketManager* m = Instance()) m->OnEvent.Raise(q.packet.eventName, q.packet.data);
  }
}

std::size_t SocketManager::QueuedIncomingCount() { return g_incoming.size(); }
std::size_t SocketManager::QueuedOutgoingCount() {
  std::lock_guard lock(g_out.mutex);
  return g_out.queue.size();
}
bool SocketManager::IsScriptListening() { return g_listening; }

void SocketManager::Reset() {
  DropLink();
  {
    std::lock_guard lock(g_out.mutex);
    g_out.queue.TakeAll();
    g_out.nextOrder = 1;
  }
  g_incoming.TakeAll();
  g_firstConnect = true;
  g_listening = false;
  if (g_resetSubscribed) core::LuauCore::onResetInstance.Remove(g_resetToken);
  g_resetSubscribed = false;
}

void RegisterSocketManager() {
  static const bool once = [] {
    engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "SocketManager.Reset",
                                   &SocketManager::Reset);
    // The socket's thread ends before the statics it posts to go away.
    std::atexit([] { SocketManager::Reset(); });
    bridge::BridgeHooks::AddConsoleCommand({"join", "", "Join a game from given gameId", nullptr, false,
                                            bridge::ConsoleParameter{"gameId", "string", "Game ID of the target game."},
                                            &JoinCommand});
    bridge::BridgeHooks::AddConsoleCommand(
        {"ping", "", "Measure ping to an corvend server cluster", nullptr, false,
         bridge::ConsoleParameter{"Ping Server IP", "string", "IP of the Corvend cluster ping server."}, &PingCommand});
    return true;
  }();
  (void)once;
}

}  // namespace corvend::services
