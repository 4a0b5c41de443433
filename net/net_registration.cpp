/*
 * Wires the networking subsystem into the rest of the program in one pass. RegisterNet runs the
 * subsystem's registration functions, adds two console commands and hands the script API three
 * small adapter objects. The adapters keep no state: each call looks up the live object at that
 * moment and forwards to it. The transfer and microphone adapters check that lookup for null, so a
 * call made while the object is absent does nothing or returns an empty, zero or false result.
 */
#include "net/net_registration.h"

#include "api/api_hooks.h"
#include "bridge/bridge_hooks.h"
#include "net/agones_proxy.h"
#include "net/corvend_kestra_network.h"
#include "net/luau_debugger.h"
#include "net/mic.h"
#include "net/net.h"
#include "net/network_codecs.h"
#include "net/player_info.h"
#include "net/server_console.h"
#include "net/state_manager.h"
#include "net/synced_blob.h"
#include "net/vorn_authenticator.h"
#include "platform/engine/debug.h"
#include "net/transfer_manager.h"

namespace corvend::net {

namespace {

class TransferService final : public api::ITransferServices {
 public:
  void Disconnect() override {
    if (TransferManager* tm = TransferManager::Instance()) tm->Disconnect();
  }
};

class MicrophoneService final : public api::IMicrophone {
 public:
  std::vector<std::string> Devices() override {
    Mic* mic = Mic::Instance();
    return mic ? mic->Devices() : std::vector<std::string>{};
  }
  void SetDeviceIndex(int index) override {
    if (Mic* mic = Mic::Instance()) mic->SetDeviceIndex(index);
  }
  int CurrentDeviceIndex() override {
    Mic* mic = Mic::Instance();
    return mic ? mic->CurrentDeviceIndex() : 0;
  }
  void StartRecording(int frequency, int sampleLength) override {
    if (Mic* mic = Mic::Instance()) mic->StartRecording(frequency, sampleLength);
  }
  void StopRecording() override {
    // Stopping and the recording query use the lookup that does not create a Mic, since a freshly
    // made one would have no recording to stop or report.
    if (Mic* mic = Mic::GetInstanceWithoutCreate()) mic->StopRecording();
  }
  bool IsRecording() override {
    Mic* mic = Mic::GetInstanceWithoutCreate();
    return mic && mic->IsRecording();
  }
};

class VoiceChatService final : public api::IVoiceChat {
 public:
  engine::Behaviour* Network() override {
    // Include makes the search cover inactive objects too. It runs again on each call, so no
    // pointer is kept here that could outlive the object.
    return engine::EngineObject::FindFirstObjectByType<CorvendKestraNetwork>(engine::FindObjectsInactive::Include);
  }
};

}  // namespace

void RegisterNet() {
  RegisterNetworkCodecsHook();
  RegisterNetBlobTypes();
  RegisterPlayerTypes();
  RegisterSyncedBlobType();
  RegisterAgonesTypes();
  RegisterNetTypes();
  RegisterStateManager();
  RegisterVornAuthenticator();
  RegisterLuauDebugger();
  RegisterServerConsoleType();
  // The manager is looked up when the command runs, not here, so the command can be added before
  // any manager exists. Without one it prints nothing.
  bridge::BridgeHooks::AddConsoleCommand({PlayerManagerBridge::kPlayersCommand, "", PlayerManagerBridge::kPlayersHelp, [] {
                                            if (PlayerManagerBridge* list = PlayerManagerBridge::Instance())
                                              for (const std::string& line : list->PlayersCommandLines())
                                                engine::Debug::Log(line);
                                          }});
  // ApiHooks keeps a raw pointer, so the adapter has to outlive this function. A function-local
  // static does, and a second call stores the same address again.
  static MicrophoneService microphone;
  api::ApiHooks::microphone = &microphone;
  static TransferService transfer;
  api::ApiHooks::transfer = &transfer;
  RegisterVoiceTypes();
  static VoiceChatService voiceChat;
  api::ApiHooks::voiceChat = &voiceChat;
  bridge::BridgeHooks::AddConsoleCommand({std::string(TransferManager::kDisconnectCommand), "",
                                          std::string(TransferManager::kDisconnectHelp), [] {
                                            if (TransferManager* tm = TransferManager::Instance()) tm->Disconnect();
                                          }});
}

}  // namespace corvend::net
