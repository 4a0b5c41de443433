#pragma once
// Shared by the voxel save fuzz targets: one engine and one world with a small registry,
// and the round-trip check every accepted input must pass.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "voxel/voxel_compress_util.h"
#include "voxel/voxel_registration.h"
#include "voxel/voxel_world.h"

namespace corvend::voxel::fuzzing {

inline VoxelWorld& World() {
  static VoxelWorld* world = [] {
    engine::Engine::Initialize();
    engine::Debug::SetSink([](engine::LogType, const std::string&) {});
    RegisterVoxel();
    VoxelCompressUtil::maxDecompressedBytes = 8u << 20;
    static Ref<engine::SceneObject> holder = engine::SceneObject::Create("world");
    auto* blocks = holder->AddComponent<VoxelBlocks>();
    auto list = MakeRef<VoxelBlockDefinitionList>();
    for (const char* name : {"Stone", "Glass", "Dirt"}) {
      auto d = MakeRef<VoxelBlockDefinition>();
      d->SetName(name);
      list->blockDefinitions.push_back(d);
    }
    blocks->blockDefinitionLists = {list};
    blocks->Load();
    auto* w = holder->AddComponent<VoxelWorld>();
    w->voxelBlocks = Ref<VoxelBlocks>(blocks);
    w->doVisuals = false;
    return w;
  }();
  // Placeholders pile up over many inputs: start again from the lists now and then.
  if (world->voxelBlocks->count() > 1000) world->voxelBlocks->Reload();
  return *world;
}

// A world that loaded must save to a buffer that loads back to the very same buffer.
inline void CheckRoundTrip(VoxelWorld& world) {
  const std::vector<std::uint8_t> first = world.ToBuffer();
  world.FromBuffer(first);
  if (world.ToBuffer() != first) __builtin_trap();
}

}  // namespace corvend::voxel::fuzzing
