/*
 * Turns SDK operations into HTTP requests to the local agent and brings the outcomes back to the
 * main thread. Operations queue work for one call thread, which runs a blocking transfer at a time
 * and posts a closure that Deliver runs from the frame hook; after a successful Connect it also
 * pings health while the queue is empty. The watch has its own thread and stream but posts to the
 * same answer list. mutex_ guards the queue and the health time, answersMutex_ the answers;
 * watchers and shutdown waiters have no lock and must stay on the main thread.
 */
#include "platform/agones/sdk_client.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/player_loop.h"

namespace corvend::agones {

namespace {

// 64 MiB, for answers collected in memory. The watch stream does not pass this check; its
// StreamSplitter bounds each line instead.
constexpr std::size_t kMaxAnswerBytes = 64u << 20;
// Answers run just after the worker-thread log lines, before networking and behaviours.
constexpr int kDeliverOrder = engine::PlayerLoopOrder::kDeliverLogs + 10;

// Not a member, because a client made after ResetProcess must still find that the shutdown was
// sent.
std::atomic<bool> g_shutdownSent{false};
std::mutex g_processMutex;
// Never destroyed at exit: its threads and the engine's hook tables must not meet in the
// undefined order of static destruction. Tests end it with ResetProcess.
SdkClient* g_process = nullptr;

// libcurl's global set-up must not be run by two threads at once. The constructor calls this
// before it starts a thread, so curl_easy_init on the call and watch threads finds it done.
void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Is2xx(long status) { return status >= 200 && status < 300; }

// Built by the JSON library so that quotes and control characters are escaped. dump throws on text
// that is not UTF-8, and since the body is made before anything is queued, that reaches the caller
// and not the callback.
std::string KeyValueBody(const std::string& key, const std::string& value) {
  return nlohmann::json{{"key", key}, {"value", value}}.dump();
}

// What the libcurl callbacks share with the function that runs the transfer. It lives on that
// function's stack, and stop must be set before the transfer starts, as OnProgress reads it
// without a null check. When stream is set, body stays empty.
struct Transfer {
  std::string body;
  const std::atomic<bool>* stop = nullptr;
  bool overflow = false;
  std::function<void(std::string_view)> stream;
};

// Returning fewer bytes than were given makes libcurl abort the transfer. It reports that only as
// a write error, so the overflow flag keeps the real cause for Request.
size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->stream) {
    t->stream(std::string_view(data, n));
    return n;
  }
  // Checked before appending, so the body can reach the limit exactly but not pass it.
  if (t->body.size() + n > kMaxAnswerBytes) {
    t->overflow = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// A non-zero return aborts the transfer. This is how a request blocked on the network notices
// stop_, so the destructor need not sit out the full time limit.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop->load() ? 1 : 0;
}

}  // namespace

// Works on bytes: "a/b" becomes "a%2Fb" (0x2F gives the digits 2 and F), and a two-byte UTF-8
// letter becomes two escapes. With the slash encoded, a list name stays one segment of the path.
std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would give a negative index into kHex.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The port is settled before the hooks and the thread exist, because the operations test port_
// without a lock. The option wins over the environment variable, and that over the default.
SdkClient::SdkClient(SdkOptions options) : options_(std::move(options)) {
  InitCurl();
  std::string text = options_.port;
  if (text.empty()) {
    const char* env = std::getenv(SdkOptions::kPortVariable);
    text = env != nullptr ? env : std::to_string(SdkOptions::kDefaultPort);
  }
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character it can't use, so "80x" parses as 80; comparing end
  // refuses it. A variable that is set but empty is refused too and does not fall back to the
  // default.
  if (ec == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535) {
    port_ = port;
  } else {
    // port_ stays 0, which the operations take as the sign to fault with this text.
    portError_ = std::string(SdkOptions::kPortVariable) + " is not a port number: '" + text + "'";
  }
  frameHook_ = engine::PlayerLoop::AddEngineHook(engine::PlayerLoopPhase::FrameBegin, kDeliverOrder,
                                                 "Agones SDK answers", [this] { Deliver(); });
  quitToken_ = engine::Application::quitting().Add([this] { FlushShutdown(); });
  // Started last, since the loop reads the members set above.
  callThread_ = std::thread([this] { CallLoop(); });
}

SdkClient::~SdkClient() {
  // Must come before stop_ is set, as stop_ makes OnProgress abort the very request this waits
  // for.
  FlushShutdown();
  {
    // Under the lock: set between the call loop's check and its wait, the wake-up would
    // be lost and the join below would wait for ever.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (callThread_.joinable()) callThread_.join();
  // Joinable only if a watch was started. Both threads use this object's members, so they must
  // have ended before it goes. Calls still queued and answers not yet delivered are dropped
  // without running their callbacks.
  if (watchThread_.joinable()) watchThread_.join();
  engine::PlayerLoop::RemoveHook(frameHook_);
  engine::Application::quitting().Remove(quitToken_);
}

SdkClient& SdkClient::Process() {
  std::lock_guard lock(g_processMutex);
  if (g_process == nullptr) g_process = new SdkClient();
  return *g_process;
}

void SdkClient::ResetProcess() {
  SdkClient* old = nullptr;
  {
    // Only the swap is under the lock. The destructor can wait for a shutdown and join threads,
    // and would hold up Process() all that time.
    std::lock_guard lock(g_processMutex);
    std::swap(old, g_process);
  }
  delete old;
}

void SdkClient::ResetShutdownMark() { g_shutdownSent = false; }

std::string SdkClient::Url(const std::string& path) const {
  return "http://" + options_.host + ":" + std::to_string(port_) + path;
}

// Enqueue notifies the same variable, but the predicate looks only at stop_, so new calls do not
// cut the wait short.
bool SdkClient::Sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, d, [this] { return stop_.load(); });
}

// Blocks the calling thread until the agent answers, the time limit passes or the client stops.
// transportOk means only that an HTTP answer came; callers judge the status themselves.
SdkClient::HttpAnswer SdkClient::Request(const char* method, const std::string& path, const std::string& body) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    answer.error = "no transfer handle";
    return answer;
  }
  Transfer t;
  t.stop = &stop_;
  char errors[CURL_ERROR_SIZE] = {0};
  std::string url = Url(path);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  // CURLOPT_CUSTOMREQUEST changes just the verb; the post fields are what make libcurl send a
  // body, for PUT as well. libcurl does not copy these bytes, so body must live until the transfer
  // ends.
  if (std::string_view(method) != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps libcurl from using signals for time-outs, which does not suit a process with many
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // Limits the whole transfer, connecting included.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.callTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Progress reports are off by default, and without them OnProgress would not be called and stop_
  // could not end a transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    answer.transportOk = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(t.body);
  } else {
    // From the most to the least telling: our own overflow, libcurl's detailed text if it wrote
    // any, then the general text for the code.
    answer.error = t.overflow ? "answer too large" : (errors[0] != 0 ? errors : curl_easy_strerror(code));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// An exception leaving a thread's function would end the process, so each call is wrapped to log
// it under the operation's name.
void SdkClient::Enqueue(std::string operation, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back([operation = std::move(operation), work = std::move(work)] {
      try {
        work();
      } catch (const std::exception& e) {
        engine::Debug::LogError("Agones " + operation + ": " + e.what());
      }
    });
  }
  wake_.notify_all();
}

void SdkClient::Post(std::function<void()> answer) {
  std::lock_guard lock(answersMutex_);
  answers_.push_back(std::move(answer));
  // Set while the lock is held, so Deliver can't clear the mark of an answer it did not take.
  answersPending_.store(true, std::memory_order_release);
}

void SdkClient::Deliver() {
  // Spares the lock in frames where nothing has arrived.
  if (!answersPending_.load(std::memory_order_acquire)) return;
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(answersMutex_);
    // Callbacks run after the lock is released, because one may start an operation that posts at
    // once, as happens with a bad port, and would deadlock on this mutex. Such an answer waits for
    // the next Deliver.
    ready.swap(answers_);
    answersPending_.store(false, std::memory_order_relaxed);
  }
  for (auto& answer : ready) {
    // One try per answer, so that a throwing callback does not cost the others theirs.
    try {
      answer();
    } catch (const std::exception& e) {
      engine::Debug::LogException(e);
    }
  }
}

// Runs queued calls first and pings only when none are waiting, so a long queue delays the ping.
// The lock is released before any request, which lets the main thread queue more meanwhile.
void SdkClient::CallLoop() {
  bool healthFailing = false;
  for (;;) {
    std::function<void()> call;
    bool health = false;
    {
      std::unique_lock lock(mutex_);
      auto due = [this] { return healthy_.load() && std::chrono::steady_clock::now() >= nextHealth_; };
      // Without health pings there is no time to wait for, so the wait is open-ended. Connect
      // turns healthy_ on from this same thread, so the loop sees it on its next pass without a
      // wake-up.
      while (!stop_ && calls_.empty() && !due()) {
        if (healthy_)
          wake_.wait_until(lock, nextHealth_);
        else
          wake_.wait(lock);
      }
      // Tested before the queue, so calls that remain at stop are not run.
      if (stop_) return;
      if (!calls_.empty()) {
        call = std::move(calls_.front());
        calls_.pop_front();
      } else {
        health = true;
        // Counted from before the request: at a 5 s interval, a ping that takes 1 s is followed by
        // the next 4 s after it ends.
        nextHealth_ = std::chrono::steady_clock::now() + options_.healthInterval;
      }
    }
    if (call) {
      call();
      continue;
    }
    if (health) {
      HttpAnswer a = Request("POST", "/health", "{}");
      bool ok = a.transportOk && Is2xx(a.status);
      // Warns once when a run of failures begins; a success rearms it. A ping aborted by stopping
      // is not reported.
      if (!ok && !healthFailing && !stop_)
        engine::Debug::LogWarning("Agones health ping failed: " +
                                  (a.transportOk ? "the agent answered " + std::to_string(a.status) : a.error));
      healthFailing = !ok;
    }
  }
}

// The shared path of the operations that answer yes or no. method is kept as a bare pointer until
// the call runs, so it must be a string literal or live as long.
void SdkClient::BoolCall(std::string operation, const char* method, std::string path, std::string body,
                         Done<bool> done) {
  if (port_ == 0) {
    // Posted and not called directly, so that even this fault reaches the callback through Deliver
    // and not inside the caller's own call.
    Post([done = std::move(done), error = "Agones " + operation + ": " + portError_] {
      if (done) done({false, error});
    });
    return;
  }
  Enqueue(operation, [this, operation, method, path = std::move(path), body = std::move(body),
                      done = std::move(done)]() mutable {
    HttpAnswer a = Request(method, path, body);
    Result<bool> r;
    if (!a.transportOk)
      r.error = "Agones " + operation + " failed: " + a.error;
    else
      r.value = Is2xx(a.status);
    Post([done = std::move(done), r] {
      if (done) done(r);
    });
  });
}

// Holds the call thread for the whole run of retries, so operations queued behind it wait until it
// ends.
void SdkClient::Connect(Done<bool> done) {
  if (port_ == 0) {
    Post([done = std::move(done), error = "Agones Connect: " + portError_] {
      if (done) done({false, error});
    });
    return;
  }
  Enqueue("Connect", [this, done = std::move(done)]() mutable {
    auto deadline = std::chrono::steady_clock::now() + options_.connectWindow;
    bool ok = false;
    // Another try is made only if the pause before it ends within the window. With the defaults, a
    // try that fails at 29.5 s is the last, as the next would start at 30.5 s. Giving up answers
    // false with no error text.
    for (;;) {
      HttpAnswer a = Request("GET", "/gameserver", "");
      if (a.transportOk && Is2xx(a.status)) {
        ok = true;
        break;
      }
      // A shutdown waiting behind the retries ends them: the quit waits only briefly for it.
      if (shutdownInFlight_ || std::chrono::steady_clock::now() + options_.connectRetry > deadline ||
          !Sleep(options_.connectRetry))
        break;
    }
    if (ok) {
      // The first ping comes one interval from now, since the agent has only just answered.
      std::lock_guard lock(mutex_);
      healthy_ = true;
      nextHealth_ = std::chrono::steady_clock::now() + options_.healthInterval;
    }
    Post([done = std::move(done), ok] {
      if (done) done({ok, {}});
    });
  });
}

void SdkClient::GetGameServer(Done<GameServer> done) {
  if (port_ == 0) {
    Post([done = std::move(done), error = "Agones GameServer: " + portError_] {
      Result<GameServer> r;  // named: GCC 12 at -O3 warns of the map in a braced temporary
      r.error = error;
      if (done) done(r);
    });
    return;
  }
  Enqueue("GameServer", [this, done = std::move(done)]() mutable {
    HttpAnswer a = Request("GET", "/gameserver", "");
    Result<GameServer> r;
    // A status other than 2xx is a fault here, unlike in BoolCall, because there is no record to
    // hand over.
    if (!a.transportOk)
      r.error = "Agones GameServer failed: " + a.error;
    else if (!Is2xx(a.status))
      r.error = "Agones GameServer: the agent answered " + std::to_string(a.status);
    else {
      // Caught here so that the callback learns of an unreadable record; left to Enqueue it would
      // only be logged.
      try {
        r.value = ParseGameServer(a.body);
      } catch (const RecordError& e) {
        r.error = std::string("Agones GameServer: bad record: ") + e.what();
      }
    }
    Post([done = std::move(done), r = std::move(r)] {
      if (done) done(r);
    });
  });
}

// All callbacks share one stream. watching_ is set before the port is tested, so a bad port is
// logged for the first watcher only.
void SdkClient::WatchGameServer(std::function<void(const GameServer&)> callback) {
  watchers_.push_back(std::move(callback));
  if (watching_) return;
  watching_ = true;
  if (port_ == 0) {
    engine::Debug::LogError("Agones WatchGameServer: " + portError_);
    return;
  }
  watchThread_ = std::thread([this] { WatchLoop(); });
}

// One turn of the loop is one stream, from dialling to its end. A stream that closes, fails or is
// refused is treated alike: pause, then dial again.
void SdkClient::WatchLoop() {
  StreamSplitter splitter;
  while (!stop_) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return;
    Transfer t;
    t.stop = &stop_;
    // Runs on the watch thread inside curl_easy_perform, once per chunk; a chunk can hold part of
    // a line or several lines.
    t.stream = [&](std::string_view bytes) {
      splitter.Feed(
          bytes,
          [&](std::string_view line) {
            // A bad record is skipped and the stream goes on. The exception must be caught here,
            // as it may not unwind through libcurl's C code.
            try {
              GameServer record;
              std::string error;
              if (ParseWatchLine(line, record, error)) {
                Post([this, record = std::move(record)] {
                  // A copy, because a callback may call WatchGameServer and grow the vector during
                  // the loop. The added one gets records from the next one on.
                  auto watchers = watchers_;
                  for (auto& w : watchers) w(record);
                });
              } else {
                engine::Debug::LogWarning("Agones watch: the agent reported: " + error);
              }
            } catch (const RecordError& e) {
              engine::Debug::LogWarning(std::string("Agones watch: record skipped: ") + e.what());
            }
          },
          [] { engine::Debug::LogWarning("Agones watch: an over-long record was skipped"); });
    };
    std::string url = Url("/watch/gameserver");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Only connecting is limited. A limit on the whole transfer would cut a stream that is merely
    // quiet.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.callTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Drops a line cut off by the end of the stream, which would otherwise be joined to the first
    // line of the next.
    splitter.Reset();
    if (!Sleep(options_.redialDelay)) return;
  }
}

void SdkClient::Ready(Done<bool> done) { BoolCall("Ready", "POST", "/ready", "{}", std::move(done)); }
void SdkClient::Health(Done<bool> done) { BoolCall("Health", "POST", "/health", "{}", std::move(done)); }
void SdkClient::Allocate(Done<bool> done) { BoolCall("Allocate", "POST", "/allocate", "{}", std::move(done)); }

// A call finds one of three states: an outcome already known, which it gets at once; a request
// under way, whose waiters it joins; or none yet, in which case it sends the request.
void SdkClient::Shutdown(Done<bool> done) {
  if (shutdownDone_) {
    Post([done = std::move(done), r = shutdownResult_] {
      if (done) done(r);
    });
    return;
  }
  // The waiters are tested first, so the process-wide mark is touched only when this client has no
  // request of its own pending.
  if (!shutdownWaiters_.empty() || g_shutdownSent.exchange(true)) {
    if (shutdownWaiters_.empty() && !shutdownInFlight_) {
      // Another client of this process sent it already.
      Post([done = std::move(done)] {
        if (done) done({true, {}});
      });
      return;
    }
    shutdownWaiters_.push_back(std::move(done));
    return;
  }
  shutdownWaiters_.push_back(std::move(done));
  // Runs on the call thread, or on the caller's when the port is bad. It touches the waiters only
  // inside the posted closure, which keeps them on the main thread.
  auto finish = [this](Result<bool> r) {
    {
      // Cleared under the lock, or FlushShutdown could miss the wake-up between its test and its
      // wait and sit out the full time.
      std::lock_guard lock(mutex_);
      shutdownInFlight_ = false;
    }
    shutdownEnded_.notify_all();
    Post([this, r] {
      shutdownDone_ = true;
      shutdownResult_ = r;
      // Moved out before they run, because a waiter may call Shutdown again; shutdownDone_ is
      // already set, so that call gets the stored result.
      auto waiters = std::move(shutdownWaiters_);
      shutdownWaiters_.clear();
      for (auto& w : waiters)
        if (w) w(r);
    });
  };
  if (port_ == 0) {
    finish({false, "Agones Shutdown: " + portError_});
    return;
  }
  // Set before the call is queued. Set afterwards, it could come later than the call thread's
  // finish and stay true for good. Connect also reads it to stop retrying.
  shutdownInFlight_ = true;
  {
    // Ahead of anything queued: the quit waits only briefly for it.
    std::lock_guard lock(mutex_);
    calls_.push_front([this, finish] {
      HttpAnswer a = Request("POST", "/shutdown", "{}");
      Result<bool> r;
      if (!a.transportOk)
        r.error = "Agones Shutdown failed: " + a.error;
      else
        r.value = Is2xx(a.status);
      finish(r);
    });
  }
  wake_.notify_all();
}

bool SdkClient::shutdownInFlight() const { return shutdownInFlight_.load(); }

// Returns at once when nothing is in flight. It does not tell whether the request ended or the
// time ran out, and the callbacks still need a Deliver to run.
void SdkClient::FlushShutdown() {
  std::unique_lock lock(mutex_);
  shutdownEnded_.wait_for(lock, options_.shutdownWait, [this] { return !shutdownInFlight_.load(); });
}

void SdkClient::SetLabel(const std::string& key, const std::string& value, Done<bool> done) {
  BoolCall("SetLabel", "PUT", "/metadata/label", KeyValueBody(key, value), std::move(done));
}

void SdkClient::SetAnnotation(const std::string& key, const std::string& value, Done<bool> done) {
  BoolCall("SetAnnotation", "PUT", "/metadata/annotation", KeyValueBody(key, value), std::move(done));
}

// Only the list name goes into the path and needs encoding; the value travels in the JSON body.
// The suffix is added after encoding so that its colon stays as it is, while one in the name
// becomes %3A.
void SdkClient::AppendListValue(const std::string& list, const std::string& value, Done<bool> done) {
  BoolCall("AppendListValue", "POST", "/v1beta1/lists/" + PercentEncode(list) + ":addValue",
           nlohmann::json{{"value", value}}.dump(), std::move(done));
}

void SdkClient::DeleteListValue(const std::string& list, const std::string& value, Done<bool> done) {
  BoolCall("DeleteListValue", "POST", "/v1beta1/lists/" + PercentEncode(list) + ":removeValue",
           nlohmann::json{{"value", value}}.dump(), std::move(done));
}

// A list the agent refuses to give is a fault and not an empty result, so callers can tell the two
// apart.
void SdkClient::GetListValues(const std::string& list, Done<std::vector<std::string>> done) {
  if (port_ == 0) {
    Post([done = std::move(done), error = "Agones GetListValues: " + portError_] {
      if (done) done({{}, error});
    });
    return;
  }
  Enqueue("GetListValues", [this, path = "/v1beta1/lists/" + PercentEncode(list), done = std::move(done)]() mutable {
    HttpAnswer a = Request("GET", path, "");
    Result<std::vector<std::string>> r;
    if (!a.transportOk)
      r.error = "Agones GetListValues failed: " + a.error;
    else if (!Is2xx(a.status))
      r.error = "Agones GetListValues: the agent answered " + std::to_string(a.status);
    else {
      try {
        r.value = ParseList(a.body).values;
      } catch (const RecordError& e) {
        r.error = std::string("Agones GetListValues: bad list: ") + e.what();
      }
    }
    Post([done = std::move(done), r = std::move(r)] {
      if (done) done(r);
    });
  });
}

// Fetches the whole list and looks for an exact match. A status other than 2xx answers false
// without a fault, where GetListValues would fault; only transport failures and unreadable lists
// do so here.
void SdkClient::ListContains(const std::string& list, const std::string& value, Done<bool> done) {
  if (port_ == 0) {
    Post([done = std::move(done), error = "Agones ListContains: " + portError_] {
      if (done) done({false, error});
    });
    return;
  }
  Enqueue("ListContains", [this, path = "/v1beta1/lists/" + PercentEncode(list), value, done = std::move(done)]() mutable {
    HttpAnswer a = Request("GET", path, "");
    Result<bool> r;
    if (!a.transportOk) {
      r.error = "Agones ListContains failed: " + a.error;
    } else if (Is2xx(a.status)) {
      try {
        for (const std::string& v : ParseList(a.body).values)
          if (v == value) r.value = true;
      } catch (const RecordError& e) {
        r.error = std::string("Agones ListContains: bad list: ") + e.what();
      }
    }
    Post([done = std::move(done), r = std::move(r)] {
      if (done) done(r);
    });
  });
}

}  // namespace corvend::agones
