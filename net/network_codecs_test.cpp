/*
 * Pins the wire format of the program's messages and records with hand-written hex. The fixture
 * registers the codecs, Encode and Decode go through the framework's typed functions, and the
 * table's readWrite covers the same codecs by name. The tests check exact bytes both ways, null
 * handling, refusal of malformed input, the compressed script bundle, and message ids. A failure
 * in the golden rows means that peers built before and after the change would no longer understand
 * each other.
 */
#include "net/network_codecs.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "content/luau_scripts_dto.h"
#include "platform/netfw/messages.h"

namespace corvend::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns hex digits into bytes, two digits per byte, skipping spaces. It expects nothing but hex
// digits and spaces, and an unpaired last digit is dropped.
Bytes Hex(std::string_view text) {
  Bytes out;
  // Holds the high digit while waiting for the low one; -1 means none is pending. For "6b" it
  // holds 6, then 6 * 16 + 11 gives 107.
  int nibble = -1;
  for (char c : text) {
    if (c == ' ') continue;
    // Setting bit 0x20 lowers a letter's case, so 'F' and 'f' both give 5 + 10 = 15.
    const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

template <class T>
Bytes Encode(const T& v) {
  netfw::NetworkWriter w;
  netfw::Write(w, v);
  return Bytes(w.data().begin(), w.data().end());
}

template <class T>
T Decode(const Bytes& bytes) {
  netfw::NetworkReader r(bytes);
  T v = netfw::Read<T>(r);
  // Without this check, a reader that stops too early would pass unnoticed, because the leftover
  // bytes would be ignored.
  r.ExpectEnd("test value");
  return v;
}

CorvendPackageDocument Doc() {
  CorvendPackageDocument d;
  d.id = "p";
  d.assetVersion = "4";
  d.codeVersion = "5";
  d.publishVersionNumber = "6";
  // With game and defaultPackage set, the flags are 01 00 00 01 00. The list in NullsReadBackNull
  // uses 00 01 00 00 01, so the two patterns together reveal most exchanges of flags.
  d.game = true;
  d.defaultPackage = true;
  return d;
}

class NetworkCodecsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetworkCodecs::InitReadWriters();
    content::LuauScriptsDtoSerializer::Register();  // as the program's registration does
  }
};

// One row per message and record: the table's name, a value, and its bytes. Each row's
// bytes also read back through the table and write again to the same bytes.
TEST_F(NetworkCodecsTest, GoldenBytesOfEveryMessageAndRecord) {
  // The value sits behind a function so that it is encoded inside the loop, where SCOPED_TRACE
  // names the row in a failure.
  struct Row {
    const char* name;
    std::function<Bytes()> encode;
    const char* hex;
  };
  const core::BinaryBlob blob12(Bytes{1, 2});
  // Filled by position, so the order of StartupConfig's members matters here. The single package
  // makes the list count 02000000, one more than its length.
  const StartupConfig config{"g", "1", "2", "S", "3", "c", std::vector<PackageDocumentRecord>{Doc()}};
  const Row rows[] = {
      {"Code.Authentication.LoginMessage",
       [] { return Encode(LoginMessage{"t", 16, std::nullopt, std::nullopt, std::nullopt, "k"}); },
       "0200 74 10000000 0000 0000 0000 0200 6b"},
      {"Code.Authentication.LoginResponseMessage", [] { return Encode(LoginResponseMessage{true, "no", false}); },
       "01 0300 6e6f 00"},
      {"Code.Authentication.KickMessage", [] { return Encode(KickMessage{"x"}); }, "0200 78"},
      {"Code.Authentication.ServerStartupFailureMessage", [] { return Encode(ServerStartupFailureMessage{""}); },
       "0100"},
      {"Code.Bootstrap.GreetingMessage", [] { return Encode(GreetingMessage{}); }, ""},
      {"Code.Bootstrap.InitializeGameMessage", [&] { return Encode(InitializeGameMessage{config, "h"}); },
       "0200 67 0200 31 0200 32 0200 53 0200 33 0200 63 02000000"
       " 01 0200 70 0200 34 0200 35 0200 36 01 00 00 01 00  0200 68"},
      {"Code.Bootstrap.RequestScriptsMessage", [] { return Encode(RequestScriptsMessage{}); }, ""},
      {"Code.Bootstrap.ClientFinishedPreparingMessage", [] { return Encode(ClientFinishedPreparingMessage{}); }, ""},
      // A null bundle goes as the empty one: four zero bytes.
      {"Code.Bootstrap.LuauBytesMessage", [] { return Encode(LuauBytesMessage{"h", nullptr, true, true}); },
       "0200 68 00000000 01 01"},
      {"Assets.Luau.Network.NetBroadcast", [&] { return Encode(NetBroadcast{true, blob12}); },
       "01 01 02000000 03000000 0102"},
      // A null blob: the flag, then the absent record.
      {"Assets.Luau.Network.NetBroadcast", [] { return Encode(NetBroadcast{false, std::nullopt}); }, "00 00"},
      {"Code.RemoteConsole.ServerConsoleBroadcast",
       [] { return Encode(ServerConsoleBroadcast{"m", std::nullopt, engine::LogType::Warning, "t", true}); },
       "0200 6d 0000 02000000 0200 74 01"},
      {"Code.RemoteConsole.RequestServerConsoleStartupLogs", [] { return Encode(RequestServerConsoleStartupLogs{}); },
       ""},
      {"Code.Health.ClientProfileUploadRequest", [] { return Encode(ClientProfileUploadRequest{"l", "f", 1.0f, 5}); },
       "0200 6c 0200 66 0000803f 0500000000000000"},
      {"Code.Health.ClientProfileUploadResponse", [] { return Encode(ClientProfileUploadResponse{"l", "i", "u"}); },
       "0200 6c 0200 69 0200 75"},
      {"Code.Health.StartServerProfileMessage", [] { return Encode(StartServerProfileMessage{30, true}); },
       "1e000000 01"},
      {"Code.Health.ServerProfileCompleteMessage", [] { return Encode(ServerProfileCompleteMessage{"g", "a"}); },
       "0200 67 0200 61"},
      {"LuauContext", [] { return Encode(core::LuauContext::Protected); }, "02000000"},
      {"LuauBytecodeVersion", [] { return Encode(LuauBytecodeVersion{1, 2, 3}); }, "01000000 02000000 03000000"},
      {"LuauMemoryCategoryDumpItem",
       [] { return Encode(MemoryDumpItemRecord(core::LuauMemoryCategoryDumpItem("a", 258))); },
       "01 0200 61 0201000000000000"},
      {"LuauMemoryCategoryDumpItem", [] { return Encode(MemoryDumpItemRecord()); }, "00"},
      {"LuauMemoryCategoryDumpItem[]",
       [] {
         // Two entries give the count 03000000. The second is absent and takes a single 00 byte,
         // while the first has its presence byte, name and eight-byte size.
         return Encode(MemoryDumpItemList(
             std::vector<MemoryDumpItemRecord>{core::LuauMemoryCategoryDumpItem("a", 1), std::nullopt}));
       },
       "03000000 01 0200 61 0100000000000000 00"},
      {"StartupConfig", [] { return Encode(StartupConfig{"", "", "", "", "", "", std::vector<PackageDocumentRecord>{}}); },
       "0100 0100 0100 0100 0100 0100 01000000"},
      // A null package list is the framework's null marker.
      {"StartupConfig", [] { return Encode(StartupConfig{"a", std::nullopt, "", "", "", "", std::nullopt}); },
       "0200 61 0000 0100 0100 0100 0100 00000000"},
      {"Code.GameBundle.CorvendPackageDocument", [] { return Encode(PackageDocumentRecord(Doc())); },
       "01 0200 70 0200 34 0200 35 0200 36 01 00 00 01 00"},
      {"Code.GameBundle.CorvendPackageDocument", [] { return Encode(PackageDocumentRecord()); }, "00"},
      // A null list is the framework's null marker; a null element is its absent record.
      {"Code.GameBundle.CorvendPackageDocument[]", [] { return Encode(PackageDocumentList()); }, "00000000"},
      {"Code.GameBundle.CorvendPackageDocument[]",
       [] { return Encode(PackageDocumentList(std::vector<PackageDocumentRecord>{std::nullopt})); }, "02000000 00"},
      {"Assets.Luau.BinaryBlob", [] { return Encode(BinaryBlobRecord(core::BinaryBlob())); }, "01 00000000 01000000"},
      {"Assets.Luau.BinaryBlob", [] { return Encode(BinaryBlobRecord()); }, "00"},
      {"LogType", [] { return Encode(engine::LogType::Error); }, "00000000"},
      {"RaycastHit",
       [] {
         physics::RaycastHit hit;
         // A non-zero distance shows that the writer really drops the content: the expected
         // encoding is still empty.
         hit.distance = 5;
         return Encode(hit);
       },
       ""},
      {"Int16[]", [] { return Encode(std::optional<std::vector<std::int16_t>>(std::vector<std::int16_t>{-1})); },
       "02000000 ffff"},
      {"Int32[]", [] { return Encode(std::optional<std::vector<std::int32_t>>()); }, "00000000"},
  };
  std::set<std::string> covered;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes expected = Hex(row.hex);
    EXPECT_EQ(row.encode(), expected);
    const NetworkCodecs::Entry* entry = NetworkCodecs::Find(row.name);
    // ASSERT, not EXPECT, because the pointer is dereferenced below.
    ASSERT_NE(entry, nullptr);
    Bytes again;
    // The returned count must equal the input length, since readWrite itself does not complain
    // about unread bytes.
    EXPECT_EQ(entry->readWrite(expected, again), expected.size());
    // This holds for the LuauBytesMessage row too, although its sameBytes is false: its bundle is
    // empty, so there is no compressed frame that could differ.
    EXPECT_EQ(again, expected);
    covered.insert(row.name);
  }
  // The reverse check: a row added to the table without golden bytes above fails here and is
  // reported by name.
  for (const NetworkCodecs::Entry& e : NetworkCodecs::Entries()) EXPECT_TRUE(covered.count(e.fullName)) << e.fullName;
}

TEST_F(NetworkCodecsTest, NullsReadBackNull) {
  // A null string is 0000, while an empty one is 0100. The null must come back as an absent
  // optional and not as an empty string.
  const LoginMessage login = Decode<LoginMessage>(Hex("0000 10000000 0000 0000 0000 0000"));
  EXPECT_FALSE(login.authToken);
  EXPECT_EQ(login.playerVersion, 16);
  EXPECT_FALSE(login.editorUserId);
  EXPECT_FALSE(login.editorUsername);
  EXPECT_FALSE(login.editorProfileImageId);
  EXPECT_FALSE(login.passkey);

  const NetBroadcast nullBlob = Decode<NetBroadcast>(Hex("01 00"));
  EXPECT_TRUE(nullBlob.FromProtectedContext);
  EXPECT_FALSE(nullBlob.Blob);

  // Six null strings, then the count 2 for one list entry, 00 for that absent entry, and 0000 for
  // the null hash. The list is present although its one element is not.
  const InitializeGameMessage init =
      Decode<InitializeGameMessage>(Hex("0000 0000 0000 0000 0000 0000 02000000 00 0000"));
  EXPECT_FALSE(init.startupConfig.GameBundleId);
  ASSERT_TRUE(init.startupConfig.packages);
  ASSERT_EQ(init.startupConfig.packages->size(), 1u);
  EXPECT_FALSE((*init.startupConfig.packages)[0]);
  EXPECT_FALSE(init.scriptsHash);
  // The strings are empty here and the list is null, the opposite of the case above.
  EXPECT_FALSE(Decode<StartupConfig>(Hex("0100 0100 0100 0100 0100 0100 00000000")).packages);

  const PackageDocumentList list = Decode<PackageDocumentList>(Hex("03000000 00 01 0200 70 0200 34 0200 35 0200 36 00 01 00 00 01"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0]);
  ASSERT_TRUE((*list)[1]);
  EXPECT_EQ((*list)[1]->id, "p");
  EXPECT_TRUE((*list)[1]->localSource);
  EXPECT_TRUE((*list)[1]->forceLatestVersion);
  EXPECT_FALSE(Decode<PackageDocumentList>(Hex("00000000")));

  // Reads from no bytes at all, which must succeed and give a zero hit.
  physics::RaycastHit zero = Decode<physics::RaycastHit>({});
  EXPECT_EQ(zero.distance, 0.0f);
  EXPECT_EQ(zero.triangleIndex, 0);
  EXPECT_EQ(zero.collider(), nullptr);
}

// What the value cannot hold is refused with the field named, never changed.
TEST_F(NetworkCodecsTest, RefusesWhatTheValueCannotHold) {
  // The error is a fragment looked for in the exception's text, which ties each case to the check
  // meant to refuse it. The blob announcing five bytes but carrying two fails in the framework's
  // array reader, so it names Byte[] and not the blob's own size check.
  struct Case {
    const char* name;
    const char* hex;
    const char* error;
  } cases[] = {
      {"Assets.Luau.BinaryBlob", "01 ffffffff 01000000", "negative size -1"},
      {"Assets.Luau.BinaryBlob", "01 02000000 02000000 07", "dataSize 2 but 1 bytes of data"},
      {"Assets.Luau.BinaryBlob", "01 00000000 00000000", "null data"},
      {"Assets.Luau.BinaryBlob", "01 05000000 06000000 0102", "Byte[]"},
      {"StartupConfig", "0100 0100 0100 0100 0100 0100 09000000 00", "count 8 but 1 bytes left"},
      {"Code.GameBundle.CorvendPackageDocument", "01 0000 0000 0000 0000 00 00 00 00 02", "neither 0 nor 1"},
      {"LuauMemoryCategoryDumpItem", "01 0000 0000000000000000", "null string"},
      {"LuauContext", "03000000", "unknown context 3"},
      {"LogType", "05000000", "unknown log type 5"},
      {"Code.Authentication.LoginMessage", "0200 74 1000", "Int32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.hex);
    const NetworkCodecs::Entry* entry = NetworkCodecs::Find(c.name);
    ASSERT_NE(entry, nullptr);
    Bytes out;
    try {
      entry->readWrite(Hex(c.hex), out);
      // Reached when the reader accepts the bytes. It records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "read";
    } catch (const netfw::NetworkReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// The script chunk carries content's bundle in its own layout between the hash and the flags.
TEST_F(NetworkCodecsTest, ScriptChunksCarryTheBundle) {
  auto dto = std::make_shared<content::LuauScriptsDto>();
  // 300 equal bytes give the bundle a real compressed frame, which the corruption step below
  // needs.
  dto->ListFor("@Vorn/Core").push_back({"a.lua", Bytes(300, 'x'), true});
  const Bytes bytes = Encode(LuauBytesMessage{std::nullopt, dto, false, true});
  netfw::NetworkWriter bundle;
  // The expected bundle comes from content's own serializer, so this test fixes where the bundle
  // sits in the message and leaves its inner layout to content.
  content::LuauScriptsDtoSerializer::WriteLuauScriptsDto(bundle, *dto);
  Bytes expected = Hex("0000");
  expected.insert(expected.end(), bundle.data().begin(), bundle.data().end());
  // The two flags in order: first is false, final is true.
  expected.insert(expected.end(), {0, 1});
  EXPECT_EQ(bytes, expected);
  const LuauBytesMessage back = Decode<LuauBytesMessage>(bytes);
  EXPECT_FALSE(back.hash);
  ASSERT_TRUE(back.scriptsDto);
  // Compares the contents, not the pointers, because reading builds a new bundle.
  EXPECT_EQ(*back.scriptsDto, *dto);
  EXPECT_FALSE(back.first);
  EXPECT_TRUE(back.final);
  const NetworkCodecs::Entry* entry = NetworkCodecs::Find("Code.Bootstrap.LuauBytesMessage");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->sameBytes);
  // A frame that does not decompress is an unreadable message.
  Bytes bad = bytes;
  // The offset skips the null hash (2), then inside the bundle a four-byte field, the
  // ten-character key with its length prefix (12), another four bytes, "a.lua" with its prefix (7)
  // and four more: 33 in all. A change to the bundle's layout or to these names moves it. The XOR
  // flips all bits of the byte, so it is sure to change.
  bad[2 + 4 + 12 + 4 + 7 + 4] ^= 0xff;  // the frame's magic number
  Bytes out;
  EXPECT_THROW(entry->readWrite(bad, out), netfw::NetworkReadError);
}

TEST_F(NetworkCodecsTest, MessagesAreKnownByTheirFullNames) {
  int messages = 0;
  for (const NetworkCodecs::Entry& e : NetworkCodecs::Entries()) {
    if (!e.isMessage) continue;
    ++messages;
    // Goes from name to id and back. If two names hashed to the same id, the lookup could return
    // just one of them and the comparison would fail for the other.
    const std::string* name = netfw::MessageNameOf(netfw::StableMessageId(e.fullName));
    ASSERT_NE(name, nullptr) << e.fullName;
    EXPECT_EQ(*name, e.fullName);
  }
  // Counts the program's own messages; those of the framework have no row in this table. Adding or
  // removing a message means changing this number.
  EXPECT_EQ(messages, 16);
  // SetUp has already run the registration, so this is a repeated call, which must return without
  // registering a type twice.
  EXPECT_NO_THROW(NetworkCodecs::InitReadWriters());
}

}  // namespace
}  // namespace corvend::net
