// Registration: a compact declaration beside each type's own code.
//
//   Module& m = DefineModule("Corvend.Engine");
//   Register<Transform>(m, "Corvend.Engine", "Transform")
//       .Base<Component>()
//       .Constructor<>()
//       .Method<&Transform::Translate>("Translate", {Arg("delta")})
//       .Method<Overload<void(const Vector3&, float)>(&Transform::Rotate)>(
//           "Rotate", {Arg("axis"), Arg("angle", 90.0f)})
//       .Property<&Transform::GetPosition, &Transform::SetPosition>("position")
//       .Field<&Transform::tag>("tag")
//       .Event<&Transform::Changed>("Changed")
//       .Attribute(LuauAPIAttribute());
//
// Only what is declared exists for reflection. Register each type once, at start-up,
// before lookups run on other threads.
//
// Conventions:
// - Classes derive from Object and put CORVEND_OBJECT(Self) in their body; declare the
//   registered base with Base<B>() (C++ bases are not discovered). Interfaces are
//   abstract classes that do not derive from Object; take them as `I*` parameters.
// - Value types are copyable structs; parameters of value types need a default
//   constructor (argument slots start as the default).
// - Members may take and return primitives, enumerations, std::string(_view), value
//   types, Ref<C> / C*, std::vector<T> (arrays, copied), ListOf / DictionaryOf (shared),
//   Ref<Task> / Ref<TaskOf<T>>, Ref<Delegate> or std::function (as delegates), and
//   Value (anything, boxed). Object* and
//   Ref<Object> parameters take objects only; use Value to accept boxed values too.
// - `T&` parameters are out parameters (RefArg for in-out) and are written back by
//   the boxed invoke. Strings are held by value, so null arrives as "".
#pragma once

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/object/detail/binding.h"

namespace corvend::object {

// Declaration of one parameter: its name, an optional default (makes it optional;
// defaults must be trailing), and for `T&` parameters whether it is out (the default)
// or ref.
struct Arg {
  Arg(const char* n) : name(n) {}
  Arg(std::string n) : name(std::move(n)) {}
  template <class V>
  Arg(std::string n, V def) : name(std::move(n)), defaultValue(Value(std::move(def))) {}
  std::string name;
  std::optional<Value> defaultValue;
  bool inOut = false;
};
inline Arg RefArg(std::string name) {
  Arg a(std::move(name));
  a.inOut = true;
  return a;
}

// Picks one overload by signature: Overload<int(int) const>(&Foo::Get).
template <class Sig, class C>
constexpr auto Overload(Sig C::*pmf) noexcept {
  return pmf;
}
template <class Sig>
constexpr auto Overload(Sig* fn) noexcept {
  return fn;
}

// Modules are listed in definition order. Defining an existing name returns it.
Module& DefineModule(std::string_view simpleName, std::string_view version = "1.0.0");

namespace detail {

struct TypeAccess {
  static Type& Mutable(const Type& t) { return const_cast<Type&>(t); }
  static void Name(Type& t, Module& m, std::string_view ns, std::string_view name);
  static void Nest(Type& t, const Type& outer);
  static void SetBase(Type& t, const Type& base);
  static void AddInterface(Type& t, const Type& iface);
  static void AddEnumValue(Type& t, std::string name, std::int64_t value);
  static void SetTextForm(Type& t, std::string (*text)(const void*)) { t.text_ = text; }
  static void SetStatic(Type& t) { t.abstract_ = t.static_ = true; }
  static AttributeSet& Attributes(Type& t) { return t.attributes_; }
  static AttributeSet& Attributes(Member& m) { return m.attributes_; }

  static Member& NewMethod(Type& t, std::string name, bool isStatic, std::vector<Parameter> params,
                           const Type& ret, ReturnKind kind, RawInvoker invoker);
  static Member& NewConstructor(Type& t, std::vector<Parameter> params, RawInvoker invoker);
  struct DataSpec {
    std::string name;
    bool isStatic;
    const Type* type;
    std::type_index cppType;
    bool boxedRead;
    RawGetter get;
    RawSetter set;
    void (*typedGet)();
    void (*typedSet)();
    void (*typedGetOfType)();
  };
  static Member& NewProperty(Type& t, DataSpec decl);
  static Member& NewField(Type& t, DataSpec decl);
  static Member& NewEvent(Type& t, std::string name, bool isStatic, std::vector<const Type*> params,
                          std::initializer_list<const char*> paramNames,
                          EventToken (*add)(void*, BoxedHandler), bool (*remove)(void*, EventToken));

 private:
  static void Fill(Callable& c, std::vector<Parameter> params, const Type& ret, RawInvoker invoker);
  static void Fill(DataMember& m, const DataSpec& decl);
};

template <class P>
constexpr bool kByRef = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

// Builds the parameter list of the C++ parameter types in `Params` (a tuple).
std::vector<Parameter> FinishParameters(std::vector<Parameter> params, std::initializer_list<Arg> args,
                                        std::string_view member);
template <class Params>
std::vector<Parameter> MakeParameters(std::initializer_list<Arg> args, std::string_view member) {
  std::vector<Parameter> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (out.push_back(Parameter{&TypeOf<std::tuple_element_t<I, Params>>(), {},
                             kByRef<std::tuple_element_t<I, Params>>,
                             kByRef<std::tuple_element_t<I, Params>>, false, Value(),
                             kRootPointer<std::remove_cvref_t<std::tuple_element_t<I, Params>>>}),
     ...);
  }(std::make_index_sequence<std::tuple_size_v<Params>>{});
  return FinishParameters(std::move(out), args, member);
}

}  // namespace detail

template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(Type& type) : type_(type) {}

  template <class B>
  TypeBuilder& Base() {
    static_assert(std::is_base_of_v<B, T> && !std::is_same_v<B, T>, "Base<B> must be a base class");
    detail::TypeAccess::SetBase(type_, TypeOf<B>());
    return *this;
  }
  template <class I>
  TypeBuilder& Interface() {
    static_assert(std::is_base_of_v<I, T>, "Interface<I> must be implemented");
    detail::TypeAccess::AddInterface(type_, TypeOf<I>());
    return *this;
  }
  // A static class (a holder of static members): abstract, no instances, no default.
  TypeBuilder& Static() {
    detail::TypeAccess::SetStatic(type_);
    return *this;
  }
  // Makes this a nested type: full name "Ns.Outer+Name", namespace of Outer.
  template <class O>
  TypeBuilder& NestedIn() {
    detail::TypeAccess::Nest(type_, TypeOf<O>());
    return *this;
  }

  template <class... A>
  TypeBuilder& Constructor(std::initializer_list<Arg> args = {}) {
    static_assert(!std::is_abstract_v<T>);
    last_ = &detail::TypeAccess::NewConstructor(
        type_, detail::MakeParameters<std::tuple<A...>>(args, ".ctor"), &detail::ConstructThunk<T, A...>);
    return *this;
  }

  // A member function (instance) or a static function (static method).
  template <auto F>
  TypeBuilder& Method(std::string name, std::initializer_list<Arg> args = {}) {
    using Tr = detail::FnTraits<decltype(F)>;
    if constexpr (Tr::kMember)
      static_assert(std::is_base_of_v<typename Tr::Class, T>, "method of another class");
    return AddMethod<F, false>(std::move(name), args, !Tr::kMember);
  }
  // A free function whose first parameter is the instance (T& or const T&).
  template <auto F>
  TypeBuilder& InstanceMethod(std::string name, std::initializer_list<Arg> args = {}) {
    using Tr = detail::FnTraits<decltype(F)>;
    static_assert(!Tr::kMember && std::tuple_size_v<typename Tr::Args> >= 1);
    return AddMethod<F, true>(std::move(name), args, false);
  }

  // Get is a const member function, a static function (static property) or a free
  // function taking the instance; Set (optional) is of the same shape and takes one value.
  template <auto Get, auto Set = nullptr>
  TypeBuilder& Property(std::string name) {
    using G = detail::FnTraits<decltype(Get)>;
    using V = detail::GetterValue<Get>;
    using R = typename G::Ret;
    constexpr bool isStatic = detail::kStaticAccessor<Get, 0>;
    if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>)
      static_assert(detail::kStaticAccessor<Set, 1> == isStatic, "getter and setter differ in staticness");
    detail::TypeAccess::DataSpec decl{std::move(name),
                                      isStatic,
                                      &TypeOf<V>(),
                                      typeid(V),
                                      !detail::kByRef<R>,
                                      &detail::GetThunk<Get>,
                                      nullptr,
                                      reinterpret_cast<void (*)()>(&detail::TypedGetThunk<Get>),
                                      nullptr,
                                      reinterpret_cast<void (*)()>(&detail::TypedGetOfTypeThunk<Get>)};
    if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>) {
      static_assert(std::is_same_v<detail::SetterValue<Set>, V>, "setter and getter types differ");
      decl.set = &detail::SetThunk<Set>;
      decl.typedSet = reinterpret_cast<void (*)()>(&detail::TypedSetThunk<Set>);
    }
    last_ = &detail::TypeAccess::NewProperty(type_, std::move(decl));
    return *this;
  }
  // A data member (instance field) or a pointer to a static variable (static field).
  // Const fields are read-only.
  template <auto F>
  TypeBuilder& Field(std::string name) {
    using D = detail::DataTraits<decltype(F)>;
    using V = std::remove_cv_t<typename D::Value>;
    detail::TypeAccess::DataSpec decl{std::move(name),
                                      D::kStatic,
                                      &TypeOf<V>(),
                                      typeid(V),
                                      true,
                                      &detail::FieldGetThunk<F>,
                                      nullptr,
                                      reinterpret_cast<void (*)()>(&detail::FieldTypedGet<F>),
                                      nullptr,
                                      nullptr};
    if constexpr (!std::is_const_v<typename D::Value>) {
      decl.set = &detail::FieldSetThunk<F>;
      decl.typedSet = reinterpret_cast<void (*)()>(&detail::FieldTypedSet<F>);
    }
    last_ = &detail::TypeAccess::NewField(type_, std::move(decl));
    return *this;
  }
  // An Event<A...> data member, or a pointer to a static Event<A...>; optionally with
  // the names of the handler's parameters.
  template <auto E>
  TypeBuilder& Event(std::string name, std::initializer_list<const char*> paramNames = {}) {
    using D = detail::DataTraits<decltype(E)>;
    last_ = &detail::TypeAccess::NewEvent(type_, std::move(name), D::kStatic,
                                          detail::EventArgs<typename D::Value>::Types(), paramNames,
                                          &detail::EventAddThunk<E>, &detail::EventRemoveThunk<E>);
    return *this;
  }

  // Text form of boxed values of this value type (default: the full type name).
  template <std::string (*Fn)(const T&)>
  TypeBuilder& TextForm() {
    detail::TypeAccess::SetTextForm(type_, [](const void* p) { return Fn(*static_cast<const T*>(p)); });
    return *this;
  }

  TypeBuilder& EnumValue(std::string name, T value) {
    static_assert(std::is_enum_v<T>);
    detail::TypeAccess::AddEnumValue(type_, std::move(name), static_cast<std::int64_t>(value));
    return *this;
  }

  // Metadata on the type.
  template <class A>
  TypeBuilder& Attribute(A a) {
    detail::TypeAccess::Attributes(type_).Add(std::move(a));
    return *this;
  }
  // Metadata on the member declared last.
  template <class A>
  TypeBuilder& MemberAttribute(A a) {
    if (!last_) throw std::logic_error("MemberAttribute before any member of " + type_.ToString());
    detail::TypeAccess::Attributes(*last_).Add(std::move(a));
    return *this;
  }

  const Type& GetType() const { return type_; }
  const Member* LastMember() const { return last_; }

 private:
  template <auto F, bool SelfFirst>
  TypeBuilder& AddMethod(std::string name, std::initializer_list<Arg> args, bool isStatic) {
    using Tr = detail::FnTraits<decltype(F)>;
    using Params = typename detail::DropFront<typename Tr::Args, SelfFirst ? 1 : 0>::type;
    using R = typename Tr::Ret;
    static_assert(!detail::kByRef<R>, "methods returning references cannot be invoked boxed");
    std::vector<Parameter> params = detail::MakeParameters<Params>(args, name);
    last_ = &detail::TypeAccess::NewMethod(type_, std::move(name), isStatic, std::move(params),
                                           TypeOf<R>(), detail::ReturnKindOf<R>(),
                                           &detail::InvokeThunk<F, SelfFirst>);
    return *this;
  }

  Type& type_;
  Member* last_ = nullptr;
};

// Adds members or metadata to a type that is already named (a built-in type, or one
// registered elsewhere).
template <class T>
TypeBuilder<T> Extend() {
  return TypeBuilder<T>(detail::TypeAccess::Mutable(TypeOf<T>()));
}

// Names T and places it in `module` (full name "ns.name"). Throws std::logic_error when
// T or the full name is already registered.
template <class T>
TypeBuilder<T> Register(Module& module, std::string_view ns, std::string_view name) {
  Type& t = detail::TypeAccess::Mutable(TypeOf<T>());
  detail::TypeAccess::Name(t, module, ns, name);
  return TypeBuilder<T>(t);
}

}  // namespace corvend::object
