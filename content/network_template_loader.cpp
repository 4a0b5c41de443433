/*
 * Reads a bundle's template collection, resolves its paths to objects and hands the scene objects
 * among them to the current registry. The work is a routine that waits for the collection to load,
 * then resolves, registers and stores the result under the collection id in one go. The stored
 * references are what unloading later walks to undo the registration. Without a current registry
 * the templates are still resolved, stored and logged.
 */
#include "content/network_template_loader.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "platform/engine/debug.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/scene_object.h"
#include "platform/object/registration.h"

namespace corvend::content {
namespace {

constexpr const char* kLogPrefix = "[NetworkTemplateLoader]: ";

}  // namespace

void NetworkTemplateCollection::Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content");
    object::Register<NetworkTemplateCollection>(module, "Corvend", "NetworkTemplateCollection")
        .Base<engine::EngineObject>()
        .Constructor<>();
  });
  engine::RegisterJsonAssetType<NetworkTemplateCollection>(
      kAssetTypeName, {},
      [](const nlohmann::ordered_json& json) {
        if (!json.is_object()) throw std::invalid_argument("a template collection is a JSON object");
        auto collection = object::MakeRef<NetworkTemplateCollection>();
        auto it = json.find("networkTemplates");
        // A missing or null list gives an empty collection, while a list of the wrong type throws.
        // An empty array likewise leaves templatePaths empty.
        if (it == json.end() || it->is_null()) return collection;
        if (!it->is_array()) throw std::invalid_argument("\"networkTemplates\" is not an array");
        for (const auto& entry : *it) {
          if (!entry.is_string()) throw std::invalid_argument("\"networkTemplates\" holds a non-string entry");
          collection->templatePaths.push_back(entry.get<std::string>());
        }
        return collection;
      },
      [](const NetworkTemplateCollection& c) {
        // Only the paths are written back; the resolved objects belong to a loaded bundle and are
        // found again from the paths.
        return nlohmann::ordered_json{{"$type", kAssetTypeName}, {"networkTemplates", c.templatePaths}};
      });
}

void NetworkTemplateLoader::Log(std::string_view text) { engine::Debug::Log(kLogPrefix + std::string(text)); }

// The bundle reference is taken by value so that the routine holds its own across the wait. The
// loader itself is used after the wait too, so it must outlive the routine.
engine::Routine NetworkTemplateLoader::RegisterNetworkObjects(object::Ref<engine::AssetBundle> bundle,
                                                              uint16_t netCollectionId) {
  if (!bundle || bundle->name().find("/scenes") != std::string::npos) co_return;
  const auto started = std::chrono::steady_clock::now();
  std::string collectionPath;
  for (const std::string& name : bundle->GetAllAssetNames()) {
    if (name.ends_with(NetworkTemplateCollection::kAssetSuffix)) {
      collectionPath = name;
      break;
    }
  }
  if (collectionPath.empty()) co_return;
  object::Ref<engine::AssetBundleRequest> request =
      bundle->LoadAssetAsync(collectionPath, object::TypeOf<NetworkTemplateCollection>());
  co_await object::Ref<engine::AsyncOperation>(request);
  auto* collection = dynamic_cast<NetworkTemplateCollection*>(request->asset().get());
  // The bundle may have been unloaded during the wait, so its state is checked again before
  // anything is loaded from it.
  if (collection == nullptr || !bundle->isLoaded()) co_return;
  // Resolved once per collection object: a second run finds the list filled and reuses it. Object
  // and path are pushed together, and a path that does not load is skipped in both lists, so equal
  // indexes still match. With paths a, missing, b, index 1 is b in both.
  if (collection->networkTemplates.empty()) {
    for (const std::string& path : collection->templatePaths) {
      if (object::Ref<object::Object> entry = bundle->LoadAsset(path)) {
        collection->networkTemplates.push_back(entry);
        collection->networkTemplatePaths.push_back(path);
      }
    }
  }
  INetworkTemplateRegistry* registry = INetworkTemplateRegistry::current;
  std::vector<object::Ref<engine::SceneObject>> registered;
  for (size_t i = 0; i < collection->networkTemplates.size(); ++i) {
    auto* templateObject = dynamic_cast<engine::SceneObject*>(collection->networkTemplates[i].get());
    if (templateObject == nullptr) continue;
    Log("Registering template: " + templateObject->name());
    // The object's name stands in for the path when the objects were filled in without paths.
    // Bundle "two" and path "assets/net/a.prefab" give the id "two/assets/net/a.prefab".
    const std::string& path = i < collection->networkTemplatePaths.size() ? collection->networkTemplatePaths[i]
                                                                           : templateObject->name();
    if (registry != nullptr) registry->RegisterTemplate(*templateObject, bundle->name() + "/" + path);
    registered.emplace_back(templateObject);
  }
  // Taken before the move below, which gives the vector's contents away.
  const size_t count = registered.size();
  packageNetworkTemplates[netCollectionId] = std::move(registered);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  Log("Finished registering " + std::to_string(count) + " network template" + (count == 1 ? "" : "s") + " for \"" +
      bundle->name() + "\" in " + std::to_string(ms) + "ms.");
}

void NetworkTemplateLoader::UnloadNetCollectionId(uint16_t collectionId) {
  auto it = packageNetworkTemplates.find(collectionId);
  if (it == packageNetworkTemplates.end()) return;
  INetworkTemplateRegistry* registry = INetworkTemplateRegistry::current;
  const size_t count = it->second.size();
  for (const object::Ref<engine::SceneObject>& t : it->second) {
    // A held reference does not prove that the engine object still exists, so destroyed templates
    // are passed over.
    if (registry != nullptr && t && engine::EngineObject::IsAlive(t.get())) registry->UnregisterTemplate(*t);
  }
  packageNetworkTemplates.erase(it);
  Log("Unregistered " + std::to_string(count) + " templates in collection " + std::to_string(collectionId));
}

}  // namespace corvend::content
