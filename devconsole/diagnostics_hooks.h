#pragma once

// What the profile exporter, the analytics forwarder and the log uploader reach in other
// subsystems: the platform's HTTP clients and settings, the running game, the player
// list and the profile messages. The program fills these at start-up (devconsole links
// no other subsystem); an empty slot makes the step that needs it fail with a clear error.

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devconsole/analytics_recorder.h"

namespace corvend::engine {
class WebRequest;
}

namespace corvend::devconsole {

// How a service call ended; handlers run on the main thread unless said otherwise.
struct ServiceReply {
  bool success = false;
  int statusCode = 0;  // 0 for a transport failure
  std::string data;
  std::string error;
};
using ReplyHandler = std::function<void(const ServiceReply&)>;

// What an analytics batch names of the running game.
struct AnalyticsGame {
  struct Package {
    std::string id;
    std::string publishVersionNumber;
    bool game = false;
  };
  std::string gameBundleId;
  std::string gameAssetVersion;
  std::string gamePublishVersion;
  std::vector<Package> packages;
};

struct ActivePackage {
  std::string name, version;
};

// One batch: a server batch leaves gameId and serverId empty.
struct AnalyticsBatch {
  std::vector<ActivePackage> activePackages;
  std::vector<AnalyticsErrorReport> errors;
  std::string gameId;
  std::string gameVersionId;
  std::string serverId;
  std::string playerVersionId;
};

// The profile messages, as the exporter sends and receives them.
class IProfileNetwork {
 public:
  virtual ~IProfileNetwork() = default;
  struct Handlers {
    // Server side.
    std::function<void(int connectionId, std::int32_t durationSecs, bool callstacks)> onStartServerProfile;
    std::function<void(int connectionId, const std::string& logLocation, const std::string& fileName,
                       std::int64_t contentSize)>
        onUploadRequest;
    // Client side.
    std::function<void(const std::string& logLocation, const std::string& id, const std::string& url)>
        onUploadResponse;
    std::function<void(const std::string& gameId, const std::string& artifactId)> onProfileComplete;
  };
  // Registers the server's or the client's handlers (client ones need an authenticated
  // connection).
  virtual void RegisterHandlers(bool server, Handlers handlers) = 0;
  virtual void UnregisterHandlers(bool server) = 0;
  // Client to server; false when there is no connection to send on.
  virtual bool SendStartServerProfile(std::int32_t durationSecs, bool callstacks) = 0;
  virtual bool SendUploadRequest(const std::string& logLocation, const std::string& fileName,
                                 std::int64_t contentSize) = 0;
  // Server to one client; false when that connection is not ready.
  virtual bool SendUploadResponse(int connectionId, const std::string& logLocation, const std::string& id,
                                  const std::string& url) = 0;
  virtual bool SendProfileComplete(int connectionId, const std::string& gameId, const std::string& artifactId) = 0;
  // None when the connection has no player record; else whether it is in the game's
  // organisation.
  virtual std::optional<bool> IsInGameOrg(int connectionId) = 0;
  // The game id the server names in its completion message.
  virtual std::string GameId() = 0;
};

struct DiagnosticsHooks {
  // The content service's base URL (no trailing "/").
  static inline std::function<std::string()> contentServiceUrl;
  // The creator dashboard's artifacts page; the game id goes in its query key "activeGame".
  static inline std::function<std::string()> dashboardArtifactsUrl;
  // Token-carrying calls (the user's bearer on a client, the server's on a game server).
  static inline std::function<void(const std::string& url, const std::string& body, ReplyHandler)> postWithToken;
  static inline std::function<void(const std::string& url, ReplyHandler)> getWithToken;
  static inline std::function<bool()> hasAuthToken;
  // Plain calls without a token.
  static inline std::function<void(const std::string& url, const std::string& body, const std::string& headers,
                                   ReplyHandler)>
      post;
  static inline std::function<void(const std::string& url, const std::string& body, const std::string& headers,
                                   ReplyHandler)>
      put;
  // Posts a batch to the analytics service; the handler may run on any thread.
  static inline std::function<void(const AnalyticsBatch&, bool server, ReplyHandler)> sendAnalytics;
  // What a stored start-up configuration says of its game; none for a value it does not know.
  static inline std::function<std::optional<AnalyticsGame>(const std::any& startupConfig)> describeGame;
  // The server id of the scene's server context on a client ("" when unknown).
  static inline std::function<std::string()> serverId;
  // The player build's hash ("unknown" when absent).
  static inline std::function<std::string()> versionHash;
  // The egress-proxy rewrite of an engine request before it is sent.
  static inline std::function<engine::WebRequest*(engine::WebRequest*)> applyProxy;
  static inline IProfileNetwork* profileNetwork = nullptr;
  // Whether this process may capture a client profile (a development build).
  static inline std::function<bool()> isDevelopmentBuild;

  static void Reset();
};

// Percent-encodes all but the unreserved characters (one path segment or query value).
std::string PercentEncodeComponent(std::string_view text);

}  // namespace corvend::devconsole
