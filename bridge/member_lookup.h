#pragma once

// Resolves member names on types and keeps the read plans that make a repeated read
// cheap: per-type alias tables keyed by the pooled name hash (the name is compared too,
// so two names of one hash never share an entry), the read-plan cache keyed by (type,
// name, static or instance), and a direct-mapped front of 100 slots before it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/object/member.h"
#include "platform/object/type.h"

namespace corvend::bridge {

// The read plan of one (type, name, static or instance) read.
struct PropertyGetReflectionCache {
  const object::Type* t = nullptr;
  const object::Property* propertyInfo = nullptr;
  // The typed getter (type-erased; its value type is `t`); null until the first typed read.
  void (*GetProperty)() = nullptr;
  bool Exists = false;  // false: a remembered miss
  bool HasGetPropertyFunc = false;
  bool IsNativeClass = false;  // the declaring type itself carries the native-class marker
  bool IsStruct = false;       // the declaring type is a non-primitive value type
};

struct PropertyCacheKey {
  PropertyCacheKey(const object::Type& type, std::string_view name, bool isStatic);
  const object::Type* _type;
  std::string_view _propertyName;  // borrowed while looking up; owned copies live in the table
  bool _isStatic;
  size_t _hashCode;
};

class MemberLookup {
 public:
  static constexpr int32_t propGetFastCacheSize = 100;

  // Registered public properties (or fields) of exactly that name, else the first whose
  // name's last dotted piece is the name (explicit interface implementations).
  static const object::Property* GetPropertyInfoForType(const object::Type& sourceType, std::string_view propName,
                                                        uint64_t propNameHash);
  static const object::Field* GetFieldInfoForType(const object::Type& sourceType, std::string_view propName,
                                                  uint64_t propNameHash);

  // None when not cached, and always for a numeric name on an untyped dictionary.
  static std::optional<PropertyGetReflectionCache> GetPropertyCacheValue(const object::Type& objectType,
                                                                         std::string_view propName, bool isStatic);
  static PropertyGetReflectionCache SetPropertyCacheValue(const object::Type& objectType, std::string_view propName,
                                                          bool isStatic, const object::Property* propertyInfo);
  // The plan of a read, made on first need: a property whose static-ness differs from
  // the read's is a miss for that read only.
  static PropertyGetReflectionCache GetReadPlan(const object::Type& objectType, std::string_view propName,
                                                uint64_t propNameHash, bool isStatic);
  // Stores a plan that gained its typed getter, in the cache and in its fast slot.
  static void StoreTypedGetter(const object::Type& objectType, std::string_view propName, bool isStatic,
                               const PropertyGetReflectionCache& plan);

  // Context reset: the read plans and the fast front (which holds typed getters too);
  // advances the BindingGeneration, since plans are kept elsewhere too.
  static void ResetStaticFields();
  // Everything, alias tables included (process reset and tests).
  static void ResetAll();
  // Subscribes the reset to the host's context reset; safe to call again.
  static void Install();

  static size_t CachedPlanCount();
  // Which fast slot a key uses (tests place colliding keys with it).
  static int32_t SlotOf(const object::Type& type, std::string_view name, bool isStatic);

 private:
  struct OwnedKey {
    const object::Type* type;
    std::string name;
    bool isStatic;
    size_t hash;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(const OwnedKey& k) const noexcept { return k.hash; }
    size_t operator()(const PropertyCacheKey& k) const noexcept { return k._hashCode; }
  };
  struct KeyEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return Type(a) == Type(b) && Static(a) == Static(b) && Name(a) == Name(b);
    }
    static const object::Type* Type(const OwnedKey& k) { return k.type; }
    static const object::Type* Type(const PropertyCacheKey& k) { return k._type; }
    static bool Static(const OwnedKey& k) { return k.isStatic; }
    static bool Static(const PropertyCacheKey& k) { return k._isStatic; }
    static std::string_view Name(const OwnedKey& k) { return k.name; }
    static std::string_view Name(const PropertyCacheKey& k) { return k._propertyName; }
  };
  struct FastCacheEntry {
    bool exists = false;
    const object::Type* ObjectType = nullptr;
    bool isStatic = false;
    std::string PropName;
  };
  template <class M>
  using AliasTable =
      std::unordered_map<const object::Type*, std::unordered_map<uint64_t, std::vector<std::pair<std::string, const M*>>>>;

  template <class M, class Find, class FindLast>
  static const M* Lookup(AliasTable<M>& table, const object::Type& sourceType, std::string_view name, uint64_t hash,
                         Find find, FindLast findLast);
  static int32_t Slot(size_t hash);

  struct State;
  static State& S();
};

}  // namespace corvend::bridge
