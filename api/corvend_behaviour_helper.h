#pragma once

// Script components reached by class name. A component answers a requested class name
// when its own class has that name, or when its script inherits from the script of
// that class as the game's build info records it. Found components are pushed as their
// script-side objects. The lookups by engine type name share the allow-list gate and
// the type resolution here. Every lookup pushes one value and answers 1; a refusal marks
// the thread errored, logs and answers 0. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/luau_context.h"
#include "platform/object/type.h"

namespace corvend::core {
class CorvendComponent;
}
namespace corvend::engine {
class SceneObject;
}

namespace corvend::api {

using core::LuauContext;

class CorvendBehaviourHelper {
 public:
  using Thread = void*;

  // Scratch list of the matches of one GetCorvendComponents call, reused by every call.
  static inline std::vector<int32_t> ComponentIds;

  // The object's scene-object id, initialising its script components first when it has
  // none yet; -1 when it still has none.
  static int32_t GetCorvendBehaviourRootId(engine::SceneObject* sceneObject);
  static bool IsTypeOrInheritingType(const core::CorvendComponent& component, std::string_view className,
                                     const std::optional<std::string>& targetScriptPath);

  static int32_t GetCorvendComponent(LuauContext context, Thread thread, engine::SceneObject* sceneObject,
                                     std::string_view className);
  static int32_t GetCorvendComponents(LuauContext context, Thread thread, engine::SceneObject* sceneObject,
                                      std::string_view className);
  static int32_t GetCorvendComponentInChildren(LuauContext context, Thread thread,
                                               engine::SceneObject* sceneObject, std::string_view className,
                                               bool includeInactive);
  static int32_t GetCorvendComponentInParent(LuauContext context, Thread thread,
                                             engine::SceneObject* sceneObject, std::string_view className,
                                             bool includeInactive);
  static int32_t GetCorvendComponentsInChildren(LuauContext context, Thread thread,
                                                engine::SceneObject* sceneObject, std::string_view className,
                                                bool includeInactive);
  static int32_t GetCorvendComponentsInParent(LuauContext context, Thread thread,
                                              engine::SceneObject* sceneObject, std::string_view className,
                                              bool includeInactive);
  // No name: the call passed no text.
  static int32_t AddCorvendComponent(LuauContext context, Thread thread, engine::SceneObject* sceneObject,
                                     std::optional<std::string_view> className);

  // -1 when the allow-list admits the type for the context (the caller goes on), else 0
  // after a refusal.
  static int32_t BypassIfTypeStringIsAllowed(std::string_view typeName, LuauContext context, Thread thread);
  // The type of an allowed name; false after a refusal (refused or unknown name).
  static bool GetTypeFromTypeName(std::string_view typeName, LuauContext context, Thread thread,
                                  const object::Type*& type);

  static int32_t PushNil(Thread thread);
  static int32_t PushEmptyTable(Thread thread);

  // Start-up hook.
  static void OnReset() { ComponentIds.clear(); }

 private:
  enum class Direction { Children, Parents };
  static int32_t FindOne(LuauContext context, Thread thread, engine::SceneObject* sceneObject,
                         std::string_view className, bool includeInactive, Direction direction);
  static int32_t FindAll(LuauContext context, Thread thread, engine::SceneObject* sceneObject,
                         std::string_view className, bool includeInactive, Direction direction);
  static std::vector<core::CorvendComponent*> Candidates(engine::SceneObject* sceneObject,
                                                         bool includeInactive, Direction direction);
};

}  // namespace corvend::api
