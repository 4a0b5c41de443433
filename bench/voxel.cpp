// The voxel world's hot paths: a voxel read, a write without events, a ray cast per cell
// step, and laying out the default atlas of 225 textures with normals.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "voxel/texture_packer.h"
#include "voxel/voxel_blocks.h"
#include "voxel/voxel_registration.h"
#include "voxel/voxel_world.h"

namespace {

using namespace corvend;
using voxel::Vector3;
using voxel::Vector3Int;

// Owns the world for the benchmarks below. The raw world pointer is borrowed from a component of
// holder, so it is good only while holder keeps the object alive.
struct Fixture {
  engine::Ref<engine::SceneObject> holder;
  voxel::VoxelWorld* world = nullptr;
};

// Built on the first call and then shared by the benchmarks here, so what one writes stays for the
// next. The read row (y = 10), the write row (y = 33) and the ray row (y = 62) are kept apart for
// that reason.
Fixture& World() {
  static Fixture f = [] {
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
    // A 4 x 4 x 4 block of chunks with scattered voxels.
    for (int x = 0; x < 64; x += 3)
      for (int y = 0; y < 64; y += 5)
        for (int z = 0; z < 64; z += 2) {
          bool collision = false;
          // Makes 22 x 13 x 32 = 9,152 voxels. y takes the multiples of 5 up to 60, so y = 10
          // holds some and y = 33 and y = 62 start empty.
          out.world->WriteVoxelAtInternal({x, y, z}, 1, collision);
        }
    return out;
  }();
  return f;
}

void BM_ReadVoxelAt(benchmark::State& state) {
  voxel::VoxelWorld& w = *World().world;
  int i = 0;
  for (auto _ : state) {
    // The low six bits of i give x and the next six give z: i = 130 reads x = 2, z = 2. The walk
    // starts over after 4,096 reads.
    const float x = static_cast<float>(i & 63), z = static_cast<float>((i >> 6) & 63);
    benchmark::DoNotOptimize(w.ReadVoxelAt({x + 0.5f, 10.5f, z + 0.5f}));
    ++i;
  }
}
BENCHMARK(BM_ReadVoxelAt);

void BM_WriteVoxelAtInternal(benchmark::State& state) {
  voxel::VoxelWorld& w = *World().world;
  int i = 0;
  for (auto _ : state) {
    bool collision = false;
    // Bit 12 of i flips the value after each full 64 x 64 layer, 2 first and then 1, so within a
    // run a revisited cell gets a different value, not a repeat.
    benchmark::DoNotOptimize(w.WriteVoxelAtInternal({i & 63, 33, (i >> 6) & 63}, (i >> 12) & 1 ? 1 : 2, collision));
    ++i;
  }
}
BENCHMARK(BM_WriteVoxelAtInternal);

// A 64-cell ray through occupied chunks that never hits (y = 62 holds no voxels).
void BM_RaycastVoxelPerCell(benchmark::State& state) {
  voxel::VoxelWorld& w = *World().world;
  for (auto _ : state)
    benchmark::DoNotOptimize(w.RaycastVoxel({0.5f, 62.5f, 0.5f}, Vector3(1, 0, 0), 63.0f));
  // From x = 0.5 a length of 63 ends at x = 63.5, which is 63 steps from cell to cell. Items are
  // those steps.
  state.SetItemsProcessed(state.iterations() * 63);
}
BENCHMARK(BM_RaycastVoxelPerCell);

void BM_PackDefaultAtlas(benchmark::State& state) {
  (void)World();
  std::vector<voxel::TexturePacker::TextureSet> sets(225);
  // The textures are made once, outside the timed loop, so their allocation is not measured.
  for (auto& s : sets) {
    s.diffuse = engine::MakeRef<engine::Texture2D>(192, 192, engine::TextureFormat::RGBA32, false);
    s.normals = engine::MakeRef<engine::Texture2D>(192, 192, engine::TextureFormat::RGBA32, false);
  }
  for (auto _ : state) {
    // A new packer each pass starts the layout from nothing.
    voxel::TexturePacker packer;
    packer.PackTextures(sets, 32, 3840, 3840, 8, 192, true);
    benchmark::DoNotOptimize(packer.GetUVs(sets[224].diffuse.get()));
  }
}
BENCHMARK(BM_PackDefaultAtlas)->Unit(benchmark::kMillisecond);

}  // namespace
