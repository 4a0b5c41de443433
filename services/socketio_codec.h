#pragma once
// The game coordinator socket's wire forms: Engine.IO 4 frames over WebSocket text
// messages, and the Socket.IO 5 packets inside its "message" frames. One table maps each
// frame and packet type to its character, both ways. The decoder takes outside input: it
// never throws, and it refuses a frame over kMaxFrameBytes or JSON nested deeper than
// kMaxJsonDepth (so nothing later recurses without bound over it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvend::services::socketio {

// The request path of a WebSocket-only Engine.IO 4 connection.
inline constexpr const char* kRequestPath = "/socket.io/?EIO=4&transport=websocket";
// The largest frame taken whatever the server allows.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{1} << 20;
inline constexpr int kMaxJsonDepth = 64;

enum class PacketKind {
  // Engine.IO frames.
  Open,
  Close,
  Ping,
  Pong,
  Upgrade,
  Noop,
  // Socket.IO packets (in an Engine.IO message).
  Connect,
  Disconnect,
  Event,
  Ack,
  ConnectError,
  BinaryEvent,
  BinaryAck,
};

// The server's Engine.IO open frame.
struct Handshake {
  std::string sid;
  std::int64_t pingIntervalMs = 25000;
  std::int64_t pingTimeoutMs = 20000;
  std::size_t maxPayload = 1000000;
};

struct Packet {
  PacketKind kind = PacketKind::Noop;
  std::string nsp = "/";
  std::optional<std::uint64_t> ackId;
  Handshake handshake;                       // Open
  std::string eventName;                     // Event
  nlohmann::json args = nlohmann::json::array();  // Event: the arguments after the name
  nlohmann::json payload;                    // Connect (the server's answer), ConnectError
  std::string message;                       // ConnectError: the error text
};

struct Decoded {
  std::optional<Packet> packet;  // none when refused
  std::string error;             // why it was refused
};

// One WebSocket text message.
Decoded Decode(std::string_view frame);

// The client's frames.
std::string EncodeConnect(const nlohmann::json& auth);                     // 40{...}
std::string EncodeEvent(std::string_view name, const nlohmann::json& arg);  // 42["name",arg]
std::string EncodePing();                                                   // 2
std::string EncodePong();                                                   // 3
std::string EncodeDisconnect();                                             // 41

// The first argument of an event as scripts get it: an object or array as indented JSON,
// a string bare, another scalar as its JSON text; no argument gives "{}".
std::string ArgumentText(const nlohmann::json& args);

// Parses `text` as JSON within the depth limit; a discarded value when it is not JSON.
nlohmann::json ParseBounded(std::string_view text);

}  // namespace corvend::services::socketio
