// Outfits, faces, accessory catalogues and meshes come from bundles as JSON: any text is
// loaded or refused with an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <span>

#include "avatar/avatar_registration.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/scene/scene_registration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend;
  // Runs once per process, and before the lookup below, which relies on the types being
  // registered.
  static const bool registered = [] {
    engine::RegisterMediaTypes();
    engine::RegisterSceneTypes();
    avatar::RegisterAvatar();
    return true;
  }();
  (void)registered;
  // The first byte is read as a selector, so an empty input has nothing to offer.
  if (size == 0) return 0;
  static const char* const kTypes[] = {"AccessoryOutfit", "AccessoryFace", "AvatarAccessoryCollection", "Mesh",
                                       "AnimationEventData", "EntityFaceData", "BaseClipPreset"};
  // With seven names, a first byte of 9 picks index 2, AvatarAccessoryCollection. Reordering or
  // extending the list changes what saved inputs test.
  const engine::AssetTypeInfo* info = engine::AssetTypeRegistry::Find(kTypes[data[0] % std::size(kTypes)]);
  if (info == nullptr) return 0;
  engine::AssetLoadContext context;
  context.path = "assets/fuzz.asset";
  context.bytes = std::span<const std::uint8_t>(data + 1, size - 1);
  context.bundleName = "fuzz";
  // A std::exception counts as a refusal; any other thrown type escapes and ends the run.
  try {
    (void)info->load(context);
  } catch (const std::exception&) {
  }
  return 0;
}
