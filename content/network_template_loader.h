#pragma once

// The networked templates of loaded bundles: each bundle may carry one template
// collection ("...networktemplatecollection.asset", JSON naming template paths of its
// bundle); on a game server or a connected client its scene-object templates are
// registered with the networking framework under the bundle's 16-bit collection id, and
// unregistered when the bundle goes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/engine_object.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene/asset_bundle.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::content {

// The networking framework as the loader uses it. The program fills it in (the framework
// sits beside the content packages); without one no template is registered and no
// identity counted.
class INetworkTemplateRegistry {
 public:
  virtual ~INetworkTemplateRegistry() = default;
  virtual bool IsClientConnected() = 0;
  // Registers a scene-object template as spawnable under an id made from `assetId` (its
  // bundle's name and its asset path), or unregisters it.
  virtual void RegisterTemplate(engine::SceneObject& templateObject, std::string_view assetId) = 0;
  virtual void UnregisterTemplate(engine::SceneObject& templateObject) = 0;
  // Every template registered so far that still exists: name and 32-bit asset id.
  virtual std::vector<std::pair<std::string, uint32_t>> RegisteredTemplates() = 0;
  // Entries of the script host's object table that are networked identities.
  virtual size_t CountTrackedIdentities() = 0;

  static inline INetworkTemplateRegistry* current = nullptr;
};

// A bundle's list of networked templates. Entries that are scene objects are templates;
// others are ignored.
class NetworkTemplateCollection final : public engine::EngineObject {
  CORVEND_OBJECT(NetworkTemplateCollection)

 public:
  static constexpr const char* kAssetTypeName = "NetworkTemplateCollection";
  static constexpr std::string_view kAssetSuffix = "networktemplatecollection.asset";

  NetworkTemplateCollection() = default;

  // Asset paths of the entries in their bundle, from the JSON form {"networkTemplates": [...]}.
  std::vector<std::string> templatePaths;
  // The entries, once resolved against their bundle, and the path each came from.
  std::vector<object::Ref<object::Object>> networkTemplates;
  std::vector<std::string> networkTemplatePaths;

  // Registers the asset type (once).
  static void Register();
};

class NetworkTemplateLoader {
 public:
  // Collection id -> the templates registered under it.
  std::map<uint32_t, std::vector<object::Ref<engine::SceneObject>>> packageNetworkTemplates;

  // Registers the scene-object templates of the bundle's first template collection.
  engine::Routine RegisterNetworkObjects(object::Ref<engine::AssetBundle> bundle, uint16_t netCollectionId);
  // Unregisters the templates of a collection id; nothing for an unknown id.
  void UnloadNetCollectionId(uint16_t collectionId);
  static void Log(std::string_view text);
};

}  // namespace corvend::content
