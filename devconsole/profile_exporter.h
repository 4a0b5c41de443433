#pragma once

// Short profiler captures from the console ("profile" and "deepprofile"), of this client
// or of the game server it is connected to, uploaded to the content service's artifact
// store through a signed URL. A client's capture is uploaded by the client through a URL
// the server asks for on its behalf; a server's by the server, which then tells the
// requesting player, whose client looks up a download link and puts it on the clipboard.
// One capture runs at a time per process. Every frame the engine profiler's on/off state
// is passed to the script plugin.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "devconsole/artifact_replies.h"
#include "devconsole/diagnostics_hooks.h"
#include "platform/engine/component.h"
#include "platform/engine/routine.h"
#include "platform/engine/web/web_request.h"

namespace corvend::devconsole {

class CorvendProfileExporter final : public engine::Behaviour {
  CORVEND_OBJECT(CorvendProfileExporter)

 public:
  static constexpr int kMaxDurationSecs = 5;
  static constexpr const char* kProfilesFolder = "ClientProfiles";
  static constexpr const char* kSignedUrlPath = "/artifacts/signed-url";
  static constexpr const char* kArtifactPath = "/artifacts/artifact-id/";
  static constexpr float kProgressReportSeconds = 5;
  static constexpr const char* kRefusedDuration = "You can only profile for a max of 5s.";
  static constexpr const char* kAlreadyRunning = "A profile capture is already running.";

  static CorvendProfileExporter* Instance();
  bool lastProfilerEnabled = false;
  // Passes the profiler's state to the script plugin (the plugin's entry point by default).
  static inline std::function<void(bool)> setScriptProfilerEnabled;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // The body of both commands; "profile" passes false, "deepprofile" true.
  void OnProfileCommand(const std::string& context, int durationSecs, bool callstacks);
  // Starts a capture; false (logged) while another one runs.
  bool StartProfiling(int durationSecs, std::optional<int> initiator, bool callstacks);

  bool capturing() const { return capturing_; }
  bool serverProfilePending() const { return serverProfilePending_; }
  // "<persistent data>/ClientProfiles".
  static std::string ProfilesFolder();
  // "Client-Profile-" or "Server-Profile-", the local time "MM-dd-yyyy h.mm.ss", ".raw".
  static std::string FileName(bool server, const std::tm& localTime);
  // The progress line's figures: "{0:#0.00}" and "{0:#.00}".
  static std::string FormatPercent(double value);
  static std::string FormatSeconds(double value);

  // The message handlers (public for the network glue and tests).
  void OnStartServerProfile(int connectionId, std::int32_t durationSecs, bool callstacks);
  void OnClientProfileUploadRequest(int connectionId, const std::string& logLocation, const std::string& fileName,
                                    std::int64_t contentSize);
  void OnClientProfileUploadResponse(const std::string& logLocation, const std::string& id, const std::string& url);
  void OnServerProfileComplete(const std::string& gameId, const std::string& artifactId);

 private:
  using SignedUrlDone = std::function<void(std::optional<SignedUrlReply>, const std::string& error)>;
  void GetSignedUrl(const std::string& fileName, std::int64_t length, SignedUrlDone done);
  engine::Routine StopProfilingAfterDelay(int durationSecs, std::optional<int> initiator, std::string path,
                                          std::string fileName);
  engine::Routine Upload(std::string id, std::string url, std::string path, std::optional<int> initiator);
  // Reports the progress of the upload `generation` while it is the one in flight.
  engine::Routine MonitorUploadProgress(int generation);
  bool IsAllowed(int connectionId) const;

  bool capturing_ = false;
  bool serverProfilePending_ = false;
  bool handlersRegistered_ = false;
  bool registeredAsServer_ = false;
  std::set<std::string> announced_;
  // The upload in flight and its number (the monitor ends when it is released).
  object::Ref<engine::WebRequest> upload_;
  int uploadGeneration_ = 0;  // profile files this client asked an upload URL for
};

}  // namespace corvend::devconsole
