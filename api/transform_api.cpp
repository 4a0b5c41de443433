/*
 * Answers script method calls made on a transform before the reflection bridge sees them.
 * OverrideMemberMethod checks that the target is a live transform, wraps the raw argument arrays
 * and picks a branch by method name and argument count. A result of -1 leaves the call to the
 * bridge, 0 means handled with nothing pushed, and 1 that a value was pushed. Script-component and
 * by-name lookups start from the transform's own scene object, while rotation, clamping and the
 * descendant list work on the transform itself.
 */
#include "api/transform_api.h"

#include <stdexcept>

#include "api/api_hooks.h"
#include "api/corvend_behaviour_helper.h"
#include "api/override_args.h"
#include "api/scene_object_api.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::api {

using core::LuauContext;
using engine::Space;
using engine::Transform;

namespace {

using Helper = CorvendBehaviourHelper;

// Only 0 selects world space; other numbers, negative ones too, select the transform's own space.
Space SpaceOf(int32_t code) {
  return code == 0 ? Space::World : Space::Self;
}

// The argument count alone picks the form: 4 is three angles and a space, 3 an axis, an angle and
// a space, 2 a vector of angles and a space. So (10, 0, 0, 0) turns by 10 about the world x axis.
// Other counts return -1 before the transform is touched.
int32_t RotateRelativeTo(Transform* transform, const OverrideArgs& args) {
  switch (args.count()) {
    case 4:
      transform->Rotate(engine::Vector3{args.Float(0), args.Float(1), args.Float(2)}, SpaceOf(args.Int(3)));
      return 0;
    case 3:
      transform->Rotate(args.Vector3(0), args.Float(1), SpaceOf(args.Int(2)));
      return 0;
    case 2:
      transform->Rotate(args.Vector3(0), SpaceOf(args.Int(1)));
      return 0;
    default:
      return -1;
  }
}

// The parameter counts each lookup takes from a transform.
bool CountFits(std::string_view methodName, int32_t count) {
  // Only the two InChildren lookups may have a second argument; GetCorvendComponent with two does
  // not fit, and its caller answers -1.
  const bool optionalSecond =
      methodName == "GetCorvendComponentInChildren" || methodName == "GetCorvendComponentsInChildren";
  return count == 1 || (optionalSecond && count == 2);
}

}  // namespace

const object::Type& TransformAPI::GetAPIType() const {
  return object::TypeOf<Transform>();
}

// The recursion shares one list and does not clear it, so entries already present stay in front.
void TransformAPI::GetAllChildren(std::vector<Transform*>& list, Transform* transform) {
  list.push_back(transform);
  for (int i = 0; i < transform->childCount(); ++i) GetAllChildren(list, transform->GetChild(i));
}

// Throws before the transform is changed when no presentation services are installed.
void TransformAPI::ClampRotationY(Transform* transform, float angle, float limit) {
  IPresentationServices* presentation = ApiHooks::presentation;
  if (presentation == nullptr)
    throw std::runtime_error("Transform.ClampRotationY: the avatar subsystem is not part of this process");
  const engine::Vector3 e = transform->localEulerAngles();
  // The current y is dropped, not clamped: with y at 77, angle 170 and limit 45, the new y is 45.
  transform->SetLocalEulerAngles({e.x, presentation->ClampAngle(angle, -limit, limit), e.z});
}

int32_t TransformAPI::OverrideMemberMethod(LuauContext context, void* thread,
                                           const object::Value& targetObject, std::string_view methodName,
                                           int32_t numParameters, std::span<const int32_t> kinds,
                                           std::span<const void* const> data,
                                           std::span<const int32_t> sizes) {
  auto* transform = dynamic_cast<Transform*>(targetObject.AsObject());
  if (!engine::EngineObject::IsAlive(transform)) return -1;
  const OverrideArgs args(thread, numParameters, kinds, data, sizes);
  return Guarded(thread, [&]() -> int32_t {
    engine::SceneObject* sceneObject = transform->sceneObject();
    if (methodName == "GetCorvendComponent" || methodName == "GetCorvendComponents" ||
        methodName == "GetCorvendComponentInChildren" || methodName == "GetCorvendComponentsInChildren" ||
        methodName == "AddCorvendComponent") {
      if (!CountFits(methodName, args.count())) return -1;
      // The result is dereferenced without a test, so only names and counts that
      // ScriptComponentCall answers may reach this line.
      return *SceneObjectAPI::ScriptComponentCall(context, sceneObject, methodName, args);
    }
    if (methodName == "GetComponent" || methodName == "GetComponentInChildren" ||
        methodName == "GetComponentInParent") {
      const core::PooledString name = args.Text(0);
      if (args.count() != 1 || !name) return -1;
      // For an admitted type name this gives -1 and the bridge does the lookup; a refused name
      // gives 0.
      return Helper::BypassIfTypeStringIsAllowed(*name, context, thread);
    }
    if (methodName == "GetComponents") {
      const core::PooledString name = args.Text(0);
      if (args.count() != 1 || !name || name->empty()) return -1;
      const object::Type* type = nullptr;
      // Returning 0 instead of -1 ends the call here, so the bridge does not try a name the helper
      // turned down.
      if (!Helper::GetTypeFromTypeName(*name, context, thread, type)) return 0;
      return PushObjectTable(thread, sceneObject->GetComponents(*type));
    }
    if (methodName == "GetComponentIfExists" || methodName == "GetComponentsInChildren" ||
        methodName == "GetComponentsInParent") {
      if (args.count() != 1) return -1;
      return *SceneObjectAPI::LookupByTypeName(context, sceneObject, methodName, args);
    }
    if (methodName == "RotateRelativeTo") return RotateRelativeTo(transform, args);
    if (methodName == "ClampRotationY") {
      if (args.count() != 2) return -1;
      ClampRotationY(transform, args.Float(0), args.Float(1));
      return 0;
    }
    if (methodName == "GetDescendants") {
      if (args.count() != 0) return -1;
      std::vector<Transform*> list;
      GetAllChildren(list, transform);
      return PushObjectTable(thread, list);
    }
    return -1;
  });
}

}  // namespace corvend::api
