/*
 * Pins the byte layout of the codec and its behaviour at the limits. Encode writes a value through
 * a fresh NetworkWriter and returns the bytes for comparison with literals, while the decoding
 * tests feed hand-written bytes to a NetworkReader and check the value, the error text or the
 * position. The fixture registers the framework messages before each test, because message ids
 * live in a registry shared by the whole process. Tests that touch the registry or the writer pool
 * therefore change state that later tests also see.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/netfw/messages.h"
#include "platform/netfw/network_writer.h"
#include "platform/netfw/remote_calls.h"

namespace corvend::netfw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes out of the writer before it goes out of scope, so the result stays valid after
// data() no longer does. T picks the Write overload, which is why the callers spell out types such
// as std::optional<std::string>.
template <class T>
Bytes Encode(const T& v) {
  NetworkWriter w;
  Write(w, v);
  return Bytes(w.data().begin(), w.data().end());
}

class CodecTest : public ::testing::Test {
 protected:
  // Runs once per test in the same process, so registering the same messages repeatedly has to be
  // accepted.
  void SetUp() override { RegisterFrameworkMessages(); }
};

// Numbers are little-endian: -2 as an Int32 is FE FF FF FF. A changed literal here means a changed
// wire format, which peers built with the old layout could no longer read.
TEST_F(CodecTest, GoldenBytesPerPrimitive) {
  EXPECT_EQ(Encode<std::int32_t>(-2), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Encode<std::uint16_t>(0x1234), (Bytes{0x34, 0x12}));
  EXPECT_EQ(Encode<std::int64_t>(1), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Encode<bool>(true), (Bytes{1}));
  EXPECT_EQ(Encode<bool>(false), (Bytes{0}));
  EXPECT_EQ(Encode<float>(1.0f), (Bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(Encode<double>(-2.0), (Bytes{0, 0, 0, 0, 0, 0, 0, 0xC0}));
  // The prefix is a 16-bit count of UTF-8 bytes plus one, so that 0 can mean null. "hé" takes
  // three bytes (68 C3 A9) and gets prefix 4, the empty string gets 1, and nullopt gets 0 with
  // nothing after it.
  EXPECT_EQ(Encode<std::string>("hé"), (Bytes{4, 0, 'h', 0xC3, 0xA9}));
  EXPECT_EQ(Encode<std::string>(""), (Bytes{1, 0}));
  EXPECT_EQ(Encode<std::optional<std::string>>(std::nullopt), (Bytes{0, 0}));
  // Byte arrays and lists use the same plus-one rule with a 32-bit count: two bytes give 3, one
  // list element gives 2, and null gives 0. The list count is in elements, not bytes.
  EXPECT_EQ(Encode<std::optional<Bytes>>(Bytes{7, 8}), (Bytes{3, 0, 0, 0, 7, 8}));
  EXPECT_EQ(Encode<std::optional<Bytes>>(std::nullopt), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Encode<std::optional<std::vector<std::int32_t>>>(std::vector<std::int32_t>{5}),
            (Bytes{2, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(Encode(engine::Vector3{1.0f, 0.0f, -2.0f}),
            (Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0}));
}

// Several values share one buffer, so a Write and Read pair that disagree about length would shift
// what follows. The closing ExpectEnd shows that the reads consumed exactly what was written.
TEST_F(CodecTest, ValuesRoundTripAndNullsStayNull) {
  NetworkWriter w;
  Write<std::optional<std::string>>(w, std::nullopt);
  // The longest string allowed; one byte more is refused in the next test.
  Write<std::string>(w, std::string(kMaxStringBytes, 'x'));
  Write<std::optional<std::vector<std::string>>>(w, std::vector<std::string>{"a", ""});
  Write<std::optional<std::vector<std::string>>>(w, std::nullopt);
  Write(w, SceneMessage{"Arena", SceneOperation::UnloadAdditive, true});
  NetworkReader r(w.data());
  EXPECT_EQ(Read<std::optional<std::string>>(r), std::nullopt);
  EXPECT_EQ(Read<std::string>(r).size(), kMaxStringBytes);
  EXPECT_EQ(Read<std::optional<std::vector<std::string>>>(r), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(Read<std::optional<std::vector<std::string>>>(r), std::nullopt);
  auto scene = Read<SceneMessage>(r);
  EXPECT_EQ(scene.sceneName, "Arena");
  EXPECT_EQ(scene.sceneOperation, SceneOperation::UnloadAdditive);
  EXPECT_TRUE(scene.customHandling);
  EXPECT_NO_THROW(r.ExpectEnd("test"));
}

TEST_F(CodecTest, WritesPastTheLimitsFail) {
  NetworkWriter w;
  EXPECT_THROW(w.WriteString(std::string(kMaxStringBytes + 1, 'x')), std::length_error);
  EXPECT_THROW(w.WriteCount(kMaxCollectionCount + 1), std::length_error);
}

// Each malformed payload fails with the type and offset named, before allocating.
TEST_F(CodecTest, UnreadablePayloadsNameTypeAndOffset) {
  // The expected text is matched as a substring, so messages may carry more detail. Because of the
  // plus-one prefixes, {9, 0, 'a'} claims eight bytes with one left, and FF FF FF 00 is 16777215,
  // hence the count 16777214 in the message. In "second field" the Int32 uses offsets 0 to 3, so
  // the Int16 fails at offset 4 with a single byte remaining.
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<void(NetworkReader&)> read;
    const char* expected;
  } cases[] = {
      {"short int", {1, 2}, [](NetworkReader& r) { r.ReadInt32(); }, "cannot read Int32 at offset 0"},
      {"string past end", {9, 0, 'a'}, [](NetworkReader& r) { r.ReadString(); }, "cannot read String at offset 0"},
      {"bad utf8", {3, 0, 0xC3, 0x28}, [](NetworkReader& r) { r.ReadString(); }, "not UTF-8"},
      {"overlong utf8", {3, 0, 0xC0, 0x80}, [](NetworkReader& r) { r.ReadString(); }, "not UTF-8"},
      {"huge byte array", {0xFF, 0xFF, 0xFF, 0x00, 1}, [](NetworkReader& r) { r.ReadByteArray(); },
       "cannot read Byte[] at offset 0: count 16777214 but 1 bytes left"},
      {"list count over limit", {0xFF, 0xFF, 0xFF, 0xFF}, [](NetworkReader& r) { ReadList<std::int32_t>(r); },
       "exceeds the limit"},
      {"bool byte 2", {2}, [](NetworkReader& r) { r.ReadBool(); }, "cannot read Boolean at offset 0"},
      {"second field", {1, 0, 0, 0, 1}, [](NetworkReader& r) { r.ReadInt32(); r.ReadInt16(); },
       "cannot read Int16 at offset 4"},
      {"scene op", {2, 0, 'a', 7, 0}, [](NetworkReader& r) { Read<SceneMessage>(r); }, "SceneOperation at offset 4"},
  };
  for (auto& c : cases) {
    NetworkReader r(c.bytes);
    try {
      c.read(r);
      // Reached only if the read did not throw. An exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << c.what << ": read succeeded";
    } catch (const NetworkReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// Seven bits go in each byte, lowest group first, with the high bit set while more follow. 300 is
// 2 * 128 + 44, so it becomes 0x2C | 0x80 = 0xAC and then 0x02. The cases sit on both sides of
// size steps: 127 needs one byte and 128 two, 16383 two and 16384 three.
TEST_F(CodecTest, VarUInt32RoundTripsInItsShortestForm) {
  struct Case {
    std::uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {(1u << 21) - 1, {0xFF, 0xFF, 0x7F}},
      {1u << 28, {0x80, 0x80, 0x80, 0x80, 0x01}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const auto& c : cases) {
    NetworkWriter w;
    w.WriteVarUInt32(c.value);
    EXPECT_EQ(Bytes(w.data().begin(), w.data().end()), c.bytes) << c.value;
    Bytes withTail = c.bytes;
    withTail.push_back(0xAB);  // the next field stays unread
    NetworkReader r(withTail);
    EXPECT_EQ(r.ReadVarUInt32(), c.value);
    // Guards against a reader that takes the right value but swallows part of the tail.
    EXPECT_EQ(r.position(), c.bytes.size()) << c.value;
  }
}

// Every malformed form fails cleanly at its first byte and moves the reader nowhere.
TEST_F(CodecTest, MalformedVarUInt32sFail) {
  // A final byte of zero adds no bits, so 80 00 is an overlong zero. Four bytes carry 28 bits,
  // which leaves room for four in the fifth: 0x0F is the largest allowed there, and 0x10 would set
  // bit 32.
  struct Case {
    const char* what;
    Bytes bytes;
    const char* expected;
  } cases[] = {
      {"empty", {}, "truncated after 0 bytes"},
      {"continuation at the end", {0x80}, "truncated after 1 byte"},
      {"four continuations", {0xFF, 0xFF, 0xFF, 0xFF}, "truncated after 4 bytes"},
      {"zero in two bytes", {0x80, 0x00}, "overlong form"},
      {"one in three bytes", {0x81, 0x80, 0x00}, "overlong form"},
      {"fifth byte past 32 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, "more than 32 bits"},
      {"sixth byte", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "more than 32 bits"},
  };
  for (const auto& c : cases) {
    NetworkReader r(c.bytes);
    try {
      r.ReadVarUInt32();
      ADD_FAILURE() << c.what << ": read succeeded";
    } catch (const NetworkReadError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("cannot read VarUInt32 at offset 0: ") + c.expected),
                std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_EQ(r.position(), 0u) << c.what;
    }
  }
}

// A call is netId (varuint32), behaviour index, call id (u16) and its arguments to the
// end of the packet: no length of its own.
TEST_F(CodecTest, RemoteCallFraming) {
  // The fixture does not register these, so the test does it before asking for their ids.
  RegisterRemoteCallMessages();
  auto packet = [](const auto& m) {
    NetworkWriter w;
    WriteMessage(w, m);
    return Bytes(w.data().begin(), w.data().end());
  };
  const std::uint16_t cmd = MessageId<CommandMessage>(), rpc = MessageId<RpcMessage>();
  // WriteMessage puts the 16-bit message id first, low byte first, ahead of the message's own
  // fields.
  const std::uint8_t c0 = cmd & 0xFF, c1 = cmd >> 8;
  EXPECT_EQ(packet(CommandMessage{5, 2, 0x1234, {9, 8, 7}}), (Bytes{c0, c1, 5, 2, 0x34, 0x12, 9, 8, 7}));
  EXPECT_EQ(packet(CommandMessage{300, 0, 1, {}}), (Bytes{c0, c1, 0xAC, 0x02, 0, 1, 0}));
  EXPECT_EQ(packet(RpcMessage{0xFFFFFFFFu, 1, 2, {6}}),
            (Bytes{static_cast<std::uint8_t>(rpc & 0xFF), static_cast<std::uint8_t>(rpc >> 8), 0xFF, 0xFF, 0xFF,
                   0xFF, 0x0F, 1, 2, 0, 6}));

  // Starts after the message id, since Read<RpcMessage> decodes the body alone. AC 02 is netId
  // 300, 3 the component index, 34 12 the hash 0x1234, and the remaining four bytes the payload.
  const Bytes body = {0xAC, 0x02, 3, 0x34, 0x12, 1, 2, 3, 4};
  NetworkReader r(body);
  const auto m = Read<RpcMessage>(r);
  EXPECT_EQ(m.netId, 300u);
  EXPECT_EQ(m.componentIndex, 3);
  EXPECT_EQ(m.functionHash, 0x1234);
  EXPECT_EQ(m.payload, (Bytes{1, 2, 3, 4}));
  EXPECT_NO_THROW(r.ExpectEnd("RpcMessage"));

  struct Case {
    const char* what;
    Bytes bytes;
    const char* expected;
  } cases[] = {
      {"empty", {}, "VarUInt32 at offset 0: truncated"},
      {"netId cut short", {0x80}, "VarUInt32 at offset 0: truncated"},
      {"netId overlong", {0x85, 0x00, 0, 1, 0}, "VarUInt32 at offset 0: overlong"},
      {"netId past 32 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 1, 0}, "more than 32 bits"},
      {"no behaviour index", {5}, "Byte at offset 1"},
      {"call id cut short", {5, 0, 1}, "UInt16 at offset 2"},
  };
  for (const auto& c : cases) {
    // Both message types must reject the same bytes with the same text, so their shared layout
    // cannot drift apart.
    for (bool command : {true, false}) {
      NetworkReader cr(c.bytes);
      try {
        if (command) Read<CommandMessage>(cr); else Read<RpcMessage>(cr);
        ADD_FAILURE() << c.what << ": read succeeded";
      } catch (const NetworkReadError& e) {
        EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
      }
    }
  }
}

struct FirstMessage {
  static constexpr std::string_view kTypeName = "Tests.First";
};
// Shares its name with FirstMessage on purpose: same name and same id, but a different C++ type.
struct OtherFirst {
  static constexpr std::string_view kTypeName = "Tests.First";
};

TEST_F(CodecTest, MessageIdsAreStableAndClashesFailRegistration) {
  EXPECT_EQ(StableMessageId("Corvend.Netfw.ReadyMessage"), MessageId<ReadyMessage>());
  EXPECT_NE(MessageId<ReadyMessage>(), MessageId<NotReadyMessage>());
  // The unary plus turns each captureless lambda into a plain function pointer.
  auto w = +[](NetworkWriter&, const FirstMessage&) {};
  auto r = +[](NetworkReader&) { return FirstMessage{}; };
  RegisterMessage<FirstMessage>(w, r);
  RegisterMessage<FirstMessage>(w, r);  // the same type again is harmless
  EXPECT_THROW(RegisterMessage<OtherFirst>(+[](NetworkWriter&, const OtherFirst&) {},
                                           +[](NetworkReader&) { return OtherFirst{}; }),
               std::logic_error);
  // Find two names that share an id: a collision must fail start-up.
  std::map<std::uint16_t, std::string> seen;
  std::string a, b;
  // Ids have 16 bits, so by the pigeonhole principle two names must share one within 65537 tries
  // and the loop ends.
  for (int i = 0; a.empty(); ++i) {
    std::string name = "Tests.Collide" + std::to_string(i);
    auto [it, fresh] = seen.emplace(StableMessageId(name), name);
    if (!fresh) a = it->second, b = name;
  }
  // int and long merely stand for two distinct types; the second claim must throw because the id
  // is already held under another name and type.
  detail::ClaimMessageId(StableMessageId(a), a, typeid(int));
  EXPECT_THROW(detail::ClaimMessageId(StableMessageId(b), b, typeid(long)), std::logic_error);
  // Removes the claim made above while framework ids still resolve, as the last two checks show.
  ResetMessageIds();
  EXPECT_EQ(MessageNameOf(StableMessageId(a)), nullptr);
  EXPECT_NE(MessageNameOf(MessageId<ReadyMessage>()), nullptr);
}

TEST_F(CodecTest, WritersGrowCopyAndMoveTheirBytes) {
  NetworkWriter w;
  EXPECT_TRUE(w.data().empty());
  Bytes expected;
  for (int i = 0; i < 1000; ++i) {  // across several growths
    w.WriteUInt16(static_cast<std::uint16_t>(i));
    w.WriteBool(i % 2 == 1);
    expected.push_back(static_cast<std::uint8_t>(i & 0xff));
    expected.push_back(static_cast<std::uint8_t>(i >> 8));
    expected.push_back(i % 2 == 1 ? 1 : 0);
  }
  // Overwrites the first four bytes in place: the whole first three-byte record and the first byte
  // of the second. The size must not change.
  w.PatchUInt32(0, 0x04030201u);
  std::memcpy(expected.data(), "\x01\x02\x03\x04", 4);
  ASSERT_EQ(Bytes(w.data().begin(), w.data().end()), expected);
  NetworkWriter copy = w;
  copy.WriteByte(9);
  EXPECT_EQ(w.size(), expected.size()) << "a copy has bytes of its own";
  NetworkWriter moved = std::move(copy);
  EXPECT_EQ(moved.size(), expected.size() + 1);
  EXPECT_EQ(copy.size(), 0u);  // NOLINT: a moved-from writer is empty and usable
  copy.WriteByte(7);
  EXPECT_EQ(Bytes(copy.data().begin(), copy.data().end()), Bytes{7});
  w.Reset();
  // A null pointer is accepted when the length is zero.
  w.WriteBytes(nullptr, 0);
  EXPECT_EQ(w.size(), 0u);
}

TEST_F(CodecTest, PooledWritersComeBackCleared) {
  // Empties the pool first, so the count of 1 below does not depend on what earlier tests
  // returned.
  NetworkWriterPool::Reset();
  {
    auto w = NetworkWriterPool::Get();
    w->WriteInt32(5);
  }
  EXPECT_EQ(NetworkWriterPool::pooledCount(), 1u);
  // Without clearing, the four bytes of the Int32 written above would still be in the reused
  // writer.
  EXPECT_EQ(NetworkWriterPool::Get()->size(), 0u);
}

}  // namespace
}  // namespace corvend::netfw
