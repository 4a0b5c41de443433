#pragma once

// Moves the client between game servers and back to the menus, and lets a game server
// kick a player with a reason. Every operation only starts a routine (state changes from
// the next frame), and one routine runs at a time: a transfer or disconnect asked for
// while one runs is ignored.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/singleton.h"
#include "platform/engine/routine.h"

namespace corvend::net {

class TransferManager final : public core::Singleton<TransferManager> {
  CORVEND_OBJECT(TransferManager)

 public:
  static constexpr const char* kMainMenuScene = "MainMenu";
  static constexpr const char* kDisconnectedScene = "Disconnected";
  static constexpr const char* kCoreScene = "CoreScene";
  static constexpr const char* kLostConnectionReason = "Lost connection to the server.";
  static constexpr const char* kUnexpectedLossLog = "Client unexpectedly lost connection to server.";
  // A kicked connection is dropped this long after its reason went out.
  static constexpr float kKickDisconnectDelaySeconds = 1.0f;
  // The console command that disconnects.
  static constexpr std::string_view kDisconnectCommand = "disconnect";
  static constexpr std::string_view kDisconnectHelp = "Disconnect from the server and return to Main Menu.";

  // Client: stores the target, resets both script contexts and loads "CoreScene" anew,
  // whose connector dials it. Always true.
  bool ConnectToServer(std::string address, std::uint16_t port);
  // Server: sends the connection its kick reason and drops it 1 s later. Throws
  // std::invalid_argument for an id that is not a current connection (nothing is sent).
  void KickClient(std::int32_t connectionId, std::string kickMessage);
  // The same as Disconnect(false, "").
  void Disconnect();
  // Client: leaves the server; ends on "Disconnected" when kicked, else on "MainMenu".
  void Disconnect(bool kicked, std::string kickMessage);
  // Client: the connector gave up; unless it expected this, a kick for a lost connection.
  void NetworkClient_OnDisconnected();
  static bool IsExpectingDisconnect();
  // Time scale 1; 3D and 2D physics reuse their collision callback records.
  static void ResetClientEngineState();

  // A transfer or disconnect routine is under way.
  bool busy() const { return busy_; }

 protected:
  void Awake() override;

 private:
  engine::Routine TransferRoutine(std::string address, std::uint16_t port);
  engine::Routine DisconnectRoutine(bool kicked, std::string kickMessage);
  engine::Routine KickRoutine(std::int32_t connectionId);
  bool busy_ = false;
};

void RegisterNetTypes();

}  // namespace corvend::net
