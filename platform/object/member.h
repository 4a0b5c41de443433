// Registered members: constructors, methods, properties, fields and events. Only what
// was registered exists; a member's identity is its declaring member, also when it is
// reached through a subclass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/object/attributes.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::object {

// An exception thrown by the member itself, wrapped so callers can tell it from a
// BindingError. what() is the inner exception's text.
class InvocationError : public std::runtime_error {
 public:
  InvocationError(std::string message, std::exception_ptr inner, const class Member* member)
      : std::runtime_error(std::move(message)), inner_(std::move(inner)), member_(member) {}
  const std::exception_ptr& Inner() const noexcept { return inner_; }
  const class Member* GetMember() const noexcept { return member_; }

 private:
  std::exception_ptr inner_;
  const class Member* member_;
};

enum class MemberKind : std::uint8_t { Constructor, Method, Property, Field, Event };

class Member {
 public:
  virtual ~Member();
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  MemberKind Kind() const { return kind_; }
  std::string_view Name() const { return name_; }
  // The last dotted piece of the name (explicit interface members are "Ns.IFace.Name").
  std::string_view ShortName() const;
  const Type& DeclaringType() const { return *declaring_; }
  bool IsStatic() const { return static_; }
  const AttributeSet& Attributes() const { return attributes_; }
  template <class A>
  const A* GetAttribute() const {
    return attributes_.Find<A>();
  }

  // The address a member's raw accessors take for `target`: the Object for a class
  // instance, the C++ value for a boxed value type (so changes go into the box).
  static void* TargetPointer(const Value& target) noexcept {
    if (Object* o = target.AsObject()) return o;
    return const_cast<void*>(target.Payload());
  }

 protected:
  Member(MemberKind kind, std::string name, const Type& declaring, bool isStatic)
      : kind_(kind), name_(std::move(name)), declaring_(&declaring), static_(isStatic) {}
  // Checks an instance target against the declaring type; returns its raw pointer.
  void* CheckTarget(const Value& target) const;
  [[noreturn]] void Rethrow() const;  // inside a catch: wraps the current exception

 private:
  friend struct detail::TypeAccess;
  MemberKind kind_;
  std::string name_;
  const Type* declaring_;
  bool static_;
  AttributeSet attributes_;
};

struct Parameter {
  const Type* type = nullptr;  // for by-reference parameters, the type referred to
  std::string name;
  bool isByRef = false;
  bool isOut = false;
  bool isOptional = false;
  Value defaultValue;
  // Typed as the root object type but taken by the member as an object pointer: boxed
  // values do not bind.
  bool objectsOnly = false;
};

// Raw typed entry of a callable: `target` is a TargetPointer (ignored for statics),
// args[i] points at a constructed slot of parameter i's type, and `ret` at raw storage
// for the result slot, which the entry constructs (nothing for void).
using RawInvoker = void (*)(void* target, void* const* args, void* ret);

enum class ReturnKind : std::uint8_t { Void, Value, Task, TaskWithResult };

// Common to methods and constructors: parameters, result and the argument frame layout.
class Callable : public Member {
 public:
  std::span<const Parameter> Parameters() const { return params_; }
  std::size_t RequiredParameterCount() const { return required_; }
  const Type& ReturnType() const { return *returnType_; }
  RawInvoker GetRawInvoker() const { return invoker_; }

 protected:
  using Member::Member;

 private:
  friend class CallFrame;
  friend struct detail::TypeAccess;
  std::vector<Parameter> params_;
  std::size_t required_ = 0;
  const Type* returnType_ = nullptr;
  RawInvoker invoker_ = nullptr;
  // Frame layout: slot offsets per parameter, then the result slot.
  std::vector<std::uint32_t> offsets_;
  std::uint32_t resultOffset_ = 0;
  std::uint32_t frameSize_ = 0;
};

class Method final : public Callable {
 public:
  ReturnKind GetReturnKind() const { return returnKind_; }

  // Boxed invoke with virtual dispatch. Arguments are converted strictly to the
  // parameter types (an enumeration also takes its underlying integer; reference
  // parameters take null); trailing optional parameters may be left out. Values of
  // by-reference parameters are written back into `args`. Throws BindingError when the
  // arguments or target do not fit, InvocationError when the member throws.
  Value Invoke(const Value& target, std::span<Value> args) const;
  Value InvokeStatic(std::span<Value> args) const { return Invoke(Value(), args); }

 private:
  friend struct detail::TypeAccess;
  using Callable::Callable;
  ReturnKind returnKind_ = ReturnKind::Void;
};

class Constructor final : public Callable {
 public:
  // A new object (classes) or value (value types) from the arguments.
  Value Invoke(std::span<Value> args) const;

 private:
  friend struct detail::TypeAccess;
  using Callable::Callable;
};

// The argument slots of one call of a Callable. Every parameter slot starts as the
// type's default; callers fill slots (typed, or from boxed values), call, and read the
// result slot. This is what direct-call stubs build on: typed readers write straight
// into the slots and a typed writer reads the result, with no boxing.
class CallFrame {
 public:
  explicit CallFrame(const Callable& callable);
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  std::size_t Count() const { return callable_.params_.size(); }
  void* Arg(std::size_t i) { return base_ + callable_.offsets_[i]; }
  template <class T>
  T& Arg(std::size_t i) {
    return *static_cast<T*>(Arg(i));
  }
  // Strict conversion of a boxed value into slot i; false when it does not fit.
  bool Bind(std::size_t i, const Value& v);
  // Copies parameter i's declared default into its slot.
  void BindDefault(std::size_t i);

  // Calls the raw entry; the member's own exceptions pass through unwrapped.
  void Call(void* target);
  bool HasResult() const { return resultLive_; }
  void* Result() { return base_ + callable_.resultOffset_; }
  template <class T>
  T& Result() {
    return *static_cast<T*>(Result());
  }
  Value TakeResult();

 private:
  const Callable& callable_;
  unsigned char* base_;
  bool resultLive_ = false;
  alignas(std::max_align_t) unsigned char local_[256];
};

template <class V>
using TypedGetter = V (*)(const void* target);
// A typed getter for a caller that has just asked the target object its run-time type
// (`targetType` is what its GetType() answered): the cast to the declaring class trusts
// that answer instead of asking again; any other type still takes the checked cast.
template <class V>
using TypedGetterOfType = V (*)(const void* target, const Type& targetType);
template <class V>
using TypedSetter = void (*)(void* target, const V& value);
using RawGetter = void (*)(const void* target, void* ret);
using RawSetter = void (*)(void* target, const void* slot);

// Common to properties and fields: a typed value with raw and typed accessors.
class DataMember : public Member {
 public:
  const Type& ValueType() const { return *valueType_; }
  bool CanRead() const { return getter_ != nullptr; }
  bool CanWrite() const { return setter_ != nullptr; }
  // False for members that cannot be read boxed (a getter returning a reference).
  bool IsBoxedReadSupported() const { return boxedRead_; }

  Value GetValue(const Value& target) const;
  // Typed accessors without boxing; null unless the member's C++ type is exactly V.
  template <class V>
  TypedGetter<V> Getter() const {
    return cppType_ == std::type_index(typeid(V)) ? reinterpret_cast<TypedGetter<V>>(typedGet_) : nullptr;
  }
  // Properties only (null for fields and other value types than V).
  template <class V>
  TypedGetterOfType<V> GetterOfType() const {
    return cppType_ == std::type_index(typeid(V)) ? reinterpret_cast<TypedGetterOfType<V>>(typedGetOfType_) : nullptr;
  }
  template <class V>
  TypedSetter<V> Setter() const {
    return cppType_ == std::type_index(typeid(V)) ? reinterpret_cast<TypedSetter<V>>(typedSet_) : nullptr;
  }
  RawGetter GetRawGetter() const { return getter_; }
  RawSetter GetRawSetter() const { return setter_; }

 protected:
  using Member::Member;
  void StoreSlot(const Value& target, const void* slot) const;
  void SetConverted(const Value& target, const Value& value, bool lenient) const;

 private:
  friend struct detail::TypeAccess;
  const Type* valueType_ = nullptr;
  std::type_index cppType_ = typeid(void);
  bool boxedRead_ = true;
  RawGetter getter_ = nullptr;
  RawSetter setter_ = nullptr;
  void (*typedGet_)() = nullptr;
  void (*typedSet_)() = nullptr;
  void (*typedGetOfType_)() = nullptr;
};

class Property final : public DataMember {
 public:
  const Type& PropertyType() const { return ValueType(); }
  // Strict conversion (see Method::Invoke); a value-type target is changed in place.
  void SetValue(const Value& target, const Value& value) const;

 private:
  friend struct detail::TypeAccess;
  using DataMember::DataMember;
};

class Field final : public DataMember {
 public:
  const Type& FieldType() const { return ValueType(); }
  // Converts to the field's type: strict fits, plus numeric conversions between
  // numeric primitives and enumerations (truncating toward zero, wrapping on overflow).
  void SetValue(const Value& target, const Value& value) const;

 private:
  friend struct detail::TypeAccess;
  using DataMember::DataMember;
};

using EventToken = std::uint64_t;
using BoxedHandler = std::function<void(std::span<const Value> args)>;

class EventMember final : public Member {
 public:
  std::span<const Type* const> HandlerParameterTypes() const { return handlerParams_; }
  // Names of the handler's parameters ("arg0"... unless declared).
  std::span<const std::string> HandlerParameterNames() const { return handlerNames_; }
  // Adds a handler receiving the event's arguments boxed; remove it by the token.
  EventToken AddHandler(const Value& target, BoxedHandler handler) const;
  bool RemoveHandler(const Value& target, EventToken token) const;

 private:
  friend struct detail::TypeAccess;
  using Member::Member;
  std::vector<const Type*> handlerParams_;
  std::vector<std::string> handlerNames_;
  EventToken (*add_)(void* target, BoxedHandler handler) = nullptr;
  bool (*remove_)(void* target, EventToken token) = nullptr;
};

// Conversion used by the boxed paths; `lenient` adds numeric conversions.
bool ConvertValue(const Value& in, const Type& to, Value& out, bool lenient);

}  // namespace corvend::object
