#pragma once
// What starts a player's process and dials its game server: the entry scene's log
// filter, the client start behaviour (frame rate, error lines to analytics), and the
// connector of "CoreScene" that dials the server the last transfer stored and redials a
// bounded number of times. Everything but the log filter acts only on a client.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/singleton.h"
#include "net/network_interfaces.h"
#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/event.h"
#include "platform/engine/routine.h"

namespace corvend::content {

// Drops the lines a font fallback floods the log with; passes everything else on.
class CorvendLogHandler final : public engine::ILogHandler {
 public:
  // The text of a formatted line that makes it dropped: a backslash and "u0007", as
  // plain characters.
  static constexpr const char* kDroppedText = "Unicode value \\u0007";

  explicit CorvendLogHandler(std::shared_ptr<engine::ILogHandler> defaultHandler)
      : defaultLogHandler(std::move(defaultHandler)) {}

  void LogFormat(engine::LogType type, const engine::EngineObject* context, std::string_view format,
                 std::span<const std::string> args) override;
  // Exceptions always pass.
  void LogException(const std::exception_ptr& exception, const engine::EngineObject* context) override;

  std::shared_ptr<engine::ILogHandler> defaultLogHandler;
};

// The entry scene's manager: installs the log filter when it starts.
class CorvendEntryPoint final : public core::Singleton<CorvendEntryPoint> {
  CORVEND_OBJECT(CorvendEntryPoint)

 public:
  // Wraps the logger's current handler (once: a second entry point keeps the filter).
  static void InstallLogFilter();

 protected:
  void Start() override { InstallLogFilter(); }
};

// Client start: the frame rate of the display and the analytics hook on the log.
class ClientBootstrap final : public engine::Behaviour {
  CORVEND_OBJECT(ClientBootstrap)

 public:
  // The screen's refresh rate rounded up (60 on a headless display).
  static int DisplayFrameRate();

 protected:
  void Start() override;
  void OnDestroy() override;

 private:
  engine::EventToken logToken_ = 0;
};

// The dialler of "CoreScene".
class ClientNetworkConnector final : public engine::Behaviour, public net::IClientNetworkConnector {
  CORVEND_OBJECT(ClientNetworkConnector)

 public:
  static constexpr int kMaxReconnectAttempts = 9;
  static constexpr float kReconnectDelaySeconds = 1.0f;
  static constexpr float kEditorConnectDelaySeconds = 2.0f;
  static constexpr const char* kWaitingForServer = "Waiting for server...";
  static constexpr float kWaitingForServerPercent = 30.0f;
  static constexpr const char* kOutOfAttempts = "Ran out of reconnect attempts. Cancelling connect.";
  static constexpr const char* kReconnecting = "Reconnecting after 1s";

  // "kcp://" + address + ":" + port.
  std::string uri;

  static std::string BuildUri(const std::string& address, std::uint16_t port);

  void NetworkClient_OnConnected() override;
  void NetworkClient_OnDisconnected() override;

 protected:
  void Start() override;
  void Update() override;

 private:
  engine::Routine ConnectRoutine();
  engine::Routine ReconnectRoutine();
  bool stoppingClient_ = false;
};

// Keeps the assets it lists in the build; no behaviour.
class CoreAssetReferences final : public engine::Behaviour {
  CORVEND_OBJECT(CoreAssetReferences)

 public:
  std::vector<object::Ref<engine::EngineObject>> AssetReferences;
};

void RegisterClientStartup();

}  // namespace corvend::content
