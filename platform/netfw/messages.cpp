/*
 * Keeps one table from 16-bit message ids to names and types, so that a clash is caught at
 * registration, and registers the framework's own messages with their writers and readers.
 * RegisterFrameworkMessages does its work once and notes the ids claimed by then; ResetMessageIds
 * removes the others. The tables have no lock of their own.
 */
#include "platform/netfw/messages.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace corvend::netfw {

namespace {
struct Claim {
  std::string name;
  std::type_index type;
};
std::map<std::uint16_t, Claim>& Claims() {
  static std::map<std::uint16_t, Claim> claims;
  return claims;
}
std::set<std::uint16_t>& FrameworkIds() {
  static std::set<std::uint16_t> ids;
  return ids;
}
}  // namespace

// Repeating a claim with the same name and type changes nothing. The name is compared first, which
// tells two messages sharing an id from one name used for two types.
void detail::ClaimMessageId(std::uint16_t id, std::string_view fullName, std::type_index type) {
  auto& claims = Claims();
  auto it = claims.find(id);
  if (it == claims.end()) {
    claims.emplace(id, Claim{std::string(fullName), type});
    return;
  }
  if (it->second.name != fullName)
    throw std::logic_error(fmt::format("message id {} of {} collides with {}", id, fullName, it->second.name));
  if (it->second.type != type)
    throw std::logic_error(fmt::format("message {} is registered twice with different types", fullName));
}

// The pointer refers into the table and stays valid until ResetMessageIds erases that id.
const std::string* MessageNameOf(std::uint16_t id) {
  auto it = Claims().find(id);
  return it == Claims().end() ? nullptr : &it->second.name;
}

void RegisterFrameworkMessages() {
  static std::once_flag once;
  // If a registration throws, the flag stays unset and the next call runs the whole block again.
  std::call_once(once, [] {
    RegisterPrimitiveCodecs();
    RegisterMessage<ReadyMessage>([](NetworkWriter&, const ReadyMessage&) {},
                                  [](NetworkReader&) { return ReadyMessage{}; });
    RegisterMessage<NotReadyMessage>([](NetworkWriter&, const NotReadyMessage&) {},
                                     [](NetworkReader&) { return NotReadyMessage{}; });
    RegisterMessage<SceneMessage>(
        [](NetworkWriter& w, const SceneMessage& m) {
          // The reader below must take the fields in this same order.
          w.WriteString(m.sceneName);
          w.WriteByte(static_cast<std::uint8_t>(m.sceneOperation));
          w.WriteBool(m.customHandling);
        },
        [](NetworkReader& r) {
          SceneMessage m;
          m.sceneName = r.ReadString();
          std::uint8_t op = r.ReadByte();
          // Checked before the cast: 0 to 2 are known operations, and 3 or more is reported
          // through Fail.
          if (op > 2) r.Fail("SceneOperation", fmt::format("unknown operation {}", op));
          m.sceneOperation = static_cast<SceneOperation>(op);
          m.customHandling = r.ReadBool();
          return m;
        });
    RegisterMessage<NetworkPingMessage>([](NetworkWriter& w, const NetworkPingMessage& m) { w.WriteDouble(m.localTime); },
                                        [](NetworkReader& r) { return NetworkPingMessage{r.ReadDouble()}; });
    RegisterMessage<NetworkPongMessage>(
        [](NetworkWriter& w, const NetworkPongMessage& m) {
          w.WriteDouble(m.localTime);
          w.WriteDouble(m.remoteTime);
        },
        [](NetworkReader& r) {
          NetworkPongMessage m;
          m.localTime = r.ReadDouble();
          m.remoteTime = r.ReadDouble();
          return m;
        });
    RegisterMessage<TimeSnapshotMessage>(
        [](NetworkWriter& w, const TimeSnapshotMessage& m) { w.WriteDouble(m.remoteTime); },
        [](NetworkReader& r) { return TimeSnapshotMessage{r.ReadDouble()}; });
    // Takes every id in the table at this moment, including any claimed before the first call.
    for (auto& [id, claim] : Claims()) FrameworkIds().insert(id);
  });
}

void ResetMessageIds() {
  auto& claims = Claims();
  // Framework ids must survive, since call_once will not register them again. Before that first
  // registration the set is empty and every claim goes.
  for (auto it = claims.begin(); it != claims.end();)
    it = FrameworkIds().count(it->first) ? std::next(it) : claims.erase(it);
}

}  // namespace corvend::netfw
