#pragma once

// The allow-list: Protected scripts reach every type and member, Game scripts the types
// of the live table whose mask admits them, the members whose own mask admits them,
// dictionaries of allowed keys and values, and the tween library's types. It also
// resolves type names that scripts and component properties give as text.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/luau_context.h"
#include "platform/object/type.h"

namespace corvend::object {
class Member;
}

namespace corvend::bridge {

using core::LuauContext;

class ReflectionList {
 public:
  static constexpr bool IsReflectionListEnabled = true;
  static constexpr int32_t LuauContextAll = 3;
  // The tween library's namespace: its types and those of its sub-namespaces are open
  // to every context.
  static constexpr std::string_view kTweenNamespace = "Corvend.Tweening";

  // The built-in table by full type name, in table order.
  static const std::vector<std::pair<std::string, int32_t>>& AllowedTypes();
  // Built-in entries resolved like script-given names.
  static const std::vector<std::pair<std::string, int32_t>>& AllowedTypeStrings();
  static const std::unordered_set<std::string>& SkipNamespaces();

  static void AddToReflectionList(const object::Type& t, int32_t contextMask);
  // The first mask of a member wins; true when this one was recorded.
  static bool RegisterMemberInfoContextMask(const object::Member& info, int32_t contextMask);

  static bool IsAllowed(const object::Type& t, LuauContext context);
  static bool IsMemberAllowed(const object::Type& classType, const object::Member& memberInfo,
                              LuauContext context);
  static bool IsAllowedFromString(std::string_view typeStr, LuauContext context);
  static const object::Type* AttemptGetTypeFromString(std::string_view typeStr);

  // Start-up hook: rebuilds the live table from the built-in one and empties the caches.
  static void Reset();

  // The live table in the order types entered it.
  static const std::vector<const object::Type*>& LiveTypes() { return liveOrder_; }
  static const int32_t* LiveMask(const object::Type& t);

 private:
  static bool TryModule(const object::Module& m, std::string_view typeStr, const object::Type*& out);

  // Member answers are asked on every call: the last ones are kept (in the .cpp), stamped
  // with this generation of the tables, which every change to them bumps (and the
  // BindingGeneration with it).
  static inline uint64_t generation_ = 1;
  static inline std::unordered_map<const object::Type*, int32_t> allowedTypesInternal_;
  static inline std::vector<const object::Type*> liveOrder_;
  static inline std::unordered_map<const object::Member*, int32_t> memberInfoContextMasks_;
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  static inline std::unordered_map<std::string, const object::Type*, StringHash, std::equal_to<>>
      stringToTypeCache_;
  // Names that resolved to no type, until the module list changes; bounded, as scripts
  // choose the names.
  static constexpr size_t kMaxRememberedMisses = 4096;
  static inline std::unordered_set<std::string, StringHash, std::equal_to<>> missCache_;
  static inline size_t missCacheModules_ = 0;
  static inline std::vector<const object::Module*> assemblyNamespacesUsed_;
  static inline std::unordered_set<const object::Module*> usedSet_;
};

// Short type names (no namespace) for the component property metadata.
class TypeReflection {
 public:
  static const object::Type* GetTypeFromString(std::string_view name);
  static const object::Type* GetTypeByName(std::string_view name);
  // The recorded answer for a name: found is false when nothing is recorded; a recorded
  // failure gives found true and null.
  static const object::Type* Recorded(std::string_view name, bool& found);
  static void RegisterBaseAPI(const object::Type& servedType);
  static void Reload() {}
  // Drops every recorded name and seeds the fixed ones again (process reset and tests).
  static void Clear();

 private:
  static void Seed();
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  static inline std::unordered_map<std::string, const object::Type*, StringHash, std::equal_to<>>
      shortTypeNames_;
  static inline bool seeded_ = false;
};

}  // namespace corvend::bridge
