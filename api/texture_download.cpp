/*
 * Downloads a texture as a polled operation and hands the outcome to a task. Start creates both
 * and calls Begin, which sends one request; Poll waits for it and passes the answer to OnAnswer. A
 * redirect leads back into Begin with the new URL, while a texture or a failure sets the task's
 * result and completes the operation. Begin can also fail at once, before polling has started.
 */
#include "api/texture_download.h"

#include "api/api_hooks.h"
#include "platform/engine/debug.h"
#include "platform/engine/web/web_egress.h"

namespace corvend::api {

EgressPolicy TextureDownload::PolicyFor(core::LuauContext caller) {
  // A client's own network (its router, services on the player's machine) is as much
  // out of a creator's reach as a server's.
  return caller == core::LuauContext::Protected ? EgressPolicy::Open : EgressPolicy::PublicOnly;
}

TextureDownload::TextureDownload(EgressPolicy policy, Ref<ResultTask> task) : policy_(policy), task_(std::move(task)) {}

TextureDownload::~TextureDownload() {
  // Set only while a request is under way, since Poll moves it out once the answer is there.
  if (request_) request_->Abort();
}

Ref<TextureDownload::ResultTask> TextureDownload::Start(const std::string& url, EgressPolicy policy) {
  auto task = engine::MakeRef<ResultTask>();
  auto op = engine::MakeRef<TextureDownload>(policy, task);
  op->Begin(url);
  // Begin may already have failed and completed the operation, and then there is nothing to poll.
  if (!op->isDone()) op->StartPolling();
  return task;
}

void TextureDownload::Begin(const std::string& url) {
  // Kept because a later redirect's location is resolved against the URL of the hop that sent it.
  url_ = url;
  try {
    request_ = engine::MakeRef<engine::WebRequest>(url, engine::WebRequest::kGet);
    request_->SetDownloadHandler(engine::MakeRef<engine::DownloadHandlerTexture>(true, kMaxBodyBytes).get());
    request_->timeout = kTimeoutSeconds;
    // Reach and proxy must be set before sending. Each hop makes a new request, so both are
    // applied again every time.
    if (policy_ == EgressPolicy::PublicOnly) request_->reach = engine::WebRequest::Reach::PublicOnly;
    if (ApiHooks::content != nullptr) ApiHooks::content->ApplyWebProxy(request_.get());
    request_->SendWebRequest();
  } catch (const std::exception& e) {
    request_ = nullptr;
    Fail(e.what(), "");
  }
}

void TextureDownload::Poll() {
  if (!request_ || !request_->isDone()) return;
  // Moved out first because OnAnswer may call Begin, which stores the next hop's request in the
  // same field; the local keeps the old one alive while its answer is read.
  const Ref<engine::WebRequest> r = std::move(request_);
  const engine::DownloadHandler* handler = r->downloadHandler();
  OnAnswer(r->responseCode(), r->GetResponseHeader("Location"), r->error(), handler ? handler->error() : std::string(),
           Ref<engine::Texture2D>(engine::DownloadHandlerTexture::GetContent(r.get())));
}

void TextureDownload::OnAnswer(long status, const std::string& location, const std::string& requestError,
                               const std::string& handlerError, Ref<engine::Texture2D> texture) {
  // Only a proxied request leaves redirects to us: each hop is checked and proxied anew.
  if (status >= 300 && status < 400 && !location.empty()) {
    // The count goes up before the test: with a limit of 10, ten redirects are followed and the
    // eleventh fails.
    if (++hops_ > kMaxRedirects) return Fail("Too many redirects", "", status);
    const std::string next = engine::egress::ResolveRedirect(url_, location);
    if (next.empty()) return Fail("Bad redirect location '" + location + "'", "", status);
    return Begin(next);
  }
  if (texture) {
    task_->SetResult(std::move(texture));
    Complete();
    return;
  }
  // Without an error text from the request the status stands in, such as "HTTP 500".
  Fail(requestError.empty() ? "HTTP " + std::to_string(status) : requestError, handlerError, status);
}

void TextureDownload::Fail(const std::string& requestError, const std::string& handlerError, long status) {
  // Only the log line depends on the status; a 404 still ends the task with no texture. Failures
  // without a status pass 0 and are logged.
  if (status != kNotFound) engine::Debug::LogError("Download texture failed. " + requestError + " " + handlerError);
  task_->SetResult(nullptr);
  if (!isDone()) Complete();
}

}  // namespace corvend::api
