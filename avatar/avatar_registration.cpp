#include "avatar/avatar_registration.h"

#include "api/api_hooks.h"
#include "avatar/canvas_distance_manager.h"
#include "avatar/destroy_watcher.h"
#include "avatar/math_util.h"
#include "platform/engine/media/camera.h"
#include "platform/object/registration.h"

namespace corvend::avatar {

namespace {
constexpr const char* kNamespace = "Corvend";

// Scripts set the condition's distance and its square together.
float MaxDistanceOf(const CanvasDistanceCondition& c) { return c._maxDistance; }
void SetMaxDistance(CanvasDistanceCondition& c, float d) {
  c._maxDistance = d;
  c.maxDistanceSqrd = d * d;
}

class PresentationService final : public api::IPresentationServices {
 public:
  void WatchDisableAndDestroy(engine::SceneObject& sceneObject, std::function<void()> handler) override {
    DestroyWatcher* watcher = sceneObject.GetComponent<DestroyWatcher>();
    if (watcher == nullptr) watcher = sceneObject.AddComponent<DestroyWatcher>();
    watcher->disabledEvent.Add(handler);
    watcher->destroyedEvent.Add(std::move(handler));
  }
  float ClampAngle(float angle, float min, float max) override { return MathUtil::ClampAngle(angle, min, max); }
};

}  // namespace

void RegisterAvatarTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  using object::Arg;
  using object::LuauAPIAttribute;
  object::Module& m = object::DefineModule("Corvend.Avatar");
  object::Register<DestroyWatcher>(m, kNamespace, "DestroyWatcher")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&DestroyWatcher::IsDestroyed>("IsDestroyed")
      .Event<&DestroyWatcher::destroyedEvent>("destroyedEvent")
      .Event<&DestroyWatcher::disabledEvent>("disabledEvent")
      .Attribute(LuauAPIAttribute());
  object::Register<CanvasDistanceCondition>(m, kNamespace, "CanvasDistanceCondition")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&CanvasDistanceCondition::_maxDistance>("_maxDistance")
      .Field<&CanvasDistanceCondition::maxDistanceSqrd>("maxDistanceSqrd")
      .Property<&MaxDistanceOf, &SetMaxDistance>("maxDistance")
      .Attribute(LuauAPIAttribute());
  object::Register<CanvasDistanceManager>(m, kNamespace, "CanvasDistanceManager")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Method<&CanvasDistanceManager::Register>("Register", {Arg("condition")})
      .Method<&CanvasDistanceManager::SetCamera>("SetCamera", {Arg("camera")})
      .Attribute(LuauAPIAttribute());
}

void RegisterAvatar() {
  RegisterAvatarTypes();
  static PresentationService presentation;
  api::ApiHooks::presentation = &presentation;
}

}  // namespace corvend::avatar
