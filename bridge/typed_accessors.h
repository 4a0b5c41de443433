#pragma once

// Typed property access for the value types scripts read and write most: setters are
// made once per (static or instance, declaring type, name) and kept until the next
// context reset; getters are made on the first typed read and kept in the read plan.
// Both bind the typed accessor functions the registration made, so no value is boxed.

#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "bridge/member_lookup.h"
#include "platform/object/member.h"
#include "platform/object/value.h"

namespace corvend::bridge {

class TypedAccessors {
 public:
  enum class SetterKind { General, Setter, StaticSetter };
  struct Accessor {
    SetterKind kind = SetterKind::General;
    const object::Property* property = nullptr;
    void (*typed)() = nullptr;  // the typed set entry for Setter and StaticSetter
  };

  // The setter for T: typed when the property's own type is exactly T and its declaring
  // type is a reference type, else the general (boxed) one. Throws std::runtime_error
  // for a property without a set accessor.
  template <class T>
  static Accessor CreateSetter(const object::Property& propertyInfo, bool isStatic) {
    if (!propertyInfo.CanWrite())
      throw std::runtime_error("Property " + std::string(propertyInfo.Name()) + " of " +
                               std::string(propertyInfo.DeclaringType().FullName()) + " has no set accessor");
    Accessor a{SetterKind::General, &propertyInfo, nullptr};
    if constexpr (!std::is_same_v<T, object::Value>) {
      object::TypedSetter<T> s = propertyInfo.Setter<T>();
      if (s != nullptr && !propertyInfo.DeclaringType().IsValueType()) {
        a.kind = isStatic ? SetterKind::StaticSetter : SetterKind::Setter;
        a.typed = reinterpret_cast<void (*)()>(s);
      }
    }
    return a;
  }

  // Sets `pi` on `instance` (ignored for a static property). A boxed value-type target
  // is changed in its box.
  template <class T>
  static void SetValue(const object::Value& instance, const T& value, const object::Property& pi) {
    const Accessor a = SetterFor<T>(pi);
    if constexpr (!std::is_same_v<T, object::Value>) {
      if (a.kind != SetterKind::General) {
        auto typed = reinterpret_cast<object::TypedSetter<T>>(a.typed);
        typed(a.kind == SetterKind::StaticSetter ? nullptr : object::Member::TargetPointer(instance), value);
        return;
      }
      pi.SetValue(instance, object::Value(value));
    } else {
      pi.SetValue(instance, value);
    }
  }

  // Reads the plan's property from `instance` as T; the first typed read of a plan makes
  // its getter and stores the plan (cache and fast slot) under the instance's own type.
  template <class T>
  static T GetValue(const object::Value& instance, PropertyGetReflectionCache& cacheData) {
    const object::Property& p = *cacheData.propertyInfo;
    if constexpr (!std::is_same_v<T, object::Value>) {
      if (!cacheData.IsNativeClass && !cacheData.IsStruct && !p.IsStatic()) {
        if (!cacheData.HasGetPropertyFunc) {
          object::TypedGetter<T> g = p.Getter<T>();
          if (g == nullptr) return Boxed<T>(instance, p);
          cacheData.GetProperty = reinterpret_cast<void (*)()>(g);
          cacheData.HasGetPropertyFunc = true;
          if (const object::Object* o = instance.AsObject())
            MemberLookup::StoreTypedGetter(o->GetType(), p.Name(), false, cacheData);
        }
        return reinterpret_cast<object::TypedGetter<T>>(cacheData.GetProperty)(
            object::Member::TargetPointer(instance));
      }
    }
    return Boxed<T>(instance, p);
  }

  // Reads the property with a typed getter and pushes it onto the thread: int32, double,
  // float (widened), Vector3 and Quaternion properties of reference types without the
  // native-class marker; false (nothing pushed) for any other.
  static bool FastGetAndWriteValueProperty(void* thread, const object::Value& objectReference,
                                           PropertyGetReflectionCache& cacheData);
  // The same read and push for one value type, chosen once per plan: null where
  // FastGetAndWriteValueProperty answers false.
  using FastReader = void (*)(void* thread, const object::Value& objectReference,
                              PropertyGetReflectionCache& cacheData);
  static FastReader FastReaderFor(const PropertyGetReflectionCache& cacheData);

  static void ResetStaticFields();
  static size_t SetterCount();
  static void Install();

 private:
  template <class T>
  static T Boxed(const object::Value& instance, const object::Property& p) {
    object::Value v = p.GetValue(instance);
    if constexpr (std::is_same_v<T, object::Value>) return v;
    else return v.Get<T>();
  }

  template <class T>
  static Accessor SetterFor(const object::Property& pi) {
    // The last setters per value type, by property, in front of the cache (a property's
    // key never changes; the cache's resets bump the generation).
    struct Front {
      const object::Property* property = nullptr;
      uint64_t generation = 0;
      Accessor accessor;
    };
    static Front front[64];
    Front& f = front[(reinterpret_cast<uintptr_t>(&pi) >> 4) & 63];
    if (f.property == &pi && f.generation == generation_) return f.accessor;
    Key key{pi.IsStatic(), &pi.DeclaringType(), std::string(pi.Name()), std::type_index(typeid(T))};
    auto& cache = propertySetterCache();
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(std::move(key), CreateSetter<T>(pi, pi.IsStatic())).first;
    f = Front{&pi, generation_, it->second};
    return f.accessor;
  }
  static inline uint64_t generation_ = 1;

  // One setter per property and value type: a property of the root object type takes
  // values of every type through its one general setter.
  struct Key {
    bool isStatic;
    const object::Type* declaring;
    std::string name;
    std::type_index value;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<std::string>{}(k.name) ^ (std::hash<const void*>{}(k.declaring) << 1) ^
             (k.value.hash_code() << 2) ^ static_cast<size_t>(k.isStatic);
    }
  };
  static std::unordered_map<Key, Accessor, KeyHash>& propertySetterCache();
};

}  // namespace corvend::bridge
