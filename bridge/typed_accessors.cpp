#include "bridge/typed_accessors.h"

#include "core/luau_core.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"

namespace corvend::bridge {

bool TypedAccessors::FastGetAndWriteValueProperty(void* thread, const object::Value& objectReference,
                                                  PropertyGetReflectionCache& cacheData) {
  if (cacheData.propertyInfo == nullptr || cacheData.t == nullptr) return false;
  const object::Type* t = cacheData.t;
  if (t == &object::TypeOf<int32_t>()) {
    core::LuauCore::WritePropertyToThreadInt32(thread, GetValue<int32_t>(objectReference, cacheData));
  } else if (t == &object::TypeOf<double>()) {
    core::LuauCore::WritePropertyToThreadDouble(thread, GetValue<double>(objectReference, cacheData));
  } else if (t == &object::TypeOf<float>()) {
    core::LuauCore::WritePropertyToThreadDouble(thread, GetValue<float>(objectReference, cacheData));
  } else if (t == &object::TypeOf<engine::Vector3>()) {
    core::LuauCore::WritePropertyToThreadVector3(thread, GetValue<engine::Vector3>(objectReference, cacheData));
  } else if (t == &object::TypeOf<engine::Quaternion>()) {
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
