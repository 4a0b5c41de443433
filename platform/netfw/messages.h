#pragma once
// Network messages: each message type has a full type name, a 16-bit id derived from it
// (a stable hash both peers compute alike) and a codec. A packet is the id (u16) followed
// by the message's fields.
//
// A message type is a struct with `static constexpr std::string_view kTypeName` and a
// codec registered with RegisterMessage<T>. Two types whose ids collide, or one name
// registered twice with different types, fail start-up (std::logic_error).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "platform/netfw/network_writer.h"

namespace corvend::netfw {

// FNV-1a over the UTF-8 bytes of the name, folded to 16 bits.
constexpr std::uint16_t StableMessageId(std::string_view fullName) {
  std::uint32_t h = 2166136261u;
  for (char c : fullName) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 16777619u;
  }
  return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

template <class T>
constexpr std::uint16_t MessageId() {
  return StableMessageId(T::kTypeName);
}

namespace detail {
// Records the id of a type; throws on a collision with another name or type.
void ClaimMessageId(std::uint16_t id, std::string_view fullName, std::type_index type);
}  // namespace detail

// The full type name registered under an id, or null.
const std::string* MessageNameOf(std::uint16_t id);

template <class T>
void RegisterMessage(void (*write)(NetworkWriter&, const T&), T (*read)(NetworkReader&)) {
  detail::ClaimMessageId(MessageId<T>(), T::kTypeName, typeid(T));
  RegisterCodec<T>(T::kTypeName.data(), write, read, 0);
}

// Writes id and body of a message.
template <class T>
void WriteMessage(NetworkWriter& w, const T& message) {
  w.WriteUInt16(MessageId<T>());
  Write(w, message);
}

// The framework's own messages.
struct ReadyMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.ReadyMessage";
};
struct NotReadyMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.NotReadyMessage";
};
// operation: 0 = normal (single), 1 = load additive, 2 = unload additive.
enum class SceneOperation : std::uint8_t { Normal = 0, LoadAdditive = 1, UnloadAdditive = 2 };
struct SceneMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.SceneMessage";
  std::string sceneName;
  SceneOperation sceneOperation = SceneOperation::Normal;
  bool customHandling = false;
};
struct NetworkPingMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.NetworkPingMessage";
  double localTime = 0;
};
struct NetworkPongMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.NetworkPongMessage";
  double localTime = 0;   // the pinger's time, echoed
  double remoteTime = 0;  // the answerer's time when it answered
};
struct TimeSnapshotMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.TimeSnapshotMessage";
  double remoteTime = 0;
};

// Registers the framework messages' codecs (after the primitives); idempotent.
void RegisterFrameworkMessages();

// Reset hook for tests that register their own messages: forgets every claimed id
// except the framework's.
void ResetMessageIds();

}  // namespace corvend::netfw
