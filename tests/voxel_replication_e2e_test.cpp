// World replication end to end: `corvend server` runs a game package whose scene holds a
// networked voxel world loaded from a 2,000-chunk save, and `corvend client` joins it on
// loopback (the development login): the world reaches the client in batches and meshes
// there, and the server script's single and group edits arrive as edits. Then this
// process joins as a bare client of the framework and misbehaves: a second ready command
// is ignored, and a target call it sends the server is refused.
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "content/zstd/zstd.h"
#include "net/network_codecs.h"
#include "net/testing/peer_process.h"
#include "net/vorn_authenticator.h"
#include "platform/engine/engine.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_objects.h"
#include "platform/netfw/remote_calls.h"
#include "tests/game_package_fixture.h"
#include "voxel/voxel_world_networker.h"

namespace corvend::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(180);  // sanitized processes on a shared machine
constexpr int kChunksX = 50, kChunksZ = 40;        // 2,000 chunks
constexpr const char* kCallPrefix = "Corvend.Voxel.VoxelWorldNetworker.";

// 4 x 4 RGBA PNGs, green and brown.
constexpr char kGrassPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06\x00"
    "\x00\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xd0\x38\xa1\xf1\x1f\x19\x33\x90\x2e\x00"
    "\x00\x62\x38\x21\x71\x23\x26\xf5\x3e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

constexpr const char* kGrass = R"({"$type": "VoxelBlockDefinition", "blockName": "Grass",
  "topTexture": {"diffuse": {"$asset": "assets/grass.png"}}})";
constexpr const char* kDirt = R"({"$type": "VoxelBlockDefinition", "blockName": "Dirt",
  "topTexture": {"diffuse": {"$asset": "assets/grass.png"}}})";
constexpr const char* kList = R"({"$type": "VoxelBlockDefinitionList", "scope": "@Test/Blocks",
  "blockDefinitions": [{"$asset": "assets/grass.asset"}, {"$asset": "assets/dirt.asset"}]})";

// The save is the server's only: the world does not load it by itself (autoLoad off),
// the server's script does.
constexpr const char* kScene = R"({
  "format": "corvend-scene", "version": 1, "name": "Voxrep",
  "objects": [
    {"id": 1, "name": "World", "components": [
      {"id": 2, "type": "Transform"},
      {"id": 3, "type": "VoxelBlocks", "fields": {"blockDefinitionLists": [{"$asset": "assets/blocks.asset"}]}},
      {"id": 4, "type": "VoxelWorld", "fields": {"autoLoad": false},
       "properties": {"voxelBlocks": {"$ref": 3}, "voxelWorldFile": {"$asset": "assets/world.asset"}}},
      {"id": 5, "type": "NetworkIdentity"},
      {"id": 6, "type": "VoxelWorldNetworker", "properties": {"world": {"$ref": 4}}},
      {"id": 7, "type": "CorvendComponent", "enabled": true,
       "fields": {"scriptPath": "Assets/Code/Watcher.ts"},
       "properties": {"metadata": {"name": "Watcher", "properties": []}}}]}
  ]})";

// The server edits every half second: one voxel at (5, 7, 5) alone, two at (100, 7, 100)
// and (101, 7, 100) as a group. The client reports what arrives.
constexpr const char* kWatcher = R"(
local Watcher = {}
function Watcher:Start()
  local world = SceneObject:Find("World"):GetComponentIfExists("VoxelWorld")
  self.world = world
  self.frames = 0
  world.voxelBlocks:Load()
  if RunCore:IsServer() then
    world:LoadWorldFromSaveFile(world.voxelWorldFile)
    print("[voxrep] server world", world.chunkCount)
    return
  end
  print("[voxrep] client world", world.chunkCount, world.renderingDisabled)
  world.VoxelPlaced:Connect(function(v, x, y, z) print("[voxrep] placed", v, x, y, z) end)
  world.OnFinishedReplicatingChunksFromServer:Connect(function()
    print("[voxrep] replicated", world.chunkCount, world.renderingDisabled,
          world:ReadVoxelAt(Vector3.new(3, 0, 3)), world:ReadVoxelAt(Vector3.new(49 * 16 + 15, 0, 39 * 16 + 15)))
    task.spawn(function()
      print("[voxrep] meshed", world:WaitForChunkToLoad(Vector3.new(0, 0, 0)),
            world:WaitForChunkToLoad(Vector3.new(49 * 16, 0, 39 * 16)))
    end)
  end)
end
function Watcher:Update()
  if not RunCore:IsServer() then return end
  self.frames = self.frames + 1
  if self.frames % 30 ~= 0 then return end
  local v = (self.frames / 30) % 2 + 1
  self.world:WriteVoxelAt(Vector3.new(5.5, 7.5, 5.5), v, false)
  self.world:WriteVoxelGroupAt({Vector3.new(100, 7, 100), Vector3.new(101, 7, 100)}, {v, v}, true)
end
return Watcher
)";

constexpr const char* kBuildInfo = R"({"behaviours": {
  "Watcher": {"component": true, "filePath": "Assets/Code/Watcher.ts", "extends": []}},
  "extends": {}})";

std::string Base64(const std::vector<std::uint8_t>& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::uint32_t n = (in[i] << 16) | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
    out += k[(n >> 18) & 63];
    out += k[(n >> 12) & 63];
    out += i + 1 < in.size() ? k[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[n & 63] : '=';
  }
  return out;
}

// A save of kChunksX x kChunksZ chunks: grass (file id 1) on each chunk's floor, a
// quarter of the colours set from a counter (so that records do not compress to nothing).
std::string WorldSave() {
  std::vector<std::uint8_t> payload;
  const auto put = [&](const auto v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    payload.insert(payload.end(), p, p + sizeof(v));
  };
  put(std::uint16_t{1});
  put(std::uint32_t{kChunksX * kChunksZ});
  std::uint32_t lcg = 12345;
  for (int x = 0; x < kChunksX; ++x)
    for (int z = 0; z < kChunksZ; ++z) {
      put(std::int32_t{x});
      put(std::int32_t{0});
      put(std::int32_t{z});
      put(std::uint32_t{4096});
      for (int i = 0; i < 4096; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        put(i % 4 == 0 ? lcg : std::uint32_t{0});
      }
      put(std::uint32_t{4096});
      for (int i = 0; i < 4096; ++i) put((i / 16) % 16 == 0 ? std::uint16_t{1} : std::uint16_t{0});  // the y = 0 floor
    }
  content::Zstd zstd;
  return std::string(R"({"$type": "WorldSaveFile", "chunksCompressedV2": true,
    "blockIdToScopeName": [{"id": 0, "name": "air"}, {"id": 1, "name": "@Test/Blocks:grass"},
                           {"id": 2, "name": "@Test/Blocks:dirt"}],
    "chunksCompressed": ")") +
         Base64(zstd.Compress(payload)) + "\"}";
}

class Process : public net::testing::PeerProcess {
 public:
  Process(std::vector<std::string> args, const std::vector<std::string>& env)
      : PeerProcess(CORVEND_EXE, std::move(args), env, /*withStderr=*/true) {}
  ~Process() { Kill(); }
};

class VoxelReplication : public GamePackage {
 protected:
  bool Until(const std::vector<Process*>& ps, const std::function<bool()>& done) {
    const auto until = Clock::now() + kWait;
    while (Clock::now() < until) {
      for (Process* p : ps) p->Pump(std::chrono::milliseconds(5));
      if (done()) return true;
      for (Process* p : ps)
        if (p->exitCode()) return done();
    }
    return done();
  }
};

TEST_F(VoxelReplication, ASavedWorldReachesAJoiningClientInBatchesAndServerEditsFollow) {
#ifdef NDEBUG
  GTEST_SKIP() << "the client joins with the development login, which release builds leave out";
#endif
  const fs::path package = MakePackage(
      "voxrep",
      {{"voxrep.scene", kScene},
       {"grass.png", std::string(kGrassPng, sizeof(kGrassPng) - 1)},
       {"grass.asset", kGrass},
       {"dirt.asset", kDirt},
       {"blocks.asset", kList},
       {"world.asset", WorldSave()},
       {"Corvend.asbuildinfo", kBuildInfo}},
      {{"assets/code/watcher.lua", kWatcher},
       {"assets/code/watcher.lua.json~", R"({"name": "Watcher", "properties": []})"},
       {"Corvend.asbuildinfo", kBuildInfo}});
  const std::string config = (dir_ / "none.json").string();
  Process server({"server", "--port", "0", "--game", package.string(), "--scene", "Voxrep"},
                 {CORVEND_CHILD_LSAN, "AGONES_SDK_HTTP_PORT", "CORVEND_DEV_LOGIN=1", "CORVEND_PLATFORM_CONFIG=" + config,
                  "XDG_DATA_HOME=" + (dir_ / "server-xdg").string()});
  ASSERT_TRUE(Until({&server}, [&] { return server.Count("server: ready on port ") == 1; })) << server.Text();
  EXPECT_NE(server.Find("[voxrep] server world\t2000"), "") << server.Text();
  const std::string ready = server.Find("server: ready on port ");
  const std::string port = ready.substr(ready.rfind(' ') + 1);

  Process client({"client", "localhost:" + port, "--data", dir_.string(), "--frames", "100000"},
                 {CORVEND_CHILD_LSAN, "CORVEND_DEV_LOGIN=1", "CORVEND_PLATFORM_CONFIG=" + config,
                  "XDG_DATA_HOME=" + (dir_ / "client-xdg").string()});
  // The whole world, then both kinds of edit as edits (VoxelPlaced on the client).
  ASSERT_TRUE(Until({&server, &client}, [&] {
    return client.Count("[voxrep] meshed\ttrue\ttrue") == 1 && client.Count("[voxrep] placed\t") >= 6;
  })) << server.Text() << client.Text();
  EXPECT_NE(client.Find("[voxrep] client world\t0\ttrue"), "") << client.Text();
  // Grass with its solid bit as stored (none in the file), in the first and the last chunk.
  EXPECT_NE(client.Find("[voxrep] replicated\t2000\tfalse\t1\t1"), "") << client.Text();
  const std::string sent = server.Find("[VoxelWorldNetworker] Sent 2000 chunks to ");
  ASSERT_NE(sent, "") << server.Text();
  const std::size_t in = sent.find(" in "), callsEnd = sent.find(" calls");
  const int calls = std::stoi(sent.substr(in + 4, callsEnd - in - 4));
  EXPECT_GT(calls, 2) << sent;  // megabytes of records: several 512 KiB batches
  const auto placedAt = [&](const char* where) {
    int n = 0;
    for (const std::string& l : client.lines())
      n += l.find("[voxrep] placed\t") != std::string::npos && l.find(where) != std::string::npos;
    return n;
  };
  EXPECT_GE(placedAt("\t5\t7\t5"), 1) << client.Text();      // the single edit
  EXPECT_GE(placedAt("\t100\t7\t100"), 1) << client.Text();  // the group, both voxels
  EXPECT_GE(placedAt("\t101\t7\t100"), 1) << client.Text();
  EXPECT_EQ(client.Count("[VoxelWorldNetworker]"), 0) << client.Text();
  client.Stop();

  // A bare client of the framework that logs in (the development login), turns ready and
  // then sends the ready command twice and a target call of its own.
  engine::Engine::Initialize();
  net::NetworkCodecs::InitReadWriters();
  netfw::RegisterObjectMessages();
  netfw::RegisterRemoteCallMessages();
  voxel::RegisterVoxelWorldNetworker();
  {
    auto bare = object::MakeRef<netfw::NetworkClient>(netfw::NetworkSettings{},
                                                      netfw::MakeEnetClientTransport(netfw::TransportSettings{}));
    bool passed = false;
    std::set<std::uint32_t> netIds;
    std::map<std::string, int> received;
    std::optional<std::uint16_t> readyId, writeVoxelId;
    for (std::uint32_t id = 0; id <= 0xFFFF; ++id)
      if (const netfw::RemoteCall* c = netfw::FindRemoteCall(static_cast<std::uint16_t>(id))) {
        if (c->name == std::string(kCallPrefix) + "OnReadyCommand") readyId = static_cast<std::uint16_t>(id);
        if (c->name == std::string(kCallPrefix) + "TargetWriteVoxelRpc") writeVoxelId = static_cast<std::uint16_t>(id);
      }
    ASSERT_TRUE(readyId && writeVoxelId);
    bare->RegisterHandler<net::LoginResponseMessage>(
        [&](netfw::NetworkConnectionToServer&, const net::LoginResponseMessage& m) { passed = m.passed; }, false);
    bare->RegisterHandler<netfw::SpawnMessage>(
        [&](netfw::NetworkConnectionToServer&, const netfw::SpawnMessage& m) { netIds.insert(m.netId); });
    bare->RegisterHandler<netfw::RpcMessage>([&](netfw::NetworkConnectionToServer&, const netfw::RpcMessage& m) {
      const netfw::RemoteCall* c = netfw::FindRemoteCall(m.functionHash);
      ++received[c ? c->name : "?"];
    });
    const auto pump = [&](const std::function<bool()>& done) {
      const auto until = Clock::now() + kWait;
      while (Clock::now() < until && !done()) {
        bare->Receive();
        bare->Flush();
        server.Pump(std::chrono::milliseconds(2));
      }
      return done();
    };
    bare->onConnected.Add([&] {
      net::LoginMessage login;
      login.authToken = std::string("development");
      login.playerVersion = net::VornAuthenticator::kPlayerVersion;
      login.passkey = std::string(net::VornAuthenticator::DefaultPasskey());
      bare->Send(login);
    });
    bare->Connect("kcp://127.0.0.1:" + port);
    ASSERT_TRUE(pump([&] { return passed; })) << server.Text();
    bare->Ready();
    ASSERT_TRUE(pump([&] { return !netIds.empty(); })) << server.Text();
    const auto command = [&](std::uint16_t hash, bool asTarget) {
      for (std::uint32_t netId : netIds) {  // only the world's object has the networker first
        if (asTarget)
          bare->Send(netfw::RpcMessage{netId, 0, hash, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 2, 0}});
        else
          bare->Send(netfw::CommandMessage{netId, 0, hash, {}});
      }
    };
    const std::string finished = std::string(kCallPrefix) + "TargetFinishedSendingWorldRpc";
    command(*readyId, false);
    ASSERT_TRUE(pump([&] { return received[finished] == 1; })) << server.Text();
    EXPECT_GT(received[std::string(kCallPrefix) + "TargetWriteChunksRpc"], 2);
    command(*readyId, false);
    command(*writeVoxelId, true);
    ASSERT_TRUE(pump([&] {
      return server.Count("sent its ready command again; ignored") == 1 &&
             server.Count("TargetRPC Corvend.Voxel.VoxelWorldNetworker.TargetWriteVoxelRpc called on server.") >= 1;
    })) << server.Text();
    // Edits keep coming; no second world does.
    const int edits = received[std::string(kCallPrefix) + "TargetWriteVoxelRpc"];
    ASSERT_TRUE(pump([&] { return received[std::string(kCallPrefix) + "TargetWriteVoxelRpc"] > edits + 1; }));
    EXPECT_EQ(received[finished], 1);
    EXPECT_EQ(server.Count("[VoxelWorldNetworker] Sent 2000 chunks to "), 2) << server.Text();
    bare->Disconnect();
  }
  engine::Engine::Shutdown();
  EXPECT_FALSE(server.exitCode().has_value()) << server.Text();
}

}  // namespace
}  // namespace corvend::e2e
