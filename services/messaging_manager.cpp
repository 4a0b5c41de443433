/*
 * Turns topic-addressed publish/subscribe calls into MQTT operations on one broker connection and
 * brings the outcomes back to the main thread. A connect builds an MqttConnection, whose own
 * thread runs the network loop; the library's callbacks there post small closures that look the
 * connection up through a weak pointer. Subscribe, unsubscribe and publish share one path, Send,
 * which checks the topic, makes the library call and files a completion under the packet id.
 * g_current is the live connection, g_retired holds replaced ones until their threads end, and
 * g_disconnectedIntent silences everything from the moment a disconnection is asked for or seen.
 */
#include "services/messaging_manager.h"

#include <mosquitto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/main_thread_dispatcher.h"
#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/startup_hooks.h"
#include "services/platform_settings.h"

namespace corvend::services {

// --- topics ---

std::string MqttTopics::LevelError(std::string_view level) {
  // An empty level passes, and the scan covers the view's full length, so an embedded NUL is
  // found. It matters because the library takes the topic as a C string: "a\0b" as a namespace
  // would cut the topic short after "a".
  for (char c : level)
    if (c == '/' || c == '+' || c == '#' || c == '\0') return "holds '/', '+', '#' or NUL";
  return {};
}

// Joins the levels without checking them, so callers run LevelError on both first. With ids o1,
// g1, s1, chat/hello becomes "org/o1/game/g1/chat/hello" in Game scope and
// "org/o1/game/g1/server/s1/chat/hello" in Server scope.
std::string MqttTopics::FullTopic(const ServerIdentity& ids, Scope scope, std::string_view ns, std::string_view name) {
  const std::string prefix = "org/" + ids.organizationId + "/game/" + ids.gameId + "/";
  switch (scope) {
    case Scope::Game:
      return prefix + std::string(ns) + "/" + std::string(name);
    case Scope::Server:
      return prefix + "server/" + ids.serverId + "/" + std::string(ns) + "/" + std::string(name);
  }
  // Reached when an integer outside the enumeration was cast to Scope; Send catches this and
  // reports false.
  throw std::invalid_argument("Unknown topic scope: " + std::to_string(static_cast<std::int32_t>(scope)));
}

// Splits on '/' and accepts two shapes: six levels for the game, eight for this server. A failure
// is returned in the response rather than thrown, with topic left null.
Ref<ParseTopicResponse> MqttTopics::Parse(const ServerIdentity& ids, std::string_view topic) {
  std::vector<std::string_view> levels;
  // Empty levels are kept: "" gives one level, and a trailing slash gives an empty last one, so
  // "org/o1/game/g1/chat/" still has six and parses with an empty name.
  for (std::size_t start = 0;;) {
    const std::size_t slash = topic.find('/', start);
    levels.push_back(topic.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  auto out = engine::MakeRef<ParseTopicResponse>();
  const std::string text(topic);
  const auto unknown = [&] {
    out->errorMessage = "Invalid topic, unknown format: " + text;
    return out;
  };
  const std::size_t n = levels.size();
  const auto badCount = [&] {
    out->errorMessage = "Invalid topic, parts count (" + std::to_string(n) + "): " + text;
    return out;
  };
  // Too short to hold the whole prefix plus a namespace and name, so the count is reported before
  // levels[3] is read.
  if (n < kGameLevels) return badCount();
  // From six levels on, the prefix is checked first: a foreign prefix is the unknown format.
  if (levels[0] != "org" || levels[1] != ids.organizationId || levels[2] != "game" || levels[3] != ids.gameId)
    return unknown();
  // Seven levels fit neither shape, nor do nine or more: "org/o1/game/g1/a/b/c" is reported as a
  // count of 7.
  if (n == kGameLevels + 1 || n > kServerLevels) return badCount();
  if (n == kServerLevels) {
    if (levels[4] != "server" || levels[5] != ids.serverId) return unknown();
    out->topic = engine::MakeRef<TopicDescription>(Scope::Server, std::string(levels[6]), std::string(levels[7]));
  } else {
    out->topic = engine::MakeRef<TopicDescription>(Scope::Game, std::string(levels[4]), std::string(levels[5]));
  }
  out->isValid = true;
  return out;
}

// --- the connection ---

namespace {

// Written by both threads: Disconnect and OnDisable set it on the main thread, OnDisconnect on the
// loop thread. While it is set, IsConnected is false and incoming messages are dropped, even those
// already queued. A new connect or Reset clears it.
std::atomic<bool> g_disconnectedIntent{false};

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// For a system error the detail is in errno, which is per thread and easily overwritten. Call this
// directly after the failing library call, on the same thread; errno is copied before anything
// else runs.
std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) {
    const int e = errno;
    return std::string(mosquitto_strerror(rc)) + " (" + std::strerror(e) + ")";
  }
  return mosquitto_strerror(rc);
}

// Two 32-bit values as eight hex digits each, 16 characters plus the NUL. MQTT brokers drop an
// existing client when another arrives with the same client id, so a server connecting again needs
// a fresh one while its old connection is still closing.
std::string RandomSuffix() {
  std::random_device rd;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

void Post(std::function<void()> action) {
  core::MainThreadDispatcher::Enqueue(std::move(action));
}

}  // namespace

// One client and the thread that runs its network loop. Created, used and dropped on
// the main thread; the callbacks run on the loop thread, touch only atomics and the
// error list, and post the rest to the main thread.
class MqttConnection : public std::enable_shared_from_this<MqttConnection> {
 public:
  // On completion: `code` is the broker's result code (granted QoS for a subscription),
  // or none when the connection went before the answer came.
  using Completion = std::function<void(std::optional<int> code)>;

  explicit MqttConnection(ServerIdentity ids) : ids_(std::move(ids)) {}
  // Runs on the main thread: every strong reference lives there, the loop thread holds none.
  ~MqttConnection() {
    // The order matters: the loop must be told to stop before the join, and the thread must be
    // gone before the client it uses is destroyed. The thread is not joinable if Start failed or
    // was not called.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  }

  const ServerIdentity& ids() const { return ids_; }
  bool connected() const { return connected_; }
  mosquitto* client() const { return mosq_; }
  bool finished() const { return finished_; }
  // Cleared by Abandon. Callbacks and posted closures test it so that a replaced connection's late
  // messages or its end are not taken for the new one's.
  std::atomic<bool> current{true};

  // Main thread. False with `error` when the client cannot be set up; otherwise the loop
  // thread connects and `done` runs on the main thread with the outcome.
  bool Start(const std::string& host, int port, const std::string& caFile, std::string& error,
             std::function<void(bool ok, std::string error, std::vector<std::string> inner)> done) {
    InitLibrary();
    connectDone_ = std::move(done);
    const std::string clientId = "gameserver-" + ids_.serverId.substr(0, 32) + "-" + RandomSuffix();
    // The second argument asks for a clean session, so subscriptions do not carry over from an
    // earlier connection. `this` comes back as the `obj` of each callback.
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
      error = "the client could not be created";
      return false;
    }
    // Each step runs only if those before it succeeded, so rc keeps the first error.
    int rc = mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const std::string user = "gameserver:" + ids_.gameId + ":" + ids_.serverId;
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_username_pw_set(mosq_, user.c_str(), ids_.token.c_str());
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_set(mosq_, caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // The 1 makes the library require and verify the broker's certificate; the next step keeps the
    // host name check on.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq_, 1, "tlsv1.2", nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, false);
    // Tells the library that several threads use this client: the main thread sends while the loop
    // thread reads and writes.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_threaded_set(mosq_, true);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = ErrorText(rc);
      return false;
    }
    // The callbacks are set before the thread starts, so no event can arrive without its handler.
    mosquitto_log_callback_set(mosq_, &OnLog);
    mosquitto_connect_callback_set(mosq_, &OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &OnDisconnect);
    mosquitto_message_callback_set(mosq_, &OnMessage);
    mosquitto_subscribe_callback_set(mosq_, &OnSubscribe);
    mosquitto_unsubscribe_callback_set(mosq_, &OnUnsubscribe);
    mosquitto_publish_callback_set(mosq_, &OnPublish);
    // Needs the object to be owned by a shared_ptr already. It is set before the thread starts
    // because the callbacks copy it.
    weak_ = weak_from_this();
    // Host and port are copied into the thread, since the caller's references may not outlive
    // Start. The raw `this` is valid because the destructor joins.
    thread_ = std::thread([this, host, port] { Loop(host, port); });
    return true;
  }

  // Main thread: the operation's packet id waits for its answer.
  void Await(int mid, Completion done) { pending_[mid] = std::move(done); }

  // Main thread: a normal disconnection (the loop sends it, then ends); `done` runs once
  // the client is closed.
  void Close(std::function<void()> done) {
    // The waiter is stored first so that the immediate path below runs it too when the client does
    // not exist or its loop has ended.
    if (done) closeWaiters_.push_back(std::move(done));
    if (mosq_ == nullptr || finished_) return Finished();
    // Starts the two-second limit in Loop. If the library refuses the disconnect, for instance
    // with no connection, there is nothing to wait for and the loop is stopped outright.
    closing_ = true;
    if (mosquitto_disconnect(mosq_) != MOSQ_ERR_SUCCESS) stop_ = true;
  }

  // Main thread: this is no longer the process's client; it closes on its own.
  void Abandon() {
    // Cleared before closing, so that the disconnection this causes is not reported to scripts.
    current = false;
    Close(nullptr);
  }
  // Main thread: end the loop at once.
  void Stop() { stop_ = true; }

 private:
  // The thread's whole life: start the connection, wait for the socket, then pump the library
  // until stopped, closed, timed out or failed. The library's callbacks run inside mosquitto_loop,
  // on this thread.
  void Loop(const std::string& host, int port) {
    int rc = mosquitto_connect_async(mosq_, host.c_str(), port, MessagingManager::kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
      ConnectFailed(ErrorText(rc));
    } else {
      using Clock = std::chrono::steady_clock;
      const auto deadline = Clock::now() + std::chrono::seconds(MessagingManager::kConnectTimeoutSeconds);
      std::optional<Clock::time_point> closeBy;
      // The socket connects in the background; a refused or unreachable broker is told
      // here at once rather than by the time-out.
      if (const int fd = mosquitto_socket(mosq_); fd >= 0) {
        pollfd p{fd, POLLOUT, 0};
        // Waits in 50 ms slices so that a stop request or the deadline is noticed. Anything but 0
        // from poll, readiness or an error, ends the wait.
        while (!stop_ && Clock::now() < deadline && ::poll(&p, 1, 50) == 0) {
        }
        // A non-blocking connect leaves its result in SO_ERROR. Zero with no error event means the
        // socket is up and the TLS and MQTT handshakes can go on below.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
          ConnectFailed(err != 0 ? std::string(std::strerror(err)) : "the broker cannot be reached");
          stop_ = true;
        }
      }
      while (!stop_) {
        // Waits at most 50 ms for network traffic, which bounds how late the flags are looked at
        // when the connection is idle.
        rc = mosquitto_loop(mosq_, 50, 1);
        if (closing_) {
          // Closing: the DISCONNECT is out once the socket is gone; a dead peer gets 2 s.
          if (!closeBy) closeBy = Clock::now() + std::chrono::seconds(2);
          if (mosquitto_socket(mosq_) < 0 || Clock::now() > *closeBy) break;
        }
        // One deadline covers the socket, TLS and the broker's reply, counted from the start of
        // the connect. Once there is an outcome, it no longer applies.
        if (!resolved_ && std::chrono::steady_clock::now() > deadline) {
          ConnectFailed("timed out after " + std::to_string(MessagingManager::kConnectTimeoutSeconds) + " s");
          break;
        }
        // With an outcome already given, only the loop ends here; telling scripts about a lost
        // connection is OnDisconnect's part.
        if (rc != MOSQ_ERR_SUCCESS) {
          if (!resolved_) ConnectFailed(ErrorText(rc));
          break;
        }
      }
    }
    // Covers endings in which OnDisconnect did not run, such as a stop request.
    connected_ = false;
    Post([weak = weak_] {
      if (auto c = weak.lock()) c->Finished();
    });
    finished_ = true;
  }

  // The first outcome wins: resolved_ is swapped to true once, and OnConnect uses the same flag.
  // After a refusal, for example, an error from the same loop pass adds no second report.
  void ConnectFailed(std::string error) {
    if (resolved_.exchange(true)) return;
    std::vector<std::string> inner;
    {
      std::lock_guard lock(logMutex_);
      // What the library logged as errors so far travels with the failure, since a TLS failure's
      // return code says little about its cause.
      inner = std::move(tlsErrors_);
    }
    // connectDone_ is touched on the main thread only. Swapping it out before the call makes it
    // run at most once and releases what it captured.
    Post([weak = weak_, error = std::move(error), inner = std::move(inner)]() mutable {
      auto self = weak.lock();
      if (self && self->connectDone_)
        std::exchange(self->connectDone_, nullptr)(false, std::move(error), std::move(inner));
    });
  }

  // Main thread: the loop has ended; nothing more will be answered.
  void Finished() {
    // Both lists are emptied before their callbacks run, so a callback may add entries without
    // disturbing the iteration, and a second call finds nothing to repeat. No code in the answer
    // means the connection went.
    for (auto& [mid, done] : std::exchange(pending_, {})) done(std::nullopt);
    for (auto& done : std::exchange(closeWaiters_, {})) done();
  }

  static MqttConnection* Of(void* obj) { return static_cast<MqttConnection*>(obj); }

  // Keeps the first eight error lines and ignores other levels. The lock is needed because the
  // library logs from whichever thread is calling it.
  static void OnLog(mosquitto*, void* obj, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    MqttConnection* c = Of(obj);
    std::lock_guard lock(c->logMutex_);
    if (c->tlsErrors_.size() < 8) c->tlsErrors_.emplace_back(text);
  }

  static void OnConnect(mosquitto*, void* obj, int rc) {
    MqttConnection* c = Of(obj);
    // A non-zero code is the broker's refusal, such as a wrong password. The loop is stopped
    // because this client does not try again.
    if (rc != 0) {
      c->ConnectFailed(mosquitto_connack_string(rc));
      c->stop_ = true;
      return;
    }
    if (c->resolved_.exchange(true)) return;
    // Set before posting, so IsConnected can already be true when the script's task completes.
    c->connected_ = true;
    Post([weak = c->weak_] {
      auto self = weak.lock();
      if (self && self->connectDone_) std::exchange(self->connectDone_, nullptr)(true, {}, {});
    });
  }

  static void OnDisconnect(mosquitto*, void* obj, int rc) {
    MqttConnection* c = Of(obj);
    // A connection that never got the broker's acceptance is not reported as lost; ConnectFailed
    // has that case.
    const bool wasConnected = c->connected_.exchange(false);
    if (!wasConnected) return;
    // Set here rather than in the posted closure, so that operations are refused and queued
    // messages dropped before the main thread gets to the event.
    if (c->current) g_disconnectedIntent = true;
    const std::string reason = rc == 0 ? MessagingManager::kNormalDisconnection : ErrorText(rc);
    Post([weak = c->weak_, reason] {
      auto self = weak.lock();
      if (!self || !self->current) return;
      // Dropped before the event is raised, so a handler that connects again finds no old
      // connection in place. `self` keeps the object alive meanwhile, as the drop may release the
      // other reference.
      MessagingManager::DropCurrent(self.get());
      if (MessagingManager* m = MessagingManager::Instance()) m->OnDisconnected.Raise(reason);
    });
  }

  static void OnMessage(mosquitto*, void* obj, const mosquitto_message* message) {
    MqttConnection* c = Of(obj);
    if (g_disconnectedIntent || !c->current) return;
    if (message == nullptr || message->topic == nullptr || message->topic[0] == '\0') {
      engine::Debug::LogError("Received an empty application message or topic.");
      return;
    }
    Ref<ParseTopicResponse> parsed = MqttTopics::Parse(c->ids_, message->topic);
    if (!parsed->isValid) {
      engine::Debug::LogError("Invalid topic, error: " + parsed->errorMessage);
      return;
    }
    // Copied because the library frees the message when the callback returns. The length is
    // passed, so the payload may hold NUL bytes.
    std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    Post([weak = c->weak_, topic = parsed->topic, payload = std::move(payload)] {
      auto self = weak.lock();
      // Checked again because the connection may have been replaced or closed while the message
      // was queued.
      if (!self || !self->current || g_disconnectedIntent) return;
      if (MessagingManager* m = MessagingManager::Instance()) m->OnEvent.Raise(topic, payload);
    });
  }

  void Answer(int mid, int code) {
    Post([weak = weak_, mid, code] {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->pending_.find(mid);
      if (it == self->pending_.end()) return;
      // Taken out of the map before it runs, so a completion that sends again cannot clash with
      // its own entry. An id without an entry is ignored.
      Completion done = std::move(it->second);
      self->pending_.erase(it);
      done(code);
    });
  }
  static void OnSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted) {
    // Each request names one topic, so the first result is the answer. 0x80 is MQTT's failure code
    // for a subscription and stands in when the list is empty.
    Of(obj)->Answer(mid, count > 0 && granted != nullptr ? granted[0] : 0x80);
  }
  static void OnUnsubscribe(mosquitto*, void* obj, int mid) { Of(obj)->Answer(mid, 0); }
  // At QoS 0 the broker sends no acknowledgement: this means the message was handed to the
  // network, not that it was received.
  static void OnPublish(mosquitto*, void* obj, int mid) { Of(obj)->Answer(mid, 0); }

  ServerIdentity ids_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  // The thread must not hold a strong reference: if it were the last, the destructor would run on
  // this thread and join itself.
  std::weak_ptr<MqttConnection> weak_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> resolved_{false};
  std::atomic<bool> finished_{false};
  std::mutex logMutex_;
  std::vector<std::string> tlsErrors_;
  // Main thread only.
  std::function<void(bool, std::string, std::vector<std::string>)> connectDone_;
  std::map<int, Completion> pending_;
  std::vector<std::function<void()>> closeWaiters_;
};

namespace {

std::shared_ptr<MqttConnection> g_current;
// Dropped connections whose threads may still be ending; released once finished.
std::vector<std::shared_ptr<MqttConnection>> g_retired;

// Erasing destroys the connection and so joins its thread. finished_ is the last thing Loop
// writes, so that join is short.
void SweepRetired() {
  std::erase_if(g_retired, [](const std::shared_ptr<MqttConnection>& c) { return c->finished(); });
}

// Keeps the connection alive while it closes. Releasing it at once would block the main thread in
// the join and could end the loop before the DISCONNECT is sent.
void Retire(std::shared_ptr<MqttConnection> c) {
  if (!c) return;
  c->Abandon();
  g_retired.push_back(std::move(c));
  SweepRetired();
}

Ref<object::TaskOf<bool>> Done(bool value) {
  auto t = engine::MakeRef<object::TaskOf<bool>>();
  t->SetResult(value);
  return t;
}

}  // namespace

void MessagingManager::DropCurrent(MqttConnection* c) {
  // If another connection has taken its place, that one must stay.
  if (g_current.get() != c) return;
  Retire(std::exchange(g_current, nullptr));
}

// --- the manager ---

std::optional<ServerIdentity> MessagingManager::Identity() {
  return serverBootstrap ? serverBootstrap() : std::nullopt;
}

void MessagingManager::Awake() {
  engine::EngineObject::DontDestroyOnLoad(sceneObject());
}

void MessagingManager::OnDisable() {
  if (IsConnected()) {
    // Set before closing so that messages still queued are not raised.
    g_disconnectedIntent = true;
    if (g_current) g_current->Close(nullptr);
  }
}

// The checks up to the dispatcher leave an existing connection alone; a failure after that has
// already retired it. Failures are logged and give a completed false task.
Ref<object::TaskOf<bool>> MessagingManager::ConnectAsyncInternal() {
  if (core::RunCore::IsEditor()) return Done(false);
  std::optional<ServerIdentity> ids = Identity();
  if (!ids) {
    engine::Debug::LogError("MessagingManager: ServerBootstrap not found in scene. Please ensure it is present.");
    return Done(false);
  }
  // Fetched on the main thread before a loop thread exists that posts through it.
  if (core::MainThreadDispatcher::Instance() == nullptr) {
    engine::Debug::LogError("MQTT connection failed: the main-thread dispatcher cannot be created");
    return Done(false);
  }
  // A new connection closes the previous one rather than leaving it open beside it.
  Retire(std::exchange(g_current, nullptr));
  auto connection = std::make_shared<MqttConnection>(*ids);
  g_current = connection;

  const std::shared_ptr<const PlatformSettings> settings = CurrentSettings();
  if (settings->messaging.empty()) {
    engine::Debug::LogError("MQTT connection failed: " + PlatformSettings::UnsetMessage("messaging"));
    return Done(false);
  }
  const std::string path =
      engine::Application::streamingAssetsPath() + "/" + kCertificatesFolder + "/" + settings->certificatePath;
  {
    // Reads the certificate once just to give a clear error naming the file; the library loads the
    // path again itself. The reason is worked out before fclose, which could change errno.
    std::FILE* f = settings->certificatePath.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    X509* ca = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    const std::string why = settings->certificatePath.empty() ? PlatformSettings::UnsetMessage("certificatePath")
                            : f == nullptr                    ? std::string(std::strerror(errno))
                                                              : "no PEM certificate in the file";
    if (f != nullptr) std::fclose(f);
    if (ca == nullptr) {
      engine::Debug::LogError("Failed to load CA certificate from " + path + ": " + why);
      return Done(false);
    }
    X509_free(ca);
  }

  auto task = engine::MakeRef<object::TaskOf<bool>>();
  // Cleared only after the old connection was retired, since a connection still current could set
  // it again, and before the new thread can receive anything.
  g_disconnectedIntent = false;
  std::string error;
  const bool started = connection->Start(
      settings->messaging, settings->messagingPort, path, error,
      [task](bool ok, std::string message, std::vector<std::string> inner) {
        if (!ok) {
          engine::Debug::LogError("MQTT connection failed: " + message);
          for (std::size_t i = 0; i < inner.size(); ++i)
            engine::Debug::LogError("MQTT inner exception " + std::to_string(i + 1) + ": " + inner[i]);
        }
        task->SetResult(ok);
      });
  // The thread was not started, so the callback will not run and `task` would stay open; a
  // completed one is returned in its place.
  if (!started) {
    engine::Debug::LogError("MQTT connection failed: " + error);
    return Done(false);
  }
  return task;
}

Ref<object::Task> MessagingManager::Disconnect() {
  // Takes effect at once: IsConnected is false on return, though the task completes later, when
  // the connection has closed. With no connection the task is complete already.
  g_disconnectedIntent = true;
  auto task = engine::MakeRef<object::Task>();
  if (!g_current) {
    task->SetCompleted();
    return task;
  }
  g_current->Close([task] { task->SetCompleted(); });
  return task;
}

bool MessagingManager::IsConnected() {
  return !g_disconnectedIntent && g_current != nullptr && g_current->connected();
}

namespace {

// The values index kVerb and kFailed in Send, so the three must keep the same order.
enum class Op { Subscribe, Unsubscribe, Publish };

// `data` is used for Publish only and must not be null there; the other operations pass null.
Ref<object::TaskOf<bool>> Send(Op op, Scope scope, const std::string& ns, const std::string& name,
                               const std::string* data) {
  if (!MessagingManager::IsConnected()) return Done(false);
  static constexpr const char* kVerb[] = {"subscribing", "unsubscribing", "publishing"};
  const char* verb = kVerb[static_cast<int>(op)];
  for (const std::string* level : {&ns, &name}) {
    const std::string why = MqttTopics::LevelError(*level);
    if (!why.empty()) {
      engine::Debug::LogError(std::string("Refused ") + verb + ": the topic " + (level == &ns ? "namespace" : "name") +
                              " " + why);
      return Done(false);
    }
  }
  std::string topic;
  try {
    // Uses the ids the connection was opened with, not whatever the start-up object would report
    // now.
    topic = MqttTopics::FullTopic(g_current->ids(), scope, ns, name);
  } catch (const std::invalid_argument& e) {
    engine::Debug::LogError(std::string("Exception while ") + verb + " to a topic: " + e.what());
    return Done(false);
  }
  int mid = 0;
  int rc = MOSQ_ERR_SUCCESS;
  switch (op) {
    case Op::Subscribe:
      rc = mosquitto_subscribe(g_current->client(), &mid, topic.c_str(), 0);
      break;
    case Op::Unsubscribe:
      rc = mosquitto_unsubscribe(g_current->client(), &mid, topic.c_str());
      break;
    case Op::Publish:
      // The library copies the payload, so `data` need not outlive the call. QoS is 0 and the
      // message is not retained, so later subscribers do not get it.
      rc = mosquitto_publish(g_current->client(), &mid, topic.c_str(), static_cast<int>(data->size()), data->data(), 0,
                             false);
      break;
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    engine::Debug::LogError(std::string("Exception while ") + verb + " to " + topic + ": " + ErrorText(rc));
    return Done(false);
  }
  auto task = engine::MakeRef<object::TaskOf<bool>>();
  g_current->Await(mid, [task, op, topic, verb](std::optional<int> code) {
    if (!code) {
      engine::Debug::LogError(std::string("Exception while ") + verb + " to " + topic + ": the connection was lost");
      task->SetResult(false);
      return;
    }
    // 0 is a granted QoS 0, or the fixed code for the other two operations. A refused subscription
    // arrives as 0x80 and is logged as 128.
    if (*code != 0) {
      static constexpr const char* kFailed[] = {"Failed to subscribe to ", "Failed to unsubscribe to ",
                                                "Failed to publish to "};
      engine::Debug::LogError(kFailed[static_cast<int>(op)] + topic + ": " + std::to_string(*code));
      task->SetResult(false);
      return;
    }
    task->SetResult(true);
  });
  return task;
}

}  // namespace

Ref<object::TaskOf<bool>> MessagingManager::SubscribeAsync(Scope scope, const std::string& ns,
                                                           const std::string& name) {
  return Send(Op::Subscribe, scope, ns, name, nullptr);
}
Ref<object::TaskOf<bool>> MessagingManager::UnsubscribeAsync(Scope scope, const std::string& ns,
                                                             const std::string& name) {
  return Send(Op::Unsubscribe, scope, ns, name, nullptr);
}
Ref<object::TaskOf<bool>> MessagingManager::PublishAsync(Scope scope, const std::string& ns, const std::string& name,
                                                         const std::string& data) {
  return Send(Op::Publish, scope, ns, name, &data);
}

// Needs no connection, and throws where Send would log and report false. Without a start-up object
// the ids are empty, so chat/all in Game scope gives "org//game//chat/all".
std::string MessagingManager::GetFullTopic(const TopicDescription* topic) {
  if (topic == nullptr) throw std::invalid_argument("topic is null");
  for (const std::string* level : {&topic->topicNamespace, &topic->topicName}) {
    const std::string why = MqttTopics::LevelError(*level);
    if (!why.empty()) throw std::invalid_argument("The topic's namespace or name " + why);
  }
  return MqttTopics::FullTopic(Identity().value_or(ServerIdentity{}), topic->scope, topic->topicNamespace,
                               topic->topicName);
}

Ref<ParseTopicResponse> MessagingManager::ParseMqttTopic(const std::string& topic) {
  return MqttTopics::Parse(Identity().value_or(ServerIdentity{}), topic);
}

void MessagingManager::Reset() {
  if (g_current) g_retired.push_back(std::exchange(g_current, nullptr));
  // Every loop is told to stop before the first join, so the threads wind down together rather
  // than one after another.
  for (auto& c : g_retired) c->Stop();
  g_retired.clear();  // each waits for its thread
  // Cleared after the joins, because a loop that is still ending can set it.
  g_disconnectedIntent = false;
}

void RegisterMessaging() {
  // The static's initialiser runs once, so repeated calls do not register the hook or the exit
  // handler again.
  static const bool once = [] {
    engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "MessagingManager.Reset",
                                   &MessagingManager::Reset);
    // The loop threads end before the statics they post to go away.
    std::atexit([] { MessagingManager::Reset(); });
    return true;
  }();
  (void)once;
}

}  // namespace corvend::services
