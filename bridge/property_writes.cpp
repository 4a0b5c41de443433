#include "bridge/property_writes.h"

#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "bridge/argument_matching.h"
#include "bridge/bridge_services.h"
#include "bridge/direct_call_table.h"
#include "bridge/luau_protection.h"
#include "bridge/member_lookup.h"
#include "bridge/number_conversion.h"
#include "bridge/object_roles.h"
#include "bridge/plugin_text.h"
#include "bridge/property_reads.h"
#include "bridge/reflection_list.h"
#include "bridge/typed_accessors.h"
#include "core/binary_blob.h"
#include "core/binding_generation.h"
#include "core/call_context.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/string_pool.h"
#include "core/thread_data_manager.h"
#include "platform/engine/color.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/containers.h"
#include "platform/object/object_cast.h"

namespace corvend::bridge {

using core::LuauContext;
using core::LuauCore;
namespace luau_values = core::luau_values;
using object::Type;
using object::TypeOf;
using object::Value;

namespace {

using detail::Bytes;
using detail::Str;

template <class T>
T Read(const void* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

// Where a write stores: a property (through the typed setter cache), a field, or a
// dictionary entry.
struct Destination {
  const Value& target;  // null for a static member
  const object::Property* property = nullptr;
  const object::Field* field = nullptr;
  object::IDictionary* dictionary = nullptr;
  Value key{};
  const Type& type() const {
    if (property != nullptr) return property->PropertyType();
    if (field != nullptr) return field->FieldType();
    return dictionary->ValueType();
  }

  template <class T>
  bool Store(const T& value) const {
    if (property != nullptr) TypedAccessors::SetValue<T>(target, value, *property);
    else if (field != nullptr) field->SetValue(target, Value(value));
    else dictionary->Set(key, Value(value));
    return true;
  }
  template <class X>
  bool Accepts() const {
    return type().IsAssignableFrom(TypeOf<X>());
  }
  template <class X>
  bool StoreIfAccepted(const X& value) const {
    return Accepts<X>() && Store(value);
  }
};

// Kind POD_DOUBLE: the first numeric type the member takes, in a fixed order.
bool StoreNumber(const Destination& d, double n) {
  const Type& t = d.type();
  if (d.Accepts<double>()) return d.Store(n);
  if (d.Accepts<uint16_t>()) return d.Store(NumberToUInt16(n));
  if (d.Accepts<float>()) return d.Store(static_cast<float>(n));
  if (t.IsEnum()) return d.Store(ArgumentMatching::NumberToParameter(n, t));
  if (d.Accepts<int32_t>() || t.IsAssignableFrom(object::EnumBase())) return d.Store(NumberToInt32(n));
  if (d.Accepts<uint8_t>()) return d.Store(NumberToByte(n));
  if (d.Accepts<uint32_t>()) return d.Store(NumberToUInt32(n));
  if (d.Accepts<int64_t>()) return d.Store(NumberToInt64(n));
  if (d.Accepts<uint64_t>()) return d.Store(NumberToUInt64(n));
  return false;
}

const engine::SceneObject* SceneObjectOf(const engine::Transform* t) {
  return engine::EngineObject::IsAlive(t) ? t->sceneObject() : nullptr;
}

// Game scripts may not move objects out of, or into, the platform's own scenes; unlike
// reads, a "GameReadAccess" parent does not lift this.
void CheckParentRule(LuauContext context, std::string_view propName, const Value& target, const Value& value) {
  if (propName != "parent" || context == LuauContext::Protected) return;
  const auto* child = object::ObjectCast<engine::Transform>(target.AsObject());
  const auto* parent = object::ObjectCast<engine::Transform>(value.AsObject());
  if (child == nullptr || parent == nullptr) return;
  const engine::SceneObject* childObject = SceneObjectOf(child);
  const engine::SceneObject* parentObject = SceneObjectOf(parent);
  const std::string childName = childObject != nullptr ? childObject->name() : std::string("(unknown)");
  if (childObject != nullptr && LuauProtection::IsProtectedScene(childObject->scene()))
    throw std::runtime_error("[Corvend] Access denied when trying to set parent of protected object " + childName);
  if (parentObject != nullptr && LuauProtection::IsProtectedScene(parentObject->scene()))
    throw std::runtime_error("[Corvend] Access denied when trying to set parent of " + childName +
                             " to a child of scene " + parentObject->scene().name());
}

// Converts the value by its kind and stores it; false when the member does not take it.
bool ConvertAndStore(LuauContext context, void* thread, std::string_view propName, const Destination& d,
                     int32_t kind, const void* data, uint64_t size) {
  const int32_t bytes = static_cast<int32_t>(std::min<uint64_t>(size, INT32_MAX));
  switch (kind) {
    case POD_DOUBLE: return StoreNumber(d, Read<double>(data));
    case POD_OBJECT: {
      const int32_t id = Read<int32_t>(data);
      const Value obj = core::ThreadDataManager::GetObjectReference(thread, id);
      if (obj.IsNull())
        throw std::runtime_error("Error: InstanceId not currently available. InstanceId=" + std::to_string(id) +
                                 ", propName=" + Str(propName));
      if (!d.type().IsAssignableFrom(obj.GetType())) return false;
      CheckParentRule(context, propName, d.target, obj);
      return d.Store(obj);
    }
    case POD_STRING: return d.StoreIfAccepted(std::string(static_cast<const char*>(data), static_cast<size_t>(bytes)));
    case POD_VECTOR3: {
      const engine::Vector3 v = luau_values::NewVector3FromPointer(data);
      if (d.Accepts<engine::Vector3>()) return d.Store(v);
      if (d.Accepts<engine::Vector3Int>())
        return d.Store(engine::Vector3Int(NumberToInt32(std::floor(v.x)), NumberToInt32(std::floor(v.y)),
                                          NumberToInt32(std::floor(v.z))));
      return false;
    }
    // Booleans cross as the 8-byte double, like every number.
    case POD_BOOL: return d.StoreIfAccepted(luau_values::NewBooleanFromPointer(data));
    case POD_NULL: {
      const Type& t = d.type();
      // Strings are held by value: nil stores the empty string.
      if (&t == &TypeOf<std::string>()) return d.Store(std::string());
      if (!t.IsClass()) return false;
      return d.Store(Value());
    }
    case POD_RAY: return d.StoreIfAccepted(luau_values::NewRayFromPointer(data));
    case POD_MATRIX: return d.StoreIfAccepted(luau_values::NewMatrixFromPointer(data));
    case POD_QUATERNION: return d.StoreIfAccepted(luau_values::NewQuaternionFromPointer(data));
    case POD_PLANE: return d.StoreIfAccepted(luau_values::NewPlaneFromPointer(data));
    case POD_COLOR: return d.StoreIfAccepted(luau_values::NewColorFromPointer(data));
    case POD_BINARYBLOB:
      return d.Accepts<core::BinaryBlob>() && d.Store(luau_values::NewBinaryBlobFromPointer(data, bytes));
    case POD_VECTOR2: return d.StoreIfAccepted(luau_values::NewVector2FromPointer(data));
    case POD_VECTOR4: return d.StoreIfAccepted(luau_values::NewVector4FromPointer(data));
    case POD_BUFFER: return d.Accepts<core::LuauBuffer>() && d.Store(luau_values::NewLuauBufferFromPointer(data, bytes));
    case POD_RECT: return d.StoreIfAccepted(luau_values::NewRectFromPointer(data));
    default: return false;  // int32, function, float and component kinds, and unknown codes
  }
}

// A write to a boxed value changes its content, by which the reverse object table finds
// it: the entry is taken out for the write and put back under the same id afterwards,
// whatever the outcome. The object table then holds the changed box.
class ReverseObjectKeyUpdater {
 public:
  ReverseObjectKeyUpdater(const Value& instance, int32_t instanceId, const Type& instanceType)
      : _instance(instance), _instanceId(instanceId), _isValueType(instanceType.IsValueType()) {
    if (_isValueType) core::ThreadDataManager::DeleteReverseObjectKey(_instance);
  }
  ~ReverseObjectKeyUpdater() {
    if (!_isValueType) return;
    try {
      core::ThreadDataManager::UpdateReverseObjectKey(_instanceId, _instance);
    } catch (...) {
      // Only allocation can fail here; the write's own outcome is what the script sees.
    }
  }
  ReverseObjectKeyUpdater(const ReverseObjectKeyUpdater&) = delete;
  ReverseObjectKeyUpdater& operator=(const ReverseObjectKeyUpdater&) = delete;

 private:
  const Value& _instance;
  int32_t _instanceId;
  bool _isValueType;
};

// The key a member name writes in a dictionary, as reads find it: a numeric name the
// int32 key, else the unsigned key of its bits, else a new key of the dictionary's key
// type; any other name the string key. Null when the dictionary takes no such key.
Value EntryKey(const object::IDictionary& dictionary, std::string_view propName) {
  const Type& keyType = dictionary.KeyType();
  int32_t n = 0;
  if (PropertyReads::ParseInt32(propName, n)) {
    if (dictionary.Contains(Value(n))) return Value(n);
    const auto u = static_cast<uint32_t>(n);
    if (dictionary.Contains(Value(u))) return Value(u);
    if (keyType.IsAssignableFrom(TypeOf<int32_t>())) return Value(n);
    if (keyType.IsAssignableFrom(TypeOf<uint32_t>())) return Value(u);
    return Value();
  }
  return keyType.IsAssignableFrom(TypeOf<std::string>()) ? Value(propName) : Value();
}

std::string Denied(std::string_view who, std::string_view propName) {
  return "[Corvend] Access denied when trying to set property " + Str(who) + "." + Str(propName);
}

[[gnu::noinline]] int32_t UnableToSet(void* thread, std::string_view who, std::string_view propName,
                                      const Type& memberType, int32_t kind) {
  return LuauCore::LuauError(thread, "ERROR - " + Str(who) + "." + Str(propName) + " unable to set property of type " +
                                         Str(memberType.Name()) + " with a " + PropertyWrites::KindName(kind));
}

// The API object's setter override: its answer, or -2 when it did not take the write.
int32_t OverrideWrite(core::BaseLuaAPIClass& api, LuauContext context, void* thread, const Value& target,
                      int32_t instanceId, std::string_view propName, int32_t kind, const void* data, uint64_t size) {
  const uint64_t raised = LuauCore::ScriptErrorsRaised();
  const MemberOverrideTarget overrideTarget(instanceId);
  const int32_t r = api.OverrideMemberSetter(context, thread, target, propName, kind, data,
                                             static_cast<int32_t>(std::min<uint64_t>(size, INT32_MAX)));
  if (r >= 0) return r;
  if (LuauCore::ScriptErrorsRaised() != raised) return -1;  // it failed the write
  return -2;
}

// A value of the kind that reaches the member's own type first, stored through its typed
// setter: what ConvertAndStore and TypedAccessors::SetValue do for it, without the search.
using TypedStore = void (*)(void (*setter)(), void* target, const void* data);

template <class T, T (*Convert)(const void*)>
void StoreThrough(void (*setter)(), void* target, const void* data) {
  reinterpret_cast<object::TypedSetter<T>>(setter)(target, Convert(data));
}
double NumberOf(const void* data) { return Read<double>(data); }
float SingleOf(const void* data) { return static_cast<float>(Read<double>(data)); }
int32_t Int32Of(const void* data) { return NumberToInt32(Read<double>(data)); }

// The kind and store for a property of type T with a typed setter; false for any other.
template <class T, T (*Convert)(const void*)>
bool TypedFor(const object::Property& p, int32_t kindOfT, int32_t& kind, TypedStore& store, void (*&setter)()) {
  if (&p.PropertyType() != &TypeOf<T>()) return false;
  const object::TypedSetter<T> s = p.Setter<T>();
  if (s == nullptr) return false;
  kind = kindOfT;
  store = &StoreThrough<T, Convert>;
  setter = reinterpret_cast<void (*)()>(s);
  return true;
}

// What the first instance write of a (type, member text, context) resolved, for the
// writes after it: the property and, for the kind that reaches its type first, its typed
// setter; what the bridge's own services answer for the type and member (its API object,
// the allow-list's verdict). Entries hold while the BindingGeneration stays; a service
// that is not the default is asked on every write instead. What depends on the object
// (protected scenes, a destroyed target, the override's own answer) is asked on every write.
struct alignas(64) WriteEntry {
  const Type* type = nullptr;  // null: empty
  std::string name;
  uint64_t generation = 0;  // the BindingGeneration it was made under
  LuauContext context{};
  bool isProperty = false;  // an instance property of the type; false: the general way
  bool allowed = false;
  bool memberIsArray = false;
  int32_t typedKind = -1;  // the kind `store` takes; -1: none
  const object::Property* property = nullptr;
  core::BaseLuaAPIClass* api = nullptr;
  TypedStore store = nullptr;
  void (*setter)() = nullptr;
};

class InstanceWriteCache {
 public:
  // The current entry of this write, made on first need.
  static WriteEntry& For(const Type& type, std::string_view name, LuauContext context) {
    uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(context)) << 60) ^
                 (static_cast<uint64_t>(name.size()) << 40) ^ (reinterpret_cast<uintptr_t>(&type) >> 3);
    if (!name.empty()) {
      h ^= static_cast<uint64_t>(static_cast<unsigned char>(name.front())) << 48;
      h ^= static_cast<uint64_t>(static_cast<unsigned char>(name[name.size() / 2])) << 32;
      h ^= static_cast<uint64_t>(static_cast<unsigned char>(name.back())) << 24;
    }
    WriteEntry& e = entries_[static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 56) % kEntries];
    if (e.type == &type && e.generation == core::BindingGeneration::Current() && e.context == context &&
        detail::SameText(e.name, name))
      return e;
    Make(e, type, name, context);
    return e;
  }

 private:
  static constexpr size_t kEntries = 256;

  [[gnu::noinline]] static void Make(WriteEntry& e, const Type& type, std::string_view name, LuauContext context) {
    // Empty until made whole: anything below may throw. Stamped with the generation the
    // answers are asked under.
    e.type = nullptr;
    const uint64_t generation = core::BindingGeneration::Current();
    e.name.assign(name);
    e.context = context;
    e.isProperty = false;
    e.property = nullptr;
    e.api = nullptr;
    e.typedKind = -1;
    e.store = nullptr;
    e.setter = nullptr;
    // A numeric name on a dictionary is an entry's key, which plans never keep.
    int32_t key = 0;
    const bool entryKey = type.Implements(TypeOf<object::IDictionary>()) && PropertyReads::ParseInt32(name, key);
    const PropertyGetReflectionCache plan =
        entryKey ? PropertyGetReflectionCache{} : MemberLookup::GetReadPlan(type, name, core::StringPool::MakeHash(name), false);
    if (plan.Exists) {
      const object::Property& p = *plan.propertyInfo;
      e.isProperty = true;
      e.property = &p;
      e.memberIsArray = p.PropertyType().IsArray();
      e.api = BridgeServices::FindMemberAPIClass(type);
      e.allowed = ReflectionList::IsMemberAllowed(type, p, context);
      // The typed setters serve reference types only (TypedAccessors::CreateSetter).
      if (p.CanWrite() && !p.DeclaringType().IsValueType()) {
        (void)(TypedFor<engine::Vector3, &luau_values::NewVector3FromPointer>(p, POD_VECTOR3, e.typedKind, e.store, e.setter) ||
               TypedFor<double, &NumberOf>(p, POD_DOUBLE, e.typedKind, e.store, e.setter) ||
               TypedFor<float, &SingleOf>(p, POD_DOUBLE, e.typedKind, e.store, e.setter) ||
               TypedFor<int32_t, &Int32Of>(p, POD_DOUBLE, e.typedKind, e.store, e.setter) ||
               TypedFor<bool, &luau_values::NewBooleanFromPointer>(p, POD_BOOL, e.typedKind, e.store, e.setter) ||
               TypedFor<engine::Quaternion, &luau_values::NewQuaternionFromPointer>(p, POD_QUATERNION, e.typedKind,
                                                                                 e.store, e.setter) ||
               TypedFor<engine::Vector2, &luau_values::NewVector2FromPointer>(p, POD_VECTOR2, e.typedKind, e.store,
                                                                           e.setter) ||
               TypedFor<engine::Color, &luau_values::NewColorFromPointer>(p, POD_COLOR, e.typedKind, e.store, e.setter));
      }
    }
    e.generation = generation;
    e.type = &type;
  }

  static inline std::array<WriteEntry, kEntries> entries_;
};

[[gnu::noinline]] int32_t BlockedRefusal(void* thread, const Value& target, std::string_view propName) {
  const auto* e = object::ObjectCast<engine::EngineObject>(target.AsObject());
  return LuauCore::LuauError(
      thread, Denied(engine::EngineObject::IsAlive(e) ? e->name() : std::string("(unknown)"), propName));
}

[[gnu::noinline]] bool AskAccessBlocked(LuauContext context, const Value& target) {
  std::string scene;
  return BridgeServices::Get().isAccessBlocked(context, target, scene);
}

[[gnu::noinline]] bool AskAllowList(const Type& t, const object::Member& m, LuauContext context) {
  return BridgeServices::Get().isMemberAllowed(t, m, context);
}

// A write to an object held by id through the cache, with every check and question of
// the general path in its order; -2 when the general path must answer (from its start:
// nothing has been asked or changed yet). Services that are not the bridge's own are
// asked on every write, as there.
int32_t CachedInstanceWrite(LuauContext context, void* thread, int32_t instanceId, std::string_view propName,
                            int32_t kind, const void* data, uint64_t size, bool isTable) {
  const core::ThreadDataManager::ObjectPin pin;
  const Value* held = core::ThreadDataManager::FindObjectOrNull(instanceId);
  if (held == nullptr || !held->IsObject()) return -2;
  const Value& target = *held;
  const object::Object& o = *target.AsObject();
  const Type& type = o.GetType();
  const WriteEntry& e = InstanceWriteCache::For(type, propName, context);
  if (!e.isProperty || (isTable && e.memberIsArray)) return -2;
  // Taken out first: services, the override and the setter may run code that writes again.
  const object::Property& property = *e.property;
  const TypedStore store = kind == e.typedKind ? e.store : nullptr;
  void (*const setter)() = e.setter;
  const bool allowed = e.allowed;
  core::BaseLuaAPIClass* api = e.api;
  const BridgeServices& services = BridgeServices::Get();
  if (context != LuauContext::Protected &&
      (services.isAccessBlocked.IsDefault() ? ObjectRoles::DefaultRuleBlocks(context, o)
                                            : AskAccessBlocked(context, target)))
    return BlockedRefusal(thread, target, propName);
  if (const ApiObjects& objects = ApiObjects::Get(); !objects.forType.IsDefault()) api = objects.forType(type);
  if (!(services.isMemberAllowed.IsDefault() ? allowed : AskAllowList(type, property, context)))
    return LuauCore::LuauError(thread, Denied(type.Name(), propName));
  if (api != nullptr) {
    if (const int32_t r = OverrideWrite(*api, context, thread, target, instanceId, propName, kind, data, size); r != -2)
      return r;
  }
  if (store != nullptr) {
    store(setter, object::Member::TargetPointer(target), data);
    return 0;
  }
  Destination d{target};
  d.property = &property;
  if (!ConvertAndStore(context, thread, propName, d, kind, data, size))
    return UnableToSet(thread, target.ToString(), propName, property.PropertyType(), kind);
  return 0;
}

}  // namespace

int32_t PropertyWrites::SetPropertySafeCallback(int32_t context, void* thread, int32_t instanceId,
                                                const char* classNamePtr, int32_t classNameSize,
                                                const char* propertyName, int32_t propertyNameLength,
                                                int32_t /*propertyNameAtom*/, int32_t type, const void* propertyData,
                                                uint64_t propertyDataSize, uint8_t isTable) {
  try {
    return SetProperty(static_cast<LuauContext>(context), thread, instanceId, classNamePtr, classNameSize,
                       propertyName, propertyNameLength, type, propertyData, propertyDataSize, isTable != 0);
  } catch (const std::exception& e) {
    return ReportFailure(thread, e.what());
  } catch (...) {
    return ReportFailure(thread, "Error: unknown failure while setting a host member");
  }
}

int32_t PropertyWrites::SetProperty(LuauContext context, void* thread, int32_t instanceId,
                                    const char* classNamePtr, int32_t classNameSize, const char* propertyName,
                                    int32_t propertyNameLength, int32_t kind, const void* propertyData,
                                    uint64_t propertyDataSize, bool isTable) {
  core::CallContext::CurrentContext = context;
  // The names are read in place: the plugin keeps them for the call, and what stays
  // (cache keys, messages) is copied.
  const std::string_view propName = Bytes(propertyName, propertyNameLength);
  if (classNameSize == 0) {
    if (const int32_t r = CachedInstanceWrite(context, thread, instanceId, propName, kind, propertyData,
                                              propertyDataSize, isTable);
        r != -2)
      return r;
  }
  const uint64_t hash = core::StringPool::MakeHash(propName);
  const BridgeServices& services = BridgeServices::Get();
  const bool isStatic = classNameSize != 0;

  // An object target is the id table's own value (pinned for the write); a boxed value is
  // copied, written, and put back under its id.
  const core::ThreadDataManager::ObjectPin pin;
  Value copied;
  const Value* held = &copied;
  std::string className;
  const Type* type = nullptr;
  if (isStatic) {
    className = std::string(Bytes(classNamePtr, classNameSize));
    core::BaseLuaAPIClass* api = ApiObjects::Get().forClassName(className);
    if (api == nullptr) return LuauCore::LuauError(thread, "ERROR - type of " + className + " class not found");
    type = &api->GetAPIType();
  } else {
    held = &core::ThreadDataManager::FindObjectReference(thread, instanceId);
    if (!held->IsNull() && !held->IsObject()) {
      copied = *held;
      held = &copied;
    }
  }
  const Value& target = *held;
  if (!isStatic) {
    if (target.IsNull())
      return LuauCore::LuauError(thread, "Error: InstanceId not currently available. InstanceId=" +
                                             std::to_string(instanceId) + ", propName=" + Str(propName));
    type = &target.GetType();
    if (context != LuauContext::Protected && AskAccessBlocked(context, target))
      return BlockedRefusal(thread, target, propName);
  }
  core::BaseLuaAPIClass* api = isStatic ? nullptr : ApiObjects::Get().forType(*type);

  // The member: a property (for a static write, a static one; an instance write also
  // reaches a static property), else a field.
  Destination d{target};
  const PropertyGetReflectionCache plan = MemberLookup::GetReadPlan(*type, propName, hash, isStatic);
  if (plan.Exists) {
    d.property = plan.propertyInfo;
  } else if (const object::Property* p = isStatic ? nullptr : MemberLookup::GetPropertyInfoForType(*type, propName, hash);
             p != nullptr && p->IsStatic()) {
    d.property = p;
  } else if (isStatic) {
    const object::Field* f = type->FindField(propName);
    if (f != nullptr && f->IsStatic()) d.field = f;
  } else {
    d.field = MemberLookup::GetFieldInfoForType(*type, propName, hash);
  }
  if (d.property == nullptr && d.field == nullptr && !isStatic) {
    // No member of that name: on a dictionary the name is an entry's key, as for reads.
    d.dictionary = object::ObjectCast<object::IDictionary>(target.AsObject());
    if (d.dictionary != nullptr) d.key = EntryKey(*d.dictionary, propName);
  }
  if (d.property == nullptr && d.field == nullptr && d.key.IsNull())
    return LuauCore::LuauError(thread, "ERROR - (" + Str(type->Name()) + ")." + Str(propName) + " set property not found");
  if (d.dictionary != nullptr ? !services.isAllowed(*type, context)
                              : !services.isMemberAllowed(*type, d.property != nullptr
                                                                     ? static_cast<const object::Member&>(*d.property)
                                                                     : *d.field,
                                                          context))
    return LuauCore::LuauError(thread, Denied(type->Name(), propName));

  ReverseObjectKeyUpdater guard(target, instanceId, isStatic ? TypeOf<void>() : *type);

  // Overrides take writes of real members only.
  if (api != nullptr && d.dictionary == nullptr) {
    if (const int32_t r = OverrideWrite(*api, context, thread, target, instanceId, propName, kind, propertyData,
                                        propertyDataSize);
        r != -2)
      return r;
  }

  const Type& memberType = d.type();
  if (isTable && memberType.IsArray()) {
    Value array;
    if (!ArgumentMatching::ParseTableParameter(thread, kind, memberType,
                                               static_cast<int32_t>(std::min<uint64_t>(propertyDataSize, INT32_MAX)),
                                               -1, array))
      return LuauCore::LuauError(thread, "Value of type " + KindName(kind) + " not valid table type");
    if (d.property != nullptr) d.property->SetValue(target, array);
    else if (d.field != nullptr) d.field->SetValue(target, array);
    else d.dictionary->Set(d.key, array);
    return 0;
  }

  if (!ConvertAndStore(context, thread, propName, d, kind, propertyData, propertyDataSize))
    return UnableToSet(thread, isStatic ? className : target.ToString(), propName, memberType, kind);
  return 0;
}

core::PooledString PropertyWrites::GetPropertyAsString(int32_t dataPodType, const void* dataPtr) {
  if (dataPodType != POD_STRING) return nullptr;
  return luau_values::PtrToStringUTF8NullTerminated(dataPtr);
}

std::string PropertyWrites::KindName(int32_t kind) {
  static constexpr const char* kNames[] = {
      "POD_DOUBLE",     "POD_OBJECT", "POD_STRING",  "POD_INT32",      "POD_VECTOR3",
      "POD_BOOL",       "POD_NULL",   "POD_RAY",     "POD_MATRIX",     "POD_QUATERNION",
      "POD_PLANE",      "POD_COLOR",  "POD_LUAFUNCTION", "POD_BINARYBLOB", "POD_VECTOR2",
      "POD_VECTOR4",    "POD_FLOAT",  "POD_CORVEND_COMPONENT", "POD_BUFFER", "POD_RECT"};
  if (kind >= 0 && kind < static_cast<int32_t>(std::size(kNames))) return kNames[kind];
  return std::to_string(kind);
}

}  // namespace corvend::bridge
