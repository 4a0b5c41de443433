#pragma once
// The texture download behind Bridge.DownloadTexture2DYielding.
//
// A Game script picks the URL, so on a client and on a game server alike its downloads
// may reach only public addresses: the host is resolved off the main thread, every
// address is checked (loopback, private, link-local, shared, multicast and reserved
// ranges are refused) and the connection is pinned to the checked addresses, so a second
// lookup cannot swap in an internal one. With the egress proxy active the request goes through it instead, and
// redirects are followed here, one hop at a time, each hop checked and sent through the
// proxy again, so the proxy's credentials never travel to another host.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/luau_context.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/web/web_request.h"
#include "platform/object/task.h"

struct sockaddr;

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
  struct Worker;
  void Begin(const std::string& url);
  void SendThroughEngine(const std::string& url);
  void OnAnswer(long status, const std::string& location, const std::string& requestError,
                const std::string& handlerError, Ref<engine::Texture2D> texture);
  void Fail(const std::string& requestError, const std::string& handlerError, long status = 0);

  EgressPolicy policy_;
  Ref<ResultTask> task_;
  std::string url_;
  int hops_ = 0;
  Ref<engine::WebRequest> request_;
  std::shared_ptr<Worker> worker_;
};

namespace detail {

// True for an address a script-chosen URL must not reach.
bool IsInternalAddress(const sockaddr* address);
// The same for a numeric address text ("10.0.0.1", "::1"); false for anything else.
bool IsInternalAddressText(std::string_view numeric);

using AddressCheck = std::function<bool(const sockaddr*)>;
// Tests stand in their own notion of "internal" (to reach a loopback server through the
// pinned path); empty puts IsInternalAddress back.
void SetAddressCheckForTesting(AddressCheck isInternal);

struct CheckedHost {
  std::vector<std::string> addresses;  // numeric, deduplicated
  std::string error;                   // set when refused or unresolvable
};
// Resolves the host (a name or a numeric address, IPv6 with or without brackets) and
// checks every address it gives.
CheckedHost ResolvePublicHost(const std::string& host, int port, const AddressCheck& isInternal = {});

// The absolute URL a Location header names, relative to `base`; empty when unusable.
std::string ResolveRedirect(const std::string& base, const std::string& location);

}  // namespace detail

}  // namespace corvend::api
