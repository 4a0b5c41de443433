/*
 * Picks a function that reads a property through its typed getter and pushes the result with the
 * matching writer, for five value types compared by exact type. FastGetAndWriteValueProperty asks
 * FastReaderFor for it and runs it, or returns false before touching the thread. The file also
 * holds the setter cache, which Install ties to the instance reset event so that setters are made
 * anew afterwards.
 */
#include "bridge/typed_accessors.h"

#include "core/luau_core.h"
#include "core/luau_values.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"

namespace corvend::bridge {

namespace {

// The writer is a template argument, so each pairing becomes a plain function that fits FastReader
// and can be kept as a pointer. The plan is not const because GetValue stores the getter in it on
// the first read.
template <class T, void (*Write)(void*, T)>
void ReadAndWrite(void* thread, const object::Value& objectReference, PropertyGetReflectionCache& cacheData) {
  Write(thread, TypedAccessors::GetValue<T>(objectReference, cacheData));
}

template <class T, void (*Write)(void*, const T&)>
void ReadAndWriteRef(void* thread, const object::Value& objectReference, PropertyGetReflectionCache& cacheData) {
  Write(thread, TypedAccessors::GetValue<T>(objectReference, cacheData));
}

// Widening keeps the float's exact value, so 0.1f arrives as about 0.100000001490116, not 0.1.
void WriteSingle(void* thread, float value) { core::luau_values::WritePropertyToThreadDouble(thread, value); }

}  // namespace

TypedAccessors::FastReader TypedAccessors::FastReaderFor(const PropertyGetReflectionCache& cacheData) {
  if (cacheData.propertyInfo == nullptr || cacheData.t == nullptr) return nullptr;
  const object::Type* t = cacheData.t;
  // The type addresses are looked up once. Comparing them is an exact match, so an enum stored as
  // int32 has its own type and falls through to null.
  static const struct {
    const object::Type* int32 = &object::TypeOf<int32_t>();
    const object::Type* number = &object::TypeOf<double>();
    const object::Type* single = &object::TypeOf<float>();
    const object::Type* vector3 = &object::TypeOf<engine::Vector3>();
    const object::Type* quaternion = &object::TypeOf<engine::Quaternion>();
  } k;
  if (t == k.int32) return &ReadAndWrite<int32_t, &core::luau_values::WritePropertyToThreadInt32>;
  if (t == k.number) return &ReadAndWrite<double, &core::luau_values::WritePropertyToThreadDouble>;
  if (t == k.single) return &ReadAndWrite<float, &WriteSingle>;
  if (t == k.vector3) return &ReadAndWriteRef<engine::Vector3, &core::luau_values::WritePropertyToThreadVector3>;
  if (t == k.quaternion)
    return &ReadAndWriteRef<engine::Quaternion, &core::luau_values::WritePropertyToThreadQuaternion>;
  return nullptr;
}

bool TypedAccessors::FastGetAndWriteValueProperty(void* thread, const object::Value& objectReference,
                                                  PropertyGetReflectionCache& cacheData) {
  const FastReader read = FastReaderFor(cacheData);
  if (read == nullptr) return false;
  read(thread, objectReference, cacheData);
  return true;
}

std::unordered_map<TypedAccessors::Key, TypedAccessors::Accessor, TypedAccessors::KeyHash>&
TypedAccessors::propertySetterCache() {
  static std::unordered_map<Key, Accessor, KeyHash> cache;
  return cache;
}

void TypedAccessors::ResetStaticFields() {
  propertySetterCache().clear();
  // The small front arrays in SetterFor are local to each instantiation and cannot be cleared from
  // here. Raising the generation makes their entries stale, so the next write goes back to the
  // emptied cache.
  ++generation_;
}
size_t TypedAccessors::SetterCount() { return propertySetterCache().size(); }

void TypedAccessors::Install() {
  // Guards against adding the handler twice. A reset of any context clears the setters for all of
  // them.
  static bool installed = false;
  if (installed) return;
  installed = true;
  core::LuauCore::onResetInstance.Add([](core::LuauContext) { ResetStaticFields(); });
}

}  // namespace corvend::bridge
