// World saves of untrusted bytes. The first byte picks the form: 0 a JSON asset, 1 the
// rest as an uncompressed payload (compressed here, to reach the record reader), 2 the
// rest as the compressed zstd payload, 3 the rest as a raw deflate payload. The block map
// is fixed for 1-3. Every accepted save must round-trip through a script buffer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "content/zstd/zstd.h"
#include "fuzz/voxel_save_harness.h"
#include "voxel/world_save_file.h"
#include "voxel/world_save_file_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend::voxel;
  VoxelWorld& world = fuzzing::World();
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  Ref<WorldSaveFile> save;
  try {
    switch (data[0] % 4) {
      case 0:
        save = WorldSaveFileFromJson(nlohmann::ordered_json::parse(rest.begin(), rest.end()));
        break;
      case 1:
        save = MakeRef<WorldSaveFile>();
        save->chunksCompressed = corvend::content::Zstd().Compress(rest);
        save->chunksCompressedV2 = true;
        break;
      default:
        save = MakeRef<WorldSaveFile>();
        save->chunksCompressed.assign(rest.begin(), rest.end());
        save->chunksCompressedV2 = data[0] % 4 == 2;
        break;
    }
    if (data[0] % 4 != 0)
      save->blockIdToScopeName = {{0, "air"}, {1, "@Vorn/Default:Stone"}, {2, "@Mod/Unknown"}, {7, "@Vorn/Default:Dirt"}};
    save->LoadIntoVoxelWorld(world);
  } catch (const std::exception&) {
    return 0;  // refused: the world is as it was
  }
  fuzzing::CheckRoundTrip(world);
  return 0;
}
