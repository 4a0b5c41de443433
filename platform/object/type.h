// Type descriptors and modules. One descriptor exists per type for the life of the
// process; its address is its identity and may be used as a key anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "platform/object/attributes.h"
#include "platform/object/object.h"

namespace corvend::object {

class Value;
class Member;
class Method;
class Constructor;
class Property;
class Field;
class EventMember;
class Module;
class Array;
class List;
class Dictionary;
class Task;
class Delegate;
class IEnumerable;
class IList;
class IDictionary;
template <class T>
class ListOf;
template <class K, class V>
class DictionaryOf;
template <class T>
class TaskOf;

namespace detail {

// How a value of a type is stored in an argument slot or a box: reference types as
// Ref<Object>, the root object type as a Value, everything else as the C++ type itself.
struct SlotOps {
  std::size_t size;
  std::size_t align;
  void (*construct)(void* dst);  // null when the type has no default value
  void (*copy)(void* dst, const void* src);
  void (*move)(void* dst, void* src);
  void (*destroy)(void* p);
  bool (*equals)(const void* a, const void* b);
  std::size_t (*hash)(const void* p);
  bool trivial;   // copy and destroy may be done bytewise
  bool zeroInit;  // the default value is all zero bytes
};

template <class T, class = void>
struct HasEquality : std::false_type {};
template <class T>
struct HasEquality<T, std::void_t<decltype(std::declval<const T&>() == std::declval<const T&>())>>
    : std::true_type {};
// An exact Equals member wins over ==, which value types may define as a tolerant
// comparison that would disagree with the byte hash.
template <class T, class = void>
struct HasEqualsMember : std::false_type {};
template <class T>
struct HasEqualsMember<T, std::void_t<decltype(std::declval<const T&>().Equals(std::declval<const T&>()))>>
    : std::true_type {};
template <class T, class = void>
struct HasStdHash : std::false_type {};
template <class T>
struct HasStdHash<T, std::void_t<decltype(std::hash<T>{}(std::declval<const T&>()))>>
    : std::true_type {};

std::size_t HashBytes(const void* p, std::size_t n) noexcept;

template <class T>
const SlotOps* SlotOpsFor() {
  static constexpr SlotOps ops{
      sizeof(T),
      alignof(T),
      [] {
        if constexpr (std::is_default_constructible_v<T>)
          return +[](void* d) { new (d) T(); };
        else
          return static_cast<void (*)(void*)>(nullptr);
      }(),
      [](void* d, const void* s) { new (d) T(*static_cast<const T*>(s)); },
      [](void* d, void* s) { new (d) T(std::move(*static_cast<T*>(s))); },
      [](void* p) { static_cast<T*>(p)->~T(); },
      [](const void* a, const void* b) -> bool {
        if constexpr (HasEqualsMember<T>::value)
          return static_cast<const T*>(a)->Equals(*static_cast<const T*>(b));
        else if constexpr (HasEquality<T>::value)
          return *static_cast<const T*>(a) == *static_cast<const T*>(b);
        else if constexpr (std::is_trivially_copyable_v<T>)
          return std::memcmp(a, b, sizeof(T)) == 0;
        else
          return a == b;
      },
      // Without std::hash, trivially copyable types hash their bytes; a type whose ==
      // equates different bytes (+0.0 and -0.0) should provide std::hash.
      [](const void* p) -> std::size_t {
        if constexpr (HasStdHash<T>::value)
          return std::hash<T>{}(*static_cast<const T*>(p));
        else if constexpr (std::is_trivially_copyable_v<T>)
          return HashBytes(p, sizeof(T));
        else
          return std::hash<const void*>{}(p);
      },
      std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
      std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>,
  };
  return &ops;
}

enum class NativeKind : std::uint8_t { Class, Interface, ValueType, Enum };

const Type& DeclareNativeType(std::type_index id, NativeKind kind, const SlotOps* ops,
                              bool isAbstract, const Type* enumUnderlying);
const SlotOps* ReferenceSlotOps();

enum class Builtin : std::uint8_t {
  Object, ValueType, Enum, Void, Boolean, SByte, Byte, Int16, UInt16, Int32, UInt32,
  Int64, UInt64, Single, Double, String, Type, Delegate, Array, Task, TaskOfT, ListOfT,
  DictionaryOfKV, IEnumerable, IList, IDictionary,
};
const Type& BuiltinType(Builtin b);

// The descriptor of an Object subclass, where a load finds it once made: every GetType
// asks for it, so the first use's thread-safe making stays out of line.
template <class T>
struct ClassTypeSlot {
  static inline std::atomic<const Type*> type{nullptr};
  [[gnu::noinline]] static const Type& Make() {
    static const Type& t =
        DeclareNativeType(typeid(T), NativeKind::Class, ReferenceSlotOps(), std::is_abstract_v<T>, nullptr);
    type.store(&t, std::memory_order_release);
    return t;
  }
};

template <class T>
struct TypeResolver {
  static const Type& Get() {
    if constexpr (std::is_void_v<T>) return BuiltinType(Builtin::Void);
    else if constexpr (std::is_same_v<T, bool>) return BuiltinType(Builtin::Boolean);
    else if constexpr (std::is_same_v<T, std::int8_t>) return BuiltinType(Builtin::SByte);
    else if constexpr (std::is_same_v<T, std::uint8_t>) return BuiltinType(Builtin::Byte);
    else if constexpr (std::is_same_v<T, std::int16_t>) return BuiltinType(Builtin::Int16);
    else if constexpr (std::is_same_v<T, std::uint16_t>) return BuiltinType(Builtin::UInt16);
    else if constexpr (std::is_same_v<T, std::int32_t>) return BuiltinType(Builtin::Int32);
    else if constexpr (std::is_same_v<T, std::uint32_t>) return BuiltinType(Builtin::UInt32);
    else if constexpr (std::is_same_v<T, std::int64_t>) return BuiltinType(Builtin::Int64);
    else if constexpr (std::is_same_v<T, std::uint64_t>) return BuiltinType(Builtin::UInt64);
    else if constexpr (std::is_same_v<T, float>) return BuiltinType(Builtin::Single);
    else if constexpr (std::is_same_v<T, double>) return BuiltinType(Builtin::Double);
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
      return BuiltinType(Builtin::String);
    else if constexpr (std::is_same_v<T, Object>) return BuiltinType(Builtin::Object);
    else if constexpr (std::is_same_v<T, Type>) return BuiltinType(Builtin::Type);
    else if constexpr (std::is_same_v<T, Delegate>) return BuiltinType(Builtin::Delegate);
    else if constexpr (std::is_same_v<T, Array>) return BuiltinType(Builtin::Array);
    else if constexpr (std::is_same_v<T, Task>) return BuiltinType(Builtin::Task);
    else if constexpr (std::is_same_v<T, List>) return BuiltinType(Builtin::ListOfT);
    else if constexpr (std::is_same_v<T, Dictionary>) return BuiltinType(Builtin::DictionaryOfKV);
    else if constexpr (std::is_same_v<T, IEnumerable>) return BuiltinType(Builtin::IEnumerable);
    else if constexpr (std::is_same_v<T, IList>) return BuiltinType(Builtin::IList);
    else if constexpr (std::is_same_v<T, IDictionary>) return BuiltinType(Builtin::IDictionary);
    else if constexpr (std::is_enum_v<T>) {
      static_assert(sizeof(T) <= 8);
      static const Type& t =
          DeclareNativeType(typeid(T), NativeKind::Enum, SlotOpsFor<T>(), false,
                            &TypeResolver<std::underlying_type_t<T>>::Get());
      return t;
    } else if constexpr (std::is_base_of_v<Object, T>) {
      if (const Type* t = ClassTypeSlot<T>::type.load(std::memory_order_acquire)) return *t;
      return ClassTypeSlot<T>::Make();
    } else if constexpr (std::is_class_v<T> && std::is_abstract_v<T>) {
      static const Type& t =
          DeclareNativeType(typeid(T), NativeKind::Interface, ReferenceSlotOps(), true, nullptr);
      return t;
    } else {
      static_assert(std::is_class_v<T> && std::is_copy_constructible_v<T>,
                    "value types must be copyable classes or structs");
      static const Type& t =
          DeclareNativeType(typeid(T), NativeKind::ValueType, SlotOpsFor<T>(), false, nullptr);
      return t;
    }
  }
};

const Type& RootObjectType();
template <>
struct TypeResolver<Value> {
  static const Type& Get() { return RootObjectType(); }
};
template <class T>
struct TypeResolver<Ref<T>> : TypeResolver<std::remove_cv_t<T>> {};
template <class T>
struct TypeResolver<T*> : TypeResolver<std::remove_cv_t<T>> {};

const Type& ArrayTypeOfImpl(const Type& element);
const Type& ListTypeOfImpl(const Type& element);
const Type& DictionaryTypeOfImpl(const Type& key, const Type& value);
const Type& TaskTypeOfImpl(const Type& result);

template <class T>
struct TypeResolver<std::vector<T>> {
  static const Type& Get() {
    static const Type& t = ArrayTypeOfImpl(TypeResolver<T>::Get());
    return t;
  }
};
template <class T>
struct TypeResolver<ListOf<T>> {
  static const Type& Get() {
    static const Type& t = ListTypeOfImpl(TypeResolver<T>::Get());
    return t;
  }
};
template <class K, class V>
struct TypeResolver<DictionaryOf<K, V>> {
  static const Type& Get() {
    static const Type& t = DictionaryTypeOfImpl(TypeResolver<K>::Get(), TypeResolver<V>::Get());
    return t;
  }
};
template <class Sig>
struct TypeResolver<std::function<Sig>> {
  static const Type& Get() { return BuiltinType(Builtin::Delegate); }
};
template <class T>
struct TypeResolver<TaskOf<T>> {
  static const Type& Get() {
    static const Type& t = TaskTypeOfImpl(TypeResolver<T>::Get());
    return t;
  }
};

struct MemberTable;
struct TypeAccess;
// Registers the runtime's own members (container Count and the like) on first use.
void EnsureRuntimeMembers();
struct Registry;
struct ConstructedTypes;

}  // namespace detail

// The descriptor of the C++ type T (cv, references, Ref<> and pointers removed).
// Unregistered types have a descriptor too; registration gives it names and members.
template <class T>
const Type& TypeOf() {
  return detail::TypeResolver<std::remove_cvref_t<T>>::Get();
}

struct EnumEntry {
  std::string name;
  std::int64_t value;
};

// A module (the unit that groups types, listed in definition order).
class Module {
 public:
  std::string_view Name() const { return name_; }          // simple name
  std::string_view FullName() const { return fullName_; }  // "Name, Version=x"
  std::span<const Type* const> Types() const { return types_; }
  // Distinct non-empty namespaces in order of first occurrence among the types.
  std::span<const std::string> Namespaces() const { return namespaces_; }
  // The module's type of exactly this full name.
  const Type* FindType(std::string_view fullName) const;

 private:
  friend struct detail::TypeAccess;
  friend struct detail::Registry;
  Module(std::string name, std::string version);
  std::string name_;
  std::string fullName_;
  std::vector<const Type*> types_;
  std::vector<std::string> namespaces_;
};

class Type final : public Object {
  CORVEND_OBJECT(Type)

 public:
  ~Type() override;

  std::string_view Name() const { return name_; }
  std::string_view Namespace() const { return namespace_; }
  // "Ns.Name"; nested types "Ns.Outer+Inner"; arrays "Ns.Elem[]".
  std::string_view FullName() const { return fullName_; }
  const Module* GetModule() const { return module_; }
  const Type* DeclaringType() const { return declaring_; }
  bool IsRegistered() const { return module_ != nullptr; }

  bool IsClass() const { return kind_ == Kind::Class || kind_ == Kind::Array; }
  bool IsValueType() const { return kind_ == Kind::Value || kind_ == Kind::Primitive || kind_ == Kind::Enum; }
  bool IsPrimitive() const { return kind_ == Kind::Primitive; }
  bool IsEnum() const { return kind_ == Kind::Enum; }
  bool IsInterface() const { return kind_ == Kind::Interface; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsVoid() const { return kind_ == Kind::Void; }
  bool IsAbstract() const { return abstract_; }
  // Declared as a holder of static members only (also abstract).
  bool IsStatic() const { return static_; }
  bool IsGenericType() const { return !genericArgs_.empty() || genericDefinition_ == this; }
  bool IsGenericTypeDefinition() const { return genericDefinition_ == this; }

  const Type* BaseType() const { return base_; }
  std::span<const Type* const> Interfaces() const { return interfaces_; }  // declared here
  const Type* ElementType() const { return element_; }                     // arrays
  const Type* EnumUnderlyingType() const { return underlying_; }
  const Type* GenericDefinition() const { return genericDefinition_; }
  std::span<const Type* const> GenericArguments() const { return genericArgs_; }

  // Whether a value of `from` may be stored where this type is expected: the same
  // type, a base class, an implemented interface, or the root object type.
  bool IsAssignableFrom(const Type& from) const;
  bool IsSubclassOf(const Type& base) const;
  // Implements `iface`, directly, through a base or through another interface.
  bool Implements(const Type& iface) const;

  // A value type's default value (null Value for reference types, static classes, or
  // when it has none).
  Value DefaultValue() const;

  // Enumerations.
  std::span<const EnumEntry> EnumValues() const { return enumValues_; }
  std::string EnumName(std::int64_t value) const;

  // Members declared on this type, in declaration order.
  std::span<const Constructor* const> Constructors() const { return constructors_; }
  bool HasPublicConstructor() const { return !constructors_.empty(); }
  std::span<const Method* const> DeclaredMethods() const { return methods_; }
  std::span<const Property* const> DeclaredProperties() const { return properties_; }
  std::span<const Field* const> DeclaredFields() const { return fields_; }
  std::span<const EventMember* const> DeclaredEvents() const { return events_; }

  // Members including inherited ones (base classes, then interfaces), derived type
  // first, declaration order within a type. Every lookup is one hash lookup.
  std::span<const Method* const> GetMethods() const;
  std::span<const Method* const> GetMethods(std::string_view name) const;
  std::span<const Property* const> GetProperties() const;
  std::span<const Field* const> GetFields() const;
  std::span<const EventMember* const> GetEvents() const;
  const Property* FindProperty(std::string_view name) const;
  const Field* FindField(std::string_view name) const;
  const EventMember* FindEvent(std::string_view name) const;
  // The first property / field whose name's last dotted piece is `name`
  // (explicit interface implementations carry "Ns.IFace.Name").
  const Property* FindPropertyByLastPiece(std::string_view name) const;
  const Field* FindFieldByLastPiece(std::string_view name) const;

  const AttributeSet& Attributes() const { return attributes_; }
  template <class A>
  const A* GetAttribute(bool inherit = true) const {
    for (const Type* t = this; t; t = inherit ? t->base_ : nullptr)
      if (const A* a = t->attributes_.Find<A>()) return a;
    return nullptr;
  }

  // How values of this type sit in argument slots and boxes.
  enum class Storage : std::uint8_t {
    Direct,     // the C++ value itself (primitives, enums, strings, value types)
    Reference,  // Ref<Object> (classes, interfaces, arrays, lists, tasks...)
    Any,        // a Value (the root object type: anything, boxed)
  };
  Storage GetStorage() const { return storage_; }
  const detail::SlotOps& Ops() const { return *ops_; }
  // Registered text form of a value of this type, or null.
  using TextForm = std::string (*)(const void* value);
  TextForm GetTextForm() const { return text_; }
  std::string ToString() const override { return fullName_; }

 private:
  friend struct detail::TypeAccess;
  friend struct detail::Registry;
  friend struct detail::ConstructedTypes;
  friend const Type& detail::DeclareNativeType(std::type_index, detail::NativeKind, const detail::SlotOps*, bool,
                                               const Type*);
  enum class Kind : std::uint8_t { Class, Interface, Value, Primitive, Enum, Array, Void };
  Type(Kind kind, Storage storage, const detail::SlotOps* ops);
  const detail::MemberTable& Table() const;

  Kind kind_;
  Storage storage_;
  bool abstract_ = false;
  bool static_ = false;
  const detail::SlotOps* ops_;
  std::string name_, namespace_, fullName_;
  const Module* module_ = nullptr;
  const Type* declaring_ = nullptr;
  const Type* base_ = nullptr;
  std::vector<const Type*> interfaces_;
  const Type* element_ = nullptr;
  const Type* underlying_ = nullptr;
  const Type* genericDefinition_ = nullptr;
  std::vector<const Type*> genericArgs_;
  std::vector<EnumEntry> enumValues_;
  std::string (*text_)(const void*) = nullptr;
  std::vector<const Constructor*> constructors_;
  std::vector<const Method*> methods_;
  std::vector<const Property*> properties_;
  std::vector<const Field*> fields_;
  std::vector<const EventMember*> events_;
  AttributeSet attributes_;
  mutable std::atomic<const detail::MemberTable*> table_{nullptr};
};

// Lookups over every registered type.
// By full name ("Ns.Name", "Ns.Outer+Inner", "Ns.Name[]"), optionally qualified with a
// module name after a comma ("Ns.Name, Module").
const Type* FindType(std::string_view name);
// By full name within the module of that simple name.
const Type* FindType(std::string_view fullName, std::string_view moduleName);
// Modules are defined at start-up; the list is stable once registration is done.
std::span<const Module* const> Modules();
const Module* FindModule(std::string_view simpleName);

// Constructed types, made on first use and then stable.
const Type& ArrayTypeOf(const Type& element);
const Type& ListTypeOf(const Type& element);
const Type& DictionaryTypeOf(const Type& key, const Type& value);
const Type& TaskTypeOf(const Type& result);
// `definition` is List`1, Dictionary`2 or Task`1; null when the arity does not fit.
const Type* MakeGenericType(const Type& definition, std::span<const Type* const> arguments);

// Named descriptors without a C++ type of their own.
const Type& ValueTypeBase();
const Type& EnumBase();

}  // namespace corvend::object
