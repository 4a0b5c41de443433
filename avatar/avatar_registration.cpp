#include "avatar/avatar_registration.h"

#include "avatar/canvas_distance_manager.h"
#include "avatar/destroy_watcher.h"
#include "platform/engine/media/camera.h"
#include "platform/object/registration.h"

namespace corvend::avatar {

namespace {
constexpr const char* kNamespace = "Corvend";
}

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
      .Attribute(LuauAPIAttribute());
  object::Register<CanvasDistanceManager>(m, kNamespace, "CanvasDistanceManager")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Method<&CanvasDistanceManager::Register>("Register", {Arg("condition")})
      .Method<&CanvasDistanceManager::SetCamera>("SetCamera", {Arg("camera")})
      .Attribute(LuauAPIAttribute());
}

}  // namespace corvend::avatar
