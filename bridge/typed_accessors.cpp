#include "bridge/typed_accessors.h"

#include "core/luau_core.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"

namespace corvend::bridge {

bool TypedAccessors::FastGetAndWriteValueProperty(void* thread, const object::Value& objectReference,
                                                  PropertyGetReflectionCache& cacheData) {
  if (cacheData.propertyInfo == nullptr || cacheData.t == nullptr) return false;
  const object::Type* t = cacheData.t;
  static const struct {
    const object::Type* int32 = &object::TypeOf<int32_t>();
    const object::Type* number = &object::TypeOf<double>();
    const object::Type* single = &object::TypeOf<float>();
    const object::Type* vector3 = &object::TypeOf<engine::Vector3>();
    const object::Type* quaternion = &object::TypeOf<engine::Quaternion>();
  } k;
  if (t == k.int32) {
    core::LuauCore::WritePropertyToThreadInt32(thread, GetValue<int32_t>(objectReference, cacheData));
  } else if (t == k.number) {
    core::LuauCore::WritePropertyToThreadDouble(thread, GetValue<double>(objectReference, cacheData));
  } else if (t == k.single) {
    core::LuauCore::WritePropertyToThreadDouble(thread, GetValue<float>(objectReference, cacheData));
  } else if (t == k.vector3) {
    core::LuauCore::WritePropertyToThreadVector3(thread, GetValue<engine::Vector3>(objectReference, cacheData));
  } else if (t == k.quaternion) {
    core::LuauCore::WritePropertyToThreadQuaternion(thread,
                                                    GetValue<engine::Quaternion>(objectReference, cacheData));
  } else {
    return false;
  }
  return true;
}

std::unordered_map<TypedAccessors::Key, TypedAccessors::Accessor, TypedAccessors::KeyHash>&
TypedAccessors::propertySetterCache() {
  static std::unordered_map<Key, Accessor, KeyHash> cache;
  return cache;
}

void TypedAccessors::ResetStaticFields() {
  propertySetterCache().clear();
  ++generation_;
}
size_t TypedAccessors::SetterCount() { return propertySetterCache().size(); }

void TypedAccessors::Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  core::LuauCore::onResetInstance.Add([](core::LuauContext) { ResetStaticFields(); });
}

}  // namespace corvend::bridge
