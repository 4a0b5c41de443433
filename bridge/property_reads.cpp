#include "bridge/property_reads.h"

#include <exception>
#include <set>
#include <string>
#include <utility>

#include "bridge/bridge_services.h"
#include "bridge/member_lookup.h"
#include "bridge/plugin_text.h"
#include "bridge/luau_signal_wrapper.h"
#include "bridge/typed_accessors.h"
#include "core/luau_core.h"
#include "core/luau_protection.h"
#include "core/string_pool.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/object/containers.h"
#include "platform/object/object_cast.h"

namespace corvend::bridge {

using core::LuauContext;
using core::LuauCore;
using object::Type;
using object::Value;

namespace {

using detail::Bytes;
using detail::Str;

std::string StaticRefusal(std::string_view className, std::string_view propName) {
  return "[Corvend] Access denied when trying to read " + Str(className) + "." + Str(propName) + ".";
}

std::string InstanceRefusal(const Type& t, std::string_view propName) {
  return "[Corvend] Access denied when trying to read " + Str(t.Name()) + "." + Str(propName) + ".";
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

int32_t StaticRead(LuauContext context, void* thread, int32_t instanceId, std::string_view className,
                   std::string_view propName, uint64_t hash) {
  core::BaseLuaAPIClass* api = ApiObjects::Get().forClassName(className);
  if (api == nullptr) return LuauCore::LuauError(thread, "ERROR - type of " + Str(className) + " class not found");
  const Type& classType = api->GetAPIType();
  const BridgeServices& services = BridgeServices::Get();

  const PropertyGetReflectionCache plan = MemberLookup::GetReadPlan(classType, propName, hash, true);
  if (plan.Exists) {
    if (!services.isMemberAllowed(classType, *plan.propertyInfo, context))
      return LuauCore::LuauError(thread, StaticRefusal(className, propName));
    if (!LuauCore::WritePropertyToThread(thread, plan.propertyInfo->GetValue(Value()), *plan.t))
      return LuauCore::LuauError(thread, "Error: " + Str(className) + "." + Str(propName) +
                                             " cannot be handed to scripts");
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

// The guarded read of a found property: the typed getter, else the general path, with
// its three kinds of failure told apart.
int32_t ReadProperty(LuauContext context, void* thread, const Value& obj, int32_t instanceId,
                     PropertyGetReflectionCache& plan, std::string_view propName, uint64_t hash) {
  const Type& classType = obj.GetType();
  try {
    try {
      if (TypedAccessors::FastGetAndWriteValueProperty(thread, obj, plan)) return 1;
    } catch (const object::NotSupportedError&) {
      throw;
    } catch (const object::BindingError&) {
      throw;
    } catch (const object::InvocationError&) {
      throw;
    } catch (const std::exception& e) {
      // A typed getter calls the accessor itself: what it throws is the accessor's failure.
      return LuauCore::LuauError(thread, "Error fetching property " + Str(propName) + ": " + e.what());
    }
    const Value value = TypedAccessors::GetValue<Value>(obj, plan);
    if (value.IsNull()) {
      LuauCore::WritePropertyToThreadNull(thread);
      return 1;
    }
    return PropertyReads::PushMemberValue(context, thread, obj, instanceId, hash, value, *plan.t);
  } catch (const object::NotSupportedError& e) {
    return LuauCore::LuauError(thread, "Failed reflection when getting property \"" + Str(propName) +
                                           "\". Please note that ref types are not supported. " + e.what());
  } catch (const object::InvocationError& e) {
    return LuauCore::LuauError(thread, "Error fetching property " + Str(propName) + ": " + e.what());
  } catch (const std::exception& e) {
    if (plan.t->IsPrimitive())
      return LuauCore::LuauError(thread, "Failed to get property in dictionary. propName=" + Str(propName) +
                                             ", object=" + Str(classType.Name()) + ", msg=" + e.what());
    WarnOnce(classType, propName, e.what());
    LuauCore::WritePropertyToThreadNull(thread);
    return 1;
  }
}

int32_t InstanceRead(LuauContext context, void* thread, int32_t instanceId, std::string_view propName,
                     uint64_t hash) {
  // An object is the id table's own value (pinned for the read); a boxed value is copied.
  const core::ThreadDataManager::ObjectPin pin;
  const Value* held = &core::ThreadDataManager::FindObjectReference(thread, instanceId);
  Value copied;
  if (!held->IsNull() && !held->IsObject()) {
    copied = *held;
    held = &copied;
  }
  const Value& obj = *held;
  if (obj.IsNull())
    return LuauCore::LuauError(thread, "Error: InstanceId not currently available:" + std::to_string(instanceId) +
                                           ". propName=" + Str(propName));
  const Type& classType = obj.GetType();
  const BridgeServices& services = BridgeServices::Get();

  if (context != LuauContext::Protected) {
    std::string scene;
    if (services.isAccessBlocked(context, obj, scene)) {
      const auto* e = object::ObjectCast<engine::EngineObject>(obj.AsObject());
      return LuauCore::LuauError(thread, "[Corvend] Access denied when trying to read " +
                                             (e != nullptr ? e->name() : obj.ToString()) + ".");
    }
  }

  if (core::BaseLuaAPIClass* api = ApiObjects::Get().forType(classType)) {
    const uint64_t raised = LuauCore::ScriptErrorsRaised();
    const MemberOverrideTarget overrideTarget(instanceId);
    const int32_t r = api->OverrideMemberGetter(context, thread, obj, propName);
    if (r >= 0) return r;
    if (LuauCore::ScriptErrorsRaised() != raised) return -1;  // it failed the read
  }

  PropertyGetReflectionCache plan = MemberLookup::GetReadPlan(classType, propName, hash, false);
  // A static property read through an instance, as writes reach it.
  if (!plan.Exists) plan = MemberLookup::GetReadPlan(classType, propName, hash, true);
  if (plan.Exists) {
    if (!services.isMemberAllowed(classType, *plan.propertyInfo, context))
      return LuauCore::LuauError(thread, InstanceRefusal(classType, propName));
    return ReadProperty(context, thread, obj, instanceId, plan, propName, hash);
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

}  // namespace

ApiObjects& ApiObjects::Get() {
  static ApiObjects objects{&BridgeServices::FindMemberAPIClass, &BridgeServices::FindAPIClass};
  return objects;
}

void ApiObjects::Reset() { Get() = ApiObjects{&BridgeServices::FindMemberAPIClass, &BridgeServices::FindAPIClass}; }

int32_t PropertyReads::GetPropertySafeCallback(int32_t context, void* thread, int32_t instanceId,
                                               const char* classNamePtr, int32_t classNameSize,
                                               const char* propertyName, int32_t propertyNameLength,
                                               int32_t /*propertyNameAtom*/) {
  try {
    return GetProperty(static_cast<LuauContext>(context), thread, instanceId, classNamePtr, classNameSize,
                       propertyName, propertyNameLength);
  } catch (const std::exception& e) {
    return ReportFailure(thread, e.what());
  } catch (...) {
    return ReportFailure(thread, "Error: unknown failure while reading a host member");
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
  core::LuauProtection::CurrentContext = context;
  // The names are read in place: the plugin keeps them for the call, and what stays
  // (cache keys, warnings) is copied.
  const std::string_view propName = Bytes(propertyName, propertyNameLength);
  const uint64_t hash = core::StringPool::MakeHash(propName);
  if (classNameSize != 0)
    return StaticRead(context, thread, instanceId, Bytes(classNamePtr, classNameSize), propName, hash);
  return InstanceRead(context, thread, instanceId, propName, hash);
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
    LuauCore::WritePropertyToThreadNull(thread);
    return;
  }
  if (!LuauCore::WritePropertyToThread(thread, value, value.GetType()))
    throw std::runtime_error("Error: the dictionary entry " + Str(propName) + " cannot be handed to scripts");
}

int32_t PropertyReads::PushMemberValue(LuauContext context, void* thread, const Value& owner, int32_t instanceId,
                                       uint64_t propNameHash, const Value& value, const Type& declared) {
  if (value.IsNull()) {
    LuauCore::WritePropertyToThreadNull(thread);
    return 1;
  }
  if (LuauSignalWrapper::IsEngineEvent(value))
    return LuauSignalWrapper::HandleEngineEvent(context, thread, owner, instanceId, propNameHash, value);
  if (!LuauCore::WritePropertyToThread(thread, value, declared))
    throw std::runtime_error("Error: a value of type " + Str(declared.FullName()) + " cannot be handed to scripts");
  return 1;
}

void PropertyReads::ForgetWarnings() { Warned().clear(); }

}  // namespace corvend::bridge
