/*
 * Turns a type and a member name into a property or field pointer, and caches a plan for each
 * property read so that repeated reads skip the search. GetReadPlan drives the path: it asks the
 * front array, then the plan map, and on a miss resolves the name through the alias table and
 * stores the result, found or not. StoreTypedGetter later replaces a stored plan with a fuller
 * one. The tables live in one process-wide State that has no lock, so calls from different threads
 * must not overlap. A context reset drops the plans but keeps the alias tables.
 */
#include "bridge/member_lookup.h"

#include <charconv>

#include "core/binding_generation.h"
#include "core/luau_core.h"
#include "core/string_pool.h"
#include "platform/object/attributes.h"
#include "platform/object/containers.h"

namespace corvend::bridge {

// The key only borrows the name, so the caller's string must outlive it. The static flag adds 1 to
// the hash, so the static and instance reads of one name normally land in neighbouring slots.
PropertyCacheKey::PropertyCacheKey(const object::Type& type, std::string_view name, bool isStatic)
    : _type(&type),
      _propertyName(name),
      _isStatic(isStatic),
      // The name's djb2 hash, inline: this runs on every read and write.
      _hashCode(static_cast<size_t>(core::StringPool::ExtendHash(core::StringPool::kHashSeed, name)) * 31u +
                std::hash<const void*>{}(&type) + (isStatic ? 1u : 0u)) {}

struct MemberLookup::State {
  AliasTable<object::Property> enginePropertyAlias;
  AliasTable<object::Field> engineFieldAlias;
  std::unordered_map<OwnedKey, PropertyGetReflectionCache, KeyHash, KeyEq> propertyGetCache;
  // The two arrays run in parallel: a value counts only while the key at the same index has exists
  // set.
  std::array<FastCacheEntry, propGetFastCacheSize> fastPropGetCacheKeys;
  std::array<PropertyGetReflectionCache, propGetFastCacheSize> fastPropGetCacheValues;
  bool installed = false;
};

MemberLookup::State& MemberLookup::S() {
  static State state;
  return state;
}

size_t MemberLookup::CachedPlanCount() { return S().propertyGetCache.size(); }

// Searches the bucket for this hash first, then runs find, and findLast only if find returned
// null. The caller must pass the same hash for the same name each time, or the remembered entry is
// not found again.
template <class M, class Find, class FindLast>
const M* MemberLookup::Lookup(AliasTable<M>& table, const object::Type& sourceType, std::string_view name,
                              uint64_t hash, Find find, FindLast findLast) {
  // Indexing creates the missing levels, which is why a miss has to erase the bucket it left
  // empty. A bucket that holds another name with the same hash stays.
  auto& byHash = table[&sourceType];
  auto& bucket = byHash[hash];
  for (const auto& [n, member] : bucket)
    if (n == name) return member;
  const M* found = find(name);
  if (found == nullptr) found = findLast(name);
  // Misses are not remembered here: the read plans remember them per read.
  if (found != nullptr) bucket.emplace_back(std::string(name), found);
  else if (bucket.empty()) byHash.erase(hash);
  return found;
}

const object::Property* MemberLookup::GetPropertyInfoForType(const object::Type& sourceType, std::string_view propName,
                                                             uint64_t propNameHash) {
  return Lookup<object::Property>(
      S().enginePropertyAlias, sourceType, propName, propNameHash,
      [&](std::string_view n) { return sourceType.FindProperty(n); },
      [&](std::string_view n) { return sourceType.FindPropertyByLastPiece(n); });
}

const object::Field* MemberLookup::GetFieldInfoForType(const object::Type& sourceType, std::string_view propName,
                                                       uint64_t propNameHash) {
  return Lookup<object::Field>(
      S().engineFieldAlias, sourceType, propName, propNameHash,
      [&](std::string_view n) { return sourceType.FindField(n); },
      [&](std::string_view n) { return sourceType.FindFieldByLastPiece(n); });
}

// Plain remainder: hash 1234 gives slot 34, and 1299 gives slot 99. Unrelated keys can share a
// slot, so users of the front must compare the whole key.
int32_t MemberLookup::Slot(size_t hash) {
  return static_cast<int32_t>(hash % static_cast<size_t>(propGetFastCacheSize));
}

int32_t MemberLookup::SlotOf(const object::Type& type, std::string_view name, bool isStatic) {
  return Slot(PropertyCacheKey(type, name, isStatic)._hashCode);
}

std::optional<PropertyGetReflectionCache> MemberLookup::GetPropertyCacheValue(const object::Type& objectType,
                                                                              std::string_view propName,
                                                                              bool isStatic) {
  // A numeric name on a dictionary is an entry's key (the name is tested first: it is
  // the cheap half).
  if (!propName.empty() && (propName[0] == '-' || (propName[0] >= '0' && propName[0] <= '9'))) {
    // The whole name must parse as an int32. "-5" and "12" qualify, while "12a" stops early and
    // "99999999999" is out of range, so both go on to the normal cache.
    int32_t index = 0;
    const auto [end, ec] = std::from_chars(propName.data(), propName.data() + propName.size(), index);
    if (ec == std::errc() && end == propName.data() + propName.size() &&
        objectType.Implements(object::TypeOf<object::IDictionary>()))
      return std::nullopt;
  }
  const PropertyCacheKey key(objectType, propName, isStatic);
  const int32_t slot = Slot(key._hashCode);
  State& state = S();
  FastCacheEntry& front = state.fastPropGetCacheKeys[static_cast<size_t>(slot)];
  // The slot alone proves nothing, so type, static flag and name are all compared before the value
  // is used.
  if (front.exists && front.ObjectType == &objectType && front.isStatic == isStatic && front.PropName == propName)
    return state.fastPropGetCacheValues[static_cast<size_t>(slot)];
  auto it = state.propertyGetCache.find(key);
  if (it == state.propertyGetCache.end()) return std::nullopt;
  // A map hit takes over the slot and evicts whatever key held it. The evicted plan is still in
  // the map, so it costs a slower lookup and not a new resolution.
  front.exists = true;
  front.ObjectType = &objectType;
  front.isStatic = isStatic;
  front.PropName.assign(propName);
  state.fastPropGetCacheValues[static_cast<size_t>(slot)] = it->second;
  return it->second;
}

// A null propertyInfo stores a default plan with Exists false, which makes later reads of that
// name a cached miss. An existing plan is replaced whole, typed getter included. A new plan enters
// the front only when GetPropertyCacheValue next finds it in the map.
PropertyGetReflectionCache MemberLookup::SetPropertyCacheValue(const object::Type& objectType,
                                                               std::string_view propName, bool isStatic,
                                                               const object::Property* propertyInfo) {
  PropertyGetReflectionCache entry;
  if (propertyInfo != nullptr) {
    const object::Type& declaring = propertyInfo->DeclaringType();
    entry.Exists = true;
    entry.t = &propertyInfo->PropertyType();
    entry.propertyInfo = propertyInfo;
    entry.IsNativeClass = declaring.Attributes().Has<object::NativeClass>();
    entry.IsStruct = declaring.IsValueType() && !declaring.IsPrimitive();
  }
  // The borrowed key is enough for the find; the name is copied only on insertion. OwnedKey takes
  // over this same hash, since both key forms must hash alike for later finds to match.
  const PropertyCacheKey key(objectType, propName, isStatic);
  if (auto it = S().propertyGetCache.find(key); it != S().propertyGetCache.end())
    it->second = entry;
  else
    S().propertyGetCache.emplace(OwnedKey{&objectType, std::string(propName), isStatic, key._hashCode}, entry);
  return entry;
}

PropertyGetReflectionCache MemberLookup::GetReadPlan(const object::Type& objectType, std::string_view propName,
                                                     uint64_t propNameHash, bool isStatic) {
  if (auto plan = GetPropertyCacheValue(objectType, propName, isStatic)) return *plan;
  const object::Property* p = GetPropertyInfoForType(objectType, propName, propNameHash);
  // The flag is part of the cache key, so an instance read of a static property stores a miss
  // under (type, name, false) and leaves the static read's plan alone.
  if (p != nullptr && p->IsStatic() != isStatic) p = nullptr;
  return SetPropertyCacheValue(objectType, propName, isStatic, p);
}

void MemberLookup::StoreTypedGetter(const object::Type& objectType, std::string_view propName, bool isStatic,
                                    const PropertyGetReflectionCache& plan) {
  const PropertyCacheKey key(objectType, propName, isStatic);
  if (auto it = S().propertyGetCache.find(key); it != S().propertyGetCache.end())
    it->second = plan;
  else
    S().propertyGetCache.emplace(OwnedKey{&objectType, std::string(propName), isStatic, key._hashCode}, plan);
  const size_t slot = static_cast<size_t>(Slot(key._hashCode));
  const FastCacheEntry& front = S().fastPropGetCacheKeys[slot];
  // The front is consulted before the map, so a copy of this plan held there must be updated too,
  // or reads would keep getting the one without the getter. If another key holds the slot, it is
  // left in place.
  if (front.exists && front.ObjectType == &objectType && front.isStatic == isStatic && front.PropName == propName)
    S().fastPropGetCacheValues[slot] = plan;
}

void MemberLookup::ResetStaticFields() {
  core::BindingGeneration::Advance();
  S().propertyGetCache.clear();
  // The front must be emptied along with the map, because a surviving entry would still answer
  // reads ahead of it.
  for (FastCacheEntry& e : S().fastPropGetCacheKeys) e = FastCacheEntry{};
  S().fastPropGetCacheValues.fill(PropertyGetReflectionCache{});
}

// The installed flag is left set, so a later Install does not subscribe a second time.
void MemberLookup::ResetAll() {
  ResetStaticFields();
  S().enginePropertyAlias.clear();
  S().engineFieldAlias.clear();
}

void MemberLookup::Install() {
  if (S().installed) return;
  S().installed = true;
  core::LuauCore::onResetInstance.Add([](core::LuauContext) { ResetStaticFields(); });
}

}  // namespace corvend::bridge
