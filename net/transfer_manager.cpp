#include "net/transfer_manager.h"

#include "core/luau_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/object/registration.h"

namespace corvend::net {

void TransferManager::Disconnect() { Disconnect(false, {}); }

void TransferManager::Disconnect(bool kicked, std::string kickMessage) {
  if (disconnecting_) return;
  disconnecting_ = true;
  kickMessage_ = kicked ? std::move(kickMessage) : std::string();
  StartRoutine(DisconnectRoutine());
}

engine::Routine TransferManager::DisconnectRoutine() {
  co_await engine::NextFrame{};
  core::LuauCore::ResetContext(core::LuauContext::Game);
  core::LuauCore::ResetContext(core::LuauContext::Protected);
  disconnecting_ = false;
  engine::SceneManager::LoadScene(kMainMenuScene, engine::LoadSceneMode::Single);
}

void RegisterNetTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule("Corvend.Net");
  object::Register<TransferManager>(m, "Code.Network", "TransferManager")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(object::LuauAPIAttribute(static_cast<int32_t>(core::LuauContext::Protected)));
}

}  // namespace corvend::net
