// The voxel world's scene side: rebuilding a terrain chunk's boxes in place (goal: at
// most 100 us a chunk, 2 us a box), and 1,000 dirty chunks meshed by the scheduler
// unthrottled (goal: about 250 passes, within 1 s, each pass inside its 4 + 8 ms budgets;
// the slowest pass is reported); a 1,000-chunk terrain world to a script buffer and back
// (goals: ToBuffer at least 400 MB/s of payload and at most 1.3x bare zstd at its level,
// FromBuffer at least 600 MB/s and at most 1.5x bare zstd decompression).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "voxel/voxel_blocks.h"
#include "voxel/voxel_registration.h"
#include "voxel/voxel_world.h"
#include "content/zstd/zstd.h"
#include "voxel/voxel_compress_util.h"
#include "voxel/voxel_world_collision.h"
#include "voxel/world_save_file.h"

namespace {

using namespace corvend;

struct Fixture {
  engine::Ref<engine::SceneObject> holder;
  voxel::VoxelWorld* world = nullptr;
};

// Rolling terrain: a height field of stone with dirt on top, keys x, z in [0, n).
void FillTerrain(voxel::VoxelWorld& w, int n) {
  bool collision = false;
  for (int x = 0; x < 16 * n; ++x)
    for (int z = 0; z < 16 * n; ++z) {
      const int h = 4 + static_cast<int>(5.0 + 4.0 * std::sin(x * 0.21) * std::cos(z * 0.17));
      for (int y = 0; y < h; ++y) w.WriteVoxelAtInternal({x, y, z}, y + 1 == h ? 2 : 1, collision);
    }
  w.RegenerateAllMeshes();
}

Fixture MakeWorld() {
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType, const std::string&) {});
  voxel::RegisterVoxel();
  Fixture out;
  out.holder = engine::SceneObject::Create("world");
  auto* blocks = out.holder->AddComponent<voxel::VoxelBlocks>();
  auto list = engine::MakeRef<voxel::VoxelBlockDefinitionList>();
  for (const char* name : {"Stone", "Dirt"}) {
    auto d = engine::MakeRef<voxel::VoxelBlockDefinition>();
    d->SetName(name);
    list->blockDefinitions.push_back(d);
  }
  blocks->blockDefinitionLists = {list};
  blocks->Load();
  out.world = out.holder->AddComponent<voxel::VoxelWorld>();
  out.world->voxelBlocks = engine::Ref<voxel::VoxelBlocks>(blocks);
  return out;
}

void BM_MakeCollisionTerrainChunkInPlace(benchmark::State& state) {
  Fixture f = MakeWorld();
  FillTerrain(*f.world, 1);
  f.world->doVisuals = false;
  f.world->FullWorldUpdate();  // the chunk object and its first boxes
  voxel::Chunk& chunk = *f.world->GetChunkByChunkPos({0, 0, 0});
  for (auto _ : state) voxel::VoxelWorldCollision::MakeCollision(chunk);
  state.counters["boxes"] = static_cast<double>(chunk.colliders.size());
  state.counters["us_per_box"] = benchmark::Counter(static_cast<double>(chunk.colliders.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  f.holder.reset();
  engine::Engine::Shutdown();
}
BENCHMARK(BM_MakeCollisionTerrainChunkInPlace)->Unit(benchmark::kMicrosecond);

void BM_Mesh1000DirtyChunks(benchmark::State& state) {
  Fixture f = MakeWorld();
  FillTerrain(*f.world, 32);  // 32 x 32 columns of one chunk: 1,024 chunks (air above is not kept)
  voxel::VoxelWorld& w = *f.world;
  double passes = 0, slowestMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.RegenerateAllMeshes();
    state.ResumeTiming();
    int n = 0;
    for (;;) {
      const auto t0 = std::chrono::steady_clock::now();
      w.FullWorldUpdate();
      slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      ++n;
      const auto& chunks = w.chunksInOrder();
      if (std::none_of(chunks.begin(), chunks.end(), [](const auto& c) { return c->geometryDirty || c->Busy(); })) break;
    }
    passes += n;
  }
  state.counters["chunks"] = static_cast<double>(w.chunkCount());
  state.counters["passes"] = benchmark::Counter(passes, benchmark::Counter::kAvgIterations);
  state.counters["slowest_pass_ms"] = slowestMs;
  f.holder.reset();
  engine::Engine::Shutdown();
}
BENCHMARK(BM_Mesh1000DirtyChunks)->Unit(benchmark::kMillisecond)->Iterations(3);

// The terrain world's uncompressed payload, and the world.
struct SavedTerrain {
  Fixture f;
  std::vector<std::uint8_t> payload, buffer;
};
SavedTerrain& Terrain() {
  static SavedTerrain t = [] {
    SavedTerrain out;
    out.f = MakeWorld();
    FillTerrain(*out.f.world, 32);
    voxel::WorldSaveFile save;
    save.CreateFromVoxelWorld(*out.f.world);
    out.payload = voxel::VoxelCompressUtil::DecompressToMemoryStreamV2(save.chunksCompressed);
    out.buffer = out.f.world->ToBuffer();
    return out;
  }();
  return t;
}

void BM_ToBufferTerrain(benchmark::State& state) {
  SavedTerrain& t = Terrain();
  for (auto _ : state) benchmark::DoNotOptimize(t.f.world->ToBuffer());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.payload.size()));
  state.counters["chunks"] = static_cast<double>(t.f.world->chunkCount());
  state.counters["buffer_bytes"] = static_cast<double>(t.buffer.size());
}
BENCHMARK(BM_ToBufferTerrain)->Unit(benchmark::kMillisecond);

void BM_BareZstdCompressTerrain(benchmark::State& state) {
  SavedTerrain& t = Terrain();
  content::Zstd zstd(voxel::VoxelCompressUtil::kScratchBufferSize);
  for (auto _ : state) benchmark::DoNotOptimize(zstd.Compress(t.payload));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.payload.size()));
}
BENCHMARK(BM_BareZstdCompressTerrain)->Unit(benchmark::kMillisecond);

void BM_FromBufferTerrain(benchmark::State& state) {
  SavedTerrain& t = Terrain();
  for (auto _ : state) t.f.world->FromBuffer(t.buffer);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.payload.size()));
}
BENCHMARK(BM_FromBufferTerrain)->Unit(benchmark::kMillisecond);

void BM_BareZstdDecompressTerrain(benchmark::State& state) {
  SavedTerrain& t = Terrain();
  content::Zstd zstd(voxel::VoxelCompressUtil::kScratchBufferSize, 1ull << 30);
  const std::vector<std::uint8_t> frame = zstd.Compress(t.payload);
  for (auto _ : state) benchmark::DoNotOptimize(zstd.Decompress(frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.payload.size()));
}
BENCHMARK(BM_BareZstdDecompressTerrain)->Unit(benchmark::kMillisecond);

}  // namespace

