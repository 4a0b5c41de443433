#include "bridge/property_writes.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "bridge/argument_matching.h"
#include "bridge/bridge_services.h"
#include "bridge/luau_protection.h"
#include "bridge/member_lookup.h"
#include "bridge/number_conversion.h"
#include "bridge/plugin_text.h"
#include "bridge/property_reads.h"
#include "bridge/typed_accessors.h"
#include "core/binary_blob.h"
#include "core/luau_core.h"
#include "core/luau_protection.h"
#include "core/string_pool.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/containers.h"
#include "platform/object/object_cast.h"

namespace corvend::bridge {

using core::LuauContext;
using core::LuauCore;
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
      const engine::Vector3 v = LuauCore::NewVector3FromPointer(data);
      if (d.Accepts<engine::Vector3>()) return d.Store(v);
      if (d.Accepts<engine::Vector3Int>())
        return d.Store(engine::Vector3Int(NumberToInt32(std::floor(v.x)), NumberToInt32(std::floor(v.y)),
                                          NumberToInt32(std::floor(v.z))));
      return false;
    }
    // Booleans cross as the 8-byte double, like every number.
    case POD_BOOL: return d.StoreIfAccepted(LuauCore::NewBooleanFromPointer(data));
    case POD_NULL: {
      const Type& t = d.type();
      // Strings are held by value: nil stores the empty string.
      if (&t == &TypeOf<std::string>()) return d.Store(std::string());
      if (!t.IsClass()) return false;
      return d.Store(Value());
    }
    case POD_RAY: return d.StoreIfAccepted(LuauCore::NewRayFromPointer(data));
    case POD_MATRIX: return d.StoreIfAccepted(LuauCore::NewMatrixFromPointer(data));
    case POD_QUATERNION: return d.StoreIfAccepted(LuauCore::NewQuaternionFromPointer(data));
    case POD_PLANE: return d.StoreIfAccepted(LuauCore::NewPlaneFromPointer(data));
    case POD_COLOR: return d.StoreIfAccepted(LuauCore::NewColorFromPointer(data));
    case POD_BINARYBLOB:
      return d.Accepts<core::BinaryBlob>() && d.Store(LuauCore::NewBinaryBlobFromPointer(data, bytes));
    case POD_VECTOR2: return d.StoreIfAccepted(LuauCore::NewVector2FromPointer(data));
    case POD_VECTOR4: return d.StoreIfAccepted(LuauCore::NewVector4FromPointer(data));
    case POD_BUFFER: return d.Accepts<core::LuauBuffer>() && d.Store(LuauCore::NewLuauBufferFromPointer(data, bytes));
    case POD_RECT: return d.StoreIfAccepted(LuauCore::NewRectFromPointer(data));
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
  core::LuauProtection::CurrentContext = context;
  // The names are read in place: the plugin keeps them for the call, and what stays
  // (cache keys, messages) is copied.
  const std::string_view propName = Bytes(propertyName, propertyNameLength);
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
    if (context != LuauContext::Protected) {
      std::string scene;
      if (services.isAccessBlocked(context, target, scene)) {
        const auto* e = object::ObjectCast<engine::EngineObject>(target.AsObject());
        return LuauCore::LuauError(
            thread, Denied(engine::EngineObject::IsAlive(e) ? e->name() : std::string("(unknown)"), propName));
      }
    }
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
    const uint64_t raised = LuauCore::ScriptErrorsRaised();
    const MemberOverrideTarget overrideTarget(instanceId);
    const int32_t r = api->OverrideMemberSetter(context, thread, target, propName, kind, propertyData,
                                                static_cast<int32_t>(std::min<uint64_t>(propertyDataSize, INT32_MAX)));
    if (r >= 0) return r;
    if (LuauCore::ScriptErrorsRaised() != raised) return -1;  // it failed the write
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

  if (!ConvertAndStore(context, thread, propName, d, kind, propertyData, propertyDataSize)) {
    const std::string who = isStatic ? className : target.ToString();
    return LuauCore::LuauError(thread, "ERROR - " + who + "." + Str(propName) + " unable to set property of type " +
                                           Str(memberType.Name()) + " with a " + KindName(kind));
  }
  return 0;
}

core::PooledString PropertyWrites::GetPropertyAsString(int32_t dataPodType, const void* dataPtr) {
  if (dataPodType != POD_STRING) return nullptr;
  return LuauCore::PtrToStringUTF8NullTerminated(dataPtr);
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
