#include "bridge/property_reads.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "bridge/bridge_services.h"
#include "bridge/luau_protection.h"
#include "bridge/luau_signal_wrapper.h"
#include "bridge/member_lookup.h"
#include "bridge/object_roles.h"
#include "bridge/plugin_text.h"
#include "bridge/reflection_list.h"
#include "bridge/typed_accessors.h"
#include "core/binding_generation.h"
#include "core/call_context.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/script_reentry.h"
#include "core/string_pool.h"
#include "core/thread_data_manager.h"
#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"
#include "platform/object/containers.h"
#include "platform/object/object_cast.h"

namespace corvend::bridge {

using core::LuauContext;
using core::LuauCore;
namespace luau_values = core::luau_values;
using object::Type;
using object::Value;

namespace {

using detail::Bytes;
using detail::Str;
using detail::SameText;

std::string StaticRefusal(std::string_view className, std::string_view propName) {
  return "[Corvend] Access denied when trying to read " + Str(className) + "." + Str(propName) + ".";
}

std::string InstanceRefusal(const Type& t, std::string_view propName) {
  return "[Corvend] Access denied when trying to read " + Str(t.Name()) + "." + Str(propName) + ".";
}

[[gnu::noinline]] int32_t InstanceRefusalError(void* thread, const Type& t, std::string_view propName) {
  return LuauCore::LuauError(thread, InstanceRefusal(t, propName));
}

// (type, member) pairs whose nil answer was already logged.
std::set<std::pair<const Type*, std::string>>& Warned() {
  static std::set<std::pair<const Type*, std::string>> warned;
  return warned;
}

void WarnOnce(const Type& t, std::string_view propName, const std::string& why) {
  if (!Warned().emplace(&t, std::string(propName)).second) return;
  engine::Debug::LogWarning("[Corvend] Reading " + Str(t.Name()) + "." + Str(propName) +
                            " failed and answers nil: " + why);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// What the first static read of a (class name, member text, context) resolved, for the
// reads after it: the API object the class name found, the static property's plan, and
// the allow-list's verdict. Entries hold while the BindingGeneration stays; a service that
// is not the default is asked on every read, and a class name that now finds another API
// object goes the general way. Events and static fields always do.
struct StaticReadEntry {
  uint64_t generation = 0;  // the BindingGeneration it was made under; 0: empty
  LuauContext context{};
  bool allowed = false;
  bool ownClassNames = false, ownAllowList = false;  // which services were the defaults
  std::string className, name;
  core::BaseLuaAPIClass* api = nullptr;
  const Type* classType = nullptr;
  const object::Property* property = nullptr;  // a static property of classType
};

class StaticReadCache {
 public:
  using Entry = StaticReadEntry;

  // The current entry of this read; null for none.
  static Entry* Find(std::string_view className, std::string_view name, LuauContext context) {
    Entry& e = entries_[Slot(className, name, context)];
    if (e.generation == core::BindingGeneration::Current() && e.context == context && SameText(e.name, name) &&
        SameText(e.className, className))
      return &e;
    return nullptr;
  }

  // The entry of this read for the API object the class name found now; null where the
  // cache leaves the read alone (not a static property).
  static Entry* Make(std::string_view className, std::string_view name, LuauContext context, uint64_t hash,
                     core::BaseLuaAPIClass& api) {
    Entry& e = entries_[Slot(className, name, context)];
    // Empty until made whole (anything below may throw), stamped with the generation the
    // answers are asked under.
    e.generation = 0;
    const uint64_t generation = core::BindingGeneration::Current();
    const BridgeServices& services = BridgeServices::Get();
    const Type& classType = api.GetAPIType();
    const PropertyGetReflectionCache plan = MemberLookup::GetReadPlan(classType, name, hash, true);
    if (!plan.Exists) return nullptr;
    e.ownClassNames = ApiObjects::Get().forClassName.IsDefault();
    e.ownAllowList = services.isMemberAllowed.IsDefault();
    // The default's answer, asked of it directly: used only where it is the default.
    e.allowed = e.ownAllowList && ReflectionList::IsMemberAllowed(classType, *plan.propertyInfo, context);
    e.className.assign(className);
    e.name.assign(name);
    e.context = context;
    e.api = &api;
    e.classType = &classType;
    e.property = plan.propertyInfo;
    e.generation = generation;
    return &e;
  }

 private:
  static constexpr size_t kEntries = 64;

  static size_t Slot(std::string_view className, std::string_view name, LuauContext context) {
    uint64_t h = (static_cast<uint64_t>(className.size()) << 8) ^ name.size() ^
                 (static_cast<uint64_t>(static_cast<uint32_t>(context)) << 16);
    if (!className.empty()) h ^= static_cast<uint64_t>(static_cast<unsigned char>(className.back())) << 24;
    if (!name.empty()) {
      h ^= static_cast<uint64_t>(static_cast<unsigned char>(name.front())) << 32;
      h ^= static_cast<uint64_t>(static_cast<unsigned char>(name.back())) << 40;
    }
    return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 58) % kEntries;
  }

  static inline std::array<Entry, kEntries> entries_;
};

std::string StaticValueRefusal(std::string_view className, std::string_view propName) {
  return "Error: " + Str(className) + "." + Str(propName) + " cannot be handed to scripts";
}

int32_t StaticRead(LuauContext context, void* thread, int32_t instanceId, std::string_view className,
                   std::string_view propName, uint64_t hash) {
  StaticReadCache::Entry* e = StaticReadCache::Find(className, propName, context);
  core::BaseLuaAPIClass* api = e != nullptr && e->ownClassNames ? e->api : ApiObjects::Get().forClassName(className);
  if (api == nullptr) return LuauCore::LuauError(thread, "ERROR - type of " + Str(className) + " class not found");
  // A replaced service's answer is taken for the entry's only while it is the same object
  // serving the same type.
  if (e == nullptr || e->api != api || (!e->ownClassNames && &api->GetAPIType() != e->classType))
    e = StaticReadCache::Make(className, propName, context, hash, *api);
  if (e != nullptr) {
    // A static property, with the general path's checks in its order. Taken out first:
    // the getter may run code that reads again.
    const object::Property& property = *e->property;
    if (!(e->ownAllowList ? e->allowed : BridgeServices::Get().isMemberAllowed(*e->classType, property, context)))
      return LuauCore::LuauError(thread, StaticRefusal(className, propName));
    if (!luau_values::WritePropertyToThread(thread, property.GetValue(Value()), property.PropertyType()))
      return LuauCore::LuauError(thread, StaticValueRefusal(className, propName));
    return 1;
  }
  if (api == nullptr) return LuauCore::LuauError(thread, "ERROR - type of " + Str(className) + " class not found");
  const Type& classType = api->GetAPIType();
  const BridgeServices& services = BridgeServices::Get();

  const PropertyGetReflectionCache plan = MemberLookup::GetReadPlan(classType, propName, hash, true);
  if (plan.Exists) {
    if (!services.isMemberAllowed(classType, *plan.propertyInfo, context))
      return LuauCore::LuauError(thread, StaticRefusal(className, propName));
    if (!luau_values::WritePropertyToThread(thread, plan.propertyInfo->GetValue(Value()), *plan.t))
      return LuauCore::LuauError(thread, StaticValueRefusal(className, propName));
    return 1;
  }
  if (const object::EventMember* ev = classType.FindEvent(propName)) {
    if (!services.isMemberAllowed(classType, *ev, context))
      return LuauCore::LuauError(thread, StaticRefusal(className, propName));
    return LuauSignalWrapper::HandleCsEvent(context, thread, Value(), instanceId, hash, *ev, true);
  }
  const object::Field* field = classType.FindField(propName);
  if (field == nullptr || !field->IsStatic())
    return LuauCore::LuauError(thread, "ERROR - " + Str(propName) + " get property not found on class " +
                                           Str(className));
  if (!services.isMemberAllowed(classType, *field, context))
    return LuauCore::LuauError(thread, StaticRefusal(className, propName));
  return PropertyReads::PushMemberValue(context, thread, Value(), instanceId, hash, field->GetValue(Value()),
                                        field->FieldType());
}

// The general path's answer to a failure that is not the accessor's own: an error for a
// primitive property, else nil with the cause logged once.
int32_t PropertyReadFailureOf(void* thread, const Type& classType, const Type& valueType, std::string_view propName,
                              const std::exception& e) {
  if (valueType.IsPrimitive())
    return LuauCore::LuauError(thread, "Failed to get property in dictionary. propName=" + Str(propName) +
                                           ", object=" + Str(classType.Name()) + ", msg=" + e.what());
  WarnOnce(classType, propName, e.what());
  luau_values::WritePropertyToThreadNull(thread);
  return 1;
}

// What a property read that threw answers, told apart by what it threw; `typed` when the
// typed getter threw (it calls the accessor itself, so what it throws is the accessor's
// failure). `classType` is the target's type, `valueType` the property's. Called from the
// read's handler: rethrows the exception being handled.
[[gnu::noinline]] int32_t PropertyReadFailure(void* thread, const Type& classType, const Type& valueType,
                                              std::string_view propName, bool typed) {
  try {
    throw;
  } catch (const object::NotSupportedError& e) {
    return LuauCore::LuauError(thread, "Failed reflection when getting property \"" + Str(propName) +
                                           "\". Please note that ref types are not supported. " + e.what());
  } catch (const object::InvocationError& e) {
    return LuauCore::LuauError(thread, "Error fetching property " + Str(propName) + ": " + e.what());
  } catch (const object::BindingError& e) {
    // A binding failure is the general path's kind, also from the typed getter.
    return PropertyReadFailureOf(thread, classType, valueType, propName, e);
  } catch (const std::exception& e) {
    if (typed) return LuauCore::LuauError(thread, "Error fetching property " + Str(propName) + ": " + e.what());
    return PropertyReadFailureOf(thread, classType, valueType, propName, e);
  }
}

// A found property read through its boxed value.
[[gnu::noinline]] int32_t GeneralPropertyRead(LuauContext context, void* thread, const Value& obj,
                                              int32_t instanceId, PropertyGetReflectionCache& plan,
                                              std::string_view propName) {
  try {
    const Value value = TypedAccessors::GetValue<Value>(obj, plan);
    if (value.IsNull()) {
      luau_values::WritePropertyToThreadNull(thread);
      return 1;
    }
    return PropertyReads::PushMemberValue(context, thread, obj, instanceId, core::StringPool::MakeHash(propName),
                                          value, *plan.t);
  } catch (const std::exception&) {
    return PropertyReadFailure(thread, obj.GetType(), *plan.t, propName, false);
  }
}

// The guarded read of a found property: the typed getter (`reader`, when the plan's type
// has one), else the general path.
inline int32_t ReadProperty(LuauContext context, void* thread, const Value& obj, int32_t instanceId,
                            PropertyGetReflectionCache& plan, TypedAccessors::FastReader reader,
                            std::string_view propName) {
  if (reader == nullptr) return GeneralPropertyRead(context, thread, obj, instanceId, plan, propName);
  try {
    reader(thread, obj, plan);
    return 1;
  } catch (const std::exception&) {
    return PropertyReadFailure(thread, obj.GetType(), *plan.t, propName, true);
  }
}

struct ReadEntry;

// A read the cache answers by itself, for a target whose type the read has just asked:
// the protection rule, the typed getter told that type, the push; with the typed path's
// failure answers. The read's context is the entry's.
using DirectReader = int32_t (*)(void* thread, const object::Object& target, const Type& targetType, ReadEntry& e,
                                 std::string_view propName);
// The same read for the plugin's flat read callback, from the middle of a script's
// compiled code: the value's numbers into `values` and their PODTYPE, or -1, having done
// nothing, where the getter callback must answer (a refusal). Reaches nothing of the
// plugin.
using FlatReader = int32_t (*)(const object::Object& target, const Type& targetType, const ReadEntry& e,
                               double* values);
struct DirectReaders {
  DirectReader direct = nullptr;
  FlatReader flat = nullptr;
};
// The direct readers of a plan whose typed read the typed path already made; null where
// there are none. `getter` receives their typed getter.
DirectReaders DirectReadersFor(const PropertyGetReflectionCache& plan, void (*&getter)());

// The getters found to run script code: knowledge of the code, kept for the process.
std::unordered_set<const object::Property*>& GettersRunningScripts() {
  static std::unordered_set<const object::Property*> getters;
  return getters;
}

// What the first instance read of a (type, member text, context) resolved, for the reads
// after it: the property's read plan and typed reader, and what the bridge's own services
// answer for the type and member (its API object, the allow-list's verdict). Entries hold
// while the BindingGeneration stays; a service that is not the default is asked on every
// read instead. What depends on the object itself (protected scenes, a destroyed target,
// the override's own answer) is asked on every read.
struct alignas(64) ReadEntry {
  // What a read compares first, in one cache line.
  const Type* type = nullptr;  // null: empty
  // Set where the read needs nothing else: every service is the default, no override
  // answers getters, the allow-list admits the member and its typed read is made.
  DirectReader direct = nullptr;
  void (*getter)() = nullptr;  // the direct readers' typed getter
  FlatReader flat = nullptr;   // set with `direct`, unless the getter runs script code
  std::string name;
  uint64_t generation = 0;  // the BindingGeneration it was made under
  LuauContext context{};
  bool isProperty = false;  // false: the read goes the general way
  bool allowed = false;     // the allow-list's verdict
  // Which services were the defaults when the entry was made.
  bool ownAccessRule = false, ownAllowList = false, ownApiObjects = false;
  core::BaseLuaAPIClass* api = nullptr;  // only one that overrides getters
  TypedAccessors::FastReader reader = nullptr;
  PropertyGetReflectionCache plan;
};

class InstanceReadCache {
 public:
  using Entry = ReadEntry;

  // The part of an entry's place that the name and context decide.
  static uint64_t KeyOf(std::string_view name, LuauContext context) {
    // The name's length and its end bytes: cheap, and enough to part a type's members.
    uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(context)) << 60) ^
                 (static_cast<uint64_t>(name.size()) << 40);
    if (!name.empty()) {
      h ^= static_cast<uint64_t>(static_cast<unsigned char>(name.front())) << 48;
      h ^= static_cast<uint64_t>(static_cast<unsigned char>(name.back())) << 24;
    }
    return h;
  }

  // The entry of this read, made on first need; null for a read the cache leaves alone.
  static Entry* For(const Type& type, uint64_t key, std::string_view name, LuauContext context) {
    Entry& e = Slot(type, key);
    if (Holds(e, type, core::BindingGeneration::Current(), name, context)) return &e;
    return Make(e, type, name, context) ? &e : nullptr;
  }

  // The entry of this read when it reads directly; null otherwise (For answers those).
  static Entry* Direct(const Type& type, std::string_view name, LuauContext context) {
    Entry& e = Slot(type, KeyOf(name, context));
    if (e.direct == nullptr || !Holds(e, type, core::BindingGeneration::Current(), name, context)) return nullptr;
    return &e;
  }

  // Whether the entry reads directly from now on (after its plan gained the typed getter).
  static void SetDirect(Entry& e) {
    DirectReaders readers;
    if (e.isProperty && e.allowed && e.api == nullptr && e.ownAccessRule && e.ownAllowList && e.ownApiObjects)
      readers = DirectReadersFor(e.plan, e.getter);
    e.direct = readers.direct;
    // A getter found to run script code is never read from inside a flat read.
    e.flat = readers.flat != nullptr && !GettersRunningScripts().contains(e.plan.propertyInfo) ? readers.flat : nullptr;
  }

  // Whether `e` is the current entry of that read.
  static bool Holds(const Entry& e, const Type& type, uint64_t generation, std::string_view name,
                    LuauContext context) {
    return e.type == &type && e.generation == generation && e.context == context && SameText(e.name, name);
  }

 private:
  static constexpr size_t kEntries = 256;

  static Entry& Slot(const Type& type, uint64_t key) {
    const uint64_t h = key ^ (reinterpret_cast<uintptr_t>(&type) >> 3);
    return entries_[static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 56) % kEntries];
  }

  static bool Make(Entry& e, const Type& type, std::string_view name, LuauContext context) {
    // A numeric name on a dictionary is an entry's key, which the plans never keep.
    int32_t key = 0;
    if (type.Implements(object::TypeOf<object::IDictionary>()) && PropertyReads::ParseInt32(name, key))
      return false;
    // Empty until made whole: anything below may throw. Stamped with the generation the
    // answers below are asked under (should making it move the generation, the entry is
    // stale at once).
    e.type = nullptr;
    const uint64_t generation = core::BindingGeneration::Current();
    const uint64_t hash = core::StringPool::MakeHash(name);
    PropertyGetReflectionCache plan = MemberLookup::GetReadPlan(type, name, hash, false);
    if (!plan.Exists) plan = MemberLookup::GetReadPlan(type, name, hash, true);
    e.name.assign(name);
    e.context = context;
    e.isProperty = plan.Exists;
    const BridgeServices& services = BridgeServices::Get();
    e.ownAccessRule = services.isAccessBlocked.IsDefault();
    e.ownAllowList = services.isMemberAllowed.IsDefault();
    e.ownApiObjects = ApiObjects::Get().forType.IsDefault();
    // The defaults' answers, asked of them directly: used only where the services are the
    // defaults.
    // An API object that does not override getters is never asked by the reads.
    e.api = BridgeServices::FindMemberAPIClass(type);
    if (e.api != nullptr && !e.api->OverridesMemberGetter()) e.api = nullptr;
    e.allowed = plan.Exists && ReflectionList::IsMemberAllowed(type, *plan.propertyInfo, context);
    e.plan = plan;
    e.reader = plan.Exists ? TypedAccessors::FastReaderFor(plan) : nullptr;
    SetDirect(e);
    e.generation = generation;
    e.type = &type;
    return true;
  }

  static inline std::array<Entry, kEntries> entries_;
};

[[gnu::noinline]] bool AskAccessBlocked(LuauContext context, const Value& obj) {
  std::string scene;
  return BridgeServices::Get().isAccessBlocked(context, obj, scene);
}

[[gnu::noinline]] bool AskAllowList(const Type& t, const object::Member& m, LuauContext context) {
  return BridgeServices::Get().isMemberAllowed(t, m, context);
}

[[gnu::noinline]] int32_t BlockedRefusal(void* thread, const Value& obj) {
  const auto* e = object::ObjectCast<engine::EngineObject>(obj.AsObject());
  return LuauCore::LuauError(thread, "[Corvend] Access denied when trying to read " +
                                         (e != nullptr ? e->name() : obj.ToString()) + ".");
}

[[gnu::noinline]] int32_t BlockedRefusal(void* thread, const object::Object& o) {
  const auto* e = object::ObjectCast<engine::EngineObject>(&o);
  return LuauCore::LuauError(thread, "[Corvend] Access denied when trying to read " +
                                         (e != nullptr ? e->name() : o.ToString()) + ".");
}

template <class T, auto Write>
int32_t DirectRead(void* thread, const object::Object& target, const Type& targetType, ReadEntry& e,
                   std::string_view propName) {
  if (e.context != LuauContext::Protected && ObjectRoles::DefaultRuleBlocks(e.context, target))
    return BlockedRefusal(thread, target);
  try {
    Write(thread, reinterpret_cast<object::TypedGetterOfType<T>>(e.getter)(&target, targetType));
    return 1;
  } catch (const std::exception&) {
    return PropertyReadFailure(thread, targetType, object::TypeOf<T>(), propName, true);
  }
}

void PushSingle(void* thread, float value) { luau_values::WritePropertyToThreadDouble(thread, value); }

// The numbers of a value as its push hands them to scripts.
int32_t FlatOf(double v, double* values) {
  values[0] = v;
  return POD_DOUBLE;
}
int32_t FlatOf(const engine::Vector3& v, double* values) {
  values[0] = v.x;
  values[1] = v.y;
  values[2] = v.z;
  return POD_VECTOR3;
}
int32_t FlatOf(const engine::Quaternion& q, double* values) {
  values[0] = q.x;
  values[1] = q.y;
  values[2] = q.z;
  values[3] = q.w;
  return POD_QUATERNION;
}

// A getter that threw under a flat read: the getter callback's read, which the plugin
// makes next, reports it instead of running the getter a second time.
struct FlatFailure {
  const ReadEntry* entry = nullptr;
  const object::Object* target = nullptr;
  std::exception_ptr error;
};
FlatFailure g_flatFailure;

template <class T>
int32_t FlatRead(const object::Object& target, const Type& targetType, const ReadEntry& e, double* values) {
  if (e.context != LuauContext::Protected && ObjectRoles::DefaultRuleBlocks(e.context, target)) return -1;
  try {
    return FlatOf(reinterpret_cast<object::TypedGetterOfType<T>>(e.getter)(&target, targetType), values);
  } catch (...) {
    g_flatFailure = {&e, &target, std::current_exception()};
    return -1;
  }
}

// The failure of the flat read just made of this read, reported as its own.
[[gnu::noinline]] int32_t FlatReadFailure(void* thread, const Type& targetType, const ReadEntry& e,
                                          std::exception_ptr error, std::string_view propName) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception&) {
    return PropertyReadFailure(thread, targetType, *e.plan.t, propName, true);
  }
}

template <class T, auto Write>
DirectReaders DirectReadersOf(const object::Property& p, void (*&getter)()) {
  getter = reinterpret_cast<void (*)()>(p.GetterOfType<T>());
  if (getter == nullptr) return {};
  return {&DirectRead<T, Write>, &FlatRead<T>};
}

// The value types FastReaderFor covers, pushed the same way.
DirectReaders DirectReadersFor(const PropertyGetReflectionCache& plan, void (*&getter)()) {
  getter = nullptr;
  if (!plan.Exists || !plan.HasGetPropertyFunc || plan.IsNativeClass || plan.IsStruct || plan.t == nullptr ||
      plan.propertyInfo->IsStatic())
    return {};
  const object::Property& p = *plan.propertyInfo;
  const Type* t = plan.t;
  if (t == &object::TypeOf<int32_t>()) return DirectReadersOf<int32_t, &luau_values::WritePropertyToThreadInt32>(p, getter);
  if (t == &object::TypeOf<double>()) return DirectReadersOf<double, &luau_values::WritePropertyToThreadDouble>(p, getter);
  if (t == &object::TypeOf<float>()) return DirectReadersOf<float, &PushSingle>(p, getter);
  if (t == &object::TypeOf<engine::Vector3>())
    return DirectReadersOf<engine::Vector3, &luau_values::WritePropertyToThreadVector3>(p, getter);
  if (t == &object::TypeOf<engine::Quaternion>())
    return DirectReadersOf<engine::Quaternion, &luau_values::WritePropertyToThreadQuaternion>(p, getter);
  return {};
}

// The override of the target's API object: its answer, or -2 when it did not handle the read.
int32_t OverrideRead(core::BaseLuaAPIClass& api, LuauContext context, void* thread, const Value& obj,
                     int32_t instanceId, std::string_view propName) {
  const uint64_t raised = LuauCore::ScriptErrorsRaised();
  const MemberOverrideTarget overrideTarget(instanceId);
  const int32_t r = api.OverrideMemberGetter(context, thread, obj, propName);
  if (r >= 0) return r;
  if (LuauCore::ScriptErrorsRaised() != raised) return -1;  // it failed the read
  return -2;
}

// A read of a property the cache knows, with every check of the general path in its
// order; -2 when the general path must answer. `classType` is the target's type.
int32_t CachedPropertyRead(LuauContext context, void* thread, const Value& obj, const Type& classType,
                           int32_t instanceId, std::string_view propName) {
  const uint64_t key = InstanceReadCache::KeyOf(propName, context);
  InstanceReadCache::Entry* e = InstanceReadCache::For(classType, key, propName, context);
  if (e == nullptr || !e->isProperty) return -2;
  if (context != LuauContext::Protected &&
      (e->ownAccessRule ? obj.IsObject() && ObjectRoles::DefaultRuleBlocks(context, *obj.AsObject())
                        : AskAccessBlocked(context, obj)))
    return BlockedRefusal(thread, obj);
  // Taken out first: the override and the getter may run code that reads again.
  PropertyGetReflectionCache plan = e->plan;
  const TypedAccessors::FastReader reader = e->reader;
  const uint64_t generation = e->generation;
  const bool ownAllowList = e->ownAllowList;
  const bool allowed = e->allowed;
  if (core::BaseLuaAPIClass* api = e->ownApiObjects ? e->api : ApiObjects::Get().forType(classType)) {
    if (const int32_t r = OverrideRead(*api, context, thread, obj, instanceId, propName); r != -2) return r;
  }
  if (!(ownAllowList ? allowed : AskAllowList(classType, *plan.propertyInfo, context)))
    return InstanceRefusalError(thread, classType, propName);
  const bool hadGetter = plan.HasGetPropertyFunc;
  if (hadGetter) return ReadProperty(context, thread, obj, instanceId, plan, reader, propName);
  // The first typed read, watched: a getter seen running script code is never read flat.
  int32_t r = 0;
  bool ranScript = false;
  {
    const core::ScriptReentry::Scope watch(core::ScriptReentry::Mode::Watched);
    r = ReadProperty(context, thread, obj, instanceId, plan, reader, propName);
    ranScript = watch.Entered();
  }
  if (ranScript && plan.propertyInfo != nullptr) [[unlikely]]
    GettersRunningScripts().insert(plan.propertyInfo);
  // The first typed read made the getter: the entry keeps it, if it is still this read's.
  if (plan.HasGetPropertyFunc && InstanceReadCache::Holds(*e, classType, generation, propName, context)) {
    e->plan = plan;
    InstanceReadCache::SetDirect(*e);
  }
  return r;
}

int32_t GeneralInstanceRead(LuauContext context, void* thread, const Value& obj, int32_t instanceId,
                            std::string_view propName);

// A boxed value is copied (a member may change what the id holds), a missing one fails.
[[gnu::noinline]] int32_t BoxedInstanceRead(LuauContext context, void* thread, const Value& held,
                                            int32_t instanceId, std::string_view propName) {
  if (held.IsNull())
    return LuauCore::LuauError(thread, "Error: InstanceId not currently available:" + std::to_string(instanceId) +
                                           ". propName=" + Str(propName));
  const Value obj = held;
  if (const int32_t r = CachedPropertyRead(context, thread, obj, *obj.TypeOrNull(), instanceId, propName); r != -2)
    return r;
  return GeneralInstanceRead(context, thread, obj, instanceId, propName);
}

// An object's read that does not read directly (the caller found the object and pins it).
[[gnu::noinline]] int32_t ObjectRead(LuauContext context, void* thread, int32_t instanceId, std::string_view propName) {
  const Value& obj = core::ThreadDataManager::FindObjectReference(thread, instanceId);
  if (const int32_t r = CachedPropertyRead(context, thread, obj, *obj.TypeOrNull(), instanceId, propName); r != -2)
    return r;
  return GeneralInstanceRead(context, thread, obj, instanceId, propName);
}

[[gnu::always_inline]] inline int32_t InstanceRead(LuauContext context, void* thread, int32_t instanceId,
                                                   std::string_view propName) {
  // Taken by this read, whichever way it goes: it is the one the flat read declined.
  FlatFailure flat;
  if (g_flatFailure.entry != nullptr) [[unlikely]]
    flat = std::exchange(g_flatFailure, {});
  // An object is the id table's own value, pinned for the read.
  const core::ThreadDataManager::ObjectPin pin;
  const Value& held = core::ThreadDataManager::FindObjectReference(thread, instanceId);
  const object::Object* o = held.AsObject();
  if (o == nullptr) return BoxedInstanceRead(context, thread, held, instanceId, propName);
  const Type& classType = o->GetType();
  if (InstanceReadCache::Entry* e = InstanceReadCache::Direct(classType, propName, context)) {
    if (flat.entry == e && flat.target == o) [[unlikely]]
      return FlatReadFailure(thread, classType, *e, std::move(flat.error), propName);
    return e->direct(thread, *o, classType, *e, propName);
  }
  return ObjectRead(context, thread, instanceId, propName);
}

// Every member kind by the services, in the order the bridge answers them.
[[gnu::noinline]] int32_t GeneralInstanceRead(LuauContext context, void* thread, const Value& obj,
                                              int32_t instanceId, std::string_view propName) {
  const Type& classType = obj.GetType();
  const BridgeServices& services = BridgeServices::Get();
  const uint64_t hash = core::StringPool::MakeHash(propName);

  if (context != LuauContext::Protected) {
    std::string scene;
    if (services.isAccessBlocked(context, obj, scene)) return BlockedRefusal(thread, obj);
  }

  if (core::BaseLuaAPIClass* api = ApiObjects::Get().forType(classType)) {
    if (const int32_t r = OverrideRead(*api, context, thread, obj, instanceId, propName); r != -2) return r;
  }

  PropertyGetReflectionCache plan = MemberLookup::GetReadPlan(classType, propName, hash, false);
  // A static property read through an instance, as writes reach it.
  if (!plan.Exists) plan = MemberLookup::GetReadPlan(classType, propName, hash, true);
  if (plan.Exists) {
    if (!services.isMemberAllowed(classType, *plan.propertyInfo, context))
      return LuauCore::LuauError(thread, InstanceRefusal(classType, propName));
    return ReadProperty(context, thread, obj, instanceId, plan, TypedAccessors::FastReaderFor(plan), propName);
  }

  if (const auto* dictionary = object::ObjectCast<object::IDictionary>(obj.AsObject())) {
    // Entries are as open as the dictionary's type: a Game script gets none of a type the
    // allow-list withholds from it.
    if (!services.isAllowed(classType, context))
      return LuauCore::LuauError(thread, InstanceRefusal(classType, propName));
    PropertyReads::IndexRead(thread, *dictionary, propName);
    return 1;
  }

  if (const object::EventMember* ev = classType.FindEvent(propName)) {
    if (!services.isMemberAllowed(classType, *ev, context))
      return LuauCore::LuauError(thread, InstanceRefusal(classType, propName));
    return LuauSignalWrapper::HandleCsEvent(context, thread, obj, instanceId, hash, *ev, false);
  }

  if (const object::Field* field = MemberLookup::GetFieldInfoForType(classType, propName, hash)) {
    if (!services.isMemberAllowed(classType, *field, context))
      return LuauCore::LuauError(thread, InstanceRefusal(classType, propName));
    return PropertyReads::PushMemberValue(context, thread, obj, instanceId, hash, field->GetValue(obj),
                                          field->FieldType());
  }
  return LuauCore::LuauError(thread, "ERROR - (" + Str(classType.Name()) + ")." + Str(propName) +
                                         " property/field not found");
}

[[gnu::always_inline]] inline int32_t Read(LuauContext context, void* thread, int32_t instanceId,
                                           const char* classNamePtr, int32_t classNameSize,
                                           const char* propertyName, int32_t propertyNameLength) {
  core::CallContext::CurrentContext = context;
  // The names are read in place: the plugin keeps them for the call, and what stays
  // (cache keys, warnings) is copied.
  const std::string_view propName = Bytes(propertyName, propertyNameLength);
  if (classNameSize != 0)
    return StaticRead(context, thread, instanceId, Bytes(classNamePtr, classNameSize), propName,
                      core::StringPool::MakeHash(propName));
  return InstanceRead(context, thread, instanceId, propName);
}

}  // namespace

ApiObjects ApiObjects::Defaults() {
  ApiObjects objects;
  objects.forType = decltype(objects.forType)::Default(&BridgeServices::FindMemberAPIClass);
  objects.forClassName = decltype(objects.forClassName)::Default(&BridgeServices::FindAPIClass);
  return objects;
}

void ApiObjects::Reset() { Get() = Defaults(); }

int32_t PropertyReads::GetPropertySafeCallback(int32_t context, void* thread, int32_t instanceId,
                                               const char* classNamePtr, int32_t classNameSize,
                                               const char* propertyName, int32_t propertyNameLength,
                                               int32_t /*propertyNameAtom*/) {
  try {
    return Read(static_cast<LuauContext>(context), thread, instanceId, classNamePtr, classNameSize, propertyName,
                propertyNameLength);
  } catch (const std::exception& e) {
    return ReportFailure(thread, e.what());
  } catch (...) {
    return ReportFailure(thread, "Error: unknown failure while reading a host member");
  }
}

// A flat read whose getter tried to run script code: refused (the VM cannot be entered
// from there), and the read takes the getter callback from now on.
[[gnu::noinline]] static void FlatReadReentered(InstanceReadCache::Entry& e) noexcept {
  e.flat = nullptr;
  try {
    GettersRunningScripts().insert(e.plan.propertyInfo);
    engine::Debug::LogError("[Corvend] The getter of " + Str(e.type->Name()) + "." + e.name +
                            " ran script code inside a direct read from compiled script code; that script code "
                            "was refused, and the read takes the general path from now on");
  } catch (...) {
    // Out of memory: the entry declines already.
  }
}

int32_t PropertyReads::GetFlatPropertyCallback(int32_t context, int32_t instanceId, const char* propertyName,
                                               int32_t propertyNameLength, double* values) noexcept {
  if (g_flatFailure.entry != nullptr) [[unlikely]]
    g_flatFailure = {};  // never left for another read
  // Closed: nothing the getter runs may use a VM state.
  const core::ScriptReentry::Scope closed(core::ScriptReentry::Mode::Closed);
  try {
    const auto ctx = static_cast<LuauContext>(context);
    core::CallContext::CurrentContext = ctx;
    const std::string_view propName = Bytes(propertyName, propertyNameLength);
    const core::ThreadDataManager::ObjectPin pin;
    const Value* held = core::ThreadDataManager::FindObjectOrNull(instanceId);
    const object::Object* o = held != nullptr ? held->AsObject() : nullptr;
    if (o == nullptr) return -1;  // a missing id is logged by the general read
    const Type& type = o->GetType();
    InstanceReadCache::Entry* e = InstanceReadCache::Direct(type, propName, ctx);
    if (e == nullptr || e->flat == nullptr) return -1;
    const int32_t kind = e->flat(*o, type, *e, values);
    if (closed.Entered()) [[unlikely]]
      FlatReadReentered(*e);
    return kind;
  } catch (...) {
    // The general read runs the getter again and reports its failure.
    return -1;
  }
}

int32_t ReportFailure(void* thread, std::string_view text) noexcept {
  try {
    return LuauCore::LuauError(thread, text);
  } catch (...) {
    // Even the report failed (out of memory): the plugin still sees a failed call.
    return -1;
  }
}

int32_t PropertyReads::GetProperty(LuauContext context, void* thread, int32_t instanceId,
                                   const char* classNamePtr, int32_t classNameSize, const char* propertyName,
                                   int32_t propertyNameLength) {
  return Read(context, thread, instanceId, classNamePtr, classNameSize, propertyName, propertyNameLength);
}

bool PropertyReads::ParseInt32(std::string_view text, int32_t& out) {
  size_t i = 0;
  size_t end = text.size();
  while (i < end && IsSpace(text[i])) ++i;
  while (end > i && IsSpace(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == end) return false;
  int64_t n = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
    if (n > int64_t{1} << 31) return false;
  }
  if (negative) n = -n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  out = static_cast<int32_t>(n);
  return true;
}

void PropertyReads::IndexRead(void* thread, const object::IDictionary& dictionary, std::string_view propName) {
  Value value;
  bool found = false;
  int32_t n = 0;
  if (ParseInt32(propName, n)) {
    found = dictionary.TryGetValue(Value(n), value) ||
            dictionary.TryGetValue(Value(static_cast<uint32_t>(n)), value);
  } else {
    found = dictionary.TryGetValue(Value(propName), value);
  }
  if (!found || value.IsNull()) {
    luau_values::WritePropertyToThreadNull(thread);
    return;
  }
  if (!luau_values::WritePropertyToThread(thread, value, value.GetType()))
    throw std::runtime_error("Error: the dictionary entry " + Str(propName) + " cannot be handed to scripts");
}

int32_t PropertyReads::PushMemberValue(LuauContext context, void* thread, const Value& owner, int32_t instanceId,
                                       uint64_t propNameHash, const Value& value, const Type& declared) {
  if (value.IsNull()) {
    luau_values::WritePropertyToThreadNull(thread);
    return 1;
  }
  if (LuauSignalWrapper::IsEngineEvent(value))
    return LuauSignalWrapper::HandleEngineEvent(context, thread, owner, instanceId, propNameHash, value);
  if (!luau_values::WritePropertyToThread(thread, value, declared))
    throw std::runtime_error("Error: a value of type " + Str(declared.FullName()) + " cannot be handed to scripts");
  return 1;
}

void PropertyReads::ForgetWarnings() { Warned().clear(); }

}  // namespace corvend::bridge
