// World replication: the chunk record's bytes and bounds, the whole-world reader, the
// server's batched transfer and edit forwarding over real framework connections (the
// in-memory transport), and a client applying the calls through the framework's invoker.
#include "voxel/voxel_world_networker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "content/zstd/zstd.h"
#include "core/run_core.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_objects.h"
#include "platform/netfw/remote_calls.h"
#include "voxel/chunk_serializer.h"
#include "voxel/testing/voxel_fixture.h"

namespace corvend::voxel {
namespace {

using netfw::NetworkReader;
using netfw::NetworkReadError;
using netfw::NetworkWriter;
using Bytes = std::vector<std::uint8_t>;

// Tests drive the replication code from both ends. Records are written to bytes, altered by hand
// and read back, so layout and refusals are checked without a network. The server tests join
// in-memory clients, let a simulated clock carry the frames, and record the calls each client
// receives by client index. The client tests skip the connection and feed hand-built payloads to
// the registered calls. The role set on RunCore is process-wide, so tests that change it put
// Client back. This constant is the prefix of the registered call names, added for lookup and
// stripped when recording.
constexpr const char* kType = "Corvend.Voxel.VoxelWorldNetworker.";

Bytes Of(const NetworkWriter& w) { return {w.data().begin(), w.data().end()}; }

const netfw::RemoteCall& CallNamed(const std::string& name) {
  // The counter is wider than the 16-bit id on purpose: a 16-bit counter would wrap from 0xFFFF to
  // 0 and the loop would never end for an unknown name.
  for (std::uint32_t id = 0; id <= 0xFFFF; ++id)
    if (const netfw::RemoteCall* c = netfw::FindRemoteCall(static_cast<std::uint16_t>(id));
        c && c->name == std::string(kType) + name)
      return *c;
  throw std::logic_error("no call " + name);
}

// Copies the host's own byte order, so the expected bytes are right on a little-endian machine.
Bytes Le32(std::int32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The products wrap modulo 2^32, which is well defined because the unsigned constant makes the
// arithmetic unsigned. The same key and seed give the same chunk again, while another seed gives
// other contents, so a mixed-up chunk shows in a comparison. The chunk belongs to no world until
// one takes it.
Ref<Chunk> Patterned(Vector3Int key, std::uint32_t seed) {
  Ref<Chunk> c = VoxelWorld::CreateChunk(key);
  for (int i = 0; i < Chunk::kVoxels; ++i) {
    c->readWriteVoxel[i] = static_cast<std::uint16_t>((i * 2654435761u + seed) >> 7);  // flip and solid bits too
    c->color[i] = i * 40503u + seed;
  }
  return c;
}

Bytes RecordOf(const Ref<Chunk>& c) {
  NetworkWriter w;
  ChunkSerializer::WriteChunk(w, c);
  return Of(w);
}

// ExpectEnd makes leftover bytes an error, so a record that reads too little is caught as well as
// one that reads too much.
Ref<Chunk> ReadRecord(const Bytes& b) {
  NetworkReader r(b);
  Ref<Chunk> c = ChunkSerializer::ReadChunk(r);
  r.ExpectEnd("record");
  return c;
}

class ChunkRecordTest : public testing::VoxelWorldTest {
 protected:
  void SetUp() override {
    VoxelWorldTest::SetUp();
    RegisterVoxelNetworkCodecs();
  }
};

// Pins the byte layout itself, not just that writer and reader agree: a change made to both alike
// would pass the round trip but fail on the fixed header.
TEST_F(ChunkRecordTest, RecordLayoutAndRoundTrip) {
  const Ref<Chunk> c = Patterned({1, -2, 3}, 99);
  const Bytes b = RecordOf(c);
  ASSERT_GT(b.size(), 24u);
  // Five little-endian int32s: the key 1, -2, 3, then the voxel byte count 8192 (4096 voxels of 2
  // bytes) and the colour byte count 16384 (4096 of 4 bytes). The frame length follows at offset
  // 20 and the frame at 24.
  const Bytes header = {0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x03, 0, 0, 0, 0x00, 0x20, 0, 0, 0x00, 0x40, 0, 0};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 20), header);
  std::int32_t length;
  std::memcpy(&length, b.data() + 20, 4);
  ASSERT_EQ(static_cast<std::size_t>(length), b.size() - 24);
  // The frame is the voxel bytes then the colour bytes, little-endian.
  content::Zstd zstd;
  const Bytes raw = zstd.Decompress(std::span(b).subspan(24));
  ASSERT_EQ(raw.size(), 24576u);
  EXPECT_EQ(std::memcmp(raw.data(), c->readWriteVoxel.data(), 8192), 0);
  EXPECT_EQ(std::memcmp(raw.data() + 8192, c->color.data(), 16384), 0);

  const Ref<Chunk> back = ReadRecord(b);
  EXPECT_EQ(back->chunkKey(), (Vector3Int{1, -2, 3}));
  // The origin is not in the record; it follows from the key times the chunk edge of 16, so -2
  // gives -32.
  EXPECT_EQ(back->bottomLeftInt(), (Vector3Int{16, -32, 48}));
  EXPECT_EQ(back->readWriteVoxel, c->readWriteVoxel);
  EXPECT_EQ(back->color, c->color);
  EXPECT_EQ(back->world(), nullptr);
  // The low 12 bits hold the block id, and a voxel counts as occupied when they are not zero. The
  // set of occupied keys is not sent, so the reader has to rebuild it from the voxels.
  std::size_t occupied = 0;
  for (std::uint16_t v : c->readWriteVoxel) occupied += (v & 0xFFF) != 0;
  EXPECT_EQ(back->GetKeysWithVoxels().size(), occupied);
}

// Each case spoils one thing in an otherwise good record, so the expected message shows which
// check refused it. An exception of another type is not caught here and fails the test.
TEST_F(ChunkRecordTest, BadRecordsAreRefusedWithAReadError) {
  const Bytes good = RecordOf(Patterned({0, 0, 0}, 5));
  const Bytes frame(good.begin() + 24, good.end());
  content::Zstd zstd;
  const auto frameOf = [&](std::size_t n) { return zstd.Compress(Bytes(n, 7)); };
  // The default length -2 means "use the real frame size". It cannot be -1, since that is one of
  // the lengths under test.
  const auto record = [&](std::int32_t x, std::int32_t vb, std::int32_t cb, const Bytes& f,
                          std::int32_t length = -2) {
    return Cat({Le32(x), Le32(0), Le32(0), Le32(vb), Le32(cb), Le32(length == -2 ? static_cast<std::int32_t>(f.size()) : length), f});
  };
  content::MemorySink streamed;  // a streamed frame does not declare its size
  {
    content::ZstdCompressStream stream(streamed);
    stream.Write(Bytes(24576, 3));
    stream.Finish();
  }
  // The first six bytes stay intact so the damage lies behind the zstd magic number, and the
  // refusal comes from deeper in the frame than a failed format check.
  Bytes corrupt = frame;
  for (std::size_t i = 6; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
  // The largest frame length a record may claim. The case built from it carries bound + 1 real
  // bytes, so the bytes are present and it is the bound that refuses them.
  const std::int32_t bound = static_cast<std::int32_t>(ChunkSerializer::MaxFrameBytes());
  const struct Case {
    const char* name;
    Bytes bytes;
    const char* says;
  } cases[] = {
      {"voxel count", record(0, 8190, 16384, frame), "byte counts 8190 and 16384"},
      {"colour count", record(0, 8192, 16388, frame), "byte counts 8192 and 16388"},
      {"no counts", record(0, 0, 0, frame), "byte counts 0 and 0"},
      {"negative length", record(0, 8192, 16384, frame, -1), "frame length -1"},
      {"length past the bound", record(0, 8192, 16384, Bytes(bound + 1, 0)), "frame length"},
      {"length past the bytes", record(0, 8192, 16384, frame, static_cast<std::int32_t>(frame.size() + 1)), ""},
      {"short frame content", record(0, 8192, 16384, frameOf(24575)), "declares 24575 bytes"},
      {"long frame content", record(0, 8192, 16384, frameOf(1 << 20)), "declares 1048576 bytes"},
      {"corrupt frame", record(0, 8192, 16384, corrupt), ""},
      {"frame without its size", record(0, 8192, 16384, streamed.data), "content size"},
      {"key past int32 origins", record(1 << 27, 8192, 16384, frame), "origin outside int32"},
      {"key below int32 origins", record(-(1 << 27) - 1, 8192, 16384, frame), "origin outside int32"},
      {"truncated header", Bytes(good.begin(), good.begin() + 17), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadRecord(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const NetworkReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // The extreme keys that still fit.
  EXPECT_EQ(ReadRecord(record((1 << 27) - 1, 8192, 16384, frame))->bottomLeftInt().x, 0x7FFFFFF0);
  // -(2^27) * 16 is exactly -2^31, so the negative side reaches one key further than the positive
  // side.
  EXPECT_EQ(ReadRecord(record(-(1 << 27), 8192, 16384, frame))->bottomLeftInt().x, std::numeric_limits<int>::min());
}

// Reading a world is all or nothing: records must be read and checked before the target's chunks
// are touched, or a broken stream would leave half a world.
TEST_F(ChunkRecordTest, WholeWorldReaderReplacesTheChunksOnlyWhenEveryRecordReads) {
  world().WriteVoxelAt({1, 1, 1}, testing::kStone, false);
  // x = 40 lies in chunk 2 (voxels 32 to 47), so the world holds two chunks and the saved count is
  // 2.
  world().WriteVoxelAt({40, 1, 1}, testing::kDirt, false);
  NetworkWriter w;
  netfw::Write(w, Ref<VoxelWorld>(&world()));
  const Bytes saved = Of(w);
  // The world's chunk count is a plain int32, unlike the counts of call arrays, where an empty
  // array is written as 1.
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), Le32(2));

  Ref<engine::SceneObject> other = engine::SceneObject::Create("other");
  auto* target = other->AddComponent<VoxelWorld>();
  target->WriteChunkAt({9, 9, 9}, Patterned({9, 9, 9}, 1));
  // This reference keeps the old chunk alive after the target drops it, so its world pointer can
  // still be inspected below.
  const Ref<Chunk> before(target->FindChunk({9, 9, 9}));
  // A bad record, or one key twice, changes nothing.
  const Bytes first = RecordOf(world().chunksInOrder()[0]);
  // The first stream lacks its last byte, so the failure comes only in the second record, after
  // one has read well. The other repeats a record whose bytes are good, so just the duplicate key
  // can refuse it.
  for (const Bytes& bad : {Bytes(saved.begin(), saved.end() - 1), Cat({Le32(2), first, first})}) {
    NetworkReader r(bad);
    EXPECT_THROW(VoxelWorldSerializer::DeserializeVoxelWorld(r, *target), NetworkReadError);
    EXPECT_EQ(target->chunkCount(), 1u);
    EXPECT_EQ(target->FindChunk({9, 9, 9}), before.get());
  }
  NetworkReader r(saved);
  VoxelWorldSerializer::DeserializeVoxelWorld(r, *target);
  ASSERT_EQ(target->chunkCount(), 2u);
  EXPECT_EQ(target->FindChunk({9, 9, 9}), nullptr);
  EXPECT_EQ(before->world(), nullptr);  // dropped and released
  EXPECT_EQ(target->ReadVoxelAt({1, 1, 1}), world().ReadVoxelAt({1, 1, 1}));
  EXPECT_EQ(target->ReadVoxelAt({40, 1, 1}), world().ReadVoxelAt({40, 1, 1}));
  // Chunks read from a stream start without an owner; the target has to adopt them and mark them
  // dirty, or they would not be meshed.
  EXPECT_EQ(target->chunksInOrder()[0]->world(), target);
  EXPECT_TRUE(target->chunksInOrder()[0]->IsGeometryDirty());
}

// Replacing the chunk list is not enough: each dropped chunk owns a scene object and colliders
// that would otherwise stay in the scene.
TEST_F(ChunkRecordTest, ReadingAWorldReleasesTheChunksItDrops) {
  world().doVisuals = false;
  world().WriteVoxelAt({1, 1, 1}, testing::kStone, false);
  // One pass is enough to give the chunk its object and colliders even with visuals off. The two
  // assertions below confirm it, since without them the later checks would prove nothing.
  world().FullWorldUpdate();
  const Ref<Chunk> old(world().FindChunk({0, 0, 0}));
  ASSERT_TRUE(old->HasSceneObject());
  ASSERT_FALSE(old->colliders.empty());
  // Held separately because the chunk's own reference may be gone after the read, while the
  // liveness check still needs the object.
  const Ref<engine::SceneObject> object = old->obj;
  NetworkWriter w;
  w.WriteInt32(1);
  ChunkSerializer::WriteChunk(w, Patterned({3, 3, 3}, 1));
  NetworkReader r(w.data());
  VoxelWorldSerializer::DeserializeVoxelWorld(r, world());
  clock.Step(1, 0.01);
  EXPECT_FALSE(engine::EngineObject::IsAlive(object.get()));  // no phantom geometry or collision
  EXPECT_TRUE(old->colliders.empty());
  EXPECT_EQ(world().chunkCount(), 1u);
  EXPECT_EQ(world().FindChunk({0, 0, 0}), nullptr);
}

// --- server ---

struct Call {
  // The name has its type prefix removed; the payload stays as raw bytes, so tests can compare the
  // exact encoding or decode it themselves.
  std::string name;
  Bytes payload;
};

class ServerTransferTest : public testing::VoxelWorldTest {
 protected:
  // The role comes first because SetWorld turns rendering off for a client but not for a dedicated
  // server. The identity and the networker must be on the object before Spawn makes it known to
  // the connections.
  void SetUp() override {
    VoxelWorldTest::SetUp();
    core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
    netfw::RegisterPrimitiveCodecs();
    netfw::RegisterFrameworkMessages();
    netfw::RegisterObjectMessages();
    netfw::RegisterRemoteCallMessages();
    server = object::MakeRef<netfw::NetworkServer>(settings, netfw::MakeMemoryServerTransport(settings.transport));
    ASSERT_TRUE(server->Listen(0));
    objects = std::make_unique<netfw::NetworkServerObjects>(*server);
    world().sceneObject()->AddComponent<netfw::NetworkIdentity>();
    networker = world().sceneObject()->AddComponent<VoxelWorldNetworker>();
    networker->SetWorld(Ref<VoxelWorld>(&world()));
    ASSERT_TRUE(objects->Spawn(world().sceneObject()));
  }
  // Undone in reverse order: the object registry was built on a reference to the server, so it
  // goes before the server, and the shared in-memory transports are reset once no endpoint
  // remains.
  void TearDown() override {
    clients.clear();
    objects.reset();
    server.reset();
    netfw::ResetMemoryTransports();
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    VoxelWorldTest::TearDown();
  }
  void Frames(int n) { clock.Step(n, 0.001); }
  // Waits at most 20000 frames of 1 ms, that is 20 simulated seconds, so a condition that never
  // comes true fails the test instead of hanging it. The last call covers the final frame.
  bool Until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
      if (done()) return true;
      Frames(1);
    }
    return done();
  }
  // Connects one more client and marks it ready on the server directly. It does not send the ready
  // command; tests call OnReadyCommand themselves, which is how a client can be connected and yet
  // receive nothing.
  netfw::NetworkConnectionToClient* Join() {
    const std::size_t n = clients.size();
    auto c = object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeMemoryClientTransport(settings.transport));
    calls.emplace_back();
    // The handler captures the index and not a reference to its call list, because adding a later
    // client may reallocate the outer vector and leave such a reference dangling.
    c->RegisterHandler<netfw::RpcMessage>([this, n](netfw::NetworkConnectionToServer&, const netfw::RpcMessage& m) {
      const netfw::RemoteCall* call = netfw::FindRemoteCall(m.functionHash);
      calls[n].push_back({call ? call->name.substr(std::strlen(kType)) : "?", m.payload});
    });
    c->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
    // Counting from the size before the new connection lets Join be called repeatedly. Both sides
    // must agree before the server's connection is looked up.
    const std::size_t before = server->connections().size();
    EXPECT_TRUE(Until([&] { return c->isConnected() && server->connections().size() == before + 1; }));
    clients.push_back(c);
    // Takes the last entry as the new connection, which relies on later connections sorting after
    // earlier ones.
    netfw::NetworkConnectionToClient* conn = server->connections().rbegin()->second.get();
    conn->SetReady(true);
    return conn;
  }
  // Returns copies, so a result is a snapshot that does not grow when more calls arrive.
  std::vector<Call> Named(std::size_t client, const std::string& name) {
    std::vector<Call> out;
    for (const Call& c : calls[client])
      if (c.name == name) out.push_back(c);
    return out;
  }
  // Keys and chunks of a TargetWriteChunksRpc payload.
  static std::pair<std::vector<Vector3Int>, std::vector<Ref<Chunk>>> Batch(const Bytes& payload) {
    // Decodes in the order the call writes its arguments, keys first and chunks second; the end
    // check proves there is no third.
    NetworkReader r(payload);
    auto keys = netfw::Read<VoxelWorldNetworker::Keys>(r);
    auto chunks = netfw::Read<VoxelWorldNetworker::Chunks>(r);
    r.ExpectEnd("batch");
    return {keys.value(), chunks.value()};
  }

  // Server and clients build their transports from this same object, so their transport settings
  // match.
  netfw::NetworkSettings settings;
  object::Ref<netfw::NetworkServer> server;
  std::unique_ptr<netfw::NetworkServerObjects> objects;
  VoxelWorldNetworker* networker = nullptr;
  std::vector<object::Ref<netfw::NetworkClient>> clients;
  std::vector<std::vector<Call>> calls;
};

TEST_F(ServerTransferTest, AnEmptyWorldIsTwoEmptyArraysThenTheFinishingCall) {
  netfw::NetworkConnectionToClient* a = Join();
  networker->OnReadyCommand(a);
  ASSERT_TRUE(Until([&] { return calls[0].size() == 2; }));
  EXPECT_EQ(calls[0][0].name, "TargetWriteChunksRpc");
  // Arrays carry their length plus one, so each empty array is the int32 1. Compare the
  // one-element group payload further down, whose counts are 2.
  EXPECT_EQ(calls[0][0].payload, (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(calls[0][1].name, "TargetFinishedSendingWorldRpc");
  EXPECT_TRUE(calls[0][1].payload.empty());
}

// Follows one transfer from start to end while a second connection stays idle, then checks the
// cases in which a ready command must change nothing.
TEST_F(ServerTransferTest, TheWorldGoesInBoundedBatchesOneAFrameAndEachReadyCountsOnce) {
  for (int i = 0; i < 10; ++i) world().WriteChunkAt({i, -i, 2 * i}, Patterned({i, -i, 2 * i}, i));
  const std::size_t record = RecordOf(world().chunksInOrder()[0]).size();
  // The half record on top leaves room for the keys and for small differences in compressed size,
  // without room for a fourth chunk.
  networker->maxBatchBytes = 3 * record + record / 2;  // three records a batch
  netfw::NetworkConnectionToClient* a = Join();
  netfw::NetworkConnectionToClient* b = Join();
  networker->OnReadyCommand(a);
  // One frame lets the transfer begin but not end, so the edit below lands in the middle of it.
  Frames(1);
  // A chunk not sent yet changes: the edit goes out now and the chunk sent later holds it.
  world().WriteVoxelAt({16 * 9, -16 * 9, 32 * 9}, testing::kGlass, false);
  ASSERT_TRUE(Until([&] { return !Named(0, "TargetFinishedSendingWorldRpc").empty(); }));
  std::vector<Vector3Int> keys;
  std::vector<std::string> order;
  for (const Call& c : calls[0]) order.push_back(c.name);
  const auto batches = Named(0, "TargetWriteChunksRpc");
  // Ten chunks at three a batch give 3 + 3 + 3 + 1.
  ASSERT_EQ(batches.size(), 4u);
  for (const Call& c : batches) {
    auto [k, ch] = Batch(c.payload);
    EXPECT_LE(k.size(), 3u);
    EXPECT_EQ(k.size(), ch.size());
    for (std::size_t i = 0; i < k.size(); ++i) {
      keys.push_back(k[i]);
      // Compared with the world as it is now, edit included. The tenth chunk matches only if it
      // was serialized when sent and not when the transfer began.
      EXPECT_EQ(ch[i]->readWriteVoxel, world().FindChunk(k[i])->readWriteVoxel);
    }
  }
  ASSERT_EQ(keys.size(), 10u);
  // Chunks go out in the order they were added to the world.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(keys[i], (Vector3Int{i, -i, 2 * i}));
  EXPECT_EQ(order.back(), "TargetFinishedSendingWorldRpc");
  // If the edit was never sent, find gives the end of the list, index 5 for four batches and the
  // finishing call, and the upper check below fails.
  const auto edit = std::find(order.begin(), order.end(), "TargetWriteVoxelRpc") - order.begin();
  EXPECT_GE(edit, 1);  // after a batch, before the last (whose chunk holds it)
  EXPECT_LT(edit, 4);
  EXPECT_TRUE(calls[1].empty());              // b never asked: no world, no edits

  // Again from a: ignored with a warning. From a connection not authenticated: ignored.
  const std::size_t had = calls[0].size();
  networker->OnReadyCommand(a);
  EXPECT_TRUE(Logged(engine::LogType::Warning, "sent its ready command again; ignored"));
  // Join left b ready, so authentication is the one condition it now lacks.
  b->SetAuthenticated(false);
  networker->OnReadyCommand(b);
  EXPECT_TRUE(Logged(engine::LogType::Warning, "before it was authenticated and ready; ignored"));
  // Gives a transfer wrongly started by either command time to show up before the counts are
  // compared.
  Frames(20);
  EXPECT_EQ(calls[0].size(), had);
  EXPECT_TRUE(calls[1].empty());
  EXPECT_EQ(networker->receivers().size(), 1u);
  // A closed connection must leave the receivers, otherwise edits would still be addressed to it.
  clients[0]->Disconnect();
  ASSERT_TRUE(Until([&] { return networker->receivers().empty(); }));
}

TEST_F(ServerTransferTest, EditsReachStartedConnectionsWithTheirPayloads) {
  netfw::NetworkConnectionToClient* a = Join();
  networker->OnReadyCommand(a);
  ASSERT_TRUE(Until([&] { return !Named(0, "TargetFinishedSendingWorldRpc").empty(); }));
  // Positions are floored to a voxel before sending: -3.2 becomes -4, seen in the payload as 0xFC,
  // 0xFF, 0xFF, 0xFF. Truncation would give -3.
  world().WriteVoxelAt({1.5f, 2.0f, -3.2f}, testing::kStone, false);
  world().WriteVoxelAt({1.5f, 2.0f, -3.2f}, testing::kStone, false);  // unchanged: not sent
  world().WriteVoxelGroupAt({{1.5f, 2, 3}}, {6.0}, true);
  // The switch stops single edits only; the group written after it is still forwarded.
  networker->networkWriteVoxels = false;
  world().WriteVoxelAt({5, 5, 5}, testing::kStone, false);                  // not forwarded
  world().WriteVoxelGroupAt({{1.5f, 2, 3}}, {6.0}, false);                  // unchanged, still sent
  // Waiting for the last call sent means the earlier ones have had their chance to arrive, so
  // finding exactly one single edit is meaningful.
  ASSERT_TRUE(Until([&] { return Named(0, "TargetWriteVoxelGroupRpc").size() == 2; }));
  const auto singles = Named(0, "TargetWriteVoxelRpc");
  ASSERT_EQ(singles.size(), 1u);
  EXPECT_EQ(singles[0].payload, (Bytes{0x01, 0, 0, 0, 0x02, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 0x01, 0x00}));
  // One position of three floats, one double value and the flag. Positions stay unfloored here, so
  // 1.5 travels as a float, and the values travel as doubles.
  const Bytes group = {0x02, 0, 0, 0, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40,
                       0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0x40, 0x01};
  EXPECT_EQ(Named(0, "TargetWriteVoxelGroupRpc")[0].payload, group);
  // The flag is the last byte, so the second group differs from the first there alone.
  Bytes quiet = group;
  quiet.back() = 0;
  EXPECT_EQ(Named(0, "TargetWriteVoxelGroupRpc")[1].payload, quiet);
}

// The routine nothing starts: a batch after each key position that is a multiple of five,
// skipped keys left out, the rest at the end, and no finishing call.
TEST_F(ServerTransferTest, SlowlySendChunksBatchesByKeyPosition) {
  // Twelve keys take positions 0 to 11, and key (3,0,0) sits at position 3.
  for (int i = 0; i < 12; ++i) world().WriteChunkAt({i, 0, 0}, Patterned({i, 0, 0}, i));
  netfw::NetworkConnectionToClient* a = Join();
  networker->StartRoutine(networker->SlowlySendChunks(a, {{3, 0, 0}}));
  ASSERT_TRUE(Until([&] { return Named(0, "TargetWriteChunksRpc").size() == 4; }));
  // The extra frames would reveal a fifth batch or a finishing call.
  Frames(10);
  std::vector<std::size_t> sizes;
  for (const Call& c : Named(0, "TargetWriteChunksRpc")) sizes.push_back(Batch(c.payload).first.size());
  // Position 0 closes a batch of one; 1, 2, 4 and 5 make four because 3 is skipped; 6 to 10 make
  // five; 11 is left for the end.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 4, 5, 1}));
  EXPECT_TRUE(Named(0, "TargetFinishedSendingWorldRpc").empty());
}

// --- client ---

class ClientApplyTest : public testing::VoxelWorldTest {
 protected:
  // The process is in the client role here, so SetWorld also disables rendering until the
  // finishing call arrives.
  void SetUp() override {
    VoxelWorldTest::SetUp();
    RegisterVoxel();
    networker = world().sceneObject()->AddComponent<VoxelWorldNetworker>();
    networker->SetWorld(Ref<VoxelWorld>(&world()));
  }
  // Runs the registered call on the payload as the framework's client handler does.
  void Invoke(const std::string& name, const Bytes& payload) {
    // No connection is passed, so these calls must work from the payload and the networker alone.
    NetworkReader r(payload);
    ASSERT_TRUE(CallNamed(name).invoke(*networker, nullptr, r));
  }
  // Does not compare the two lengths, which lets tests build payloads whose arrays disagree.
  static Bytes ChunksPayload(const std::vector<Vector3Int>& keys, const std::vector<Ref<Chunk>>& chunks) {
    NetworkWriter w;
    netfw::Write(w, VoxelWorldNetworker::Keys(keys));
    netfw::Write(w, VoxelWorldNetworker::Chunks(chunks));
    return Of(w);
  }
  VoxelWorldNetworker* networker = nullptr;
};

// The steps share one world, so the chunk counts build on one another: the first call leaves three
// chunks, at (0,0,0), (6,0,0) and (5,5,5).
TEST_F(ClientApplyTest, ChunksReplaceOnlyTheirKeysAndTheFinishingCallTurnsMeshingOn) {
  EXPECT_TRUE(world().renderingDisabled);
  EXPECT_EQ(world().worldNetworker, networker);
  world().WriteVoxelAt({0, 0, 0}, testing::kStone, false);    // chunk (0,0,0): replaced
  world().WriteVoxelAt({100, 0, 0}, testing::kDirt, false);   // chunk (6,0,0): stays
  const Ref<Chunk> old(world().FindChunk({0, 0, 0}));
  const Ref<Chunk> sent = Patterned({0, 0, 0}, 3), other = Patterned({5, 5, 5}, 4);
  Invoke("TargetWriteChunksRpc", ChunksPayload({{0, 0, 0}, {5, 5, 5}}, {sent, other}));
  EXPECT_EQ(world().FindChunk({0, 0, 0})->readWriteVoxel, sent->readWriteVoxel);
  EXPECT_EQ(world().FindChunk({5, 5, 5})->color, other->color);
  EXPECT_NE(world().ReadVoxelAt({100, 0, 0}), 0);
  EXPECT_EQ(old->world(), nullptr);  // the replaced chunk was released
  EXPECT_EQ(world().FindChunk({5, 5, 5})->world(), &world());
  const Ref<Chunk> stray0 = VoxelWorld::CreateChunk({7, 7, 7});

  // More chunks in one call than any batch holds: refused before a record is read.
  {
    // The chunk array is written by hand as a count followed by its records, each a real one, so
    // the refusal is due to the number of chunks and not to missing data.
    NetworkWriter w;
    netfw::Write(w, VoxelWorldNetworker::Keys(std::vector<Vector3Int>(4097)));
    w.WriteCount(4097);
    for (int i = 0; i < 4097; ++i) ChunkSerializer::WriteChunk(w, stray0);
    NetworkReader r(w.data());
    EXPECT_THROW(CallNamed("TargetWriteChunksRpc").invoke(*networker, nullptr, r), NetworkReadError);
  }
  // Refused whole: unequal arrays, a key beyond int32 origins.
  const Ref<Chunk> stray = Patterned({7, 7, 7}, 8);
  const std::size_t had = world().chunkCount();
  // The first key, (7,7,7), is good in both payloads. A call that applied chunks as it went would
  // leave it behind, which the checks after the throw would notice.
  for (const Bytes& bad : {ChunksPayload({{7, 7, 7}, {8, 8, 8}}, {stray}),
                           ChunksPayload({{7, 7, 7}, {1 << 27, 0, 0}}, {stray, stray})}) {
    NetworkReader r(bad);
    EXPECT_ANY_THROW(CallNamed("TargetWriteChunksRpc").invoke(*networker, nullptr, r));
    EXPECT_EQ(world().chunkCount(), had);
    EXPECT_EQ(world().FindChunk({7, 7, 7}), nullptr);
  }

  // Across calls too: a server cannot make the world hold more than the bound.
  {
    const std::uint32_t saved = VoxelWorld::maxLoadedChunks;
    // The limit becomes 4 with 3 chunks loaded. Two new keys would make 5 and are refused; one
    // replaced and one new key make 4 and pass.
    VoxelWorld::maxLoadedChunks = static_cast<std::uint32_t>(had + 1);
    const Bytes tooMany = ChunksPayload({{7, 7, 7}, {8, 8, 8}}, {stray, Patterned({8, 8, 8}, 9)});
    NetworkReader over(tooMany);
    EXPECT_ANY_THROW(CallNamed("TargetWriteChunksRpc").invoke(*networker, nullptr, over));
    EXPECT_EQ(world().chunkCount(), had);
    Invoke("TargetWriteChunksRpc", ChunksPayload({{0, 0, 0}, {7, 7, 7}}, {Patterned({0, 0, 0}, 5), stray}));
    EXPECT_EQ(world().chunkCount(), had + 1);  // a replaced key adds nothing
    // The limit is static and shared by all worlds, so it must be put back for later tests.
    VoxelWorld::maxLoadedChunks = saved;
  }

  int finished = 0;
  world().OnFinishedReplicatingChunksFromServer.Add([&] { ++finished; });
  // Clearing the flags first proves that the finishing call itself marks the chunks dirty, so they
  // are meshed although they arrived while rendering was off.
  for (const Ref<Chunk>& c : world().chunksInOrder()) c->SetGeometryDirty(false, false);
  Invoke("TargetFinishedSendingWorldRpc", {});
  EXPECT_FALSE(world().renderingDisabled);
  EXPECT_TRUE(world().finishedReplicatingChunksFromServer);
  EXPECT_EQ(finished, 1);
  for (const Ref<Chunk>& c : world().chunksInOrder()) EXPECT_TRUE(c->IsGeometryDirty());
}

TEST_F(ClientApplyTest, EditsApplyAndBadGroupsAreRefusedWhole) {
  Invoke("TargetWriteVoxelRpc", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0x03, 0, 0, 0, 0x01, 0x00});
  EXPECT_EQ(world().ReadVoxelAtInternal({-1, 2, 3}) & 0xFFF, testing::kStone);
  // The voxel was sent as 0x0001 with bit 0x8000 clear, so a set bit here was worked out by the
  // receiver from the block.
  EXPECT_NE(world().ReadVoxelAtInternal({-1, 2, 3}) & 0x8000, 0);  // solid bit recomputed
  EXPECT_NE(std::find(events().begin(), events().end(), "placed 1 @-1,2,3"), events().end());
  // Positions use all of int32 (beyond any float's exact integers).
  Invoke("TargetWriteVoxelRpc", {0x01, 0, 0, 0x10, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0, 0, 0x80, 0x06, 0x00});
  // 0x10000001 is 2^28 + 1, which a float would round to 2^28, so the position must stay an
  // integer all the way through.
  EXPECT_EQ(world().ReadVoxelAtInternal({0x10000001, 0x7FFFFFFF, std::numeric_limits<int>::min()}) & 0xFFF,
            testing::kDirt);

  // Accepts lists of different lengths, as the last refused case needs.
  const auto group = [](std::vector<Vector3> p, std::vector<double> v) {
    NetworkWriter w;
    netfw::Write(w, VoxelWorldNetworker::Positions(p));
    netfw::Write(w, VoxelWorldNetworker::Values(v));
    w.WriteBool(true);
    return Of(w);
  };
  // The doubles are converted to voxel values: 2 is glass and 6 is dirt in the fixture's blocks.
  Invoke("TargetWriteVoxelGroupRpc", group({{4, 4, 4}, {5, 4, 4}}, {2, 6}));
  EXPECT_EQ(world().ReadVoxelAtInternal({4, 4, 4}) & 0xFFF, testing::kGlass);
  EXPECT_EQ(world().ReadVoxelAtInternal({5, 4, 4}) & 0xFFF, testing::kDirt);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Position (8,8,8) is good and comes first, so a partial write would be seen. The rest is a NaN,
  // a coordinate of 3e9 beyond the int32 limit of about 2.1e9, and two positions with one value.
  for (const Bytes& bad : {group({{8, 8, 8}, {nan, 0, 0}}, {1, 1}), group({{8, 8, 8}, {3e9f, 0, 0}}, {1, 1}),
                           group({{8, 8, 8}, {9, 8, 8}}, {1})}) {
    NetworkReader r(bad);
    EXPECT_ANY_THROW(CallNamed("TargetWriteVoxelGroupRpc").invoke(*networker, nullptr, r));
    EXPECT_EQ(world().ReadVoxelAtInternal({8, 8, 8}), 0);  // nothing written
  }
}

TEST_F(ClientApplyTest, ADedicatedServerKeepsRenderingOn) {
  // Must precede SetWorld, which decides by role whether to disable rendering. A server gets no
  // finishing call to turn it on again.
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  Ref<engine::SceneObject> o = engine::SceneObject::Create("server world");
  auto* w = o->AddComponent<VoxelWorld>();
  auto* n = o->AddComponent<VoxelWorldNetworker>();
  n->SetWorld(Ref<VoxelWorld>(w));
  EXPECT_FALSE(w->renderingDisabled);
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
}

}  // namespace
}  // namespace corvend::voxel
