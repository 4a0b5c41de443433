/*
 * Adds two console commands that record a short engine profile to a .raw file and upload it with
 * an HTTP PUT. Awake claims the shared instance and adds the commands, Start registers the network
 * handlers for the server or client role, and Update mirrors the profiler's state to the script
 * side. StartProfiling opens a capture and leaves its end to a routine. On a server that routine
 * fetches the signed URL itself; on a client it sends a request and the response handler carries
 * on. Both paths meet in Upload, and capturing_, announced_, serverProfilePending_ and
 * uploadGeneration_ link the steps that run in different frames.
 */
#include "devconsole/profile_exporter.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/cross_platform_file_api.h"
#include "core/luau_plugin.h"
#include "core/run_core.h"
#include "devconsole/dev_console.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/extras/diagnostics.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/time.h"
#include "platform/engine/web/web_request.h"

namespace corvend::devconsole {

namespace fs = std::filesystem;
using engine::Debug;

namespace {

// Holds the one active instance: Awake fills it and OnDestroy empties it. As a function-local
// static it is constructed at the first call.
object::Ref<CorvendProfileExporter>& Shared() {
  static object::Ref<CorvendProfileExporter> instance;
  return instance;
}

// The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
// values other than EOF, which a plain char can hold.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An empty result means that no service is configured; callers test for it before building a URL.
std::string ContentService() {
  return DiagnosticsHooks::contentServiceUrl ? DiagnosticsHooks::contentServiceUrl() : std::string();
}

// The text promises that the link is on the clipboard, so a caller must also put it there, as both
// uses in OnServerProfileComplete do.
std::string Link(const char* lead, const std::string& url) {
  return fmt::format("{}\n<a href=\"{}\">{}</a>\n(copied to your clipboard)", lead, url, url);
}

}  // namespace

// The reference can outlast the engine's side of the object, so a destroyed instance is reported
// as null, which lets Awake install a new one.
CorvendProfileExporter* CorvendProfileExporter::Instance() {
  CorvendProfileExporter* p = Shared().get();
  return p != nullptr && engine::EngineObject::IsAlive(p) ? p : nullptr;
}

void CorvendProfileExporter::Awake() {
  CorvendProfileExporter* existing = Instance();
  // A second live instance destroys its scene object and leaves before touching the shared
  // reference or the commands, so the first one keeps both.
  if (existing != nullptr && existing != this) {
    engine::EngineObject::Destroy(sceneObject());
    return;
  }
  Shared() = object::Ref<CorvendProfileExporter>(this);
  // The commands come with the instance (not at its first frame), so that console lines
  // given at start-up reach them; a reloaded scene's new instance takes them over.
  for (const char* name : {"profile", "deepprofile"}) DevConsole::RemoveCommand(name);
  const std::array<Parameter, 2> params = {Parameter::Create("Context", "Options: Server | Client"),
                                           Parameter::Create("Duration", "Duration of profile in seconds (max 5s)")};
  // The console keeps the handlers after Awake returns. They hold a reference, so the pointer
  // stays valid, and check IsAlive before each call in case the object has been destroyed
  // meanwhile.
  object::Ref<CorvendProfileExporter> self(this);
  // Builds the handler for either command; the two differ just in the callstacks flag bound here.
  auto run = [self](bool callstacks) {
    return [self, callstacks](const std::string& context, std::int32_t duration) {
      if (engine::EngineObject::IsAlive(self.get())) self->OnProfileCommand(context, duration, callstacks);
    };
  };
  DevConsole::AddCommand(Command::Create<std::string, std::int32_t>(
      "profile", "", "Starts and uploads a profile. Once complete the download link will be printed.", params,
      run(false)));
  DevConsole::AddCommand(Command::Create<std::string, std::int32_t>(
      "deepprofile", "",
      "Starts and uploads a profile with callstacks. Once complete the download link will be printed.", params,
      run(true)));
}

void CorvendProfileExporter::OnDestroy() {
  // A duplicate turned away in Awake also gets here, and must not remove the commands or handlers
  // of the active instance.
  if (Shared().get() != this) return;
  // Unregisters under the role stored in Start instead of asking for the role again, so the call
  // matches the registration.
  if (handlersRegistered_ && DiagnosticsHooks::profileNetwork != nullptr)
    DiagnosticsHooks::profileNetwork->UnregisterHandlers(registeredAsServer_);
  handlersRegistered_ = false;
  // Stops a running capture directly, with the same three switches as StopProfilingAfterDelay, so
  // the profiler's shutdown does not depend on that routine resuming.
  if (capturing_) {
    engine::Profiler::SetEnabled(false);
    engine::Profiler::SetEnableBinaryLog(false);
    engine::Profiler::SetEnableAllocationCallstacks(false);
  }
  if (DevConsoleComponent* console = DevConsole::ExistingConsole())
    for (const char* name : {"profile", "deepprofile"}) console->RemoveCommand(name);
  Shared() = nullptr;
}

void CorvendProfileExporter::Start() {
  if (Shared().get() != this) return;
  // Without a network nothing is registered and handlersRegistered_ stays false, so OnDestroy
  // skips the unregistering.
  if (IProfileNetwork* network = DiagnosticsHooks::profileNetwork) {
    object::Ref<CorvendProfileExporter> self(this);
    IProfileNetwork::Handlers h;
    const bool server = core::RunCore::IsServer();
    auto alive = [self] { return engine::EngineObject::IsAlive(self.get()); };
    // Each role gets just the messages it answers: a server takes capture and upload requests, a
    // client takes the replies to them.
    if (server) {
      h.onStartServerProfile = [self, alive](int c, std::int32_t d, bool s) {
        if (alive()) self->OnStartServerProfile(c, d, s);
      };
      h.onUploadRequest = [self, alive](int c, const std::string& l, const std::string& f, std::int64_t n) {
        if (alive()) self->OnClientProfileUploadRequest(c, l, f, n);
      };
    } else {
      h.onUploadResponse = [self, alive](const std::string& l, const std::string& i, const std::string& u) {
        if (alive()) self->OnClientProfileUploadResponse(l, i, u);
      };
      h.onProfileComplete = [self, alive](const std::string& g, const std::string& a) {
        if (alive()) self->OnServerProfileComplete(g, a);
      };
    }
    network->RegisterHandlers(server, std::move(h));
    handlersRegistered_ = true;
    registeredAsServer_ = server;
  }
}

void CorvendProfileExporter::Update() {
  const bool enabled = engine::Profiler::enabled();
  if (enabled == lastProfilerEnabled) return;
  // Stored before the call, so if the plugin throws, the error is logged once per change of state
  // and not again on every frame.
  lastProfilerEnabled = enabled;
  try {
    if (setScriptProfilerEnabled)
      setScriptProfilerEnabled(enabled);
    else
      core::LuauPlugin::SetProfilerEnabled(enabled);
  } catch (const std::exception& e) {
    Debug::LogError(std::string("Profiler: the script plugin's profiler cannot follow: ") + e.what());
  }
}

// --- names and figures ---

std::string CorvendProfileExporter::ProfilesFolder() {
  return (fs::path(engine::Application::persistentDataPath()) / kProfilesFolder).string();
}

std::string CorvendProfileExporter::FileName(bool server, const std::tm& t) {
  // Converts to a 12-hour clock: hours 0 and 12 both give 12, and 15 gives 3. Below, tm_mon counts
  // from 0 and tm_year from 1900, hence the offsets.
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  return fmt::format("{}{:02}-{:02}-{:04} {}.{:02}.{:02}.raw", server ? "Server-Profile-" : "Client-Profile-",
                     t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, hour12, t.tm_min, t.tm_sec);
}

std::string CorvendProfileExporter::FormatPercent(double value) { return fmt::format("{:.2f}", value); }

// Drops a lone leading zero: 0.5 is formatted as "0.50" and becomes ".50", while 10.25 stays
// "10.25" because it does not begin with "0.".
std::string CorvendProfileExporter::FormatSeconds(double value) {
  std::string s = fmt::format("{:.2f}", value);
  if (s.rfind("0.", 0) == 0) s.erase(0, 1);  // "#.00" has no integer digit of its own
  return s;
}

// --- the command ---

void CorvendProfileExporter::OnProfileCommand(const std::string& context, int durationSecs, bool callstacks) {
  // Both ends are accepted: 0 and 5 pass, -1 and 6 are refused.
  if (durationSecs < 0 || durationSecs > kMaxDurationSecs) {
    Debug::LogError(kRefusedDuration);
    return;
  }
  // Case is ignored, so "Client" and "client" are the same. A word that matches neither branch
  // starts nothing.
  const std::string which = Lower(context);
  if (which == "client") {
    const bool development =
        DiagnosticsHooks::isDevelopmentBuild ? DiagnosticsHooks::isDevelopmentBuild() : Debug::isDebugBuild();
    if (!development) {
      Debug::Log(
          "Cannot capture a client profile: debug mode is not enabled. The development build branch of the "
          "player's store release enables it.");
      return;
    }
    // No initiator: the capture was asked for locally, so Upload has no remote player to notify.
    StartProfiling(durationSecs, std::nullopt, callstacks);
  } else if (which == "server") {
    Debug::Log("Starting a server profile, view server console to monitor progress.");
    if (DiagnosticsHooks::profileNetwork == nullptr ||
        !DiagnosticsHooks::profileNetwork->SendStartServerProfile(durationSecs, callstacks)) {
      Debug::LogError("Cannot start a server profile: not connected to a server.");
      return;
    }
    // Set only once the request has been sent. OnServerProfileComplete ignores a completion
    // message that arrives without it.
    serverProfilePending_ = true;
  }
}

// Needs a definite yes: without a network, or when the membership answer is empty, the connection
// is refused just as for false.
bool CorvendProfileExporter::IsAllowed(int connectionId) const {
  if (DiagnosticsHooks::profileNetwork == nullptr) return false;
  const std::optional<bool> inOrg = DiagnosticsHooks::profileNetwork->IsInGameOrg(connectionId);
  return inOrg.has_value() && *inOrg;
}

void CorvendProfileExporter::OnStartServerProfile(int connectionId, std::int32_t durationSecs, bool callstacks) {
  if (!IsAllowed(connectionId)) return;
  // A client sends any number; an endless capture would fill the disk.
  if (durationSecs < 0 || durationSecs > kMaxDurationSecs) {
    Debug::LogError(kRefusedDuration);
    return;
  }
  // Passes the connection on as initiator, so that Upload can tell this player when the file is
  // stored.
  StartProfiling(durationSecs, connectionId, callstacks);
}

// --- the capture ---

bool CorvendProfileExporter::StartProfiling(int durationSecs, std::optional<int> initiator, bool callstacks) {
  if (capturing_) {
    Debug::LogError(kAlreadyRunning);
    return false;
  }
  const bool server = core::RunCore::IsServer();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string folder = ProfilesFolder();
  const std::string fileName = FileName(server, local);
  const std::string path = (fs::path(folder) / fileName).string();
  std::error_code ec;
  // The error code keeps this from throwing. A folder that could not be made shows up when the
  // file fails to open below.
  fs::create_directories(folder, ec);
  {
    // Proves that the path can be written before any profiler state changes, so a failure returns
    // with capturing_ still false. The inner scope closes the file before the profiler is given
    // the path.
    std::ofstream empty(path, std::ios::binary | std::ios::trunc);
    if (!empty) {
      Debug::LogError("Profiler: cannot create the capture file '" + path + "'");
      return false;
    }
  }
  capturing_ = true;
  engine::Profiler::SetEnableAllocationCallstacks(callstacks);  // before the file's header
  engine::Profiler::SetLogFile(path);
  engine::Profiler::SetEnableBinaryLog(true);
  Debug::Log(fmt::format("Starting profiler for {} seconds. Callstacks = {}", durationSecs,
                         callstacks ? "True" : "False"));
  // Switched on last, when the log file and binary logging are already set up.
  engine::Profiler::SetEnabled(true);
  StartRoutine(StopProfilingAfterDelay(durationSecs, initiator, path, fileName));
  return true;
}

// The strings are taken by value because the routine runs on after StartProfiling has returned and
// its locals are gone.
engine::Routine CorvendProfileExporter::StopProfilingAfterDelay(int durationSecs, std::optional<int> initiator,
                                                                std::string path, std::string fileName) {
  co_await engine::WaitForSecondsRealtime(static_cast<float>(durationSecs));
  engine::Profiler::SetEnabled(false);
  engine::Profiler::SetEnableBinaryLog(false);
  engine::Profiler::SetEnableAllocationCallstacks(false);
  // Cleared before the upload begins, so a new capture may start while this one is still being
  // sent.
  capturing_ = false;
  Debug::Log("Profiling completed. Retrieving upload URL...");
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On failure file_size returns the largest uintmax_t value, so the error code is checked and 0
  // is sent instead.
  const std::int64_t length = ec ? 0 : static_cast<std::int64_t>(size);
  if (!core::RunCore::IsServer()) {
    // Opening the folder is a convenience: an exception is logged and the upload request still
    // goes out.
    try {
      core::CrossPlatformFileAPI::OpenPath(ProfilesFolder());
    } catch (const std::exception& e) {
      Debug::LogError(e.what());
    }
    if (DiagnosticsHooks::profileNetwork == nullptr ||
        !DiagnosticsHooks::profileNetwork->SendUploadRequest(path, fileName, length)) {
      Debug::LogError("Cannot ask for a profile upload URL: not connected to a server. The capture is kept at " +
                      path);
      co_return;
    }
    // Recorded only after the request was sent. OnClientProfileUploadResponse uploads nothing
    // whose path is missing from this set.
    announced_.insert(path);
    co_return;
  }
  object::Ref<CorvendProfileExporter> self(this);
  GetSignedUrl(fileName, length,
               [self, path, initiator](std::optional<SignedUrlReply> reply, const std::string& error) {
                 if (!engine::EngineObject::IsAlive(self.get())) return;
                 if (!reply) {
                   Debug::LogError(error);
                   return;
                 }
                 self->StartRoutine(self->Upload(reply->id, reply->url, path, initiator));
               });
}

// Reports through done: an empty reply comes with an error text, a filled one with an empty text.
// With no service configured, done runs before this call returns, so callers cannot count on a
// delay.
void CorvendProfileExporter::GetSignedUrl(const std::string& fileName, std::int64_t length, SignedUrlDone done) {
  const std::string base = ContentService();
  if (base.empty() || !DiagnosticsHooks::postWithToken) {
    done(std::nullopt, "Unable to get upload URL for profile. (the content service is not configured)");
    return;
  }
  DiagnosticsHooks::postWithToken(base + kSignedUrlPath, WriteProfileSignedUrlRequest(fileName, length),
                                  [done](const ServiceReply& reply) {
                                    if (!reply.success) {
                                      done(std::nullopt, "Unable to get upload URL for profile.");
                                      return;
                                    }
                                    try {
                                      done(ReadSignedUrlResponse(reply.data), {});
                                    } catch (const std::exception& e) {
                                      done(std::nullopt, e.what());
                                    }
                                  });
}

void CorvendProfileExporter::OnClientProfileUploadRequest(int connectionId, const std::string& logLocation,
                                                          const std::string& fileName, std::int64_t contentSize) {
  if (!IsAllowed(connectionId)) return;
  // The server does not open logLocation, which is a path on the client. It sends it back
  // unchanged so the client can match the answer to its announced_ entry.
  GetSignedUrl(fileName, contentSize,
               [connectionId, logLocation](std::optional<SignedUrlReply> reply, const std::string& error) {
                 if (!reply) {
                   Debug::LogError(error);
                   return;
                 }
                 // Checked again because the service's reply arrives later, when the network may
                 // be gone.
                 if (DiagnosticsHooks::profileNetwork != nullptr)
                   DiagnosticsHooks::profileNetwork->SendUploadResponse(connectionId, logLocation, reply->id,
                                                                        reply->url);
               });
}

void CorvendProfileExporter::OnClientProfileUploadResponse(const std::string& logLocation, const std::string& id,
                                                           const std::string& url) {
  // Only a file this client recorded and asked a URL for: a server must not make it
  // upload anything else.
  const auto it = announced_.find(logLocation);
  if (it == announced_.end()) return;
  // Erased before the upload starts, so one request allows one upload and a repeated response for
  // the same path is ignored.
  announced_.erase(it);
  StartRoutine(Upload(id, url, logLocation, std::nullopt));
}

engine::Routine CorvendProfileExporter::Upload(std::string id, std::string url, std::string path,
                                               std::optional<int> initiator) {
  Debug::Log("Uploading profile to backend...");
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      Debug::LogError("Profile upload: cannot read '" + path + "'");
      co_return;
    }
    // The whole capture is read into memory, as the request body is handed over as one buffer.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  object::Ref<engine::WebRequest> request = object::MakeRef<engine::WebRequest>(url, engine::WebRequest::kPut);
  try {
    request->SetRequestBody(std::move(bytes));
    request->SetRequestHeader("Content-Type", "application/octet-stream");
    request->SetDownloadHandler(object::MakeRef<engine::DownloadHandlerBuffer>().get());
  } catch (const std::exception& e) {
    Debug::LogError(std::string("Profile upload: ") + e.what());
    co_return;
  }
  // The hook may return a different request. In that case the reference is moved to it, so that
  // everything below sends, polls and reads the same object.
  engine::WebRequest* sendable =
      DiagnosticsHooks::applyProxy ? DiagnosticsHooks::applyProxy(request.get()) : request.get();
  if (sendable != request.get()) request = object::Ref<engine::WebRequest>(sendable);
  // A capture's upload may still run when the next one starts: each has its own number.
  const int generation = ++uploadGeneration_;
  // Must be set before the monitor starts, because an empty upload_ makes the monitor end.
  upload_ = request;
  StartRoutine(MonitorUploadProgress(generation));
  request->SendWebRequest();
  // Capturing the local by reference works because it lives in the coroutine's frame, which
  // persists while the routine is suspended.
  co_await engine::WaitUntil([&request] { return request->isDone(); });
  const engine::DownloadHandler* handler = request->downloadHandler();
  Debug::Log("Upload response: " + (handler != nullptr ? handler->text() : std::string()));
  const bool ok = request->result() == engine::WebRequest::Result::Success;
  // Result and error text are copied out before the request is released below.
  const std::string error = request->error();
  if (uploadGeneration_ == generation) upload_ = nullptr;  // released: the monitor ends
  request = nullptr;
  if (!ok) {
    Debug::LogError("Profile upload failed: " + error);
    co_return;
  }
  // Set only for a capture that a player requested over the network. The artifact id lets that
  // player's client look up the download link.
  if (initiator && DiagnosticsHooks::profileNetwork != nullptr)
    DiagnosticsHooks::profileNetwork->SendProfileComplete(*initiator, DiagnosticsHooks::profileNetwork->GameId(), id);
  Debug::Log("Profile uploaded.");
}

engine::Routine CorvendProfileExporter::MonitorUploadProgress(int generation) {
  Debug::Log("Starting upload...");
  double elapsed = 0, sinceReport = 0;
  for (;;) {
    co_await engine::NextFrame{};
    // Checked after every wait, since during the frame a newer upload may have replaced this one
    // or Upload may have released it.
    if (generation != uploadGeneration_ || !upload_ || upload_->isDone()) co_return;
    const double dt = engine::Time::unscaledDeltaTime();
    elapsed += dt;
    sinceReport += dt;
    // Strictly greater: with frames of 0.5 s the sum is exactly 5 after ten frames, so the
    // eleventh reports at 5.5 and the count restarts from 0. At progress 0.4237 the line reads
    // "Profile upload @ 42.37% (5.50s)".
    if (sinceReport > kProgressReportSeconds) {
      sinceReport = 0;
      Debug::Log("Profile upload @ " + FormatPercent(upload_->uploadProgress() * 100.0) + "% (" +
                 FormatSeconds(elapsed) + "s)");
    }
  }
}

void CorvendProfileExporter::OnServerProfileComplete(const std::string& gameId, const std::string& artifactId) {
  // Only the answer to this client's own request counts.
  if (!serverProfilePending_) return;
  // Cleared at the first answer, so further completion messages are ignored until another request
  // is sent.
  serverProfilePending_ = false;
  const std::string base = ContentService();
  // Points the player to the dashboard page when no direct link can be had. The game id is
  // captured by value because this may run after the handler has returned.
  auto fallback = [gameId] {
    std::string page = DiagnosticsHooks::dashboardArtifactsUrl ? DiagnosticsHooks::dashboardArtifactsUrl() : "";
    // Extends a query that is already there: a page ending in "?x=1" gets "&activeGame=...", one
    // without a query gets "?activeGame=...".
    page += (page.find('?') == std::string::npos ? "?" : "&");
    page += "activeGame=" + PercentEncodeComponent(gameId);
    Debug::Log(Link("Profile Uploaded:", page));
    engine::Clipboard::SetText(page);
  };
  if (base.empty() || !DiagnosticsHooks::getWithToken) {
    fallback();
    return;
  }
  // The callback captures just the fallback and not this object, so it needs no IsAlive check.
  DiagnosticsHooks::getWithToken(base + kArtifactPath + PercentEncodeComponent(artifactId),
                                 [fallback](const ServiceReply& reply) {
                                   std::string url;
                                   if (reply.success) {
                                     try {
                                       url = ReadArtifactDownloadResponse(reply.data);
                                     } catch (const std::exception& e) {
                                       Debug::LogWarning(e.what());
                                     }
                                   }
                                   // A failed reply, one that could not be parsed and one with an
                                   // empty link all end here and get the dashboard page instead.
                                   if (url.empty()) {
                                     fallback();
                                     return;
                                   }
                                   Debug::Log(Link("Profile uploaded:", url));
                                   engine::Clipboard::SetText(url);
                                 });
}

}  // namespace corvend::devconsole
