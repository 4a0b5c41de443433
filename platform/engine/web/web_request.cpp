#include "platform/engine/web/web_request.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <unistd.h>

#include "platform/engine/debug.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/web/web_egress.h"

namespace corvend::engine {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos; }

}  // namespace

// --- handlers ---

std::string DownloadHandler::text() const {
  const auto d = data();
  return std::string(d.begin(), d.end());
}

bool DownloadHandlerBuffer::ReceiveData(std::span<const std::uint8_t> bytes) {
  if (bytes_.size() + bytes.size() > max_) {
    overflow_ = true;
    error_ = "Download exceeds the buffer limit of " + std::to_string(max_) + " bytes";
    return false;
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

void DownloadHandlerTexture::Complete(bool success) {
  if (!success || overflow_) return;
  auto texture = MakeRef<Texture2D>(2, 2);
  std::string why;
  if (!texture->LoadImage(bytes_, !readable_, &why)) {
    error_ = "Failed to decode the downloaded texture: " + why;
    return;
  }
  texture_ = std::move(texture);
}

Texture2D* DownloadHandlerTexture::GetContent(const WebRequest* request) {
  if (!request || !request->isDone()) return nullptr;
  const auto* h = dynamic_cast<const DownloadHandlerTexture*>(request->downloadHandler());
  return h ? h->texture() : nullptr;
}

DownloadHandlerFile::~DownloadHandlerFile() {
  if (file_) {
    std::fclose(file_);
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
  }
}

bool DownloadHandlerFile::Open() {
  static std::atomic<std::uint64_t> counter{0};
  std::error_code ec;
  const std::filesystem::path p(path_);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  temporary_ = path_ + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".part";
  file_ = std::fopen(temporary_.c_str(), "wbx");
  if (!file_) {
    failed_ = true;
    error_ = "Cannot open '" + temporary_ + "' for writing";
    return false;
  }
  return true;
}

bool DownloadHandlerFile::ReceiveData(std::span<const std::uint8_t> bytes) {
  if (failed_) return false;
  if (!file_ && !Open()) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failed_ = true;
    error_ = "Cannot write to '" + temporary_ + "'";
    return false;
  }
  return true;
}

void DownloadHandlerFile::Complete(bool success) {
  if (!file_ && success && !failed_) Open();  // an empty body is an empty file
  if (!file_) return;
  if (std::fclose(file_) != 0 && !failed_) failed_ = true, error_ = "Cannot write to '" + temporary_ + "'";
  file_ = nullptr;
  std::error_code ec;
  if ((success && !failed_) || !removeFileOnAbort) {
    std::filesystem::rename(temporary_, path_, ec);
    if (ec && !failed_) failed_ = true, error_ = "Cannot move the download into '" + path_ + "': " + ec.message();
  }
  std::filesystem::remove(temporary_, ec);
}

// --- Uri ---

bool Uri::Parse(const std::string& url, Uri& out) {
  GlobalInit();
  CURLU* h = curl_url();
  if (!h) return false;
  bool ok = curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  auto part = [&](CURLUPart what, std::string& into, unsigned flags = 0) {
    char* v = nullptr;
    if (curl_url_get(h, what, &v, flags) == CURLUE_OK && v) into = v;
    curl_free(v);
  };
  if (ok) {
    out = Uri();
    part(CURLUPART_SCHEME, out.scheme);
    part(CURLUPART_HOST, out.host);
    part(CURLUPART_PATH, out.path);
    part(CURLUPART_QUERY, out.query);
    std::string port;
    part(CURLUPART_PORT, port, CURLU_DEFAULT_PORT);
    out.port = port.empty() ? 0 : std::atoi(port.c_str());
    if (out.path.empty()) out.path = "/";
    ok = !out.host.empty();
  }
  curl_url_cleanup(h);
  return ok;
}

// --- the transfer ---

struct WebRequest::Transfer {
  // Set before it is handed to the worker, read only there.
  std::string url, method;
  std::vector<std::string> headers;
  std::vector<std::uint8_t> body;
  DownloadHandler* handler = nullptr;
  int timeout = 0, connectTimeout = 0, stallTimeout = 0, redirects = 32;
  bool publicOnly = false;
  std::string proxiedHost;  // set when the connection goes to the egress proxy
  int proxiedPort = 0;
  std::string caFile;  // empty: the system's store

  std::atomic<bool> abort{false};
  std::atomic<bool> finished{false};
  bool wakeMainThread = false;  // a request with a callback: its end wakes a waiting runner
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> expected{0};
  std::atomic<std::uint64_t> sent{0};  // request body bytes handed to the connection
  // Written by the worker before `finished`, read after it.
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string statusLine, curlError;
  std::map<std::string, std::string> responseHeaders;
  bool handlerRefused = false;
  bool refusedAddress = false;
  std::string refusal;  // the destination check's message
  std::atomic<bool> stalled{false};

  // The worker's own: the easy handle and what it points into, and the stall clock.
  CURL* easy = nullptr;
  curl_slist* list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_off_t lastReceived = -1, lastSent = -1;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();

  static size_t OnBody(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * n;
    t->received += len;
    if (t->handler && !t->handler->ReceiveData({reinterpret_cast<const std::uint8_t*>(p), len})) {
      t->handlerRefused = true;
      return 0;  // stops the transfer
    }
    return len;
  }
  static size_t OnHeader(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::string line(p, size * n);
    if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after a redirect or a 100): start over
      t->statusLine = Trim(line);
      t->responseHeaders.clear();
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
      const std::string name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
      auto& slot = t->responseHeaders[name];
      slot = slot.empty() ? value : slot + ", " + value;
    }
    return size * n;
  }
  // The stall clock, moved on by every byte either way. (libcurl's own low-speed limit
  // averages over several seconds, so a few early bytes would hide a stall for longer
  // than asked.) The worker also checks it for transfers nothing is calling back.
  static int OnProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(self);
    if (total > 0) t->expected = static_cast<std::uint64_t>(total);
    if (sent > 0) t->sent = static_cast<std::uint64_t>(sent);
    if (now != t->lastReceived || sent != t->lastSent) {
      t->lastReceived = now;
      t->lastSent = sent;
      t->lastActivity = std::chrono::steady_clock::now();
    } else if (t->Stalled(std::chrono::steady_clock::now())) {
      t->stalled = true;
      return 1;
    }
    return t->abort ? 1 : 0;
  }
  bool Stalled(std::chrono::steady_clock::time_point clock) const {
    return stallTimeout > 0 && clock - lastActivity >= std::chrono::seconds(stallTimeout);
  }

  // The last gate of a public-only request: whatever the resolver said, for every hop,
  // no socket opens to an internal address.
  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* a) {
    auto* t = static_cast<Transfer*>(self);
    if (egress::IsRefused(&a->addr)) {
      t->refusedAddress = true;
      return CURL_SOCKET_BAD;
    }
    return socket(a->family, a->socktype, a->protocol);
  }

  // A public-only request's destination, checked up front for a clear answer (the socket
  // gate still holds for what follows). Resolves the name: off the transfers' thread.
  bool CheckDestination() {
    Uri target;
    const bool proxied = !proxiedHost.empty();
    if (!proxied && !Uri::Parse(url, target)) target.host.clear();
    const egress::CheckedHost check =
        egress::ResolvePublicHost(proxied ? proxiedHost : target.host, proxied ? proxiedPort : target.port);
    if (check.error.empty()) return true;
    refusal = check.error;
    return false;
  }

  // Makes the easy handle; false when libcurl cannot.
  bool Start() {
    easy = curl_easy_init();
    if (!easy) return false;
    CURL* c = easy;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Script-given URLs: web protocols only, also after redirects.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, redirects > 0 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, redirects)));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (!caFile.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
      curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (timeout > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeout));
    if (connectTimeout > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeout));
    // One connection per request, closed when it ends, as each request had on a thread of
    // its own: servers see no idle connections kept open, and a public-only request never
    // rides a connection another request opened (the socket gate sees only new sockets).
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (publicOnly && !proxiedHost.empty()) {
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // a hop must go through the proxy again
    } else if (publicOnly) {
      curl_easy_setopt(c, CURLOPT_PROXY, "");  // an environment proxy would reach for us
      curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
      curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    }
    if (method == kHead) {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method == kPost || method == kPut || method == "PATCH" || !body.empty()) {  // an empty body still says so
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.data()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (method != kGet && method != kHead && method != kPost) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    lastActivity = std::chrono::steady_clock::now();
    return true;
  }

  // Takes the outcome and frees the handle (the worker then marks it finished).
  void End(CURLcode result) {
    code = result;
    if (easy) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curlError = errbuf[0] ? errbuf : curl_easy_strerror(result);
      curl_easy_cleanup(easy);
      easy = nullptr;
    } else {
      curlError = curl_easy_strerror(result);
    }
    curl_slist_free_all(list);
    list = nullptr;
  }
};

// Every transfer of the process on one thread: one libcurl multi handle, fed by a queue.
// Public-only requests first have their destination resolved and checked on a second
// thread, so that a slow name lookup holds up no other transfer. Both stop at exit;
// transfers still in flight then end as aborted.
class WebRequestWorker {
 public:
  using Transfer = WebRequest::Transfer;

  static WebRequestWorker& Get() {
    // Never destroyed: requests may outlive static destruction; the threads stop at exit.
    static WebRequestWorker* worker = new WebRequestWorker();
    return *worker;
  }

  void Submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!shutDown_) {
        StartThreads();
        if (t->publicOnly) {
          checks_.push_back(std::move(t));
          checkWake_.notify_one();
        } else {
          incoming_.push_back(std::move(t));
        }
        t = nullptr;
      }
    }
    if (t) return Finish(*t, CURLE_ABORTED_BY_CALLBACK);  // after exit began
    curl_multi_wakeup(multi_);
  }

  // Has the worker look at its transfers now (an abort).
  void Wake() { curl_multi_wakeup(multi_); }

  // Readable once a transfer sent with a callback has ended (FrameWait polls it). None in
  // a forked child: the descriptor is shared with the parent, whose wake-ups it would eat.
  int finishedHandle() const { return forkedChild_ ? -1 : finishedFd_; }
  void ClearFinished() {
    eventfd_t n = 0;
    (void)eventfd_read(finishedFd_, &n);
  }

  // Blocks until the worker is done with `t` (its handler may go after that).
  void WaitFinished(const Transfer& t) {
    std::unique_lock<std::mutex> lock(mutex_);
    finishedWake_.wait(lock, [&] { return t.finished.load(); });
  }

 private:
  WebRequestWorker() {
    GlobalInit();
    multi_ = curl_multi_init();
    finishedFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pthread_atfork(nullptr, nullptr, [] { forkedChild_ = true; });
  }

  // Under mutex_.
  void StartThreads() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Run(); });
    checker_ = std::thread([this] { RunChecks(); });
    std::atexit([] { Get().Shutdown(); });
  }

  void Shutdown() {
    std::deque<std::shared_ptr<Transfer>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutDown_ = true;
      stopChecks_ = true;
      waiting.swap(checks_);
    }
    checkWake_.notify_all();
    for (const std::shared_ptr<Transfer>& t : waiting) {
      t->abort = true;
      Finish(*t, CURLE_ABORTED_BY_CALLBACK);
    }
    // A name lookup may hold the checker for long: exit does not wait for it, and what
    // it holds it ends as aborted itself (the transfers stop below).
    if (checker_.joinable()) checker_.detach();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopTransfers_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
  }

  void Finish(Transfer& t, CURLcode result) {
    t.End(result);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      t.finished = true;
    }
    finishedWake_.notify_all();
    if (t.wakeMainThread && finishedFd_ >= 0) (void)eventfd_write(finishedFd_, 1);
  }

  void RunChecks() {
    for (;;) {
      std::shared_ptr<Transfer> t;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        checkWake_.wait(lock, [&] { return stopChecks_ || !checks_.empty(); });
        if (checks_.empty()) return;
        t = std::move(checks_.front());
        checks_.pop_front();
        if (stopChecks_) t->abort = true;
      }
      if (t->abort) {
        Finish(*t, CURLE_ABORTED_BY_CALLBACK);
      } else if (!t->CheckDestination()) {
        Finish(*t, CURLE_COULDNT_RESOLVE_HOST);
      } else {
        bool handedOver = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!stopTransfers_) {
            incoming_.push_back(t);
            handedOver = true;
          }
        }
        if (!handedOver) {
          t->abort = true;
          Finish(*t, CURLE_ABORTED_BY_CALLBACK);
        }
        curl_multi_wakeup(multi_);
      }
    }
  }

  void Run() {
    std::vector<std::shared_ptr<Transfer>> active;
    const auto drop = [&](std::size_t i, CURLcode result) {
      std::shared_ptr<Transfer> t = std::move(active[i]);
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
      curl_multi_remove_handle(multi_, t->easy);
      Finish(*t, result);
    };
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> fresh;
      bool stop;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        fresh.swap(incoming_);
        stop = stopTransfers_;
      }
      for (std::shared_ptr<Transfer>& t : fresh) {
        if (stop || t->abort) {
          t->abort = true;
          Finish(*t, CURLE_ABORTED_BY_CALLBACK);
        } else if (!t->Start()) {
          Finish(*t, CURLE_FAILED_INIT);
        } else if (const CURLMcode added = curl_multi_add_handle(multi_, t->easy); added != CURLM_OK) {
          std::snprintf(t->errbuf, sizeof t->errbuf, "%s", curl_multi_strerror(added));
          Finish(*t, CURLE_FAILED_INIT);
        } else {
          active.push_back(std::move(t));
        }
      }
      if (stop) {
        for (auto& t : active) t->abort = true;
        while (!active.empty()) drop(active.size() - 1, CURLE_ABORTED_BY_CALLBACK);
        return;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        for (std::size_t i = 0; i < active.size(); ++i)
          if (active[i]->easy == msg->easy_handle) {
            drop(i, msg->data.result);
            break;
          }
      }
      // Aborts and stalls of transfers that nothing called back since.
      const auto now = std::chrono::steady_clock::now();
      for (std::size_t i = active.size(); i-- > 0;) {
        Transfer& t = *active[i];
        if (!t.abort && t.Stalled(now)) t.stalled = true;
        if (t.abort || t.stalled) drop(i, CURLE_ABORTED_BY_CALLBACK);
      }
      curl_multi_poll(multi_, nullptr, 0, active.empty() ? kIdleWaitMs : kBusyWaitMs, nullptr);
    }
  }

  // The longest the worker sleeps: with transfers, for its own abort and stall checks
  // (libcurl wakes it sooner for its own timers); without, until a request arrives.
  static constexpr int kBusyWaitMs = 100;
  static constexpr int kIdleWaitMs = 1000;

  CURLM* multi_ = nullptr;
  int finishedFd_ = -1;
  static inline bool forkedChild_ = false;
  std::mutex mutex_;
  std::condition_variable checkWake_, finishedWake_;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  std::deque<std::shared_ptr<Transfer>> checks_;
  bool started_ = false, shutDown_ = false, stopChecks_ = false, stopTransfers_ = false;
  std::thread thread_, checker_;
};

// --- WebRequest ---

WebRequest::WebRequest(std::string url, std::string method) : url_(std::move(url)), method_(std::move(method)) {}

WebRequest::~WebRequest() {
  if (transfer_ && !transfer_->finished) {
    transfer_->abort = true;  // the worker lets it go at once
    WebRequestWorker::Get().Wake();
    WebRequestWorker::Get().WaitFinished(*transfer_);
  }
}

Ref<WebRequest> WebRequest::Get(const std::string& url) {
  auto r = MakeRef<WebRequest>(url, kGet);
  r->SetDownloadHandler(MakeRef<DownloadHandlerBuffer>().get());
  return r;
}

Ref<WebRequest> WebRequest::Head(const std::string& url) { return MakeRef<WebRequest>(url, kHead); }

Ref<WebRequest> WebRequest::Post(const std::string& url, const std::string& body, const std::string& contentType) {
  auto r = Get(url);
  r->method_ = kPost;
  r->SetRequestBody(std::vector<std::uint8_t>(body.begin(), body.end()));
  if (!contentType.empty()) r->SetRequestHeader("Content-Type", contentType);
  return r;
}

void WebRequest::CheckNotSent() const {
  if (sent_) throw std::logic_error("The web request has already been sent; its settings cannot change");
}

void WebRequest::SetUrl(std::string url) {
  CheckNotSent();
  url_ = std::move(url);
}

void WebRequest::SetMethod(std::string method) {
  CheckNotSent();
  if (method.empty() || HasLineBreak(method) || method.find(' ') != std::string::npos)
    throw std::invalid_argument("Bad request method '" + method + "'");
  method_ = std::move(method);
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  CheckNotSent();
  if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos)
    throw std::invalid_argument("Invalid request header '" + name + "'");
  const std::string key = Lower(name);
  for (auto& h : headers_)
    if (Lower(h.first) == key) {
      h.second = value;
      return;
    }
  headers_.emplace_back(name, value);
}

std::string WebRequest::GetRequestHeader(const std::string& name) const {
  const std::string key = Lower(name);
  for (const auto& h : headers_)
    if (Lower(h.first) == key) return h.second;
  return "";
}

void WebRequest::SetProxiedDestination(std::string host, int port) {
  CheckNotSent();
  proxiedHost_ = std::move(host);
  proxiedPort_ = port;
}

void WebRequest::SetRequestBody(std::vector<std::uint8_t> body) {
  CheckNotSent();
  body_ = std::move(body);
}

void WebRequest::SetDownloadHandler(DownloadHandler* handler) {
  CheckNotSent();
  handler_ = Ref<DownloadHandler>(handler);
}

Ref<WebRequestAsyncOperation> WebRequest::SendWebRequest() {
  CheckNotSent();
  sent_ = true;
  auto op = MakeRef<WebRequestAsyncOperation>(this);
  Uri parsed;
  if (!Uri::Parse(url_, parsed)) {  // finished without a transfer: the next poll reports it
    done_ = true;
    result_ = Result::ConnectionError;
    error_ = "Cannot resolve destination host";
    if (url_.empty() || url_.find("://") == std::string::npos) error_ = "Malformed URL '" + url_ + "'";
    if (handler_) handler_->Complete(false), handler_->done_ = true;
    op->Begin();
    return op;
  }
  GlobalInit();
  transfer_ = std::make_shared<Transfer>();
  Transfer& t = *transfer_;
  t.url = url_;
  t.method = method_;
  for (const auto& [n, v] : headers_) t.headers.push_back(v.empty() ? n + ";" : n + ": " + v);
  t.body = body_;
  t.handler = handler_.get();
  t.timeout = timeout;
  t.connectTimeout = connectTimeout;
  t.stallTimeout = stallTimeout;
  t.redirects = redirectLimit;
  t.publicOnly = reach == Reach::PublicOnly;
  t.caFile = TrustedCaFile();
  t.proxiedHost = proxiedHost_;
  t.proxiedPort = proxiedPort_;
  t.wakeMainThread = wakeOnFinish_;
  WebRequestWorker::Get().Submit(transfer_);
  op->Begin();
  return op;
}

namespace {
// Requests sent with a callback and not yet finished (main thread).
std::vector<Ref<WebRequest>>& Waiting() {
  static std::vector<Ref<WebRequest>> waiting;
  return waiting;
}
}  // namespace

Ref<WebRequestAsyncOperation> WebRequest::SendWebRequestWithCallback(std::function<void(WebRequest&)> onFinished) {
  CheckNotSent();
  onFinished_ = std::move(onFinished);
  static const bool registered = [] {
    FrameWait::AddSource([] { return WebRequestWorker::Get().finishedHandle(); }, &WebRequest::ServeFinished);
    return true;
  }();
  (void)registered;
  wakeOnFinish_ = true;  // read when the transfer is handed over
  Ref<WebRequestAsyncOperation> op = SendWebRequest();
  if (transfer_) Waiting().push_back(Ref<WebRequest>(this));
  return op;
}

void WebRequest::ServeFinished() {
  WebRequestWorker::Get().ClearFinished();
  // A copy: a callback may send another request.
  std::vector<Ref<WebRequest>> batch;
  batch.swap(Waiting());
  for (Ref<WebRequest>& r : batch) {
    if (r->done_) continue;
    if (!r->transfer_ || !r->transfer_->finished) {
      Waiting().push_back(std::move(r));
      continue;
    }
    try {
      r->TryFinish();
    } catch (...) {
      Debug::LogException(std::current_exception());
    }
  }
}

void WebRequest::Abort() {
  if (!transfer_ || transfer_->finished) return;
  transfer_->abort = true;
  WebRequestWorker::Get().Wake();
}

std::uint64_t WebRequest::downloadedBytes() const { return transfer_ ? transfer_->received.load() : 0; }

float WebRequest::downloadProgress() const {
  if (done_) return 1.0f;
  if (!transfer_) return 0.0f;
  const std::uint64_t total = transfer_->expected;
  return total > 0 ? std::min(1.0f, static_cast<float>(transfer_->received) / static_cast<float>(total)) : 0.0f;
}

std::uint64_t WebRequest::uploadedBytes() const { return transfer_ ? transfer_->sent.load() : 0; }

float WebRequest::uploadProgress() const {
  if (done_) return 1.0f;
  if (!transfer_ || transfer_->body.empty()) return 0.0f;
  return std::min(1.0f, static_cast<float>(transfer_->sent) / static_cast<float>(transfer_->body.size()));
}

std::string WebRequest::GetResponseHeader(const std::string& name) const {
  const std::string key = Lower(name);
  for (const auto& [n, v] : responseHeaders_)
    if (Lower(n) == key) return v;
  return "";
}

bool WebRequest::TryFinish() {
  if (!TakeResults()) return false;
  if (onFinished_) std::exchange(onFinished_, nullptr)(*this);
  return true;
}

bool WebRequest::TakeResults() {
  if (done_) return true;
  if (!transfer_ || !transfer_->finished) return false;
  Transfer& t = *transfer_;
  responseCode_ = t.status;
  responseHeaders_ = t.responseHeaders;
  const bool answered = t.code == CURLE_OK;
  const bool success = answered && t.status >= 200 && t.status < 300;
  if (t.stalled && !answered) {
    result_ = Result::ConnectionError;
    error_ = "No data received for " + std::to_string(t.stallTimeout) + " s";
  } else if (t.abort && !answered) {
    result_ = Result::ConnectionError;
    error_ = "Request aborted";
  } else if (!t.refusal.empty()) {
    result_ = Result::ConnectionError;
    error_ = t.refusal;
  } else if (t.refusedAddress && !answered) {
    result_ = Result::ConnectionError;
    error_ = egress::kRefusedConnection;
  } else if (t.handlerRefused) {
    result_ = Result::DataProcessingError;
    error_ = "Download handler refused the data";
  } else if (!answered) {
    result_ = Result::ConnectionError;
    error_ = t.curlError;
  } else if (!success && t.status >= 400) {
    result_ = Result::ProtocolError;
    error_ = t.statusLine.empty() ? "HTTP/1.1 " + std::to_string(t.status) : t.statusLine;
  } else {
    result_ = Result::Success;
  }
  if (handler_) {
    handler_->Complete(success && result_ == Result::Success);
    handler_->done_ = true;
    if (result_ == Result::Success && !handler_->error_.empty()) {
      result_ = Result::DataProcessingError;
      error_ = "Data Processing Error, see Download Handler error";
    }
  }
  done_ = true;
  return true;
}

void WebRequestAsyncOperation::Poll() {
  if (!request_ || request_->TryFinish()) {
    SetProgress(1.0f);
    Complete();
    return;
  }
  SetProgress(request_->downloadProgress());
}

namespace {
std::mutex g_caMutex;
std::string g_caFile;
}  // namespace

void WebRequest::SetTrustedCaFile(std::string path) {
  std::lock_guard lock(g_caMutex);
  g_caFile = std::move(path);
}

std::string WebRequest::TrustedCaFile() {
  std::lock_guard lock(g_caMutex);
  return g_caFile;
}

Ref<WebRequest> WebRequestTexture::GetTexture(const std::string& uri, bool nonReadable) {
  auto r = MakeRef<WebRequest>(uri, WebRequest::kGet);
  r->SetDownloadHandler(MakeRef<DownloadHandlerTexture>(!nonReadable).get());
  return r;
}

}  // namespace corvend::engine
