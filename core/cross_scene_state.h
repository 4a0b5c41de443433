#pragma once

// What one scene hands to the next: where the client connects, whether the game's content
// comes from the local disk, and why the last connection ended. Process-wide; no scene,
// context reset or transfer clears it. Scripts reach it only from the Protected context.
// It sits here, below the subsystems, because the content, networking and services
// subsystems all read and write it.

#include <cstdint>
#include <string>

#include "platform/object/object.h"

namespace corvend::core {

class ServerTransferData : public object::Object {
  CORVEND_OBJECT(ServerTransferData)

 public:
  static constexpr const char* kDefaultAddress = "localhost";
  static constexpr uint16_t kDefaultPort = 7770;

  std::string address = kDefaultAddress;
  uint16_t port = kDefaultPort;
  std::string gameId;           // empty: unset
  std::string loadingImageUrl;  // empty: unset
};

class CrossSceneState {
 public:
  // Script name "ServerTransferData".
  static inline object::Ref<ServerTransferData> serverTransferData = object::MakeRef<ServerTransferData>();
  static inline bool UseLocalBundles = false;
  static inline std::string kickMessage;
  static inline bool kickForceLogout = false;
  static inline bool disconnectKicked = false;

  // True when the target address is exactly "localhost" (letter case counts).
  static bool IsLocalServer();

  // Start-up hook: the local default target, no local bundles.
  static void OnStartup();
  // A fresh process: every value at its default (tests).
  static void Reset();
  // Registers both types for Protected scripts only (once).
  static void Register();
};

}  // namespace corvend::core
