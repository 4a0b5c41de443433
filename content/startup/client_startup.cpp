/*
 * Brings up a client in two independent strands that share only the log. One sets up logging and
 * frame rate; the other builds a server uri from the stored transfer data and dials it through the
 * network manager. After the dial, the connected and disconnected callbacks steer the connector: a
 * connect clears the attempt count, a drop redials or is handed to the transfer manager. Two
 * flags, expectingDisconnect and stoppingClient_, tell wanted stops from real drops.
 */
#include "content/startup/client_startup.h"

#include <mutex>

#include <fmt/format.h>

#include "content/startup/loading_screens.h"
#include "core/cross_scene_state.h"
#include "core/luau_context.h"
#include "core/run_core.h"
#include "devconsole/analytics_recorder.h"
#include "net/transfer_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/screen/screen.h"
#include "platform/netfw/network_manager.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::content {

using engine::Debug;

// --- log filter ---

void CorvendLogHandler::LogFormat(engine::LogType type, const engine::EngineObject* context, std::string_view format,
                                  std::span<const std::string> args) {
  // The test runs on the finished text, so a line is also dropped when the unwanted words arrive
  // through an argument, as with format "{0}".
  if (engine::FormatLogMessage(format, args).find(kDroppedText) != std::string::npos) return;
  // With no wrapped handler the line is discarded silently.
  if (defaultLogHandler) defaultLogHandler->LogFormat(type, context, format, args);
}

void CorvendLogHandler::LogException(const std::exception_ptr& exception, const engine::EngineObject* context) {
  if (defaultLogHandler) defaultLogHandler->LogException(exception, context);
}

void CorvendEntryPoint::InstallLogFilter() {
  engine::Logger& logger = Debug::logger();
  std::shared_ptr<engine::ILogHandler> current = logger.logHandler();
  // A filter around a filter would only test each line twice.
  if (dynamic_cast<CorvendLogHandler*>(current.get())) return;
  // The filter takes shared ownership of the old handler, which keeps it alive once the logger
  // lets go of it.
  logger.SetLogHandler(std::make_shared<CorvendLogHandler>(std::move(current)));
}

// --- client start ---

int ClientBootstrap::DisplayFrameRate() {
  const int hz = engine::Screen::currentResolution().refreshRate;
  // A rate of 144 is returned as it is; zero or a negative rate gives the default.
  return hz > 0 ? hz : engine::Screen::kDefaultRefreshRate;
}

void ClientBootstrap::Start() {
  if (!core::RunCore::IsClient()) return;
  engine::Application::SetTargetFrameRate(DisplayFrameRate());
  // Zero means not subscribed. Without this test a second Start would record each line twice and
  // overwrite the first token, leaving that handler impossible to remove.
  if (logToken_ == 0)
    logToken_ = engine::Application::logMessageReceived().Add(
        [](const std::string& message, const std::string& stackTrace, engine::LogType type) {
          devconsole::AnalyticsRecorder::RecordLogMessageToAnalytics(message, stackTrace, type);
        });
}

void ClientBootstrap::OnDestroy() {
  if (logToken_ != 0) engine::Application::logMessageReceived().Remove(logToken_);
  logToken_ = 0;
}

// --- connector ---

std::string ClientNetworkConnector::BuildUri(const std::string& address, std::uint16_t port) {
  return fmt::format("kcp://{}:{}", address, port);
}

void ClientNetworkConnector::Start() {
  if (!core::RunCore::IsClient()) return;
  // The transfer data is dereferenced unchecked, so on a client it must be set before this runs.
  const core::ServerTransferData& target = *core::CrossSceneState::serverTransferData;
  // Stored ahead of the host check because ReconnectRoutine dials this same uri, on a host too.
  uri = BuildUri(target.address, target.port);
  // A host's own client starts with its server.
  if (core::RunCore::IsServer()) return;
  Debug::LogFormat(engine::LogType::Log, nullptr, "Connecting to server {0}:{1}", target.address, target.port);
  StartRoutine(ConnectRoutine());
}

engine::Routine ClientNetworkConnector::ConnectRoutine() {
  if (core::RunCore::IsEditor()) co_await engine::WaitForSecondsRealtime(kEditorConnectDelaySeconds);
  // Looked up after the wait, since the manager may have changed or gone in the meantime.
  if (netfw::NetworkManager* manager = netfw::NetworkManager::singleton()) manager->StartClient(uri);
}

void ClientNetworkConnector::Update() {
  // The framework ends a dial that never connects without a disconnect event; to this
  // connector it is a drop like any other, so the client is stopped as a drop stops it.
  if (expectingDisconnect) return;
  netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
  // stoppingClient_ stays false here, so a disconnect callback raised by this stop counts as a
  // drop and uses up an attempt.
  if (manager && manager->client() && !manager->client()->active()) manager->StopClient();
}

void ClientNetworkConnector::NetworkClient_OnConnected() {
  // The limit therefore applies to failures in a row, not to the whole session.
  reconnectAttempt = 0;
  if (CoreLoadingScreen* screen = engine::EngineObject::FindFirstObjectByType<CoreLoadingScreen>())
    screen->SetProgress(kWaitingForServer, kWaitingForServerPercent);
}

void ClientNetworkConnector::NetworkClient_OnDisconnected() {
  if (expectingDisconnect || stoppingClient_) return;
  if (engine::SceneManager::GetActiveScene().name() == net::TransferManager::kCoreScene) {
    ++reconnectAttempt;
    // Counted before the test: drops 1 to 9 each start a redial, and the tenth falls through to
    // the transfer manager. The count is not cleared on giving up, so later drops fall through as
    // well until a connect resets it.
    if (reconnectAttempt <= kMaxReconnectAttempts) {
      StartRoutine(ReconnectRoutine());
      return;
    }
    Debug::Log(kOutOfAttempts);
  }
  if (net::TransferManager* transfers = net::TransferManager::Instance()) transfers->NetworkClient_OnDisconnected();
}

engine::Routine ClientNetworkConnector::ReconnectRoutine() {
  Debug::Log(kReconnecting);
  netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
  if (manager) {
    // Our own stop is not another drop.
    stoppingClient_ = true;
    // The flag covers only callbacks raised inside this call; it is cleared before the routine
    // first suspends.
    manager->StopClient();
    stoppingClient_ = false;
  }
  co_await engine::WaitForSecondsRealtime(kReconnectDelaySeconds);
  // A disconnect the program asked for meanwhile ends the redialling.
  if (expectingDisconnect) co_return;
  // Fetched again because the pointer from before the wait may be stale.
  if ((manager = netfw::NetworkManager::singleton())) manager->StartClient(uri);
}

void RegisterClientStartup() {
  static std::once_flag once;
  // Repeated calls do nothing, so the types are registered once per process.
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content.Startup.Client");
    object::Register<CorvendEntryPoint>(module, "Code.Bootstrap", "CorvendEntryPoint").Base<engine::Behaviour>();
    object::Register<ClientBootstrap>(module, "Code.Bootstrap", "ClientBootstrap")
        .Base<engine::Behaviour>()
        .Constructor<>();
    object::Register<ClientNetworkConnector>(module, "Code.Bootstrap", "ClientNetworkConnector")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Method<&ClientNetworkConnector::NetworkClient_OnConnected>("NetworkClient_OnConnected")
        .Method<&ClientNetworkConnector::NetworkClient_OnDisconnected>("NetworkClient_OnDisconnected")
        .Attribute(object::LuauAPIAttribute(static_cast<int32_t>(core::LuauContext::Protected)));
    object::Register<CoreAssetReferences>(module, "Code.Bootstrap", "CoreAssetReferences")
        .Base<engine::Behaviour>()
        .Constructor<>();
  });
}

}  // namespace corvend::content
