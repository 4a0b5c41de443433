/*
 * Translates between Socket.IO text frames and Packet values, keeping no state between calls. One
 * table of type characters serves both directions: the encoders look up a prefix by kind, and
 * Decode looks up a kind by the frame's first one or two characters. Decode checks size and type,
 * then hands open frames and messages to their own parsers. Incoming JSON passes through
 * ParseBounded, which limits nesting, and bad input comes back as an error text instead of an
 * exception.
 */
#include "services/socketio_codec.h"

#include <array>

namespace corvend::services::socketio {

namespace {

using nlohmann::json;

// Each kind's Engine.IO type character and, inside a message, its Socket.IO one.
struct TypeEntry {
  PacketKind kind;
  char eio;
  char sio;  // '\0': not a Socket.IO packet
};
// Each kind and each character pair occurs once, so lookups are unambiguous in both directions.
// The array size must match the list: a larger one would add zero-filled entries that Find could
// match.
constexpr std::array<TypeEntry, 13> kTypes{{
    {PacketKind::Open, '0', '\0'},
    {PacketKind::Close, '1', '\0'},
    {PacketKind::Ping, '2', '\0'},
    {PacketKind::Pong, '3', '\0'},
    {PacketKind::Upgrade, '5', '\0'},
    {PacketKind::Noop, '6', '\0'},
    {PacketKind::Connect, '4', '0'},
    {PacketKind::Disconnect, '4', '1'},
    {PacketKind::Event, '4', '2'},
    {PacketKind::Ack, '4', '3'},
    {PacketKind::ConnectError, '4', '4'},
    {PacketKind::BinaryEvent, '4', '5'},
    {PacketKind::BinaryAck, '4', '6'},
}};
constexpr char kMessage = '4';

// An event gives "42" and a ping just "2".
std::string Prefix(PacketKind kind) {
  for (const TypeEntry& e : kTypes)
    if (e.kind == kind) return e.sio == '\0' ? std::string(1, e.eio) : std::string{e.eio, e.sio};
  return {};
}

// The pointer refers to the static table, so it stays valid; null means the pair is unknown.
const TypeEntry* Find(char eio, char sio) {
  for (const TypeEntry& e : kTypes)
    if (e.eio == eio && e.sio == sio) return &e;
  return nullptr;
}

// The deepest nesting of arrays and objects in `text`, outside strings; stops counting
// past the limit.
int NestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  // Brackets inside strings do not count: {"a":"[["} has depth 1. The escaped flag keeps a \" from
  // ending the string too early.
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > kMaxJsonDepth) return deepest;
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets can take this below zero, which does no harm, since the parser
      // refuses such text anyway.
      --depth;
    }
  }
  return deepest;
}

Decoded Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

// Writes to out only on success. Text and fractions such as 25.0 are refused, and an unsigned
// value too large for int64 turns negative in the conversion and fails the test below.
bool PositiveInteger(const json& j, const char* key, std::int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  const std::int64_t v = it->get<std::int64_t>();
  if (v <= 0) return false;
  out = v;
  return true;
}

Decoded DecodeOpen(std::string_view body) {
  const json j = ParseBounded(body);
  // Covers malformed text as well, because a discarded value is not an object.
  if (!j.is_object()) return Refuse("open frame without a JSON object");
  Packet p;
  p.kind = PacketKind::Open;
  auto sid = j.find("sid");
  if (sid == j.end() || !sid->is_string()) return Refuse("open frame without a session id");
  p.handshake.sid = sid->get<std::string>();
  if (!PositiveInteger(j, "pingInterval", p.handshake.pingIntervalMs) ||
      !PositiveInteger(j, "pingTimeout", p.handshake.pingTimeoutMs))
    return Refuse("open frame without positive ping interval and time-out");
  // The field is optional and its absence keeps the Handshake default, but a value that is present
  // and bad refuses the whole frame.
  if (j.contains("maxPayload")) {
    std::int64_t max = 0;
    if (!PositiveInteger(j, "maxPayload", max)) return Refuse("open frame with a bad maxPayload");
    p.handshake.maxPayload = static_cast<std::size_t>(max);
  }
  return {std::move(p), {}};
}

// Reads the optional parts in their fixed order: attachment count, namespace, acknowledgement id,
// JSON. For the frame 42/chat,7["hi",1] the rest starts at "/chat", the comma at index 5 ends the
// namespace, 7 becomes the id, and ["hi",1] gives the event "hi" with arguments [1].
Decoded DecodeSocketPacket(const TypeEntry& type, std::string_view rest) {
  Packet p;
  p.kind = type.kind;
  std::size_t i = 0;
  if (type.kind == PacketKind::BinaryEvent || type.kind == PacketKind::BinaryAck) {
    const std::size_t start = i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    // At least one and at most nine digits must come before the dash. The count is only checked,
    // not stored.
    if (i == start || i - start > 9 || i >= rest.size() || rest[i] != '-')
      return Refuse("binary packet without an attachment count");
    ++i;
  }
  if (i < rest.size() && rest[i] == '/') {
    const std::size_t comma = rest.find(',', i);
    // Without a comma the namespace takes up all that is left, as in "41/chat", and the body is
    // empty.
    p.nsp = std::string(rest.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
    i = comma == std::string_view::npos ? rest.size() : comma + 1;
  }
  if (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    std::uint64_t id = 0;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      // Eighteen digits at most stay below 10^18, so the sum below cannot overflow 64 bits.
      if (i - start >= 18) return Refuse("acknowledgement id too long");
      id = id * 10 + static_cast<std::uint64_t>(rest[i] - '0');
      ++i;
    }
    p.ackId = id;
  }
  const std::string_view body = rest.substr(i);
  // Stays null for an empty body, which the event and acknowledgement cases then refuse because
  // null is not an array.
  json j;
  if (!body.empty()) {
    j = ParseBounded(body);
    if (j.is_discarded()) return Refuse("packet data is not JSON within the nesting limit");
  }
  switch (type.kind) {
    case PacketKind::Connect:
      if (!body.empty() && !j.is_object()) return Refuse("connect packet data is not an object");
      p.payload = std::move(j);
      break;
    case PacketKind::Disconnect:
      break;
    case PacketKind::Event:
    case PacketKind::BinaryEvent:
      if (!j.is_array() || j.empty() || !j.front().is_string()) return Refuse("event without a name");
      p.eventName = j.front().get<std::string>();
      // The name is copied out first and then removed, so args holds only what follows it.
      j.erase(j.begin());
      p.args = std::move(j);
      break;
    case PacketKind::Ack:
    case PacketKind::BinaryAck:
      if (!j.is_array()) return Refuse("acknowledgement data is not an array");
      if (!p.ackId) return Refuse("acknowledgement without an id");
      p.args = std::move(j);
      break;
    case PacketKind::ConnectError:
      if (j.is_string()) {
        p.message = j.get<std::string>();
      } else if (j.is_object() && j.contains("message") && j["message"].is_string()) {
        p.message = j["message"].get<std::string>();
      } else {
        return Refuse("connect error without a message");
      }
      // Moved only after the message has been read from it.
      p.payload = std::move(j);
      break;
    default:
      break;
  }
  return {std::move(p), {}};
}

}  // namespace

// Depth is measured before parsing, so overly nested text is never built into a value that dump
// would later have to recurse through. Too deep and malformed both give a discarded value, so
// callers need a single test.
json ParseBounded(std::string_view text) {
  if (NestingDepth(text) > kMaxJsonDepth) return json(json::value_t::discarded);
  return json::parse(text.begin(), text.end(), nullptr, false);
}

Decoded Decode(std::string_view frame) {
  if (frame.empty()) return Refuse("empty frame");
  if (frame.size() > kMaxFrameBytes) return Refuse("frame over " + std::to_string(kMaxFrameBytes) + " bytes");
  // Messages branch off first because their type takes two characters; the table has no entry for
  // '4' alone.
  if (frame[0] == kMessage) {
    if (frame.size() < 2) return Refuse("message frame without a packet type");
    const TypeEntry* t = Find(kMessage, frame[1]);
    if (t == nullptr) return Refuse("unknown packet type");
    return DecodeSocketPacket(*t, frame.substr(2));
  }
  const TypeEntry* t = Find(frame[0], '\0');
  if (t == nullptr) return Refuse("unknown frame type");
  if (t->kind == PacketKind::Open) return DecodeOpen(frame.substr(1));
  Packet p;
  p.kind = t->kind;  // a ping's or pong's data ("probe") is not used over WebSocket alone
  return {std::move(p), {}};
}

std::string EncodeConnect(const json& auth) {
  // The replace handler substitutes invalid UTF-8 where dump would otherwise throw. Connect calls
  // this on the I/O thread, where an uncaught exception would end the process.
  return Prefix(PacketKind::Connect) + auth.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string EncodeEvent(std::string_view name, const json& arg) {
  json a = json::array();
  a.push_back(std::string(name));
  // Added as one element even when it is an array itself: "hi" with [1,2] gives 42["hi",[1,2]].
  a.push_back(arg);
  return Prefix(PacketKind::Event) + a.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string EncodePing() { return Prefix(PacketKind::Ping); }
std::string EncodePong() { return Prefix(PacketKind::Pong); }
std::string EncodeDisconnect() { return Prefix(PacketKind::Disconnect); }

// Gives event handlers the first argument alone. A string comes back without quotes, an object or
// array is indented by two spaces, and a number such as 5 becomes "5"; with no arguments the
// result is "{}".
std::string ArgumentText(const json& args) {
  if (!args.is_array() || args.empty()) return "{}";
  const json& first = args.front();
  if (first.is_string()) return first.get<std::string>();
  if (first.is_structured()) return first.dump(2, ' ', false, json::error_handler_t::replace);
  return first.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace corvend::services::socketio
