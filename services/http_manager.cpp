/*
 * Turns an HttpRequestData into one engine WebRequest and what comes back into an HttpResponse.
 * The verb functions fill the request through Make and hand it to Send, which starts an HttpCall;
 * Start checks headers and body size before it builds the request, and Poll then watches that
 * request until it is done. Refusals, engine exceptions and answers meet in Finish, so a call can
 * have ended by the time Send returns.
 */
#include "services/http_manager.h"

#include <stdexcept>

#include "api/api_hooks.h"
#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "services/header_string.h"
#include "services/platform_settings.h"

namespace corvend::services {

using engine::WebRequest;

// The map uses the default string order, so `name` must match the stored key's case. The reference
// points into this response and lasts no longer than it.
const std::string& HttpResponse::GetHeader(const std::string& name) const {
  if (!headers) throw std::out_of_range("The response has no headers");
  auto it = headers->find(name);
  if (it == headers->end()) throw std::out_of_range("The response has no header '" + name + "'");
  return it->second;
}

HttpResponse HttpResponse::Failure(std::string message) {
  HttpResponse r;
  r.error = std::move(message);
  return r;
}

std::string LogSafeUrl(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::string_view kept = url.substr(0, url.find_first_of("?#", authorityStart));
  if (scheme == std::string_view::npos) return std::string(kept);
  // With no "/" after the host, find gives npos; capping it at the size keeps the last substr in
  // range, where it yields an empty path.
  const std::size_t authorityEnd = std::min(kept.find('/', authorityStart), kept.size());
  const std::string_view authority = kept.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  std::string out(kept.substr(0, authorityStart));
  out += at == std::string_view::npos ? authority : authority.substr(at + 1);
  out += kept.substr(authorityEnd);
  return out;
}

namespace {
bool IsGet(const std::string& method) { return method == WebRequest::kGet; }
}  // namespace

void HttpCall::StartWhen(std::function<bool()> ready) {
  if (ready()) return Start();
  ready_ = std::move(ready);
  StartPolling();
}

void HttpCall::Start() {
  if (started_) return;
  // Read before ready_ is cleared: a gated call has been polling since StartWhen, and polling must
  // not be started twice.
  const bool polling = static_cast<bool>(ready_);
  started_ = true;
  ready_ = nullptr;
  if (!polling) StartPolling();
  // The hook may rewrite data_, so it runs before the headers, body and URL are read. started_ is
  // already set, so a Start from inside the hook returns at once.
  if (beforeStart) {
    auto prepare = std::move(beforeStart);
    beforeStart = nullptr;
    prepare(data_);
  }
  const std::size_t limit = CurrentSettings()->maxBodyBytes;
  ParsedHeaders parsed = ParseHeaderString(data_.headerString);
  if (!parsed.ok()) return Finish(HttpResponse::Failure(parsed.error));
  for (auto& h : data_.extraHeaders) {
    // The explicit length 3 keeps the NUL in the set of refused characters. A bad extra header
    // fails the call, while a malformed item in the header string is just dropped.
    if (!IsHeaderToken(h.first) || h.second.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Finish(HttpResponse::Failure("Header '" + h.first + "' is not valid"));
    // parsed.headers grows with each accepted extra, so this also catches two extras of the same
    // name.
    for (const auto& [n, v] : parsed.headers)
      if (SameHeaderName(n, h.first)) return Finish(HttpResponse::Failure("Header '" + n + "' is given twice"));
    parsed.headers.push_back(h);
  }
  if (data_.bearer) {
    // Runs after the extras are merged, so an Authorization header from either source is refused.
    for (const auto& [n, v] : parsed.headers)
      if (SameHeaderName(n, "Authorization"))
        return Finish(HttpResponse::Failure("Header 'Authorization' is set by the platform on this URL"));
    if (data_.bearer->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Finish(HttpResponse::Failure("The auth token holds a line break"));
  }
  if (data_.body.size() > limit)
    return Finish(HttpResponse::Failure("Request body exceeds the limit of " + std::to_string(limit) + " bytes"));
  try {
    request_ = engine::MakeRef<WebRequest>(data_.url, data_.method);
    request_->SetDownloadHandler(engine::MakeRef<engine::DownloadHandlerBuffer>(limit).get());
    bool hasType = false;
    for (const auto& [n, v] : parsed.headers) {
      hasType = hasType || SameHeaderName(n, "Content-Type");
      request_->SetRequestHeader(n, v);
    }
    // The JSON type is set for an empty body too; GET and DELETE get no default.
    if (!IsGet(data_.method) && data_.method != "DELETE" && !hasType)
      request_->SetRequestHeader("Content-Type", "application/json");
    if (data_.bearer) request_->SetRequestHeader("Authorization", "Bearer " + *data_.bearer);
    if (!data_.body.empty()) request_->SetRequestBody({data_.body.begin(), data_.body.end()});
    if (data_.publicOnly) request_->reach = WebRequest::Reach::PublicOnly;
    if (api::ApiHooks::content != nullptr) api::ApiHooks::content->ApplyWebProxy(request_.get());
    op_ = request_->SendWebRequest();
  } catch (const std::exception& e) {
    request_ = nullptr;
    Finish(HttpResponse::Failure(e.what()));
  }
}

void HttpCall::Poll() {
  if (isDone()) return;
  // A gated call asks its gate once per poll. When the gate opens, this poll sends the request and
  // a later one reads the result.
  if (!started_) {
    if (ready_ && ready_()) Start();
    return;
  }
  if (!request_) return;
  if (!request_->isDone()) return;
  const WebRequest& r = *request_;
  const std::string body = r.downloadHandler() ? r.downloadHandler()->text() : std::string();
  const long status = r.responseCode();
  const WebRequest::Result result = r.result();
  HttpResponse out;
  const std::size_t limit = CurrentSettings()->maxBodyBytes;
  if (result == WebRequest::Result::DataProcessingError) {
    out.error = "Response body exceeds the limit of " + std::to_string(limit) + " bytes";
    out.statusCode = 0;
  } else if (IsGet(data_.method)) {
    out.statusCode = static_cast<int>(status);
    out.headers = r.GetResponseHeaders();
    if (result == WebRequest::Result::ConnectionError) {
      out.error = r.error();
    } else if (status >= 400) {
      out.error = body;
    } else {
      out.success = true;
      out.data = body;
    }
  } else {
    // With errorStatusIsReply off, a 403 takes the else branch: status 0, no headers and the
    // engine's error text. A 304 is still a reply, but not a success.
    const bool answered = result != WebRequest::Result::ConnectionError;
    if (answered && (data_.errorStatusIsReply || status < 400)) {
      out.statusCode = static_cast<int>(status);
      out.headers = r.GetResponseHeaders();
      out.success = status >= 200 && status < 300;
      (out.success ? out.data : out.error) = body;
    } else {
      out.error = r.error();
      if (HttpManager::loggingEnabled)
        engine::Debug::LogError(LogSafeUrl(data_.url) + " " + data_.method + " failed: " + *out.error);
    }
  }
  Finish(std::move(out));
}

// onDone is moved out first, so it runs at most once. It must be set before Start if it is to hear
// of a failure found there.
void HttpCall::Finish(HttpResponse r) {
  response_ = std::move(r);
  request_ = nullptr;
  op_ = nullptr;
  if (onDone) {
    auto done = std::move(onDone);
    onDone = nullptr;
    done(response_);
  }
  Complete();
}

Ref<HttpCall> HttpCall::Failed(std::string message) {
  auto call = engine::MakeRef<HttpCall>(HttpRequestData{});
  call->started_ = true;
  call->Finish(HttpResponse::Failure(std::move(message)));
  return call;
}

// Send does not ask this; whoever builds the request has to copy the answer into publicOnly.
bool HttpManager::PublicOnlyFor(core::LuauContext caller) {
  return caller != core::LuauContext::Protected;
}

Ref<HttpCall> HttpManager::Send(HttpRequestData request) {
  auto call = engine::MakeRef<HttpCall>(std::move(request));
  call->Start();
  return call;
}

HttpRequestData HttpRequestData::Make(std::string method, std::string url, const std::string* body,
                                      std::string headers) {
  HttpRequestData r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headerString = std::move(headers);
  if (body) r.body = *body, r.hasBody = true;
  return r;
}

Ref<HttpCall> HttpManager::GetAsync(const std::string& url, const std::string& headers) {
  return Send(HttpRequestData::Make(WebRequest::kGet, url, nullptr, headers));
}
Ref<HttpCall> HttpManager::PostAsync(const std::string& url, const std::string& body, const std::string& headers) {
  return Send(HttpRequestData::Make(WebRequest::kPost, url, &body, headers));
}
Ref<HttpCall> HttpManager::PutAsync(const std::string& url, const std::string& body, const std::string& headers) {
  return Send(HttpRequestData::Make(WebRequest::kPut, url, &body, headers));
}
Ref<HttpCall> HttpManager::PatchAsync(const std::string& url, const std::string& body, const std::string& headers) {
  return Send(HttpRequestData::Make("PATCH", url, &body, headers));
}
Ref<HttpCall> HttpManager::DeleteAsync(const std::string& url, const std::string& headers) {
  return Send(HttpRequestData::Make("DELETE", url, nullptr, headers));
}

}  // namespace corvend::services
