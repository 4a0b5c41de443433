#include "bridge/bridge_services.h"

namespace corvend::bridge {

using core::LuauContext;
using object::LuauAPIAttribute;
using object::Type;

namespace {

int32_t TypeMask(const Type& t) {
  if (const auto* a = t.GetAttribute<LuauAPIAttribute>()) return a->AllowedContextsMask;
  return core::ToInt(LuauContext::Protected);
}

BridgeServices Defaults() {
  BridgeServices s;
  s.isAllowed = &BridgeServices::DefaultIsAllowed;
  s.isMemberAllowed = &BridgeServices::DefaultIsMemberAllowed;
  s.isAccessBlocked = [](LuauContext, const object::Value&, std::string&) { return false; };
  s.getTypeFromString = &BridgeServices::FindScriptVisibleType;
  s.findStaticType = &BridgeServices::FindScriptVisibleType;
  return s;
}

}  // namespace

BridgeServices& BridgeServices::Get() {
  static BridgeServices services = Defaults();
  return services;
}

void BridgeServices::Reset() { Get() = Defaults(); }

int32_t BridgeServices::EffectiveMask(const Type& t, const object::Member& m) {
  if (t.IsArray()) return LuauAPIAttribute::kAllContexts;
  if (const auto* a = m.GetAttribute<LuauAPIAttribute>()) return a->AllowedContextsMask;
  return TypeMask(t);
}

bool BridgeServices::DefaultIsMemberAllowed(const Type& t, const object::Member& m,
                                            LuauContext context) {
  return (EffectiveMask(t, m) & core::ToInt(context)) != 0;
}

bool BridgeServices::DefaultIsAllowed(const Type& t, LuauContext context) {
  if (t.IsArray()) return true;
  return (TypeMask(t) & core::ToInt(context)) != 0;
}

const Type* BridgeServices::FindScriptVisibleType(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const object::Module* m : object::Modules()) {
    for (const Type* t : m->Types()) {
      if ((t->Name() == name || t->FullName() == name) && t->GetAttribute<LuauAPIAttribute>())
        return t;
    }
  }
  return nullptr;
}

}  // namespace corvend::bridge
