#pragma once
// Plain HTTP for scripts and the platform's own calls, on the engine's WebRequest. Every
// outcome, failures included, ends as an HttpResponse; nothing is thrown at the caller.
//
// GET counts any answer below 400 as success; POST, PUT, PATCH and DELETE only 200 to
// 299, and a transport failure of theirs has no status and no headers. Bodies either way
// past the configured limit fail the call. Log lines carry the URL without its query.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/luau_context.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/web/web_request.h"

namespace corvend::services {

using engine::Ref;

struct HttpResponse {
  bool success = false;
  std::optional<std::string> data;
  std::optional<std::string> error;
  int statusCode = 0;
  std::optional<std::map<std::string, std::string>> headers;

  // The value of header `name`; throws std::out_of_range when there is none.
  const std::string& GetHeader(const std::string& name) const;
  static HttpResponse Failure(std::string message);
};

struct HttpRequestData {
  std::string method = engine::WebRequest::kGet;
  std::string url;
  std::string body;
  bool hasBody = false;
  std::string headerString;
  // Set on the request itself, never through the header string.
  std::optional<std::string> bearer;
  std::vector<std::pair<std::string, std::string>> extraHeaders;
  // Prepared requests may ask for error statuses as failures (no status, no headers).
  bool errorStatusIsReply = true;
  // Public addresses only (a creator's script chose the URL).
  bool publicOnly = false;

  // A request of `method` to `url` with the given body (none when null) and header string.
  static HttpRequestData Make(std::string method, std::string url, const std::string* body = nullptr,
                              std::string headers = {});
};

// One call in flight; its response is meaningful once isDone().
class HttpCall final : public engine::PolledOperation {
  CORVEND_OBJECT(HttpCall)

 public:
  explicit HttpCall(HttpRequestData request) : data_(std::move(request)) {}
  const HttpResponse& response() const { return response_; }
  // Runs once on the main thread when the call ends.
  std::function<void(const HttpResponse&)> onDone;
  // Builds and sends the request.
  void Start();
  // Sends it on the first frame `ready` answers true (a gate); at once if it already does.
  void StartWhen(std::function<bool()> ready);
  // Runs just before the request is built (the header string is made then).
  std::function<void(HttpRequestData&)> beforeStart;
  bool started() const { return started_; }
  // A call that has already failed with `message` (nothing is sent).
  static Ref<HttpCall> Failed(std::string message);
  HttpRequestData& data() { return data_; }

 protected:
  void Poll() override;

 private:
  void Finish(HttpResponse r);
  HttpRequestData data_;
  HttpResponse response_;
  Ref<engine::WebRequest> request_;
  Ref<engine::WebRequestAsyncOperation> op_;
  bool started_ = false;
  std::function<bool()> ready_;
};

class HttpManager {
 public:
  static Ref<HttpCall> GetAsync(const std::string& url, const std::string& headers = {});
  static Ref<HttpCall> PostAsync(const std::string& url, const std::string& body, const std::string& headers = {});
  static Ref<HttpCall> PutAsync(const std::string& url, const std::string& body, const std::string& headers = {});
  static Ref<HttpCall> PatchAsync(const std::string& url, const std::string& body, const std::string& headers = {});
  static Ref<HttpCall> DeleteAsync(const std::string& url, const std::string& headers = {});
  static Ref<HttpCall> Send(HttpRequestData request);
  static void SetLoggingEnabled(bool enabled) { loggingEnabled = enabled; }
  // Whether a script call in `caller`'s context is held to public addresses: a Game
  // script's, on a game server (the cluster's network stays out of reach) and on a
  // player's machine alike (so does the player's own network), as texture downloads are.
  static bool PublicOnlyFor(core::LuauContext caller);
  static inline bool loggingEnabled = false;
};

// A URL fit for a log line: no user info, query or fragment.
std::string LogSafeUrl(std::string_view url);

}  // namespace corvend::services
