// The coordinator socket's wire forms against golden texts, both ways.
#include "services/socketio_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace corvend::services::socketio {
namespace {

using nlohmann::json;

TEST(SocketIoCodecTest, EncodesTheClientsFramesExactly) {
  struct Case {
    std::string encoded, golden;
  };
  const Case cases[] = {
      {EncodeConnect({{"token", "abc.def"}}), R"(40{"token":"abc.def"})"},
      {EncodeEvent("start-session", nullptr), R"(42["start-session",null])"},
      {EncodeEvent("party", json{{"a", 1}, {"b", "x\"y"}}), R"(42["party",{"a":1,"b":"x\"y"}])"},
      {EncodePing(), "2"},
      {EncodePong(), "3"},
      {EncodeDisconnect(), "41"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encoded, c.golden);
}

TEST(SocketIoCodecTest, DecodesTheServersFrames) {
  struct Case {
    const char* frame;
    PacketKind kind;
    const char* nameOrMessage;  // event name or connect-error message
    const char* argumentText;   // the first argument as scripts get it (events)
  };
  const Case cases[] = {
      {"2", PacketKind::Ping, "", ""},
      {"3probe", PacketKind::Pong, "", ""},
      {"1", PacketKind::Close, "", ""},
      {"6", PacketKind::Noop, "", ""},
      {R"(40{"sid":"x1"})", PacketKind::Connect, "", ""},
      {"41", PacketKind::Disconnect, "", ""},
      {R"(42["party",{"a":[1,2]}])", PacketKind::Event, "party", "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
      {R"(42["list",[1,"b"]])", PacketKind::Event, "list", "[\n  1,\n  \"b\"\n]"},
      {R"(42["say","hello \"you\""])", PacketKind::Event, "say", "hello \"you\""},
      {R"(42["count",7,8])", PacketKind::Event, "count", "7"},
      {R"(42["flag",false])", PacketKind::Event, "flag", "false"},
      {R"(42["bare"])", PacketKind::Event, "bare", "{}"},
      {R"(4212["asks",{}])", PacketKind::Event, "asks", "{}"},
      {R"(43["ok"])", PacketKind::Ack, "", ""},  // needs an id: refused below
      {R"(4312["ok"])", PacketKind::Ack, "", ""},
      {R"(451-["file",{"_placeholder":true,"num":0}])", PacketKind::BinaryEvent, "file", ""},
      {R"(44{"message":"User does not have \"GC Edge\" access"})", PacketKind::ConnectError,
       "User does not have \"GC Edge\" access", ""},
      {R"(44"old form")", PacketKind::ConnectError, "old form", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const Decoded d = Decode(c.frame);
    if (std::string(c.frame) == R"(43["ok"])") {
      EXPECT_FALSE(d.packet);
      continue;
    }
    ASSERT_TRUE(d.packet) << d.error;
    EXPECT_EQ(d.packet->kind, c.kind);
    if (c.kind == PacketKind::Event || c.kind == PacketKind::BinaryEvent) {
      EXPECT_EQ(d.packet->eventName, c.nameOrMessage);
    }
    if (c.kind == PacketKind::ConnectError) {
      EXPECT_EQ(d.packet->message, c.nameOrMessage);
    }
    if (c.kind == PacketKind::Event) {
      EXPECT_EQ(ArgumentText(d.packet->args), c.argumentText);
    }
  }
  const Decoded asks = Decode(R"(4212["asks",{}])");
  ASSERT_TRUE(asks.packet);
  EXPECT_EQ(asks.packet->ackId, 12u);
  const Decoded other = Decode(R"(42/admin,["x"])");
  ASSERT_TRUE(other.packet);
  EXPECT_EQ(other.packet->nsp, "/admin");
}

TEST(SocketIoCodecTest, ReadsTheHandshake) {
  const Decoded d =
      Decode(R"(0{"sid":"s-1","upgrades":[],"pingInterval":300,"pingTimeout":200,"maxPayload":4096})");
  ASSERT_TRUE(d.packet) << d.error;
  EXPECT_EQ(d.packet->kind, PacketKind::Open);
  EXPECT_EQ(d.packet->handshake.sid, "s-1");
  EXPECT_EQ(d.packet->handshake.pingIntervalMs, 300);
  EXPECT_EQ(d.packet->handshake.pingTimeoutMs, 200);
  EXPECT_EQ(d.packet->handshake.maxPayload, 4096u);
}

TEST(SocketIoCodecTest, RefusesMalformedFramesWithAReason) {
  const std::string deep = "42[\"x\"," + std::string(200, '[') + std::string(200, ']') + "]";
  const std::string huge = "42[\"x\",\"" + std::string(kMaxFrameBytes, 'a') + "\"]";
  const std::string cases[] = {
      "",
      "9",
      "4",
      "47[]",
      "0",
      R"(0{"sid":1,"pingInterval":1,"pingTimeout":1})",
      R"(0{"sid":"s","pingInterval":0,"pingTimeout":1})",
      R"(0{"sid":"s","pingInterval":1,"pingTimeout":1,"maxPayload":-5})",
      "42",
      "42{}",
      "42[1]",
      "42[]",
      "42[\"x\"",
      "40[1]",
      "44{}",
      "451[\"x\"]",
      "42123456789012345678901[\"x\"]",
      deep,
      huge,
  };
  for (const std::string& frame : cases) {
    SCOPED_TRACE(frame.substr(0, 60));
    const Decoded d = Decode(frame);
    EXPECT_FALSE(d.packet);
    EXPECT_FALSE(d.error.empty());
  }
  // Within the depth limit a nested argument is fine.
  EXPECT_TRUE(Decode("42[\"x\"," + std::string(30, '[') + std::string(30, ']') + "]").packet);
  // Brackets inside strings are not nesting.
  EXPECT_TRUE(Decode("42[\"x\",\"" + std::string(500, '[') + "\"]").packet);
}

}  // namespace
}  // namespace corvend::services::socketio
