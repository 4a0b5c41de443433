#pragma once

// What the call paths need from the allow-list, the type lookup and the protected-scene
// rule, as replaceable services (tests and tools swap them). The defaults are the
// bridge's own: ReflectionList, LuauProtection and the host's API registry.

#include <cstdint>
#include <functional>
#include <string>

#include "core/base_lua_api_class.h"
#include "core/luau_context.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::bridge {

struct BridgeServices {
  // Whether `context` may use type t at all (constructors).
  std::function<bool(const object::Type& t, core::LuauContext context)> isAllowed;
  // Whether `context` may use member m reached on type t.
  std::function<bool(const object::Type& t, const object::Member& m, core::LuauContext context)>
      isMemberAllowed;
  // Whether a call from `context` must not touch `obj` (it lies in a protected scene);
  // sceneName is set to that scene's name.
  std::function<bool(core::LuauContext context, const object::Value& obj, std::string& sceneName)>
      isAccessBlocked;
  // A type from a name a script gave ("IsA"); null when unknown.
  std::function<const object::Type*(std::string_view name)> getTypeFromString;
  // The type a static call or "new" on `className` is made on; null when none.
  std::function<const object::Type*(std::string_view className)> findStaticType;
  // The API object registered under a class name (static calls, "new"); null when none.
  std::function<core::BaseLuaAPIClass*(std::string_view className)> findAPIClass;
  // The API object serving exactly type t (its own or as a descendant type); null when none.
  std::function<core::BaseLuaAPIClass*(const object::Type& t)> findMemberAPIClass;

  static BridgeServices& Get();
  // Puts every service back to its default.
  static void Reset();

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
