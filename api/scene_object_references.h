#pragma once

// Named references: a SceneObjectReferences component carries assets and scene objects,
// set up in the scene, as named bundles of named items; scripts ask for an item by
// bundle key and item key. A component may also be published under a process-wide
// static id, so any script finds it without a path through the scene. Keys compare as
// exact, case-sensitive strings. Main thread only.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/engine_object.h"
#include "platform/object/registration.h"

namespace corvend::api {

struct KeyValueReference {
  std::string key;
  object::Ref<engine::EngineObject> value;
};

// One bundle as set up in the scene.
struct SceneObjectArray {
  std::string key;
  std::vector<KeyValueReference> keyValuePairs;
};

class SceneObjectReferences final : public engine::Behaviour {
  CORVEND_OBJECT(SceneObjectReferences)

 public:
  static constexpr std::string_view kDefaultStaticBundleId = "UniqueID";
  static constexpr std::string_view kDuplicateInstanceError =
      "Duplicate instance of static SceneObjectReferences for key ";
  static constexpr std::string_view kMissingPairError = "Unable to find existing bundle for bundle item pair";

  bool isStaticInstance = false;
  std::string staticBundleId{kDefaultStaticBundleId};
  std::vector<SceneObjectArray> bundledReferences;

  // The static instance published under that id, or null. From Game, one in a protected
  // scene is not handed out.
  static SceneObjectReferences* GetReferences(const std::string& bundleKey);
  // An item of the static instance published under staticKey, or null; from Game, null
  // for an instance in a protected scene.
  static engine::EngineObject* GetValue(const std::string& staticKey, const std::string& bundleKey,
                                        const std::string& itemKey);

  // Item lookups answer null for a destroyed item and, from Game, for an item in a
  // protected scene (a platform script may have put one there).
  engine::EngineObject* GetValue(const std::string& bundleKey, const std::string& itemKey);
  template <class M>
  M* GetValueTyped(const std::string& bundleKey, const std::string& itemKey) {
    return dynamic_cast<M*>(GetValue(bundleKey, itemKey));
  }
  // Every item of the bundle, in set-up order (null where GetValue answers null); empty
  // for a missing bundle.
  std::vector<engine::EngineObject*> GetAllValues(const std::string& bundleKey);
  template <class M>
  std::vector<M*> GetAllValuesTyped(const std::string& bundleKey, const std::string& /*itemKey*/) {
    std::vector<M*> out;
    for (engine::EngineObject* o : GetAllValues(bundleKey)) out.push_back(dynamic_cast<M*>(o));
    return out;
  }
  // Replaces the value of an existing pair, in the set-up data and in the packed lookups.
  void SetValue(const std::string& bundleKey, const std::string& itemKey, engine::EngineObject* value);
  // Builds the packed lookups once, from bundledReferences.
  void PackBundles();

  // Start-up hook: no static instances.
  static void ResetStatics();
  static size_t StaticInstanceCount() { return AllReferences().size(); }

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  struct Bundle {
    std::vector<std::pair<std::string, object::Ref<engine::EngineObject>>> items;  // in set-up order
    std::unordered_map<std::string, size_t> index;
  };
  static std::unordered_map<std::string, engine::WeakRef<SceneObjectReferences>>& AllReferences();
  const Bundle* FindBundle(const std::string& bundleKey);

  std::unordered_map<std::string, Bundle> bundles_;
  // The id this component was published under, when it was.
  std::string registeredId_;
  bool registered_ = false;
};

void RegisterSceneObjectReferences(object::Module& m);

}  // namespace corvend::api
