#pragma once

// Moves the client between servers and back to the main menu. The network half (the
// connector, leaving the server, joining another) comes with the networking layer; what
// needs no network is here: a disconnect resets both script contexts and loads the main
// menu.

#include <string>
#include <string_view>

#include "core/singleton.h"
#include "platform/engine/routine.h"

namespace corvend::net {

class TransferManager final : public core::Singleton<TransferManager> {
  CORVEND_OBJECT(TransferManager)

 public:
  static constexpr const char* kMainMenuScene = "MainMenu";
  // The console command that disconnects.
  static constexpr std::string_view kDisconnectCommand = "disconnect";
  static constexpr std::string_view kDisconnectHelp = "Disconnect from the server and return to Main Menu.";

  // The same as Disconnect(false, "").
  void Disconnect();
  // Starts the disconnect routine and returns at once; the routine runs from the next
  // frame, so no script context is reset from inside one of its own calls.
  void Disconnect(bool kicked, std::string kickMessage);

  bool disconnecting() const { return disconnecting_; }
  const std::string& lastKickMessage() const { return kickMessage_; }

 private:
  engine::Routine DisconnectRoutine();
  bool disconnecting_ = false;
  std::string kickMessage_;
};

void RegisterNetTypes();

}  // namespace corvend::net
