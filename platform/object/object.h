// Root object type of the runtime layer: every script-visible reference type derives
// from Object. Ownership is one scheme everywhere: intrusive, thread-safe reference
// counts held through Ref<T>.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace corvend::object {

class Type;

// Declares the run-time type of an Object subclass. Put it in the public section of
// every registered class so GetType() reports the most derived registered type.
#define CORVEND_OBJECT(Self)                                                \
 public:                                                                    \
  const ::corvend::object::Type& GetType() const override {                \
    return ::corvend::object::TypeOf<Self>();                               \
  }

class Object {
 public:
  Object() noexcept = default;
  // Identity objects: copying one would duplicate an identity.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  void AddRef() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  std::uint32_t RefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

  // The most derived registered type (see CORVEND_OBJECT).
  virtual const Type& GetType() const;
  // Text form; the full type name unless a class says otherwise.
  virtual std::string ToString() const;

  // Identity hash: equal only for the same object.
  std::size_t GetHashCode() const noexcept { return std::hash<const void*>{}(this); }

 private:
  mutable std::atomic<std::uint32_t> refs_{0};
};

template <class T>
const Type& TypeOf();

// Intrusive strong reference. Ref<const T> is allowed.
template <class T>
class Ref {
 public:
  using element_type = T;

  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) noexcept : p_(o.get()) {
    if (p_) p_->AddRef();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}
  ~Ref() {
    if (p_) p_->Release();
  }

  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  void reset() noexcept { Ref().swap(*this); }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
  // Gives up ownership without releasing; the caller owns one reference.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }
  // Takes over a reference the caller already owns.
  static Ref Adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }

  template <class U>
  bool operator==(const Ref<U>& o) const noexcept {
    return static_cast<const void*>(p_) == static_cast<const void*>(o.get());
  }
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Ref<T> MakeRef(A&&... args) {
  return Ref<T>(new T(std::forward<A>(args)...));
}

}  // namespace corvend::object

template <class T>
struct std::hash<corvend::object::Ref<T>> {
  std::size_t operator()(const corvend::object::Ref<T>& r) const noexcept {
    return std::hash<const void*>{}(r.get());
  }
};

// CORVEND_OBJECT's GetType() calls TypeOf<Self>(), so every file that declares a class
// must see TypeOf's definition: otherwise the call names an instantiation that only
// other files may happen to emit, and at higher optimisation they inline it instead.
#include "platform/object/type.h"  // IWYU pragma: export
