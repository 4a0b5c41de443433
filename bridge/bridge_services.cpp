/*
 * Provides the default answers behind the replaceable services: access rules, type lookup and API
 * objects. Defaults binds each slot to a function, either ReflectionList's or one defined here,
 * and callers reach them through BridgeServices::Get. The lookups by name or type ask the host's
 * registry; without a host they find no API object, and only FindStaticType falls back to
 * searching the registered modules.
 */
#include "bridge/bridge_services.h"

#include "bridge/luau_protection.h"
#include "bridge/reflection_list.h"
#include "core/luau_core.h"
#include "platform/engine/component.h"
#include "platform/engine/scene_object.h"
#include "platform/object/object_cast.h"

namespace corvend::bridge {

using core::LuauContext;
using object::LuauAPIAttribute;
using object::Type;

namespace {

// Only engine objects can be blocked; other values pass at once. sceneName is written only when
// the answer is true.
bool IsAccessBlocked(LuauContext context, const object::Value& obj, std::string& sceneName) {
  const auto* e = object::ObjectCast<engine::EngineObject>(obj.AsObject());
  if (e == nullptr || !LuauProtection::IsAccessBlocked(context, e)) return false;
  // A scene object names its scene directly and a component through its owner. Any other engine
  // object stays blocked, but with an empty scene name.
  const engine::SceneObject* so = object::ObjectCast<engine::SceneObject>(e);
  if (so == nullptr) {
    if (const auto* c = object::ObjectCast<engine::Component>(e)) so = c->sceneObject();
  }
  sceneName = so != nullptr ? so->scene().name() : std::string();
  return true;
}

}  // namespace

BridgeServices BridgeServices::Defaults() {
  BridgeServices s;
  // Default marks the slot as holding the bridge's own function, and the copy assignment carries
  // that mark over. Assigning the bare function would clear it, and the read path would stop
  // keeping answers.
  s.isAllowed = decltype(s.isAllowed)::Default(&ReflectionList::IsAllowed);
  s.isMemberAllowed = decltype(s.isMemberAllowed)::Default(&ReflectionList::IsMemberAllowed);
  s.isAccessBlocked = decltype(s.isAccessBlocked)::Default(&IsAccessBlocked);
  s.getTypeFromString = decltype(s.getTypeFromString)::Default(&ReflectionList::AttemptGetTypeFromString);
  s.findStaticType = decltype(s.findStaticType)::Default(&BridgeServices::FindStaticType);
  s.findAPIClass = decltype(s.findAPIClass)::Default(&BridgeServices::FindAPIClass);
  s.findMemberAPIClass = decltype(s.findMemberAPIClass)::Default(&BridgeServices::FindMemberAPIClass);
  return s;
}

// Assigns slot by slot into the existing object, so references from Get stay valid and each slot
// advances the BindingGeneration.
void BridgeServices::Reset() { Get() = Defaults(); }

int32_t BridgeServices::EffectiveMask(const Type& t, const object::Member& m) {
  if (t.IsArray()) return LuauAPIAttribute::kAllContexts;
  // The member's mask wins outright and is not combined with the type's, so it can be wider or
  // narrower than that.
  if (const auto* a = m.GetAttribute<LuauAPIAttribute>()) return a->AllowedContextsMask;
  if (const auto* a = t.GetAttribute<LuauAPIAttribute>()) return a->AllowedContextsMask;
  return core::ToInt(LuauContext::Protected);
}

const Type* BridgeServices::FindStaticType(std::string_view name) {
  if (name.empty()) return nullptr;
  // With a host its registry has the last word: a name it lacks gives null, and the modules are
  // not searched.
  if (const core::LuauCore* host = core::LuauCore::Instance()) {
    const core::BaseLuaAPIClass* api = host->FindAPIClass(name);
    return api != nullptr ? &api->GetAPIType() : nullptr;
  }
  for (const object::Module* m : object::Modules()) {
    for (const Type* t : m->Types()) {
      // Short names can repeat across modules; the first marked type in module order is taken.
      if ((t->Name() == name || t->FullName() == name) && t->GetAttribute<LuauAPIAttribute>())
        return t;
    }
  }
  return nullptr;
}

core::BaseLuaAPIClass* BridgeServices::FindAPIClass(std::string_view name) {
  const core::LuauCore* host = core::LuauCore::Instance();
  return host != nullptr && !name.empty() ? host->FindAPIClass(name) : nullptr;
}

core::BaseLuaAPIClass* BridgeServices::FindMemberAPIClass(const Type& t) {
  const core::LuauCore* host = core::LuauCore::Instance();
  if (host == nullptr) return nullptr;
  // Keyed by the address of the type, so a base class entry is not found for a derived type. The
  // map keeps ownership of the result.
  auto it = host->engineAPIClassesByType.find(&t);
  return it == host->engineAPIClassesByType.end() ? nullptr : it->second.get();
}

}  // namespace corvend::bridge
