// The chunk mesher on a 16^3 chunk, one job on a one-worker pool (snapshot, mesh, colour
// pass), FinalizeMesh timed apart, and a plain culled-face loop over the same snapshot as
// the floor to compare with (one quad per visible face, positions only).
//   terrain-like: two blocks under a height field
//   checkerboard: 2,048 voxels in a 3D checkerboard, 12,288 visible faces, uncoloured and coloured
// The jobs' CPU column is the whole process's CPU time (the snapshot on this thread, the
// worker's run), which a loaded machine disturbs less than the wall clock.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/jobs/thread_pool.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "voxel/mesh_processor.h"
#include "voxel/voxel_registration.h"
#include "voxel/voxel_world.h"

namespace {

using namespace corvend;
using voxel::Vector3Int;

enum class Fill { Terrain, Checkerboard, ColouredCheckerboard };

struct Scene {
  engine::Ref<engine::SceneObject> holder;
  voxel::VoxelWorld* world = nullptr;
  engine::Ref<voxel::Chunk> chunk;
};

engine::jobs::ThreadPool& OneWorker() {
  static engine::jobs::ThreadPool pool(1);
  return pool;
}

Scene Make(Fill fill) {
  static bool started = [] {
    engine::Engine::Initialize();
    engine::Debug::SetSink([](engine::LogType, const std::string&) {});
    voxel::RegisterVoxel();
    return true;
  }();
  (void)started;
  Scene s;
  s.holder = engine::SceneObject::Create("world");
  auto* blocks = s.holder->AddComponent<voxel::VoxelBlocks>();
  auto list = engine::MakeRef<voxel::VoxelBlockDefinitionList>();
  for (const char* name : {"Grass", "Dirt"}) {
    auto d = engine::MakeRef<voxel::VoxelBlockDefinition>();
    d->SetName(name);
    list->blockDefinitions.push_back(d);
  }
  blocks->maxResolution = 16;
  blocks->atlasWidthTextures = 4;
  blocks->atlasPaddingPx = 2;
  blocks->blockDefinitionLists = {list};
  blocks->Load();
  s.world = s.holder->AddComponent<voxel::VoxelWorld>();
  s.world->voxelBlocks = engine::Ref<voxel::VoxelBlocks>(blocks);
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y) {
        std::uint16_t id = 0;
        if (fill == Fill::Terrain) {
          const int h = 6 + (x * 5 + z * 3) % 5 + ((x / 4 + z / 4) % 3);
          id = y < h - 1 ? 2 : y == h - 1 ? 1 : 0;
        } else {
          id = (x + y + z) % 2 == 0 ? 1 : 0;
        }
        const engine::Vector3 p(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        if (id != 0) s.world->WriteVoxelAt(p, id, false);
        if (id != 0 && fill == Fill::ColouredCheckerboard)
          s.world->ColorVoxelAt(p, engine::Color(0.8f, 0.4f, 0.2f, 1.0f), false);
      }
  s.chunk = s.world->GetChunkByChunkPos({0, 0, 0});
  return s;
}

void Job(benchmark::State& state, Fill fill, int faces) {
  Scene s = Make(fill);
  for (auto _ : state) {
    auto job = engine::MakeRef<voxel::MeshProcessor>(s.chunk, s.world, &OneWorker());
    job->Wait();
    benchmark::DoNotOptimize(job->temporaryMeshData());
    state.PauseTiming();
    job.reset();  // its buffer sets go back to the pool for the next job
    state.ResumeTiming();
  }
  if (faces > 0) state.SetItemsProcessed(state.iterations() * faces);
}

void BM_MeshTerrain(benchmark::State& state) { Job(state, Fill::Terrain, 0); }
BENCHMARK(BM_MeshTerrain)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_MeshCheckerboard(benchmark::State& state) { Job(state, Fill::Checkerboard, 12288); }
BENCHMARK(BM_MeshCheckerboard)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_MeshCheckerboardColoured(benchmark::State& state) { Job(state, Fill::ColouredCheckerboard, 12288); }
BENCHMARK(BM_MeshCheckerboardColoured)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The floor: every visible face of the same snapshot as one quad of four positions.
void BM_CulledFaceFloorCheckerboard(benchmark::State& state) {
  Scene s = Make(Fill::Checkerboard);
  auto job = engine::MakeRef<voxel::MeshProcessor>(s.chunk, s.world, &OneWorker());
  job->Wait();
  const auto& vox = job->readOnlyVoxel();
  static constexpr int kOffset[6] = {324, -324, -1, 1, 18, -18};
  static constexpr float kCorner[6][4][3] = {
      {{0, 1, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1}}, {{0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}},
      {{0, 1, 1}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {1, 0, 0}},
      {{0, 1, 1}, {0, 1, 0}, {1, 1, 1}, {1, 1, 0}}, {{0, 0, 1}, {0, 0, 0}, {1, 0, 1}, {1, 0, 0}}};
  std::vector<engine::Vector3> positions(4 * 6 * 4096);
  std::size_t quads = 0;
  for (auto _ : state) {
    std::size_t n = 0;
    for (int x = 1; x <= 16; ++x)
      for (int y = 1; y <= 16; ++y)
        for (int z = 1; z <= 16; ++z) {
          const int i = x + 18 * y + 324 * z;
          const std::uint16_t v = vox[static_cast<std::size_t>(i)];
          if ((v & 0xFFF) == 0) continue;
          for (int f = 0; f < 6; ++f) {
            const std::uint16_t nb = vox[static_cast<std::size_t>(i + kOffset[f])];
            if ((nb & 0x8000) != 0 || (nb & 0xFFF) == (v & 0xFFF)) continue;
            for (int j = 0; j < 4; ++j)
              positions[n++] = engine::Vector3(static_cast<float>(x - 1) + kCorner[f][j][0],
                                               static_cast<float>(y - 1) + kCorner[f][j][1],
                                               static_cast<float>(z - 1) + kCorner[f][j][2]);
          }
        }
    quads = n / 4;
    benchmark::DoNotOptimize(positions.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * quads));
}
BENCHMARK(BM_CulledFaceFloorCheckerboard)->Unit(benchmark::kMicrosecond);

void BM_FinalizeCheckerboard(benchmark::State& state) {
  Scene s = Make(Fill::Checkerboard);
  auto chunkObject = engine::SceneObject::Create("chunk");
  auto* renderer = chunkObject->AddComponent<engine::MeshRenderer>();
  auto mesh = engine::MakeRef<engine::Mesh>("chunk");
  for (auto _ : state) {
    state.PauseTiming();
    auto job = engine::MakeRef<voxel::MeshProcessor>(s.chunk, s.world, &OneWorker());
    job->Wait();
    state.ResumeTiming();
    job->FinalizeMesh(chunkObject.get(), mesh.get(), renderer, {}, {}, nullptr);
    benchmark::DoNotOptimize(mesh->vertexCount());
  }
}
BENCHMARK(BM_FinalizeCheckerboard)->Unit(benchmark::kMicrosecond);

}  // namespace
