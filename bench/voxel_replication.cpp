// World replication: a terrain chunk's record written and read (bytes per chunk
// reported), and a server and a client side by side in one process on loopback UDP at
// 60 frames a second: 1,000 chunks to a new client (goal: within 1 s; calls and bytes per
// chunk reported) and single edits, WriteVoxelAt on the server to VoxelPlaced on the
// client (goals: p50 at most 20 ms, p99 at most 40 ms; the edit's message at most 40
// bytes; the chunk's new mesh at most 2 client frames after the edit arrived).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_objects.h"
#include "platform/netfw/remote_calls.h"
#include "voxel/chunk_serializer.h"
#include "voxel/voxel_blocks.h"
#include "voxel/voxel_registration.h"
#include "voxel/voxel_world.h"
#include "voxel/voxel_world_networker.h"

namespace {

using namespace corvend;
using Clock = std::chrono::steady_clock;
// Engine time per frame in seconds. Frame() paces the same step in real time, rounded to whole
// microseconds.
constexpr double kFrame = 1.0 / 60.0;
// Set on both the server's and the client's world object, so that the two stand for the same
// networked scene object.
constexpr std::uint64_t kSceneId = 0x5678'0001;

// Rolling terrain over keys x, z in [0, n) x [0, m).
void FillTerrain(voxel::VoxelWorld& w, int n, int m) {
  bool collision = false;
  for (int x = 0; x < 16 * n; ++x)
    for (int z = 0; z < 16 * m; ++z) {
      // The wave term lies between 1 and 9, so h runs from 5 to 13 and stays below 16: each 16 x
      // 16 patch fills exactly one chunk, n * m in all. At x = 0 the sine is 0 and h is 9.
      const int h = 4 + static_cast<int>(5.0 + 4.0 * std::sin(x * 0.21) * std::cos(z * 0.17));
      // The top voxel is Dirt (2) and those below are Stone (1). With h = 9, y = 0 to 7 are stone
      // and y = 8 is dirt.
      for (int y = 0; y < h; ++y) w.WriteVoxelAtInternal({x, y, z}, y + 1 == h ? 2 : 1, collision);
    }
}

// The caller's reference owns the whole object; the components are reached through it. The blocks
// are loaded before the world is pointed at them.
engine::Ref<engine::SceneObject> MakeWorldObject(const char* name, bool networked) {
  auto o = engine::SceneObject::Create(name);
  auto* blocks = o->AddComponent<voxel::VoxelBlocks>();
  auto list = engine::MakeRef<voxel::VoxelBlockDefinitionList>();
  for (const char* block : {"Stone", "Dirt"}) {
    auto d = engine::MakeRef<voxel::VoxelBlockDefinition>();
    d->SetName(block);
    list->blockDefinitions.push_back(d);
  }
  blocks->blockDefinitionLists = {list};
  blocks->Load();
  auto* world = o->AddComponent<voxel::VoxelWorld>();
  world->voxelBlocks = engine::Ref<voxel::VoxelBlocks>(blocks);
  // The record benchmarks use a purely local world; only the server and client pair needs an
  // identity and a networker.
  if (networked) {
    o->AddComponent<netfw::NetworkIdentity>()->SetSceneId(kSceneId);
    o->AddComponent<voxel::VoxelWorldNetworker>()->SetWorld(engine::Ref<voxel::VoxelWorld>(world));
  }
  return o;
}

// Runs at the start of each benchmark, after the previous one has shut the engine down, so these
// registrations are repeated within one process.
void Setup() {
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType, const std::string&) {});
  voxel::RegisterVoxel();
  netfw::RegisterPrimitiveCodecs();
  netfw::RegisterFrameworkMessages();
  netfw::RegisterObjectMessages();
  netfw::RegisterRemoteCallMessages();
}

void BM_ChunkRecordWriteTerrain(benchmark::State& state) {
  Setup();
  auto o = MakeWorldObject("world", false);
  auto* w = o->GetComponent<voxel::VoxelWorld>();
  FillTerrain(*w, 1, 1);
  engine::Ref<voxel::Chunk> chunk(w->FindChunk({0, 0, 0}));
  netfw::NetworkWriter out;
  for (auto _ : state) {
    // Without the reset the records would pile up in the writer, and record_bytes after the loop
    // would be the sum of all passes instead of one record.
    out.Reset();
    voxel::ChunkSerializer::WriteChunk(out, chunk);
    benchmark::DoNotOptimize(out.data().data());
  }
  // The rate is in raw chunk bytes, not in bytes of the record, so the write and read benchmarks
  // can be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * voxel::ChunkSerializer::kRawBytes);
  state.counters["record_bytes"] = static_cast<double>(out.size());
  // Let go by hand because a local would otherwise be released at the end of the function, after
  // the engine's shutdown.
  o.reset();
  engine::Engine::Shutdown();
}
BENCHMARK(BM_ChunkRecordWriteTerrain)->Unit(benchmark::kMicrosecond);

void BM_ChunkRecordReadTerrain(benchmark::State& state) {
  Setup();
  auto o = MakeWorldObject("world", false);
  auto* w = o->GetComponent<voxel::VoxelWorld>();
  FillTerrain(*w, 1, 1);
  netfw::NetworkWriter record;
  voxel::ChunkSerializer::WriteChunk(record, engine::Ref<voxel::Chunk>(w->FindChunk({0, 0, 0})));
  for (auto _ : state) {
    // Reading moves the reader forward, so each pass needs a new one over the same bytes.
    netfw::NetworkReader r(record.data());
    benchmark::DoNotOptimize(voxel::ChunkSerializer::ReadChunk(r).get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * voxel::ChunkSerializer::kRawBytes);
  o.reset();
  engine::Engine::Shutdown();
}
BENCHMARK(BM_ChunkRecordReadTerrain)->Unit(benchmark::kMicrosecond);

// A server world and a client's copy in one process, joined over loopback UDP; frames
// are paced at 60 a second of real time.
struct SideBySide {
  netfw::NetworkSettings settings;
  // The single clock drives both ends: one StepFrame advances server and client together.
  engine::ManualClock clock{0.0};
  Clock::time_point nextFrame = Clock::now();
  engine::Ref<netfw::NetworkServer> server;
  std::unique_ptr<netfw::NetworkServerObjects> serverObjects;
  engine::Ref<netfw::NetworkClient> client;
  std::unique_ptr<netfw::NetworkClientObjects> clientObjects;
  engine::Ref<engine::SceneObject> serverObject, clientObject;
  voxel::VoxelWorld* serverWorld = nullptr;
  voxel::VoxelWorld* clientWorld = nullptr;
  voxel::VoxelWorldNetworker* networker = nullptr;
  // Counted only by Frame(). The benchmarks take differences of it to measure in frames.
  long frames = 0;

  explicit SideBySide(int chunksX, int chunksZ) {
    Setup();
    // The server role: writes are forwarded. The client world meshes as a player's does.
    core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
    server = engine::MakeRef<netfw::NetworkServer>(settings, netfw::MakeEnetServerTransport(settings.transport));
    // Port 0 asks the system for a free port; the client's address below reads the chosen one back
    // from the server.
    if (!server->Listen(0)) throw std::runtime_error("no listener");
    serverObjects = std::make_unique<netfw::NetworkServerObjects>(*server);
    serverObject = MakeWorldObject("server world", true);
    serverWorld = serverObject->GetComponent<voxel::VoxelWorld>();
    networker = serverObject->GetComponent<voxel::VoxelWorldNetworker>();
    // The terrain is in place before the spawn and before a client exists, so it has to reach the
    // client through the chunk transfer and not as single edits.
    FillTerrain(*serverWorld, chunksX, chunksZ);
    serverWorld->renderingDisabled = true;  // the server's own scheduler is not measured
    serverObjects->Spawn(serverObject.get());
    clientObject = MakeWorldObject("client world", true);
    clientWorld = clientObject->GetComponent<voxel::VoxelWorld>();
    clientWorld->doVisuals = true;
    clientWorld->renderingDisabled = true;
    client = engine::MakeRef<netfw::NetworkClient>(settings, netfw::MakeEnetClientTransport(settings.transport));
    clientObjects = std::make_unique<netfw::NetworkClientObjects>(*client);
    // Comes before Connect so that the client's own world object is prepared by the time the
    // server's spawn arrives.
    clientObjects->PrepareSceneObjects();
    client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
    Until([&] { return client->isConnected(); });
    client->Ready();
    // Waits for both ends: the client's object has become active, and the server has marked the
    // connection ready. The null test covers frames in which the server lists no connection yet.
    Until([&] { return clientObject->activeSelf() && connection() && connection()->isReady(); });
  }
  // The order matters. The object managers were built on references to the server and client, so
  // they go first, and everything is released before the engine shuts down. The role is
  // process-wide and is put back for the benchmarks that follow.
  ~SideBySide() {
    client->Disconnect();
    clientObjects.reset();
    serverObjects.reset();
    clientObject.reset();
    serverObject.reset();
    client.reset();
    server.reset();
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    engine::Engine::Shutdown();
  }
  // One client connects per instance, so the first entry is that client. Null until the server has
  // accepted it.
  netfw::NetworkConnectionToClient* connection() const {
    return server->connections().empty() ? nullptr : server->connections().begin()->second.get();
  }
  // Sleeps to an absolute deadline, so the time a frame's work takes does not stretch the period.
  // After a 20 ms frame the next deadline is already about 3 ms past, and frames run without sleep
  // until they catch up. Engine time still moves by kFrame each time.
  void Frame() {
    std::this_thread::sleep_until(nextFrame);
    nextFrame += std::chrono::microseconds(16667);
    clock.StepFrame(kFrame);
    // Raised after the step, so a callback inside the step reads the number of frames finished
    // before it.
    ++frames;
  }
  template <class Done>
  void Until(Done done) {
    // Tests before each frame, so a condition that already holds costs no frame. Gives up after
    // 3,600 frames, about a minute, and returns the same way as on success.
    for (int i = 0; i < 60 * 60 && !done(); ++i) Frame();
  }
};

void BM_ThousandChunksToANewClient(benchmark::State& state) {
  SideBySide s(40, 25);  // 1,000 chunks
  for (auto _ : state) {
    state.PauseTiming();
    s.clientWorld->ClearChunks();
    // A flag left true from the round before would end the wait below at once, with nothing
    // transferred.
    s.clientWorld->finishedReplicatingChunksFromServer = false;
    // The transfer runs once per connection: a fresh one for each round.
    s.networker->OnStopServer();
    s.networker->OnStartServer();
    state.ResumeTiming();
    const long before = s.frames;
    // Called directly on the server's networker with the server's side of the connection, which
    // starts the transfer at a known moment inside the timed part.
    s.networker->OnReadyCommand(s.connection());
    s.Until([&] { return s.clientWorld->finishedReplicatingChunksFromServer; });
    // Overwritten each round, so the last round's frame count is the one reported.
    state.counters["frames"] = static_cast<double>(s.frames - before);
  }
  state.counters["chunks"] = static_cast<double>(s.clientWorld->chunkCount());
  netfw::NetworkWriter all;
  // The sizes are worked out after the timing by writing every server chunk into one buffer; they
  // are not counted on the wire.
  for (const auto& c : s.serverWorld->chunksInOrder()) voxel::ChunkSerializer::WriteChunk(all, c);
  state.counters["bytes_per_chunk"] = static_cast<double>(all.size()) / std::max<std::size_t>(1, s.serverWorld->chunkCount());
  // Derived from the total size: 2.5 batches' worth of bytes counts as 3 calls.
  state.counters["calls"] = std::ceil(static_cast<double>(all.size()) / s.networker->maxBatchBytes);
}
// Real time is needed because the thread sleeps between frames, and CPU time would leave that
// waiting out.
BENCHMARK(BM_ThousandChunksToANewClient)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SingleEditWriteToVoxelPlaced(benchmark::State& state) {
  SideBySide s(2, 2);
  s.networker->OnReadyCommand(s.connection());
  s.Until([&] { return s.clientWorld->finishedReplicatingChunksFromServer; });
  // Lets the meshing of the first transfer finish, so it does not count against the first edit.
  s.Until([&] { return s.clientWorld->GetNumProcessingMeshChunks() == 0; });
  long placedFrame = -1;
  Clock::time_point placedAt;
  // Takes the time at the moment of arrival. Until() notices only once the whole frame is over,
  // which would add the rest of that frame to the latency.
  s.clientWorld->VoxelPlaced.Add([&](std::uint16_t, int, int, int) {
    placedFrame = s.frames;
    placedAt = Clock::now();
  });
  std::vector<double> latencies, meshFrames;
  std::uint16_t value = 1;
  for (auto _ : state) {
    // Alternates 2, 1, 2 and so on, so each write really changes the voxel. The cell starts as
    // air: the terrain at x = 5, z = 5 is 11 high, and the edit is at y = 12.
    value = value == 1 ? 2 : 1;
    placedFrame = -1;
    // Taken between frames, so the latency includes the sleep until the next frame, as an edit
    // made at that point would see.
    const Clock::time_point start = Clock::now();
    s.serverWorld->WriteVoxelAt({5, 12, 5}, value, false);
    s.Until([&] { return placedFrame >= 0; });
    latencies.push_back(std::chrono::duration<double, std::milli>(placedAt - start).count());
    voxel::Chunk* chunk = s.clientWorld->FindChunk({0, 0, 0});
    s.Until([&] { return chunk && !chunk->Busy() && !chunk->IsGeometryDirty(); });
    // The frame in which the edit arrived counts as one: if it arrives while frames is 100 and the
    // chunk is clean when that step ends, frames is 101 and the result is 1.
    meshFrames.push_back(static_cast<double>(s.frames - placedFrame));
  }
  std::sort(latencies.begin(), latencies.end());
  std::sort(meshFrames.begin(), meshFrames.end());
  // Expects ascending order, hence the sorts above. With 200 samples, 0.5 picks index 100 and 0.99
  // picks index 198; the clamp keeps q = 1 on the last element, and an empty list gives 0.
  const auto at = [](const std::vector<double>& v, double q) {
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  state.counters["p50_ms"] = at(latencies, 0.5);
  state.counters["p99_ms"] = at(latencies, 0.99);
  state.counters["mesh_frames_max"] = meshFrames.empty() ? 0.0 : meshFrames.back();
  // The edit's message: id, netId, behaviour, call id, payload (before the transport's headers).
  netfw::NetworkWriter args;
  // The message is rebuilt here only to measure its size, with the position used by the edits and
  // one of their two values.
  netfw::Write(args, engine::Vector3Int{5, 12, 5});
  netfw::Write(args, std::uint16_t{1});
  netfw::RpcMessage m{1, 0, 0, std::vector<std::uint8_t>(args.data().begin(), args.data().end())};
  netfw::NetworkWriter message;
  netfw::WriteMessage(message, m);
  state.counters["message_bytes"] = static_cast<double>(message.size());
}
BENCHMARK(BM_SingleEditWriteToVoxelPlaced)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace
