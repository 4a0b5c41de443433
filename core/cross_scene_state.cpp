/*
 * Holds the values one scene leaves for the next and registers them for scripts. The start-up hook
 * and Reset both go through OnStartup, so the connection target and the bundle flag get their
 * defaults in one place.
 */
#include "core/cross_scene_state.h"

#include <mutex>

#include "core/luau_context.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/registration.h"

namespace corvend::core {
namespace {

const engine::StartupHook kStartup{engine::StartupPhase::BeforeSceneLoad, "CrossSceneState.OnStartup",
                                   &CrossSceneState::OnStartup};

}  // namespace

bool CrossSceneState::IsLocalServer() {
  // The target may be null, so it is tested first; without one the answer is false.
  return serverTransferData && serverTransferData->address == ServerTransferData::kDefaultAddress;
}

void CrossSceneState::OnStartup() {
  // Makes a new object, so a reference taken earlier keeps the old values and no longer follows
  // the current target.
  serverTransferData = object::MakeRef<ServerTransferData>();
  UseLocalBundles = false;
}

void CrossSceneState::Reset() {
  // OnStartup leaves the kick values alone, which is why they are cleared separately here.
  OnStartup();
  kickMessage.clear();
  kickForceLogout = false;
  disconnectKicked = false;
}

void CrossSceneState::Register() {
  static std::once_flag once;
  // Later calls do nothing, so several callers can ask for the registration without defining the
  // types twice.
  std::call_once(once, [] {
    const object::LuauAPIAttribute protectedOnly(static_cast<int32_t>(core::LuauContext::Protected));
    object::Module& module = object::DefineModule("Corvend.Content");
    object::Register<ServerTransferData>(module, "Corvend", "ServerTransferData")
        .Constructor<>()
        .Field<&ServerTransferData::address>("address")
        .Field<&ServerTransferData::port>("port")
        .Field<&ServerTransferData::gameId>("gameId")
        .Field<&ServerTransferData::loadingImageUrl>("loadingImageUrl")
        .Attribute(protectedOnly);
    object::Register<CrossSceneState>(module, "Corvend", "CrossSceneState")
        .Static()
        .Field<&CrossSceneState::serverTransferData>("ServerTransferData")
        .Field<&CrossSceneState::UseLocalBundles>("UseLocalBundles")
        .Field<&CrossSceneState::kickMessage>("kickMessage")
        .Field<&CrossSceneState::kickForceLogout>("kickForceLogout")
        .Field<&CrossSceneState::disconnectKicked>("disconnectKicked")
        .Method<&CrossSceneState::IsLocalServer>("IsLocalServer")
        .Attribute(protectedOnly);
  });
}

}  // namespace corvend::core
