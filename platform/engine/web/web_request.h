#pragma once
// Web requests on libcurl. SendWebRequest hands the transfer to the process's one web
// worker thread (one libcurl multi handle serves every request); the
// returned operation completes on the main thread (polled each frame before routines),
// and only then are status, headers, error and the handler's results filled in, so
// everything read from the main thread is consistent. Only http and https are spoken,
// redirects included; a request header with a line break is refused.
//
// Errors follow the engine's words: a non-2xx answer is a ProtocolError whose error is
// the status line ("HTTP/1.1 404 Not Found"); a transport failure is a ConnectionError
// with curl's description; a body a handler cannot use is a DataProcessingError.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/object/object.h"

namespace corvend::engine {

class WebRequest;
class WebRequestWorker;

// Receives the body. ReceiveData runs on the web worker thread; Complete on the main
// thread once the transfer is over. Results are read after the request is done.
class DownloadHandler : public object::Object {
  CORVEND_OBJECT(DownloadHandler)

 public:
  bool isDone() const { return done_; }
  const std::string& error() const { return error_; }
  // The body as received (empty for handlers that do not keep it).
  virtual std::vector<std::uint8_t> data() const { return {}; }
  std::string text() const;

  // False stops the transfer (the handler cannot take more).
  virtual bool ReceiveData(std::span<const std::uint8_t> bytes) = 0;
  // `success` is whether the request got a 2xx answer.
  virtual void Complete(bool success) { (void)success; }

 protected:
  friend class WebRequest;
  std::string error_;
  bool done_ = false;
};

class DownloadHandlerBuffer : public DownloadHandler {
  CORVEND_OBJECT(DownloadHandlerBuffer)

 public:
  // Bodies past `maxBytes` stop the transfer with an error.
  explicit DownloadHandlerBuffer(std::size_t maxBytes = kDefaultMaxBytes) : max_(maxBytes) {}
  static constexpr std::size_t kDefaultMaxBytes = 256u << 20;
  std::vector<std::uint8_t> data() const override { return bytes_; }
  bool ReceiveData(std::span<const std::uint8_t> bytes) override;

 protected:
  std::vector<std::uint8_t> bytes_;
  std::size_t max_;
  bool overflow_ = false;
};

// Decodes a PNG or JPG body into a texture when the answer is a success.
class DownloadHandlerTexture : public DownloadHandlerBuffer {
  CORVEND_OBJECT(DownloadHandlerTexture)

 public:
  explicit DownloadHandlerTexture(bool readable = true, std::size_t maxBytes = kDefaultMaxBytes)
      : DownloadHandlerBuffer(maxBytes), readable_(readable) {}
  Texture2D* texture() const { return texture_.get(); }
  void Complete(bool success) override;
  // The texture of a done request with a texture handler; null otherwise.
  static Texture2D* GetContent(const WebRequest* request);

 private:
  bool readable_;
  Ref<Texture2D> texture_;
};

// Writes the body to a temporary file beside the target (missing folders are made) and
// renames it into place only for a complete, successful answer, so a failed or cut-off
// download never replaces or half-writes the target. With removeFileOnAbort cleared, a
// failed download's partial body is kept at the target instead.
class DownloadHandlerFile : public DownloadHandler {
  CORVEND_OBJECT(DownloadHandlerFile)

 public:
  explicit DownloadHandlerFile(std::string path) : path_(std::move(path)) {}
  ~DownloadHandlerFile() override;
  const std::string& path() const { return path_; }
  bool removeFileOnAbort = true;
  bool ReceiveData(std::span<const std::uint8_t> bytes) override;
  void Complete(bool success) override;

 private:
  bool Open();
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

class WebRequestAsyncOperation : public PolledOperation {
  CORVEND_OBJECT(WebRequestAsyncOperation)

 public:
  explicit WebRequestAsyncOperation(WebRequest* request) : request_(request) {}
  WebRequest* webRequest() const { return request_.get(); }
  void Begin() { StartPolling(); }

 protected:
  void Poll() override;

 private:
  Ref<WebRequest> request_;
};

// The parts of an absolute URL.
struct Uri {
  std::string scheme, host, path, query;  // path begins "/"; query without "?"
  int port = 0;                           // the scheme's default when the URL names none
  // False for a URL that is not absolute http(s)-style.
  static bool Parse(const std::string& url, Uri& out);
};

class WebRequest : public object::Object {
  CORVEND_OBJECT(WebRequest)

 public:
  enum class Result { InProgress = 0, Success = 1, ConnectionError = 2, ProtocolError = 3, DataProcessingError = 4 };
  static constexpr const char* kGet = "GET";
  static constexpr const char* kHead = "HEAD";
  static constexpr const char* kPost = "POST";
  static constexpr const char* kPut = "PUT";

  WebRequest(std::string url = {}, std::string method = kGet);
  ~WebRequest() override;

  static Ref<WebRequest> Get(const std::string& url);
  static Ref<WebRequest> Head(const std::string& url);
  static Ref<WebRequest> Post(const std::string& url, const std::string& body, const std::string& contentType);

  // Settings, fixed once sent (changing them later throws std::logic_error).
  const std::string& url() const { return url_; }
  void SetUrl(std::string url);
  const std::string& method() const { return method_; }
  void SetMethod(std::string method);
  int timeout = 0;  // seconds for the whole transfer; 0: none
  // Seconds to wait for the connection; and seconds without a byte received after which
  // the transfer fails (a stalled server). 0: none.
  static constexpr int kDefaultConnectTimeout = 15;
  static constexpr int kDefaultStallTimeout = 30;
  int connectTimeout = kDefaultConnectTimeout;
  int stallTimeout = kDefaultStallTimeout;
  int redirectLimit = 32;
  // Who the request may reach. PublicOnly (a URL a creator's script chose, on a game
  // server): it connects only to public addresses, each redirect hop and each address a
  // name resolves to checked where the socket opens, and never through an environment
  // proxy. Sent through the egress proxy (SetProxiedDestination), the proxied host is
  // checked instead and no redirect is followed: the caller takes each hop anew.
  enum class Reach { Any, PublicOnly };
  Reach reach = Reach::Any;
  // The CA certificates (a PEM file) every TLS connection of the process must chain to,
  // in place of the system's store: a deployment's private CA, or a test's. Empty (the
  // default) is the system's store. Read when a request is sent.
  static void SetTrustedCaFile(std::string path);
  static std::string TrustedCaFile();
  // The host and port the egress proxy is asked to reach for this request.
  void SetProxiedDestination(std::string host, int port);
  // Throws std::invalid_argument for an empty name or a line break in either part.
  void SetRequestHeader(const std::string& name, const std::string& value);
  std::string GetRequestHeader(const std::string& name) const;
  void SetRequestBody(std::vector<std::uint8_t> body);
  DownloadHandler* downloadHandler() const { return handler_.get(); }
  void SetDownloadHandler(DownloadHandler* handler);

  Ref<WebRequestAsyncOperation> SendWebRequest();
  // Sends it and calls `onFinished` once on the main thread as soon as the transfer ends,
  // with the results filled in: between frames too (FrameWait serves the web worker's
  // wake-up), else at the operation's poll. For work that must not wait for a frame.
  Ref<WebRequestAsyncOperation> SendWebRequestWithCallback(std::function<void(WebRequest&)> onFinished);
  // Stops a transfer in flight; it ends as a ConnectionError "Request aborted".
  void Abort();

  // Results (meaningful once isDone).
  bool isDone() const { return done_; }
  Result result() const { return result_; }
  long responseCode() const { return responseCode_; }
  const std::string& error() const { return error_; }
  std::uint64_t downloadedBytes() const;
  float downloadProgress() const;
  // Request body bytes sent so far, and their share of the body (0 without one; 1 once done).
  std::uint64_t uploadedBytes() const;
  float uploadProgress() const;
  std::string GetResponseHeader(const std::string& name) const;  // "" when absent; case-blind
  std::map<std::string, std::string> GetResponseHeaders() const { return responseHeaders_; }

 private:
  friend class WebRequestAsyncOperation;
  friend class WebRequestWorker;
  struct Transfer;
  void CheckNotSent() const;
  // Main thread: takes the finished transfer's results (and calls onFinished_ once).
  bool TryFinish();
  bool TakeResults();
  // Main thread, between frames: finishes the requests sent with a callback that are done.
  static void ServeFinished();

  std::string url_, method_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<std::uint8_t> body_;
  std::string proxiedHost_;
  int proxiedPort_ = 0;
  Ref<DownloadHandler> handler_;
  std::shared_ptr<Transfer> transfer_;
  std::function<void(WebRequest&)> onFinished_;
  bool wakeOnFinish_ = false;
  bool sent_ = false;
  bool done_ = false;
  Result result_ = Result::InProgress;
  long responseCode_ = 0;
  std::string error_;
  std::map<std::string, std::string> responseHeaders_;
};

// The texture request factory.
class WebRequestTexture {
 public:
  static Ref<WebRequest> GetTexture(const std::string& uri, bool nonReadable = false);
};

// Registers the web types (once; also from the first start-up phase).
void RegisterWebTypes();

}  // namespace corvend::engine
