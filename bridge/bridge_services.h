#pragma once

// What the call paths need from the allow-list, the type lookup and the protected-scene
// rule, as replaceable services (tests and tools swap them). The defaults are the
// bridge's own: ReflectionList, LuauProtection and the host's API registry.

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base_lua_api_class.h"
#include "core/binding_generation.h"
#include "core/luau_context.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::bridge {

// A replaceable service that knows whether it still holds the bridge's own default: the
// read path keeps the default's answers (whose changes it can see) and asks a replaced
// service every time. Assigning one advances the BindingGeneration.
template <class Sig>
class Service : public std::function<Sig> {
  using Base = std::function<Sig>;

 public:
  Service() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Service>>>
  Service(F&& f) : Base(std::forward<F>(f)) {}  // NOLINT: assigned like a std::function
  Service(const Service&) = default;
  Service& operator=(const Service& other) {
    Base::operator=(other);
    isDefault_ = other.isDefault_;
    core::BindingGeneration::Advance();
    return *this;
  }
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Service>>>
  Service& operator=(F&& f) {
    Base::operator=(std::forward<F>(f));
    isDefault_ = false;
    core::BindingGeneration::Advance();
    return *this;
  }

  template <class F>
  static Service Default(F f) {
    Service s(f);
    s.isDefault_ = true;
    return s;
  }
  bool IsDefault() const { return isDefault_; }

 private:
  bool isDefault_ = false;
};

struct BridgeServices {
  // Whether `context` may use type t at all (constructors).
  Service<bool(const object::Type& t, core::LuauContext context)> isAllowed;
  // Whether `context` may use member m reached on type t.
  Service<bool(const object::Type& t, const object::Member& m, core::LuauContext context)> isMemberAllowed;
  // Whether a call from `context` must not touch `obj` (it lies in a protected scene);
  // sceneName is set to that scene's name.
  Service<bool(core::LuauContext context, const object::Value& obj, std::string& sceneName)> isAccessBlocked;
  // A type from a name a script gave ("IsA"); null when unknown.
  Service<const object::Type*(std::string_view name)> getTypeFromString;
  // The type a static call or "new" on `className` is made on; null when none.
  Service<const object::Type*(std::string_view className)> findStaticType;
  // The API object registered under a class name (static calls, "new"); null when none.
  Service<core::BaseLuaAPIClass*(std::string_view className)> findAPIClass;
  // The API object serving exactly type t (its own or as a descendant type); null when none.
  Service<core::BaseLuaAPIClass*(const object::Type& t)> findMemberAPIClass;

  // Inline: every call path asks for the services.
  static BridgeServices& Get() {
    static BridgeServices services = Defaults();
    return services;
  }
  // Puts every service back to its default.
  static void Reset();
  static BridgeServices Defaults();

  // The member's own registered context mask, else the nearest one on its type or a base
  // of it; an unmarked type is open to Protected only, arrays to both.
  static int32_t EffectiveMask(const object::Type& t, const object::Member& m);
  // The served type of the host's API object of that name; without a host, a registered
  // script-visible type of that short or full name.
  static const object::Type* FindStaticType(std::string_view name);
  // The host's API registry; null without a host.
  static core::BaseLuaAPIClass* FindAPIClass(std::string_view name);
  static core::BaseLuaAPIClass* FindMemberAPIClass(const object::Type& t);
};

// The object id of the target while a member override (method, getter or setter) runs,
// else -1. An override of a value type changes the value the script holds through it:
// such values may get an id of their own each time, so their content does not find it.
class MemberOverrideTarget {
 public:
  explicit MemberOverrideTarget(int32_t instanceId) : previous_(current_) { current_ = instanceId; }
  ~MemberOverrideTarget() { current_ = previous_; }
  MemberOverrideTarget(const MemberOverrideTarget&) = delete;
  MemberOverrideTarget& operator=(const MemberOverrideTarget&) = delete;

  static int32_t InstanceId() { return current_; }

 private:
  static inline thread_local int32_t current_ = -1;
  int32_t previous_;
};

}  // namespace corvend::bridge
