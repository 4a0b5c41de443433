/*
 * Registers the scene-object, transform and base-object API classes with an object module and
 * hooks the script-component helper's reset into engine start-up. Both happen in a single function
 * that does its work once per process.
 */
#include "api/scene_api_registration.h"

#include "api/corvend_behaviour_helper.h"
#include "api/object_api.h"
#include "api/scene_object_api.h"
#include "api/transform_api.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::api {

namespace {
constexpr const char* kNamespace = "Corvend.Api";
}

void RegisterSceneApi(object::Module& m) {
  // Later calls return at once, even with a different module, so neither the classes nor the hook
  // are registered twice.
  static bool done = false;
  if (done) return;
  done = true;
  const object::LuauAPIAttribute bothContexts;
  object::Register<SceneObjectAPI>(m, kNamespace, "SceneObjectAPI")
      .Base<bridge::BaseLuaAPIObject>()
      .Constructor<>()
      .Attribute(bothContexts);
  object::Register<TransformAPI>(m, kNamespace, "TransformAPI")
      .Base<bridge::BaseLuaAPIObject>()
      .Constructor<>()
      .Attribute(bothContexts);
  object::Register<ObjectAPI>(m, kNamespace, "ObjectAPI")
      .Base<bridge::BaseLuaAPIObject>()
      .Constructor<>()
      .Attribute(bothContexts);
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration,
                                 "CorvendBehaviourHelper.OnReset", &CorvendBehaviourHelper::OnReset);
}

}  // namespace corvend::api
