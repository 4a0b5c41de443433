// Metadata on types and members. An AttributeSet holds typed records; later layers
// add their own record types by deriving from Attribute.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace corvend::object {

class Type;

struct Attribute {
  virtual ~Attribute() = default;
};

class AttributeSet {
 public:
  template <class A>
  void Add(A attribute) {
    static_assert(std::is_base_of_v<Attribute, A>, "attributes derive from Attribute");
    entries_.push_back({std::type_index(typeid(A)), std::make_shared<A>(std::move(attribute))});
  }

  // The first record of exactly type A, or null.
  template <class A>
  const A* Find() const {
    for (const auto& e : entries_)
      if (e.type == std::type_index(typeid(A))) return static_cast<const A*>(e.value.get());
    return nullptr;
  }
  template <class A>
  bool Has() const {
    return Find<A>() != nullptr;
  }
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<const Attribute> value;
  };
  std::vector<Entry> entries_;
};

// Script context mask of a type or member (bit per context: 1 = game, 2 = protected).
struct LuauAPIAttribute : Attribute {
  static constexpr std::int32_t kAllContexts = 3;

  LuauAPIAttribute() = default;
  explicit LuauAPIAttribute(std::int32_t allowedContextsMask)
      : AllowedContextsMask(allowedContextsMask) {}

  std::int32_t AllowedContextsMask = kAllContexts;
  // On an API override class: members of the served type that get ContextOverrideMask.
  std::optional<std::vector<std::string>> ContextOverrideList;
  std::int32_t ContextOverrideMask = -1;
};

// The calling context is passed as the first parameter (methods) or argument (events).
struct AttachContext : Attribute {};

// Left out of the scripts' type declarations; no run-time effect.
struct HideFromTS : Attribute {};

// Marks a static method whose first parameter is the extended type.
struct ExtensionMethod : Attribute {};

// Further types that an API class serves besides its own.
struct DescendantTypes : Attribute {
  std::vector<const Type*> types;
};

// Classes backed by engine-native objects; typed property reads skip them.
struct NativeClass : Attribute {};

}  // namespace corvend::object
