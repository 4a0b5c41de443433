/*
 * Tests a synced blob without a network: two components in one engine play server and client, and
 * the bytes one serializes are fed straight to the other. Ship performs that transfer and clears
 * the server's dirty bits, so each later check sees only newer writes. The client's event handler
 * logs every change as "old->new" text, which the tests compare with the exact bytes sent. A
 * second test covers the writes that must be refused.
 */
#include "net/synced_blob.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/network_codecs.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network_manager.h"

namespace corvend::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

object::Value BlobOf(const std::string& s) { return object::Value(core::BinaryBlob(Bytes(s.begin(), s.end()))); }
// A null value reads "nil" and an empty blob reads "", so the log keeps them distinct. Any other
// value must hold a BinaryBlob, as the pointer is used directly.
std::string Text(const object::Value& v) {
  if (v.IsNull()) return "nil";
  const Bytes& d = v.TryGet<core::BinaryBlob>()->data();
  return std::string(d.begin(), d.end());
}

class SyncedBlobTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    NetworkCodecs::InitReadWriters();
    // The type must be registered before Make adds the component.
    RegisterSyncedBlobType();
    server = Make("server");
    client = Make("client");
    client->OnChanged.Add([this](object::Value o, object::Value n) { seen.push_back(Text(o) + "->" + Text(n)); });
  }
  SyncedBlob* Make(const std::string& name) {
    object::Ref<engine::SceneObject> o = engine::SceneObject::Create(name);
    o->AddComponent<netfw::NetworkIdentity>();
    return o->AddComponent<SyncedBlob>();
  }
  // What the framework sends for a change (or the full state), applied on the client.
  Bytes Ship(bool initial) {
    netfw::NetworkWriter w;
    server->OnSerialize(w, initial);
    Bytes bytes(w.data().begin(), w.data().end());
    netfw::NetworkReader r(bytes);
    client->OnDeserialize(r, initial);
    // Leftover bytes would mean the reader and writer disagree on the layout.
    EXPECT_EQ(r.remaining(), 0u);
    server->ClearAllDirtyBits();
    return bytes;
  }

  SyncedBlob* server = nullptr;
  SyncedBlob* client = nullptr;
  std::vector<std::string> seen;
};

TEST_F(SyncedBlobTest, ContentChangesTravelAndRaiseOnChangedEvenAtTheSameSize) {
  EXPECT_EQ(Text(server->blob()), "");  // a new component holds an empty blob
  server->SetBlob(BlobOf("abcd"));
  EXPECT_EQ(server->syncVarDirtyBits(), SyncedBlob::kBlobBit);
  // Mask 1, then the record: present, dataSize 4, the bytes (count + 1).
  EXPECT_EQ(Ship(false), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd'}));
  // Same size, other contents: a change.
  server->SetBlob(BlobOf("abce"));
  EXPECT_EQ(server->syncVarDirtyBits(), SyncedBlob::kBlobBit);
  Ship(false);
  // The same contents: nothing marked, nothing raised.
  server->SetBlob(BlobOf("abce"));
  EXPECT_EQ(server->syncVarDirtyBits(), 0u);
  // Null travels as the absent record.
  server->SetBlob(object::Value());
  // Eight mask bytes, then a single 0 for absent: no size or data follows.
  EXPECT_EQ(Ship(false), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(seen, (std::vector<std::string>{"->abcd", "abcd->abce", "abce->nil"}));

  // A late joiner's full state is the record alone; an equal value raises nothing.
  server->SetBlob(BlobOf("z"));
  // No mask comes first: 1 for present, 4-byte size 1, 4-byte count 2 (one byte plus one), then
  // the byte.
  EXPECT_EQ(Ship(true), (Bytes{1, 1, 0, 0, 0, 2, 0, 0, 0, 'z'}));
  // The first full state changed the client from nil to "z" and was logged; clearing lets the
  // repeat prove that an equal value is silent.
  seen.clear();
  Ship(true);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Text(client->blob()), "z");
}

TEST_F(SyncedBlobTest, RefusalsNameTheirReason) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* error;
  };
  object::Ref<netfw::NetworkManager> manager = object::MakeRef<netfw::NetworkManager>();
  // SetBlob reads its limit from the manager singleton, so this small value sets the bound: 1000
  // bytes plus 64 of framing is 1064, too many.
  manager->settings.transport.maxReliableSize = 1000;
  const std::vector<Case> cases = {
      {"not a blob", [&] { server->SetBlob(object::Value(std::string("text"))); }, "must be a BinaryBlob or nil"},
      {"past the reliable limit", [&] { server->SetBlob(BlobOf(std::string(1000, 'x'))); }, "reliable limit of 1000"},
      {"a client's copy",
       [&] {
         // Makes this copy client-only, the state SetBlob refuses; the blob itself is valid, so
         // only that check can throw.
         client->netIdentity()->ClientAssign(nullptr, 1, false, false);
         client->SetBlob(BlobOf("x"));
       },
       "only the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Reached only when the call did not throw.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // Refusals throw before SetSyncVar, so nothing is marked for sending.
  EXPECT_EQ(server->syncVarDirtyBits(), 0u);
  // 900 + 64 = 964, within 1000.
  server->SetBlob(BlobOf(std::string(900, 'x')));  // fits
  EXPECT_EQ(server->syncVarDirtyBits(), SyncedBlob::kBlobBit);
  client->netIdentity()->ResetState();
}

}  // namespace
}  // namespace corvend::net
