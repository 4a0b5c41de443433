// Block texture files of untrusted bytes: the first byte picks the extension (bmp, tga,
// dds, crn), the rest is the file.
#include <cstddef>
#include <cstdint>

#include "platform/engine/debug.h"
#include "voxel/texture_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    corvend::engine::Debug::SetSink([](corvend::engine::LogType, const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  static const char* const kExtensions[] = {".bmp", ".tga", ".dds", ".crn"};
  const char* ext = kExtensions[data[0] % 4];
  auto t = corvend::voxel::TextureLoader::LoadFromBytes({data + 1, size - 1}, ext, "fuzz", "fuzz");
  if (t && (t->width() < 1 || t->height() < 1 || t->width() > corvend::engine::Texture::kMaxSize)) __builtin_trap();
  return 0;
}
