#pragma once
// Platform gear: accessories and faces that live in asset bundles of their own on the game
// CDN, one bundle per gear asset id, fetched on demand and kept loaded for the process.
// Each fetch revalidates through the bundle's ETag (one HEAD), and the versioned bundle
// cache serves an unchanged bundle from disk. QuvAssetBundle and PlatformGear share one
// table of loaded bundles and one in-progress entry per id, because a bundle file loads
// only once. Main thread.

#include <functional>
#include <string>
#include <vector>

#include "avatar/accessory.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/object/task.h"

namespace corvend::avatar {

class PlatformGear;

// Filled by the process (the services' gameCdn); the avatar layer cannot reach services.
struct GearHooks {
  static inline std::function<std::string()> gameCdn;
};

// gameCdn + "/quvassets/" + the id as one percent-encoded path segment + "/Linux".
std::string GearBundleUrl(const std::string& quvId);

class QuvAssetBundle : public engine::EngineObject {
  CORVEND_OBJECT(QuvAssetBundle)

 public:
  static constexpr const char* kAssetName = "_QuvAssetBundle";
  std::string quvId;
  Ref<engine::AssetBundle> assetBundle;

  static Ref<object::TaskOf<Ref<QuvAssetBundle>>> DownloadYielding(const std::string& quvId);
  Ref<object::TaskOf<Ref<object::Object>>> LoadAsync(const std::string& assetPath);
  std::vector<std::string> GetPaths() const;
  static void OnReload();
};

class PlatformGear : public engine::EngineObject {
  CORVEND_OBJECT(PlatformGear)

 public:
  std::string classId;
  std::vector<Ref<AccessoryComponent>> accessoryTemplates;
  Ref<AccessoryFace> face;

  static Ref<object::TaskOf<Ref<PlatformGear>>> DownloadYielding(const std::string& classId, const std::string& quvId);
  static void OnReload();
};

class PlatformGearBundleManifest : public engine::EngineObject {
  CORVEND_OBJECT(PlatformGearBundleManifest)

 public:
  static constexpr const char* kAssetName = "gear bundle manifest";
  std::vector<Ref<PlatformGear>> gearList;
  std::string quvId;
  Ref<PlatformGear> Find(const std::string& classId) const;
};

namespace detail {
void RegisterGearTypes(object::Module& m);
void RegisterGearAssetTypes();
}  // namespace detail

}  // namespace corvend::avatar
