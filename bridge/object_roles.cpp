/*
 * Backs the role table: when a lookup misses, the casts run once and leave a byte offset that
 * later checks add to an object's start.
 */
#include "bridge/object_roles.h"

#include "platform/object/object_cast.h"

namespace corvend::bridge {

// Classes sharing a slot evict each other and are learned again.
std::array<ObjectRoles::Entry, 64> ObjectRoles::entries_{};

bool ObjectRoles::Blocks(core::LuauContext context, const engine::SceneObject* so) {
  return LuauProtection::IsAccessBlocked(context, so);
}

void ObjectRoles::Learn(const object::Object& o, Entry& e, const std::type_info* cppType, int32_t position,
                        const char* top) {
  e.cppType = cppType;
  e.position = position;
  // None is kept too, so a class that is neither also skips the casts next time.
  e.role = Role::None;
  e.offset = 0;
  if (const auto* so = object::ObjectCast<engine::SceneObject>(&o)) {
    e.role = Role::SceneObject;
    e.offset = static_cast<int32_t>(reinterpret_cast<const char*>(so) - top);
  } else if (const auto* c = object::ObjectCast<engine::Component>(&o)) {
    e.role = Role::Component;
    e.offset = static_cast<int32_t>(reinterpret_cast<const char*>(c) - top);
  }
}

}  // namespace corvend::bridge
