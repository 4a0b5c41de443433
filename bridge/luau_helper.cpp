/*
 * Connects the bridge to the script host in two stages. InstallBridge runs first, registering the
 * bridge's types and filling the host's hooks with the bridge's call, property, construction and
 * access functions. Later, when the host raises its reflection set-up event, an enabled LuauHelper
 * collects extension methods, scans the program's modules for types marked for scripts, records
 * their context masks and hands API objects to the host. The allow-list in ReflectionList is
 * shared by both stages: the scan fills it, and the installed type filters and resolvers consult
 * it.
 */
#include "bridge/luau_helper.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "bridge/async_tasks.h"
#include "bridge/bridge_hooks.h"
#include "bridge/bridge_services.h"
#include "bridge/constructors.h"
#include "bridge/custom_type_api.h"
#include "bridge/direct_call_table.h"
#include "bridge/extension_methods.h"
#include "bridge/luau_protection.h"
#include "bridge/member_lookup.h"
#include "bridge/method_calls.h"
#include "bridge/property_reads.h"
#include "bridge/property_writes.h"
#include "bridge/reflection_list.h"
#include "bridge/typed_accessors.h"
#include "core/component_property_metadata.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_core_hooks.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/member.h"
#include "platform/object/registration.h"

namespace corvend::bridge {

namespace {

constexpr std::string_view kModuleName = "Corvend.Bridge";
constexpr std::string_view kNamespace = "Code.Luau";

// Visits methods, then properties, fields and events. The callback receives each as its own class,
// so one that takes a const object::Member& handles all four kinds.
template <class Fn>
void ForEachMember(const object::Type& t, Fn fn) {
  for (const object::Method* m : t.GetMethods()) fn(*m);
  for (const object::Property* p : t.GetProperties()) fn(*p);
  for (const object::Field* f : t.GetFields()) fn(*f);
  for (const object::EventMember* e : t.GetEvents()) fn(*e);
}

// Short name -> who registered it during this scan, to refuse a second claimant.
class APINames {
 public:
  // Only the short name is compared, so two types called Door in different namespaces collide.
  // try_emplace keeps the first claimant when the key exists, which lets the message name both
  // sides. Callers claim before they touch the allow-list or the host for that type.
  void Claim(const object::Type& served, std::string who) {
    auto [it, added] = owners_.try_emplace(std::string(served.Name()), who);
    if (!added)
      throw std::runtime_error("API registration: " + it->second + " and " + who + " both serve the short name \"" +
                               std::string(served.Name()) + "\"");
  }

 private:
  std::unordered_map<std::string, std::string> owners_;
};

// Builds the API object through reflection, using the first constructor without parameters, and
// throws when none yields a BaseLuaAPIObject.
std::shared_ptr<core::BaseLuaAPIClass> MakeAPIObject(const object::Type& apiClass) {
  for (const object::Constructor* c : apiClass.Constructors()) {
    if (!c->Parameters().empty()) continue;
    object::Value made = c->Invoke({});
    auto* api = dynamic_cast<BaseLuaAPIObject*>(made.AsObject());
    if (api == nullptr) break;
    // The object is reference-counted while the host wants a shared_ptr. This reference outlives
    // the local value and moves into the deleter, so the last shared_ptr to go releases the
    // reference instead of deleting the object directly.
    object::Ref<BaseLuaAPIObject> keep(api);
    return std::shared_ptr<core::BaseLuaAPIClass>(api, [keep](core::BaseLuaAPIClass*) mutable { keep.reset(); });
  }
  throw std::runtime_error("API registration: " + std::string(apiClass.FullName()) +
                           " has no parameterless constructor");
}

void Register(core::LuauCore* host, std::shared_ptr<core::BaseLuaAPIClass> api) {
  // The served type is recorded even without a host. It has to be read here, before the pointer is
  // moved away on the next line.
  TypeReflection::RegisterBaseAPI(api->GetAPIType());
  if (host != nullptr) host->RegisterBaseAPI(std::move(api));
}

}  // namespace

// Two kinds of marked type are handled. A subclass of BaseLuaAPIObject is instantiated and serves
// another type, the one GetAPIType returns; any other marked type serves itself through a
// CustomTypeAPI. Masks go into ReflectionList before the API object goes to the host. A final pass
// then covers live types whose members carry masks but which the scan itself did not treat that
// way.
void LuauHelper::SetupEngineAPIClasses() {
  core::LuauCore* host = core::LuauCore::Instance();
  APINames names;
  const object::Type& apiBase = object::TypeOf<BaseLuaAPIObject>();
  for (const object::Module* m : object::Modules()) {
    if (!FastStartsWith(m->FullName(), "Corvend") && !FastStartsWith(m->FullName(), "Vorn")) continue;
    for (const object::Type* type : m->Types()) {
      const auto* attr = type->GetAttribute<object::LuauAPIAttribute>(true);
      // The base is passed over by identity, so it is not offered to scripts as a type in its own
      // right.
      if (attr == nullptr || type == &apiBase) continue;
      if (type->IsSubclassOf(apiBase)) {
        std::shared_ptr<core::BaseLuaAPIClass> api = MakeAPIObject(*type);
        const object::Type& served = api->GetAPIType();
        names.Claim(served, "API class " + std::string(type->FullName()));
        ReflectionList::AddToReflectionList(served, attr->AllowedContextsMask);
        if (attr->ContextOverrideList) {
          const auto& list = *attr->ContextOverrideList;
          ForEachMember(served, [&](const object::Member& member) {
            // Matching is by name alone, so each overload of a listed method gets the override
            // mask, as does a property, field or event of that name.
            if (std::find(list.begin(), list.end(), member.Name()) != list.end())
              ReflectionList::RegisterMemberInfoContextMask(member, attr->ContextOverrideMask);
          });
        }
        Register(host, std::move(api));
      } else {
        names.Claim(*type, "program type " + std::string(type->FullName()));
        ReflectionList::AddToReflectionList(*type, attr->AllowedContextsMask);
        ForEachMember(*type, [&](const object::Member& member) {
          // A member without a mask of its own gets no entry here; only the mask of its type is
          // recorded.
          if (const auto* own = member.GetAttribute<object::LuauAPIAttribute>())
            ReflectionList::RegisterMemberInfoContextMask(member, own->AllowedContextsMask);
        });
        Register(host, std::make_shared<CustomTypeAPI>(*type));
      }
    }
  }
  // Members of the other live types (served types, the built-in table's) that carry a
  // mask of their own keep to it; masks recorded above come first.
  for (const object::Type* type : std::vector<const object::Type*>(ReflectionList::LiveTypes()))
    ForEachMember(*type, [&](const object::Member& member) {
      if (const auto* own = member.GetAttribute<object::LuauAPIAttribute>())
        ReflectionList::RegisterMemberInfoContextMask(member, own->AllowedContextsMask);
    });
}

// The order matters at the end: the host is given the live types only after SetupEngineAPIClasses
// has added the scanned ones to that list. Extension methods are gathered first, one list for
// RectTransform and one for Component in general.
void LuauHelper::LuauCore_OnSetupReflection() {
  ExtensionMethods::AddExtensionMethodsFromNamespace(object::TypeOf<engine::RectTransform>(), kExtensionsModule,
                                                     kExtensionsNamespace);
  ExtensionMethods::AddExtensionMethodsFromNamespace(object::TypeOf<engine::Component>(), kGameScriptModule, "");
  SetupEngineAPIClasses();
  if (core::LuauCore* host = core::LuauCore::Instance())
    for (const object::Type* t : ReflectionList::LiveTypes()) host->RegisterComponent(*t);
}

void LuauHelper::OnEnable() {
  // A zero token means not subscribed, so enabling twice adds a single handler. The handler
  // captures this, which is why OnDisable has to remove it.
  if (setupToken_ == 0)
    setupToken_ = core::LuauCore::onSetupReflection.Add([this] { LuauCore_OnSetupReflection(); });
  if (IDevConsole* console = BridgeHooks::console) {
    console->Enable();
    for (const ConsoleCommand& command : BridgeHooks::ConsoleCommands()) console->AddCommand(command);
  }
}

void LuauHelper::OnDisable() {
  if (setupToken_ != 0) core::LuauCore::onSetupReflection.Remove(setupToken_);
  // Back to zero, so that a later OnEnable subscribes again.
  setupToken_ = 0;
}

void RegisterBridgeTypes() {
  // Guards the whole body: a second call would otherwise define the types and register the
  // start-up hook twice.
  static bool done = false;
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule(kModuleName);
  object::Register<BaseLuaAPIObject>(m, kNamespace, "BaseLuaAPIClass");
  object::Register<LuauHelper>(m, kNamespace, "LuauHelper").Base<engine::Behaviour>().Constructor<>();
  LuauProtection::Install();
  MemberLookup::Install();
  TypedAccessors::Install();
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "ReflectionList.Reset",
                                 &ReflectionList::Reset);
}

namespace {

// A type served by an API class of its own keeps its calls on that class, so it gets no
// direct-call stubs that would go around it.
bool HasMemberOverride(const object::Type& t) {
  const core::LuauCore* host = core::LuauCore::Instance();
  if (host == nullptr) return false;
  // A CustomTypeAPI is the generic wrapper and overrides nothing, so its type may still have
  // direct stubs. Only an API class of another kind makes this true; with no host or no entry the
  // answer is false.
  auto it = host->engineAPIClassesByType.find(&t);
  return it != host->engineAPIClassesByType.end() &&
         dynamic_cast<const CustomTypeAPI*>(it->second.get()) == nullptr;
}

}  // namespace

// Types and call paths are set up before the host's hooks point at them. The hooks are plain
// assignments, so a repeated call stores the same functions again.
void InstallBridge() {
  RegisterBridgeTypes();
  MethodCalls::Install();
  BridgeServices::Reset();
  core::LuauCoreHooks::callMethod = &MethodCalls::CallMethodCallback;
  core::LuauCoreHooks::construct = &Constructors::ConstructorCallback;
  core::LuauCoreHooks::getProperty = &PropertyReads::GetPropertySafeCallback;
  core::LuauCoreHooks::getFlatProperty = &PropertyReads::GetFlatPropertyCallback;
  core::LuauCoreHooks::callFlatMethod = &MethodCalls::CallFlatMethodCallback;
  core::LuauCoreHooks::setProperty = &PropertyWrites::SetPropertySafeCallback;
  core::LuauCoreHooks::resumeAsyncTasks = &AsyncTasks::TryResumeAsyncTasks;
  // Deferred until API registration is done, because HasMemberOverride looks types up in the map
  // that registration fills. Clearing first drops stubs from an earlier run.
  core::LuauCoreHooks::afterApiRegistration = [] {
    DirectCallTable& table = DirectCallTable::Get();
    table.Clear();
    table.RegisterScriptVisibleTypes(&HasMemberOverride);
  };
  core::SetObjectTypeFilter(&ReflectionList::IsAllowedFromString);
  core::SetObjectTypeResolver(&ReflectionList::AttemptGetTypeFromString);
  // The filter answers "may reach", the opposite of IsAccessBlocked. An object that is not an
  // EngineObject casts to null, which is not blocked, so scene protection leaves it alone.
  core::SetObjectReachFilter([](const object::Object& object, core::LuauContext context) {
    return !LuauProtection::IsAccessBlocked(context, dynamic_cast<const engine::EngineObject*>(&object));
  });
  // The lambda selects the overload that takes a Scene; the name alone would be ambiguous.
  core::CorvendComponent::IsPlatformScene = [](const engine::Scene& scene) {
    return LuauProtection::IsPlatformScene(scene);
  };
}

}  // namespace corvend::bridge
