#pragma once

// The scene-object type as scripts see it beyond reflection: creator tags translated to
// the engine's runtime tags through the game configuration, object creation, finds by
// tag or type name (objects of protected scenes left out for Game), component lookups by
// type name under the allow-list, script components by class name, per-object frame
// handlers for the calling thread, and layer changes down a hierarchy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/override_args.h"
#include "bridge/custom_type_api.h"

namespace corvend::engine {
class Component;
class Transform;
class SceneObject;
}  // namespace corvend::engine

namespace corvend::api {

class SceneObjectAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(SceneObjectAPI)

 public:
  static constexpr std::string_view kDefaultName = "lua_created_sceneobject";

  SceneObjectAPI() = default;

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<SceneObjectAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
  int32_t OverrideMemberGetter(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view getterName) override;
  int32_t OverrideMemberSetter(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view setterName, int32_t dataType, const void* dataPtr,
                               int32_t dataPtrSize) override;

  // Sets `layer` on every object of the hierarchy whose current layer's bit is set in
  // `replaceMask`, this transform first, then each child depth first; a mask of -1
  // changes every object. Every descendant is visited whether or not its parent changed.
  static void SetLayerRecursive(engine::Transform* transform, int32_t layer, int32_t replaceMask);

  // The script-component lookups by class name (GetCorvendComponent and its forms,
  // AddCorvendComponent) on an object; none for another method name.
  static std::optional<int32_t> ScriptComponentCall(core::LuauContext context,
                                                    engine::SceneObject* sceneObject,
                                                    std::string_view methodName, const OverrideArgs& args);
  // GetComponentIfExists, GetComponentsInChildren, GetComponentsInParent and AddComponent
  // by type name: text, then the allow-list, then the type; none for another name.
  static std::optional<int32_t> LookupByTypeName(core::LuauContext context, engine::SceneObject* sceneObject,
                                                 std::string_view methodName, const OverrideArgs& args);
  // The game configuration's translations; none when there is no configuration or the
  // tag is not one of the game's.
  static std::optional<std::string> TryGetRuntimeTag(std::string_view creatorTag);
  static std::optional<std::string> TryGetUserTag(std::string_view runtimeTag);
};

}  // namespace corvend::api
