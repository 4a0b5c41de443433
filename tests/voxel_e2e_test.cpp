// The voxel world end to end: a game package whose scene holds a block registry (two
// block definitions with PNG faces, in a definition list, all JSON assets) and a voxel
// world, run with `corvend run --package DIR --scene NAME`. Its script writes and reads
// voxels, gets VoxelPlaced, casts rays, makes a block preview, fills flat ground and waits
// for a chunk to load; then saves the world to a script buffer and loads it back.
#include <string>

#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

// 4 x 4 RGBA PNGs, green and brown.
constexpr char kGrassPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06\x00"
    "\x00\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xd0\x38\xa1\xf1\x1f\x19\x33\x90\x2e\x00"
    "\x00\x62\x38\x21\x71\x23\x26\xf5\x3e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
// Image data with zero bytes inside, so a plain conversion from const char* would stop at the
// first one. The tests pass sizeof minus 1 as the length, which keeps the inner zeros and drops
// only the literal's closing one.
constexpr char kDirtPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06\x00"
    "\x00\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xa8\x08\xd0\xf8\x8f\x8c\x19\x48\x17\x00"
    "\x00\x10\xf8\x1e\xf1\x5f\x58\x58\x96\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// Top and sides name different images, so the script can tell from the two UV values that each
// face got its own tile.
constexpr const char* kGrass = R"({"$type": "VoxelBlockDefinition", "blockName": "Grass",
  "topTexture": {"diffuse": {"$asset": "assets/grass.png"}},
  "sideTexture": {"diffuse": {"$asset": "assets/dirt.png"}}})";
constexpr const char* kDirt = R"({"$type": "VoxelBlockDefinition", "blockName": "Dirt",
  "topTexture": {"diffuse": {"$asset": "assets/dirt.png"}}})";
// Order matters: the tests expect ids by position, grass 1 and dirt 2, with 0 left for air. The
// scope is the part before the colon in names such as @Test/Blocks:grass, which the scripts and
// the save use.
constexpr const char* kList = R"({"$type": "VoxelBlockDefinitionList", "scope": "@Test/Blocks",
  "blockDefinitions": [{"$asset": "assets/grass.asset"}, {"$asset": "assets/dirt.asset"}]})";

// Each $ref is the id of another component in the scene, so the world's registry is component 3.
// The script path and the name Builder are fixed here, so a test that wants other behaviour in
// this scene puts its own script under the same builder.lua name.
constexpr const char* kScene = R"({
  "format": "corvend-scene", "version": 1, "name": "Blocks",
  "objects": [
    {"id": 1, "name": "World", "components": [
      {"id": 2, "type": "Transform"},
      {"id": 3, "type": "VoxelBlocks", "fields": {"blockDefinitionLists": [{"$asset": "assets/blocks.asset"}]}},
      {"id": 4, "type": "VoxelWorld", "properties": {"voxelBlocks": {"$ref": 3}}},
      {"id": 5, "type": "CorvendComponent", "enabled": true,
       "fields": {"scriptPath": "Assets/Code/Builder.ts"},
       "properties": {"metadata": {"name": "Builder", "properties": []}}}]}
  ]})";

// The order of the steps in Start carries the checks. The rays are cast before FillFlatGround,
// because ground at y = 0 would lie in the path of both. The voxel at (3, 0, 0) is cleared between
// ToBuffer and FromBuffer, so reading grass there afterwards proves that the load put it back. The
// px helper rounds to a whole number, so that float error can't change the printed text. Update
// then uses frame 2 to open waits that can't complete and frame 4 to destroy the world under them.
constexpr const char* kBuilder = R"(
local Builder = {}
function Builder:Start()
  local world = SceneObject:Find("World"):GetComponentIfExists("VoxelWorld")
  local blocks = world.voxelBlocks
  blocks:Load()
  local grass = blocks:GetBlockIdFromStringId("@Test/Blocks:grass")
  local dirt = blocks:GetBlockIdFromStringId("@Test/Blocks:dirt")
  print("ids", blocks.count, grass, dirt)
  local px = function(u) return math.floor(u * 3840 + 0.5) end
  print("uvs", px(blocks:GetBlock(grass).topUvs.x), px(blocks:GetBlock(grass).sideUvs.x),
        px(blocks:GetBlock(dirt).topUvs.x))
  world.VoxelPlaced:Connect(function(v, x, y, z) print("placed", v, x, y, z) end)
  world:WriteVoxelAt(Vector3.new(3, 0, 0), dirt, false)
  print("read", world:ReadVoxelAt(Vector3.new(3.5, 0.5, 0.5)))
  local hit = world:RaycastVoxel(Vector3.new(0.5, 0.5, 0.5), Vector3.new(1, 0, 0), 10)
  print("ray", hit.Hit, hit.Distance, hit.HitNormal.x)
  local miss = world:RaycastVoxel(Vector3.new(0.5, 0.5, 0.5), Vector3.new(0, 0, 1), 1e30)
  print("far", miss.Hit)
  local ok, err = pcall(function() world:WriteVoxelAt(Vector3.new(0, 0, 0), -1, false) end)
  print("refused", ok, string.find(tostring(err), "out of range") ~= nil)
  local preview = MeshProcessor:ProduceSingleBlock(grass, world)
  print("preview", preview.name, MeshProcessor:ProduceSingleBlock(0, world) == nil)
  local okp, errp = pcall(function() MeshProcessor:ProduceSingleBlock(4000, world) end)
  print("preview refused", okp, string.find(tostring(errp), "is not registered") ~= nil)
  world.useSimplifiedVoxels = true
  print("simplified", world.useSimplifiedVoxels)
  world:FillFlatGround()
  print("ground", world:ReadVoxelAt(Vector3.new(-64, 0, 63)) == 32768 + grass, world.chunkCount)
  print("blocks wait", blocks:WaitForLoaded())
  print("no chunk", world:WaitForChunkToLoad(Vector3.new(900.5, 0, 0)))
  local okn, errn = pcall(function() return world:WaitForChunkToLoad(Vector3.new(0/0, 0, 0)) end)
  print("nan wait", okn, string.find(tostring(errn), "not a finite voxel position") ~= nil)
  local saved = world:ToBuffer()
  print("buffer", buffer.len(saved) > 100)
  world:WriteVoxelAt(Vector3.new(3, 0, 0), 0, false)
  world:FromBuffer(saved)
  local count = world.chunkCount
  print("restored", world:ReadVoxelAt(Vector3.new(3.5, 0.5, 0.5)) == 32768 + grass, count)
  local okb, errb = pcall(function() world:FromBuffer(buffer.create(3)) end)
  print("bad buffer", okb, string.find(tostring(errb), "Unexpected number of bytes read") ~= nil,
        world.chunkCount == count)
  -- The scheduler's first pass starts the chunk's mesh job, which loads it.
  task.spawn(function() print("loaded", world:WaitForChunkToLoad(Vector3.new(3, 0, 0)), world.chunkCount) end)
  self.world = world
  self.frames = 0
end
function Builder:Update()
  self.frames = self.frames + 1
  local world = self.world
  if self.frames == 2 then
    -- With the scheduler held, a new chunk never loads: its waits stay open until the world goes.
    world.renderingDisabled = true
    world:WriteVoxelAt(Vector3.new(900, 0, 0), 1, false)
    for i = 1, 200 do
      task.spawn(function()
        local ok, err = pcall(function() return world:WaitForChunkToLoad(Vector3.new(900, 0, 0)) end)
        if i == 200 then print("waiter", ok, string.find(tostring(err), "VoxelWorld was destroyed") ~= nil) end
      end)
    end
  elseif self.frames == 4 then
    Object:Destroy(world)
  end
end
return Builder
)";

// The key and file path here match the name and scriptPath in the scenes' script component. Every
// package in these tests carries this text in both of its file sets.
constexpr const char* kBuildInfo = R"({"behaviours": {
  "Builder": {"component": true, "filePath": "Assets/Code/Builder.ts", "extends": []}},
  "extends": {}})";

class VoxelPackage : public GamePackage {};

// Failures inside the script are caught with pcall and printed as a flag plus a test of the
// message, so one run can cover good and bad input without the script stopping early.
TEST_F(VoxelPackage, AScriptBuildsReadsAndCastsRaysInASceneWorld) {
  const fs::path package = MakePackage(
      "blocks",
      {{"blocks.scene", kScene},
       {"grass.png", std::string(kGrassPng, sizeof(kGrassPng) - 1)},
       {"dirt.png", std::string(kDirtPng, sizeof(kDirtPng) - 1)},
       {"grass.asset", kGrass},
       {"dirt.asset", kDirt},
       {"blocks.asset", kList},
       {"Corvend.asbuildinfo", kBuildInfo}},
      {{"assets/code/builder.lua", kBuilder},
       {"assets/code/builder.lua.json~", R"({"name": "Builder", "properties": []})"},
       {"Corvend.asbuildinfo", kBuildInfo}});
  // Six frames leave room for the script's last step, at frame 4, and for the waits it ends to
  // print. The single quotes keep a package path with spaces as one argument.
  const Outcome r = Run("--package '" + package.string() + "' --scene Blocks --frames 6");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Lua's print puts tabs between values and a newline at the end. Searching for the whole line
  // with its newline stops a value from matching as the start of a longer one, such as 2 in 20.
  const auto has = [&](const std::string& line) { return r.out.find(line) != std::string::npos; };
  // The count is 3 for two definitions because air takes id 0.
  EXPECT_TRUE(has("ids\t3\t1\t2\n")) << r.out << r.err;
  // Grass brings its side (dirt) first, then its top; dirt's top shares the dirt tile.
  EXPECT_TRUE(has("uvs\t288\t32\t32\n")) << r.out;
  // The handler gets the value as it was written, 2, without the solid bit that the read below
  // shows.
  EXPECT_TRUE(has("placed\t2\t3\t0\t0\n")) << r.out;
  // 32768 + 2: the stored voxel is the dirt id with the solid bit set. The read at (3.5, 0.5, 0.5)
  // also shows that a fractional position falls in the voxel at (3, 0, 0).
  EXPECT_TRUE(has("read\t32770\n")) << r.out;
  // The ray starts at x = 0.5 and meets the near face of the voxel at x = 3, so the distance is 3
  // - 0.5 = 2.5. The normal points back along the ray, hence -1.
  EXPECT_TRUE(has("ray\ttrue\t2.5\t-1\n")) << r.out;
  // Nothing lies along +z. With a length of 1e30 the cast must end without stepping through every
  // voxel up to that distance, or the run would never get here.
  EXPECT_TRUE(has("far\tfalse\n")) << r.out;
  // False comes from pcall and true from the message test, so the write of -1 must raise an error
  // that says out of range. The other lines that report a refusal read the same way.
  EXPECT_TRUE(has("refused\tfalse\ttrue\n")) << r.out;
  // The two coordinates, -64 and 63, are opposite edges of the filled square. The line is matched
  // only up to the tab, as the chunk count after it is checked further down.
  EXPECT_TRUE(has("ground\ttrue\t")) << r.out;
  // The second value shows that block 0, air, gives nil and not an error.
  EXPECT_TRUE(has("preview\tgrass\ttrue\n")) << r.out << r.err;
  // Unlike air, an id that no definition has raises an error.
  EXPECT_TRUE(has("preview refused\tfalse\ttrue\n")) << r.out << r.err;
  EXPECT_TRUE(has("simplified\ttrue\n")) << r.out << r.err;
  EXPECT_TRUE(has("blocks wait\ttrue\n")) << r.out << r.err;
  // A position with no chunk returns false at once. This runs in Start, before Update writes at x
  // = 900 and so creates a chunk there.
  EXPECT_TRUE(has("no chunk\tfalse\n")) << r.out << r.err;
  // Not a number can't be placed in any chunk, so it is an error and not the plain false of a
  // missing chunk.
  EXPECT_TRUE(has("nan wait\tfalse\ttrue\n")) << r.out << r.err;
  EXPECT_TRUE(has("buffer\ttrue\n")) << r.out << r.err;
  // The ground spans 128 voxels each way, and 128 / 16 = 8 chunks per side. The voxel at (3, 0, 0)
  // lies inside it and adds none.
  EXPECT_TRUE(has("restored\ttrue\t64\n")) << r.out << r.err;  // the 8 x 8 chunks of ground
  // The last value shows that a buffer too short to read leaves the chunk count as it was.
  EXPECT_TRUE(has("bad buffer\tfalse\ttrue\ttrue\n")) << r.out << r.err;
  // The count is read after the wait returns. It is still 64 only because the chunk loads before
  // frame 2, when the write at x = 900 adds another.
  EXPECT_TRUE(has("loaded\ttrue\t64\n")) << r.out << r.err;
  // The open waits end with a clear error once the world is destroyed.
  EXPECT_TRUE(has("waiter\tfalse\ttrue\n")) << r.out << r.err;
}

// Waits that never complete hold up neither the frames nor the exit.
TEST_F(VoxelPackage, WaitsThatNeverCompleteDoNotHoldTheRunOpen) {
  // Rendering is disabled before the write, so the chunk has no chance to load. Writing 0 still
  // has to create the chunk: without one the waits would return false at once and print never. The
  // last wait is made in Start itself, so the script's own start is suspended too, not just
  // spawned tasks.
  constexpr const char* kWaiter = R"(
local Waiter = {}
function Waiter:Start()
  local world = SceneObject:Find("World"):GetComponentIfExists("VoxelWorld")
  world.voxelBlocks:Load()
  world.renderingDisabled = true  -- the scheduler never runs, so the chunk never loads
  world:WriteVoxelAt(Vector3.new(1, 1, 1), 0, false)
  for i = 1, 100 do task.spawn(function() world:WaitForChunkToLoad(Vector3.new(1, 1, 1)) print("never") end) end
  print("waiting")
  world:WaitForChunkToLoad(Vector3.new(1, 1, 1))
  print("never")
end
return Waiter
)";
  // The list has no definitions and the package no images, since this script writes only air.
  const fs::path package = MakePackage(
      "waits", {{"blocks.scene", kScene}, {"blocks.asset", R"({"$type": "VoxelBlockDefinitionList"})"},
                {"Corvend.asbuildinfo", kBuildInfo}},
      {{"assets/code/builder.lua", kWaiter},
       {"assets/code/builder.lua.json~", R"({"name": "Builder", "properties": []})"},
       {"Corvend.asbuildinfo", kBuildInfo}});
  const Outcome r = Run("--package '" + package.string() + "' --scene Blocks --frames 5");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // This proves that the script reached its waits; without it, the check for never would also pass
  // if the script had not run.
  EXPECT_NE(r.out.find("waiting\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("never"), std::string::npos) << r.out << r.err;
}

// A scene world that names a save asset loads it when enabled: the save's file ids are
// remapped by name to the scene registry's, and its chunks mesh and load.
TEST_F(VoxelPackage, ASceneWorldLoadsItsSaveWhenEnabled) {
  // The world names its save here and leaves autoLoad unset, so the load needs no call from the
  // script.
  constexpr const char* kSavedScene = R"({
  "format": "corvend-scene", "version": 1, "name": "Saved",
  "objects": [
    {"id": 1, "name": "World", "components": [
      {"id": 2, "type": "Transform"},
      {"id": 3, "type": "VoxelBlocks", "fields": {"blockDefinitionLists": [{"$asset": "assets/blocks.asset"}]}},
      {"id": 4, "type": "VoxelWorld", "properties": {"voxelBlocks": {"$ref": 3},
                                                    "voxelWorldFile": {"$asset": "assets/world.asset"}}},
      {"id": 5, "type": "CorvendComponent", "enabled": true,
       "fields": {"scriptPath": "Assets/Code/Builder.ts"},
       "properties": {"metadata": {"name": "Builder", "properties": []}}}]}
  ]})";
  // File ids 7 and 9 are the registry's dirt and grass; 4 names a block it lacks.
  constexpr const char* kSave = R"({"$type": "WorldSaveFile",
    "blockIdToScopeName": [{"id": 0, "name": "air"}, {"id": 7, "name": "@Test/Blocks:dirt"},
                           {"id": 9, "name": "@Test/Blocks:grass"}, {"id": 4, "name": "@Other/Lamp"}],
    "chunks": [{"key": [0, 0, 0], "data": [7, 9, 36868], "color": [0, 0, 0]},
               {"key": [2, 0, 0], "data": [9]}]})";
  // The reader never calls Load on the registry or the world, so what it prints in Start was
  // already there. The third voxel in the save is 36868 = 36864 + 4: the high bits stay and the
  // low part, file id 4, becomes the id that the registry now gives @Other/Lamp. Chunk key 2
  // begins at x = 2 * 16 = 32, which is why the wait uses that position.
  constexpr const char* kReader = R"(
local Reader = {}
function Reader:Start()
  local world = SceneObject:Find("World"):GetComponentIfExists("VoxelWorld")
  local blocks = world.voxelBlocks
  print("status", world.loadingStatus, world.chunkCount)
  print("voxels", world:ReadVoxelAt(Vector3.new(0, 0, 0)), world:ReadVoxelAt(Vector3.new(1, 0, 0)),
        world:ReadVoxelAt(Vector3.new(2, 0, 0)) == 36864 + blocks:GetBlockIdFromStringId("@Other/Lamp"))
  world.OnFinishedLoading:Connect(function() print("finished", world.loadingStatus) end)
  task.spawn(function() print("chunk loaded", world:WaitForChunkToLoad(Vector3.new(32, 0, 0))) end)
end
return Reader
)";
  const fs::path package = MakePackage(
      "saved",
      {{"saved.scene", kSavedScene},
       {"grass.png", std::string(kGrassPng, sizeof(kGrassPng) - 1)},
       {"dirt.png", std::string(kDirtPng, sizeof(kDirtPng) - 1)},
       {"grass.asset", kGrass},
       {"dirt.asset", kDirt},
       {"blocks.asset", kList},
       {"world.asset", kSave},
       {"Corvend.asbuildinfo", kBuildInfo}},
      {{"assets/code/builder.lua", kReader},
       {"assets/code/builder.lua.json~", R"({"name": "Builder", "properties": []})"},
       {"Corvend.asbuildinfo", kBuildInfo}});
  const Outcome r = Run("--package '" + package.string() + "' --scene Saved --frames 6");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const auto has = [&](const std::string& line) { return r.out.find(line) != std::string::npos; };
  // The voxels can be read while the status is still Loading, because the chunks are in place
  // before they are meshed.
  EXPECT_TRUE(has("status\t1\t2\n")) << r.out << r.err;  // Loading, two chunks
  // Dirt is 2 and grass 1 here; the high bits are the file's (no solid bit on these), and
  // the lamp's placeholder keeps its flip and solid bits.
  EXPECT_TRUE(has("voxels\t2\t1\ttrue\n")) << r.out << r.err;
  // The handler is connected in Start, when the status is still 1, so the event has to come later,
  // within the six frames.
  EXPECT_TRUE(has("finished\t2\n")) << r.out << r.err;
  EXPECT_TRUE(has("chunk loaded\ttrue\n")) << r.out << r.err;
  // Both output streams are searched, so the check doesn't depend on which one the message goes
  // to.
  EXPECT_NE((r.out + r.err).find("Block @Other/Lamp not found in world block definitions - Creating a placeholder"),
            std::string::npos)
      << r.out << r.err;
}

}  // namespace
}  // namespace corvend::e2e
