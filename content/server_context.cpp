/*
 * Networks three id strings from the server to its clients and registers them for scripts. Both
 * directions run the base class first and then the same three strings in the same order, since a
 * string's position decides its bit.
 */
#include "content/server_context.h"

#include <mutex>

#include "core/luau_context.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::content {

namespace {
// NextBit is called even when the string is left out, so later strings keep their bits.
void Sync(netfw::SyncWriter& s, const std::string& v) {
  if (s.Includes(s.NextBit())) s.writer().WriteString(v);
}
void Sync(netfw::SyncReader& s, std::string& v) {
  // A string whose bit is not set keeps its present value.
  if (s.Includes(s.NextBit())) v = s.reader().ReadString();
}
}  // namespace

void ServerContext::SerializeSyncVars(netfw::SyncWriter& s) {
  NetworkBehaviour::SerializeSyncVars(s);
  Sync(s, serverId_);
  Sync(s, gameId_);
  Sync(s, organizationId_);
}

void ServerContext::DeserializeSyncVars(netfw::SyncReader& s) {
  NetworkBehaviour::DeserializeSyncVars(s);
  Sync(s, serverId_);
  Sync(s, gameId_);
  Sync(s, organizationId_);
}

// Scripts read the three ids; only the server's start-up writes them.
void RegisterServerContext() {
  static std::once_flag once;
  // Repeated calls register the type a single time.
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content.ServerContext");
    object::Register<ServerContext>(module, "Code.Bootstrap", "ServerContext")
        .Base<netfw::NetworkBehaviour>()
        .Constructor<>()  // spawned copies are made from the registered template
        .Property<&ServerContext::serverId>("serverId")
        .Property<&ServerContext::gameId>("gameId")
        .Property<&ServerContext::organizationId>("organizationId")
        .Attribute(object::LuauAPIAttribute());
  });
}

}  // namespace corvend::content
