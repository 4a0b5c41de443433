#include "content/server_bootstrap.h"

#include <cstdlib>
#include <mutex>

#include "core/luau_context.h"
#include "platform/engine/engine_object.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::content {

bool ServerBootstrap::IsAgonesEnvironment() { return std::getenv(kAgonesPortVariable) != nullptr; }

ServerBootstrap* ServerBootstrap::Find() { return engine::EngineObject::FindFirstObjectByType<ServerBootstrap>(); }

// Scripts subscribe to the events and ask about the orchestrator; the server's
// credentials and identifiers are not script-visible.
void RegisterServerBootstrap() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content.Server");
    object::Register<ServerBootstrap>(module, "Code.Bootstrap", "ServerBootstrap")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Method<&ServerBootstrap::IsAgonesEnvironment>("IsAgonesEnvironment")
        .Method<&ServerBootstrap::GetJoinCode>("GetJoinCode")
        .Field<&ServerBootstrap::isServerReady>("isServerReady")
        .MemberAttribute(object::LuauAPIAttribute(core::ToInt(core::LuauContext::Protected)))
        .Event<&ServerBootstrap::OnStartLoadingGame>("OnStartLoadingGame")
        .Event<&ServerBootstrap::OnServerReady>("OnServerReady")
        .Event<&ServerBootstrap::OnStartupConfigReady>("OnStartupConfigReady")
        .Event<&ServerBootstrap::onProcessExit>("onProcessExit")
        .Attribute(object::LuauAPIAttribute());
  });
}

}  // namespace corvend::content
