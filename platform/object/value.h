// Boxed values: null, primitives, strings, enumerations, registered value types held by
// value, and object references (which also carry types, delegates, tasks and containers).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/object/type.h"

namespace corvend::object {

// A value, argument list or target that does not fit the member or type it is used with.
class BindingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A member that cannot be used through the boxed path (for example a property whose
// getter returns a reference).
class NotSupportedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Value;

namespace detail {
// Boxing of handle types (std::vector, ListOf, DictionaryOf) lives with the containers.
template <class T>
struct Boxer;
template <class T>
constexpr bool kIsObjectPointer = false;
template <class T>
constexpr bool kIsObjectPointer<Ref<T>> = true;
template <class T>
constexpr bool kIsObjectPointer<T*> = std::is_class_v<T>;
template <class T>
constexpr bool kIsHandle = false;
template <class T>
constexpr bool kIsHandle<std::vector<T>> = true;
template <class T>
constexpr bool kIsHandle<ListOf<T>> = true;
template <class K, class V>
constexpr bool kIsHandle<DictionaryOf<K, V>> = true;
template <class R, class... A>
constexpr bool kIsHandle<std::function<R(A...)>> = true;  // boxed as a Delegate (event.h)
Object* AsObjectPointer(Object* p);
template <class T>
Object* ToObjectPointer(T* p) {
  if constexpr (std::is_base_of_v<Object, std::remove_cv_t<T>>)
    return const_cast<Object*>(static_cast<const Object*>(p));
  else
    return p ? const_cast<Object*>(dynamic_cast<const Object*>(p)) : nullptr;
}
[[noreturn]] void ThrowUnbox(const Value& v, const Type& wanted);

// Bytewise copy with the common small sizes inlined.
inline void CopyTrivial(void* dst, const void* src, std::size_t n) noexcept {
  switch (n) {
    case 1: std::memcpy(dst, src, 1); break;
    case 2: std::memcpy(dst, src, 2); break;
    case 4: std::memcpy(dst, src, 4); break;
    case 8: std::memcpy(dst, src, 8); break;
    case 12: std::memcpy(dst, src, 12); break;
    case 16: std::memcpy(dst, src, 16); break;
    default: std::memcpy(dst, src, n); break;
  }
}
}  // namespace detail

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}

  // Boxes a primitive, enumeration, string, registered value type, object reference
  // (Ref<T> or T*), or a container handle (with containers.h).
  template <class T, class D = std::decay_t<T>,
            class = std::enable_if_t<!std::is_same_v<D, Value> && !std::is_same_v<D, std::nullptr_t> &&
                                     !std::is_same_v<D, const char*> && !std::is_same_v<D, char*> &&
                                     !std::is_same_v<D, std::string_view>>>
  Value(T&& v) {
    if constexpr (detail::kIsObjectPointer<D>) {
      if constexpr (std::is_pointer_v<D>)
        SetObject(detail::ToObjectPointer(v));
      else
        SetObject(detail::ToObjectPointer(v.get()));
    } else if constexpr (detail::kIsHandle<D>) {
      *this = detail::Boxer<D>::Box(std::forward<T>(v));
    } else {
      const Type& t = TypeOf<D>();
      void* p = Allocate(t);
      try {
        new (p) D(std::forward<T>(v));
      } catch (...) {
        Abandon(p);
        throw;
      }
    }
  }

  Value(const Value& o) { CopyFrom(o); }
  Value(Value&& o) noexcept { MoveFrom(o); }
  Value& operator=(const Value& o) {
    if (this != &o) {
      Value tmp(o);
      Reset();
      MoveFrom(tmp);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Reset();
      MoveFrom(o);
    }
    return *this;
  }
  ~Value() { Reset(); }

  bool IsNull() const noexcept { return mode_ == Mode::Null; }
  bool IsObject() const noexcept { return mode_ == Mode::Object; }
  // Run-time type; null for a null value.
  const Type* TypeOrNull() const noexcept {
    return mode_ == Mode::Object ? &ObjectPtr()->GetType() : type_;
  }
  // Run-time type; throws BindingError for a null value.
  const Type& GetType() const;

  // Strict type test and unboxing: value types must match exactly, object references
  // must be assignable to T.
  template <class T>
  bool Is() const noexcept {
    const Type* t = TypeOrNull();
    return t && (mode_ == Mode::Object ? TypeOf<T>().IsAssignableFrom(*t) : t == &TypeOf<T>());
  }
  template <class T>
  T* TryGet() noexcept {
    static_assert(!std::is_base_of_v<Object, T>, "use GetRef for objects");
    static_assert(!std::is_same_v<T, std::string_view>, "strings are boxed as std::string");
    return (mode_ == Mode::Inline || mode_ == Mode::Heap) && type_ == &TypeOf<T>()
               ? static_cast<T*>(Payload())
               : nullptr;
  }
  template <class T>
  const T* TryGet() const noexcept {
    return const_cast<Value*>(this)->TryGet<T>();
  }
  template <class T>
  T& Get() {
    if (T* p = TryGet<T>()) return *p;
    detail::ThrowUnbox(*this, TypeOf<T>());
  }
  template <class T>
  const T& Get() const {
    return const_cast<Value*>(this)->Get<T>();
  }

  // The referenced object (null when the value is not an object reference).
  Object* AsObject() const noexcept { return mode_ == Mode::Object ? ObjectPtr() : nullptr; }
  // The object as C (borrowed: valid while this value holds it); null for a null value;
  // throws BindingError when not a C. C may be an interface.
  template <class C>
  C* GetPtr() const {
    if (mode_ == Mode::Null) return nullptr;
    if (mode_ == Mode::Object) {
      Object* o = ObjectPtr();
      if constexpr (std::is_base_of_v<Object, C>) {
        if (&o->GetType() == &TypeOf<C>()) return static_cast<C*>(o);
      }
      if (C* c = dynamic_cast<C*>(o)) return c;
    }
    detail::ThrowUnbox(*this, TypeOf<C>());
  }
  // The object as a strong reference to C (an Object subclass).
  template <class C>
  Ref<C> GetRef() const {
    static_assert(std::is_base_of_v<Object, C>, "interfaces are reached through GetPtr");
    return Ref<C>(GetPtr<C>());
  }

  // Integer view of any integer primitive or enumeration.
  bool TryGetInt64(std::int64_t& out) const noexcept;
  // Numeric view of any numeric primitive or enumeration.
  bool TryGetDouble(double& out) const noexcept;
  std::string_view StringOr(std::string_view fallback) const noexcept {
    const std::string* s = TryGet<std::string>();
    return s ? std::string_view(*s) : fallback;
  }

  // Raw storage of a non-object value (the C++ value itself); null otherwise. Changes
  // made through it change this box in place.
  void* Payload() noexcept {
    return mode_ == Mode::Inline ? static_cast<void*>(buf_) : mode_ == Mode::Heap ? Heap() : nullptr;
  }
  const void* Payload() const noexcept { return const_cast<Value*>(this)->Payload(); }

  // The default value of t: a fresh value-type or string default, null otherwise.
  static Value DefaultOf(const Type& t);
  // Boxes the content of a slot of type t (see Type::Storage).
  static Value FromSlot(const Type& t, const void* slot);
  static Value FromSlotMove(const Type& t, void* slot);

  // Equality and hash by content for value types and strings, by identity for objects.
  bool operator==(const Value& o) const noexcept;
  std::size_t Hash() const noexcept;
  std::string ToString() const;

 private:
  enum class Mode : std::uint8_t { Null, Inline, Heap, Object };
  static constexpr std::size_t kInlineSize = 32;

  Object* ObjectPtr() const noexcept {
    Object* o;
    std::memcpy(&o, buf_, sizeof o);
    return o;
  }
  void* Heap() const noexcept {
    void* p;
    std::memcpy(&p, buf_, sizeof p);
    return p;
  }
  void SetObject(Object* o) noexcept {
    if (!o) return;
    o->AddRef();
    std::memcpy(buf_, &o, sizeof o);
    mode_ = Mode::Object;
  }
  // Prepares uninitialised storage for a value of t and returns it.
  void* Allocate(const Type& t) {
    const detail::SlotOps& ops = t.Ops();
    type_ = &t;
    if (ops.size <= kInlineSize && ops.align <= alignof(std::max_align_t)) {
      mode_ = Mode::Inline;
      return buf_;
    }
    void* p = ::operator new(ops.size, std::align_val_t(ops.align));
    std::memcpy(buf_, &p, sizeof p);
    mode_ = Mode::Heap;
    return p;
  }
  // Gives up storage from Allocate whose value was never constructed.
  void Abandon(void* p) noexcept {
    if (mode_ == Mode::Heap) ::operator delete(p, std::align_val_t(type_->Ops().align));
    mode_ = Mode::Null;
    type_ = nullptr;
  }
  void Reset() noexcept {
    switch (mode_) {
      case Mode::Null:
        return;
      case Mode::Object:
        ObjectPtr()->Release();
        break;
      case Mode::Inline:
        if (!type_->Ops().trivial) type_->Ops().destroy(buf_);
        break;
      case Mode::Heap: {
        void* p = Heap();
        type_->Ops().destroy(p);
        ::operator delete(p, std::align_val_t(type_->Ops().align));
        break;
      }
    }
    mode_ = Mode::Null;
    type_ = nullptr;
  }
  void CopyFrom(const Value& o) {
    switch (o.mode_) {
      case Mode::Null:
        return;
      case Mode::Object:
        SetObject(o.ObjectPtr());
        return;
      case Mode::Inline:
        if (o.type_->Ops().trivial) {
          std::memcpy(buf_, o.buf_, kInlineSize);
          type_ = o.type_;
          mode_ = Mode::Inline;
          return;
        }
        [[fallthrough]];
      case Mode::Heap: {
        const Type& t = *o.type_;
        void* p = Allocate(t);
        try {
          t.Ops().copy(p, o.Payload());
        } catch (...) {
          Abandon(p);
          throw;
        }
        return;
      }
    }
  }
  void MoveFrom(Value& o) noexcept {
    if (o.mode_ == Mode::Inline && !o.type_->Ops().trivial) {
      // Non-trivial inline payloads (std::string) may point into themselves.
      type_ = o.type_;
      mode_ = Mode::Inline;
      type_->Ops().move(buf_, o.buf_);
      o.Reset();
      return;
    }
    // The whole buffer, whatever the payload's size: the bytes past a small payload are
    // copied but never read (GCC cannot see that once this is inlined).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    std::memcpy(buf_, o.buf_, kInlineSize);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    type_ = o.type_;
    mode_ = o.mode_;
    o.mode_ = Mode::Null;
    o.type_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char buf_[kInlineSize];
  const Type* type_ = nullptr;
  Mode mode_ = Mode::Null;
};

// Strict unboxing to any C++ type a value can be boxed from: value types exactly,
// Ref<C> / C* by assignability (null allowed), container handles with containers.h.
template <class T>
T ValueCast(const Value& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, Value>)
    return v;
  else if constexpr (detail::kIsObjectPointer<D>) {
    if constexpr (std::is_pointer_v<D>)
      return v.GetPtr<std::remove_cv_t<std::remove_pointer_t<D>>>();
    else
      return v.GetRef<typename D::element_type>();
  } else if constexpr (detail::kIsHandle<D>)
    return detail::Boxer<D>::Unbox(v);
  else
    return v.Get<D>();
}

}  // namespace corvend::object

template <>
struct std::hash<corvend::object::Value> {
  std::size_t operator()(const corvend::object::Value& v) const noexcept { return v.Hash(); }
};
