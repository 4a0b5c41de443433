/*
 * Gives each test a fresh scene object with a loaded block registry and a voxel world wired to it,
 * and turns four of the world's events into strings. Setup has a fixed order: fill the list, load
 * the registry, add the world, point it at the registry, subscribe. Tests act through world() and
 * blocks() and compare events(), which keeps the order in which the handlers ran.
 */
#pragma once

// A world on a scene object with a small registry, recording its events as text:
// ids 1 Stone, 2 Glass (not solid, Solid collision), 3 Slab (half block), 4 Flower (not
// solid, no collision), 5 Grass, 6 Dirt, all in "@Vorn/Default".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "voxel/voxel_registration.h"
#include "voxel/voxel_world.h"

namespace corvend::voxel::testing {

// The values follow the order of the add calls in SetUp, so a new block goes at the end of both.
inline constexpr std::uint16_t kStone = 1, kGlass = 2, kSlab = 3, kFlower = 4, kGrass = 5, kDirt = 6;

class VoxelWorldTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() { RegisterVoxel(); }
  void SetUp() override {
    EngineTest::SetUp();
    holder_ = engine::SceneObject::Create("world");
    blocks_ = holder_->AddComponent<VoxelBlocks>();
    auto list = MakeRef<VoxelBlockDefinitionList>();
    auto add = [&](const char* name, bool solid, bool half, CollisionType collision) {
      auto d = MakeRef<VoxelBlockDefinition>();
      d->SetName(name);
      d->solid = solid;
      d->halfBlock = half;
      d->collisionType = collision;
      list->blockDefinitions.push_back(d);
    };
    add("Stone", true, false, CollisionType::Solid);
    add("Glass", false, false, CollisionType::Solid);
    add("Slab", true, true, CollisionType::Solid);
    add("Flower", false, false, CollisionType::None);
    add("Grass", true, false, CollisionType::Solid);
    add("Dirt", true, false, CollisionType::Solid);
    blocks_->blockDefinitionLists = {list};
    blocks_->Load();
    world_ = holder_->AddComponent<VoxelWorld>();
    world_->voxelBlocks = Ref<VoxelBlocks>(blocks_);
    auto pos = [](int x, int y, int z) {
      return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z);
    };
    // The handlers write to this fixture's list: a call with id 1 at (2, 3, 4) records "before 1
    // @2,3,4".
    world_->BeforeVoxelPlaced.Add([this, pos](std::uint16_t v, Vector3Int p) {
      events_.push_back("before " + std::to_string(v) + " @" + pos(p.x, p.y, p.z));
    });
    world_->VoxelPlaced.Add([this, pos](std::uint16_t v, int x, int y, int z) {
      events_.push_back("placed " + std::to_string(v) + " @" + pos(x, y, z));
    });
    // Chunk entries carry the chunk's key, not a voxel position, and no block id.
    world_->BeforeVoxelChunkUpdated.Add([this, pos](Ref<Chunk> c) {
      events_.push_back("chunk before " + pos(c->chunkKey().x, c->chunkKey().y, c->chunkKey().z));
    });
    world_->VoxelChunkUpdated.Add([this, pos](Ref<Chunk> c) {
      events_.push_back("chunk after " + pos(c->chunkKey().x, c->chunkKey().y, c->chunkKey().z));
    });
  }
  void TearDown() override {
    // The object goes first, while what the base class set up still stands.
    holder_.reset();
    EngineTest::TearDown();
  }

  VoxelWorld& world() { return *world_; }
  VoxelBlocks& blocks() { return *blocks_; }
  const std::vector<std::string>& events() const { return events_; }
  void clearEvents() { events_.clear(); }

 private:
  Ref<engine::SceneObject> holder_;
  // Plain pointers to components of holder_; not to be used once TearDown has reset it.
  VoxelBlocks* blocks_ = nullptr;
  VoxelWorld* world_ = nullptr;
  std::vector<std::string> events_;
};

}  // namespace corvend::voxel::testing
