#pragma once
// The texture download behind Bridge.DownloadTexture2DYielding.
//
// A Game script picks the URL, so on a client and on a game server alike its downloads
// may reach only public addresses (the engine request's public-only reach). With the
// egress proxy active, redirects are followed here, one hop at a time, each hop checked
// and sent through the proxy again, so the proxy's credentials never travel to another
// host.

#include <cstddef>
#include <string>

#include "core/luau_context.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/web/web_request.h"
#include "platform/object/task.h"

namespace corvend::api {

using engine::Ref;

enum class EgressPolicy { Open, PublicOnly };

class TextureDownload final : public engine::PolledOperation {
  CORVEND_OBJECT(TextureDownload)

 public:
  using ResultTask = object::TaskOf<Ref<engine::Texture2D>>;
  static constexpr int kMaxRedirects = 10;
  static constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
  static constexpr int kTimeoutSeconds = 60;
  static constexpr long kNotFound = 404;

  // PublicOnly for a Game caller; Open for the platform's own scripts.
  static EgressPolicy PolicyFor(core::LuauContext caller);
  // The task ends with the texture, or with none after a failure (logged unless 404).
  static Ref<ResultTask> Start(const std::string& url, EgressPolicy policy);

  TextureDownload(EgressPolicy policy, Ref<ResultTask> task);
  ~TextureDownload() override;

 protected:
  void Poll() override;

 private:
  void Begin(const std::string& url);
  void OnAnswer(long status, const std::string& location, const std::string& requestError,
                const std::string& handlerError, Ref<engine::Texture2D> texture);
  void Fail(const std::string& requestError, const std::string& handlerError, long status = 0);

  EgressPolicy policy_;
  Ref<ResultTask> task_;
  std::string url_;
  int hops_ = 0;
  Ref<engine::WebRequest> request_;
};

}  // namespace corvend::api
