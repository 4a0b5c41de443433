#pragma once

// What the default protected-scene rule needs of a target, kept per C++ class: the rule
// looks through a scene object or a component to its scene object, and most targets are
// neither. One lookup by the most-derived class (and the place of the Object part in it)
// stands for the casts the rule would make on every call, read and write, and a target
// outside every protected scene is let through without the rule's parent walk.

#include <array>
#include <cstdint>
#include <typeinfo>

#include "bridge/luau_protection.h"
#include "core/luau_context.h"
#include "platform/engine/component.h"
#include "platform/engine/scene_object.h"
#include "platform/object/object.h"

namespace corvend::bridge {

class ObjectRoles {
 public:
  // The default isAccessBlocked service's answer for `o`.
  [[gnu::always_inline]] static bool DefaultRuleBlocks(core::LuauContext context, const object::Object& o) {
    const char* top = nullptr;
    const Entry& e = For(o, top);
    switch (e.role) {
      case Role::SceneObject: {
        const auto* so = reinterpret_cast<const engine::SceneObject*>(top + e.offset);
        return MayBeBlocked(so) && Blocks(context, so);
      }
      case Role::Component: {
        const auto* c = reinterpret_cast<const engine::Component*>(top + e.offset);
        if (!engine::EngineObject::IsAlive(c)) return false;
        const engine::SceneObject* so = c->sceneObject();
        return MayBeBlocked(so) && Blocks(context, so);
      }
      case Role::None:
        break;
    }
    return false;
  }

 private:
  enum class Role : uint8_t { None, SceneObject, Component };
  struct Entry {
    const std::type_info* cppType = nullptr;
    int32_t position = 0;  // of the Object part in the complete object
    int32_t offset = 0;    // of the SceneObject or Component part
    Role role = Role::None;
  };
  static const Entry& For(const object::Object& o, const char*& top) {
    top = static_cast<const char*>(dynamic_cast<const void*>(&o));
    const std::type_info* cppType = &typeid(o);
    const auto position = static_cast<int32_t>(reinterpret_cast<const char*>(&o) - top);
    Entry& e = entries_[(reinterpret_cast<uintptr_t>(cppType) >> 4) % entries_.size()];
    if (e.cppType != cppType || e.position != position) Learn(o, e, cppType, position, top);
    return e;
  }
  // False where the rule answers false without looking further: a dead object, or one
  // outside every protected scene (most targets).
  static bool MayBeBlocked(const engine::SceneObject* so) {
    return engine::EngineObject::IsAlive(so) && LuauProtection::IsProtectedScene(so->scene());
  }
  // The rule's own answer, for the few objects in a protected scene.
  [[gnu::noinline]] static bool Blocks(core::LuauContext context, const engine::SceneObject* so);
  [[gnu::noinline]] static void Learn(const object::Object& o, Entry& e, const std::type_info* cppType,
                                      int32_t position, const char* top);

  // Main thread only, as every call path.
  static std::array<Entry, 64> entries_;
};

}  // namespace corvend::bridge
