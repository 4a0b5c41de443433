#pragma once

// One developer-console command: a lower-case name, aliases, a help text, typed
// parameters and a callback. Registration fixes the name and the aliases in place.

#include <any>
#include <array>
#include <stdexcept>
#include <cstdint>
#include <functional>
#include <map>
#include <typeinfo>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/engine/color.h"
#include "platform/object/type.h"

namespace corvend::devconsole {

// How a typed argument converts: the value type it becomes and what the parser needs
// to know about it. A parsed value is a std::any holding the base type (std::string for
// text, bool for an optional bool), or empty for none.
struct ParamType {
  enum class Kind : std::uint8_t { None, Text, Int32, Float, Bool, Enum, Other };
  Kind kind = Kind::None;
  std::type_index id = typeid(void);
  bool nullable = false;   // an optional value type: none is a value
  bool reference = false;  // text and objects: none is a value, there is no "default"
  std::string friendlyName;
  std::any (*defaultValue)() = nullptr;
  // Enumerations: the registered type (its member list) and a value from an integer.
  const object::Type* (*enumType)() = nullptr;
  std::any (*enumFromInt)(std::int64_t) = nullptr;
};

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {
  using type = U;
};

namespace detail {
// A C++ type's own name without its namespaces and template arguments ("Vector3" for
// corvend::engine::Vector3).
std::string ShortTypeName(const std::type_info& type);
}  // namespace detail

// The friendly name of a type shown in syntax texts; specialise for more types. A list
// shows as "List<" + its element's name + ">", a map as "Dictionary<K, V>".
template <class T>
struct FriendlyTypeName {
  static std::string Get() {
    if constexpr (std::is_same_v<T, std::string>) return "String";
    else if constexpr (std::is_same_v<T, bool>) return "Boolean";
    else if constexpr (std::is_same_v<T, char>) return "Char";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "SByte";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "Byte";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "Int16";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "UInt16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "Int32";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "UInt32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "Int64";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "UInt64";
    else if constexpr (std::is_same_v<T, float>) return "Single";
    else if constexpr (std::is_same_v<T, double>) return "Double";
    else if constexpr (std::is_same_v<T, engine::Color>) return "Color";
    else if constexpr (std::is_enum_v<T>) return std::string(object::TypeOf<T>().Name());
    else return detail::ShortTypeName(typeid(T));
  }
};
template <class T>
struct FriendlyTypeName<std::optional<T>> {
  static std::string Get() { return FriendlyTypeName<T>::Get() + "?"; }
};
template <class T, class A>
struct FriendlyTypeName<std::vector<T, A>> {
  static std::string Get() { return "List<" + FriendlyTypeName<T>::Get() + ">"; }
};
template <class K, class V, class C, class A>
struct FriendlyTypeName<std::map<K, V, C, A>> {
  static std::string Get() { return "Dictionary<" + FriendlyTypeName<K>::Get() + ", " + FriendlyTypeName<V>::Get() + ">"; }
};

template <class T>
ParamType ParamTypeOf() {
  ParamType t;
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    // Text may be none whichever way a command declares it.
    t = ParamTypeOf<std::string>();
  } else if constexpr (IsOptional<T>::value) {
    using U = typename IsOptional<T>::type;
    t = ParamTypeOf<U>();
    t.id = typeid(T);
    t.nullable = true;
    t.friendlyName += "?";
    t.defaultValue = [] { return std::any(); };
  } else {
    t.id = typeid(T);
    t.friendlyName = FriendlyTypeName<T>::Get();
    if constexpr (std::is_same_v<T, std::string>) {
      t.kind = ParamType::Kind::Text;
      t.reference = true;
    } else {
      if constexpr (std::is_same_v<T, std::int32_t>) t.kind = ParamType::Kind::Int32;
      else if constexpr (std::is_same_v<T, float>) t.kind = ParamType::Kind::Float;
      else if constexpr (std::is_same_v<T, bool>) t.kind = ParamType::Kind::Bool;
      else if constexpr (std::is_enum_v<T>) {
        t.kind = ParamType::Kind::Enum;
        t.enumType = [] { return &object::TypeOf<T>(); };
        t.enumFromInt = [](std::int64_t v) { return std::any(static_cast<T>(v)); };
      } else {
        t.kind = ParamType::Kind::Other;
      }
      if constexpr (std::is_default_constructible_v<T>) t.defaultValue = [] { return std::any(T{}); };
    }
  }
  return t;
}

// The i-th argument as the callback's type: none gives the type's empty value.
template <class T>
T ArgAs(const std::any& a) {
  if (!a.has_value()) return T{};
  if constexpr (IsOptional<T>::value) {
    using U = typename IsOptional<T>::type;
    if (a.type() == typeid(T)) return std::any_cast<T>(a);
    return T(std::any_cast<U>(a));
  } else {
    return std::any_cast<T>(a);
  }
}

struct Parameter {
  static constexpr int MaxEnumNames = 6;

  ParamType Type;
  std::string FriendlyTypeName;
  std::string Name;
  std::string HelpText;

  static Parameter Create(std::string name, std::string helpText) {
    Parameter p;
    p.Name = std::move(name);
    p.HelpText = std::move(helpText);
    return p;
  }
  // Stores the type and its friendly name; a small enumeration's members join the help text.
  Parameter& SetType(ParamType type);
  template <class T>
  Parameter& SetType() {
    return SetType(ParamTypeOf<T>());
  }
  std::string ToString() const { return "(" + FriendlyTypeName + ")" + Name; }
  std::string ToFormattedString() const { return "<i>(" + FriendlyTypeName + ")</i><b>" + Name + "</b>"; }
};

class Command {
 public:
  using Callback = std::function<void(const std::vector<std::any>&)>;

  // A command without parameters; `aliases` is split at every ",".
  static std::shared_ptr<Command> Create(std::string name, std::string_view aliases, std::string helpText,
                                         std::function<void()> callback);

  // A command with typed parameters (one to five): each parameter is typed as the
  // callback's argument in its place.
  template <class... T, class F>
    requires(sizeof...(T) >= 1 && sizeof...(T) <= 5 && std::is_invocable_v<F&, T...>)
  static std::shared_ptr<Command> Create(std::string name, std::string_view aliases, std::string helpText,
                                         std::array<Parameter, sizeof...(T)> params, F callback,
                                         std::function<void()> defaultCallback = nullptr) {
    auto c = Create(std::move(name), aliases, std::move(helpText), nullptr);
    size_t i = 0;
    ((params[i++].template SetType<T>()), ...);
    c->Parameters.assign(params.begin(), params.end());
    c->callback = [cb = std::move(callback)](const std::vector<std::any>& args) mutable {
      Invoke<T...>(cb, args, std::index_sequence_for<T...>{});
    };
    c->DefaultCallback = std::move(defaultCallback);
    return c;
  }

  std::string Name;
  std::string HelpText;
  bool IsCustomCommand = false;
  // Exactly one empty entry when the command has no alias.
  std::vector<std::string> Aliases;
  std::vector<Parameter> Parameters;
  Callback callback;
  std::function<void()> DefaultCallback;

  const std::vector<std::string>& GetAliases() const { return Aliases; }
  const std::vector<Parameter>& GetParameters() const { return Parameters; }
  void SetAsCustomCommand() { IsCustomCommand = true; }
  std::string ToString() const { return Name; }
  std::string GetFormattedName() const { return "<b>" + Name + "</b>"; }
  std::string GetFormattedParameter(size_t i) const { return Parameters.at(i).ToFormattedString(); }
  std::string ToFormattedString() const;

  // Without white space, lower case.
  void FixName();
  // Each alias fixed like the name; empty ones dropped; none left gives one empty entry.
  void FixAliases();
  // Some non-empty entry of `list`, lower-cased, is one of this command's aliases.
  bool HasAlias(const std::vector<std::string>& list) const;

 private:
  template <class... T, class F, size_t... I>
  static void Invoke(F& cb, const std::vector<std::any>& args, std::index_sequence<I...>) {
    if (args.size() != sizeof...(T)) throw std::invalid_argument("argument count");
    cb(ArgAs<T>(args[I])...);
  }
};

}  // namespace corvend::devconsole
