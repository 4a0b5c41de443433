#pragma once

// Script components: one instance of a compiled script class on a scene object. Each
// engine event of the behaviour becomes one plugin call addressed by (scene-object id,
// component id); the per-frame updates of all components go in bulk from the frame loop.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/component_property_metadata.h"
#include "core/corvend_script.h"
#include "core/luau_context.h"
#include "core/luau_script.h"
#include "platform/engine/component.h"
#include "platform/engine/scene.h"
#include "platform/physics/collision.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::core {


class CorvendComponent;

class ITriggerReceiver {
 public:
  virtual ~ITriggerReceiver() = default;
  virtual void OnTriggerStayReceiver(physics::Collider* other) = 0;
};

class CorvendComponent final : public engine::Behaviour,
                               public physics::CollisionListener,
                               public ITriggerReceiver {
  CORVEND_OBJECT(CorvendComponent)

 public:
  static constexpr int32_t kFirstComponentId = 10'000'000;
  static constexpr bool ElevateToProtectedWithinCoreScene = true;
  // The most dependency levels initialised ahead of a component (see InitCorvendComponent).
  static constexpr int kMaxDependencyDepth = 64;
  static inline bool UsePostCompileReconciliation = true;
  // Whether a scene is the platform's own, so that its reserved name may raise its
  // components to Protected. The reflection bridge installs the full answer (it knows the
  // platform's bundles); unset, only scenes shipped with or built by the program count.
  static inline std::function<bool(const engine::Scene&)> IsPlatformScene;
  // The context a component on this object runs in.
  static LuauContext ApplyContextRule(const engine::SceneObject* sceneObject, LuauContext context,
                                      bool forceContext);

  CorvendComponent();

  // Stored with the component.
  object::Ref<CorvendScript> script;
  std::string scriptPath;
  bool forceContext = false;
  LuauMetadata metadata;
  // Run-time state.
  LuauContext context = LuauContext::Game;
  void* thread = nullptr;

  // Throws "Failed to load script from file: " + path when no script is found.
  static CorvendComponent* Create(engine::SceneObject* sceneObject, std::string_view scriptPath,
                                  LuauContext context);
  static CorvendComponent* Create(engine::SceneObject* sceneObject, CorvendScript* script,
                                  LuauContext context);

  // Runs once; later calls (a dependant, a script lookup) return at once.
  void Init();
  // The script components this one's properties reference, in property order.
  std::vector<CorvendComponent*> GetDependencies() const;
  // Asked of the plugin once per type, then cached.
  bool HasCorvendMethod(CorvendComponentUpdateType updateType);
  // Hands one property's value to the live script instance, in the component's own
  // context; nothing for a silent component.
  void WriteProperty(const LuauMetadataProperty& property);
  // A copy of the property without the references its context may not be handed (each
  // reads as nil), or none when it holds no such reference.
  std::optional<LuauMetadataProperty> WithoutUnreachableReferences(const LuauMetadataProperty& property) const;
  const std::string& GetCorvendComponentName() const { return metadata.name; }
  int32_t GetCorvendComponentId() const { return corvendComponentId_; }
  bool initialized() const { return init_; }
  std::string LuaFilePath() const;
  std::string TypescriptFilePath() const;

  void OnTriggerStayReceiver(physics::Collider* other) override;

  // Start-up hook.
  static void OnReload();
  static const std::unordered_map<int32_t, std::string>& ComponentIdToScriptName() {
    return componentIdToScriptName_;
  }

 protected:
  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnCollisionEnter(physics::Collision& collision) override;
  void OnCollisionStay(physics::Collision& collision) override;
  void OnCollisionExit(physics::Collision& collision) override;
  void OnTriggerEnter(physics::Collider& other) override;
  void OnTriggerExit(physics::Collider& other) override;

 private:
  friend struct CorvendComponentEvents;

  bool Guard() const;
  void InitCorvendComponent();
  void InitTriggerEvents();
  void InvokeCorvendLifecycle(CorvendComponentUpdateType type);
  void InvokeCorvendCollision(CorvendComponentUpdateType type, object::Object* contact);
  void OnLuauReset(LuauContext resetContext);
  void Unsubscribe();

  bool init_ = false;
  int32_t corvendComponentId_;
  uint64_t resetSubscription_ = 0;
  std::map<CorvendComponentUpdateType, bool> hasCorvendUpdateMethods_;

  static inline int32_t corvendComponentIdGen_ = kFirstComponentId;
  static inline std::optional<LuauScript::AwakeData> QueuedAwakeData;
  static inline std::unordered_map<int32_t, std::string> componentIdToScriptName_;
  static inline MarshalScratch initScratch_;
  static inline int dependencyDepth_ = 0;
};

// Persisting 3D trigger overlaps, added only to objects whose script class wants them.
class CorvendComponentTriggerEvents final : public engine::Behaviour,
                                            public physics::CollisionListener {
  CORVEND_OBJECT(CorvendComponentTriggerEvents)

 public:
  void AttachReceiver(ITriggerReceiver* receiver) { receiver_ = receiver; }
  ITriggerReceiver* receiver() const { return receiver_; }
  void OnTriggerStay(physics::Collider& other) override;

 private:
  ITriggerReceiver* receiver_ = nullptr;
};

// Small integer ids of scene objects that carry script components.
class CorvendBehaviourRootV2 {
 public:
  static int32_t GetId(engine::SceneObject* sceneObject);
  static int32_t GetId(const engine::Component* component);
  static bool HasId(const engine::SceneObject* sceneObject);
  static engine::SceneObject* GetSceneObject(int32_t id);
  static CorvendComponent* GetComponent(engine::SceneObject* sceneObject, int32_t componentId);
  static CorvendComponent* GetComponent(int32_t id, int32_t componentId);
  static int32_t LinkComponentToSceneObject(const CorvendComponent* component);
  static void CleanIdOnDestroy(engine::SceneObject* sceneObject, const CorvendComponent* component);
  static const std::set<int32_t>* ComponentIds(int32_t id);
  // Start-up hook.
  static void ResetOnLoad();

 private:
  static inline int32_t idGen_ = 0;
  static inline std::unordered_map<int, int32_t> ids_;  // by engine instance id
  static inline std::unordered_map<int32_t, engine::WeakRef<engine::SceneObject>> idToSceneObject_;
  static inline std::unordered_map<int32_t, std::set<int32_t>> sceneObjectComponentIds_;
};

// Registers the component types with the object layer; runs once per process.
void RegisterComponentTypes();
// The start-up hooks of the component id counters and the registry.
void RegisterComponentStartupHooks();

inline CorvendComponent* AsEngineComponent(const CorvendComponentRef& ref) {
  return CorvendBehaviourRootV2::GetComponent(ref.engineInstanceId, ref.corvendComponentId);
}

}  // namespace corvend::core
