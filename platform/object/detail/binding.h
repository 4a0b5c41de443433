// Typed entries generated from member pointers: argument slots to C++ parameters and
// C++ results to result slots. Internal to registration.h.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "platform/object/containers.h"
#include "platform/object/event.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::object::detail {

// ---- slots ----------------------------------------------------------------------

// Object* and Ref<Object> are the root object type, whose slots hold any Value.
template <class D>
constexpr bool kRootPointer = std::is_same_v<D, Object*> || std::is_same_v<D, const Object*> ||
                              std::is_same_v<D, Ref<Object>> || std::is_same_v<D, Ref<const Object>>;

// Root pointers are left out because their slot is a Value, which can also hold a boxed
// non-object; the types that remain share a Ref<Object> slot whatever their class.
template <class D>
constexpr bool kReferenceSlot = (kIsObjectPointer<D> || kIsHandle<D>) && !kRootPointer<D>;

// std::string_view parameters and results travel as std::string slots.
template <class D>
using SlotType = std::conditional_t<
    kReferenceSlot<D>, Ref<Object>,
    std::conditional_t<kRootPointer<D>, Value, std::conditional_t<std::is_same_v<D, std::string_view>, std::string, D>>>;

// The object a root-typed slot holds; boxed non-objects do not fit a C++ object pointer.
Object* RootSlotObject(const Value& v);

// Being noreturn lets the cast helpers below end on this call with no return after it.
[[noreturn]] void ThrowCast(const Object* o, const Type& wanted);

// Null passes through as null, so only a non-null object of the wrong type throws. An exact type
// match takes the cheap static_cast; subclasses and interfaces go through dynamic_cast.
template <class X>
X* CastObject(Object* o) {
  if (!o) return nullptr;
  using U = std::remove_cv_t<X>;
  // A static_cast from Object* compiles only for classes derived from Object. An interface outside
  // that hierarchy has to be reached by the dynamic_cast cross-cast below.
  if constexpr (std::is_base_of_v<Object, U>) {
    if (&o->GetType() == &TypeOf<U>()) return static_cast<U*>(o);
  }
  if (U* p = dynamic_cast<U*>(o)) return p;
  ThrowCast(o, TypeOf<U>());
}

// The slow half of CastObjectOfType, kept out of line so that the always-inlined fast path stays
// small at each call site.
template <class U>
[[gnu::noinline]] U* DynamicCastObject(Object* o) {
  if (!o) return nullptr;
  if (U* p = dynamic_cast<U*>(o)) return p;
  ThrowCast(o, TypeOf<U>());
}

// CastObject for a caller that has just asked `o` its run-time type: an exact match is
// trusted without asking again, anything else takes dynamic_cast.
template <class X>
[[gnu::always_inline]] inline X* CastObjectOfType(Object* o, const Type& type) {
  using U = std::remove_cv_t<X>;
  if constexpr (std::is_base_of_v<Object, U>) {
    // `type` must be the run-time type of `o`, since a match leads to an unchecked static_cast. A
    // null `o` skips the shortcut and comes back as null from DynamicCastObject.
    if (o != nullptr && &type == &TypeOf<U>()) return static_cast<U*>(o);
  } else {
    (void)type;
  }
  return DynamicCastObject<U>(o);
}

// The C++ argument for parameter type P from its slot. Direct slots bind by reference,
// so `T&` parameters write straight into the slot.
template <class P>
decltype(auto) FromSlot(void* slot) {
  using D = std::remove_cvref_t<P>;
  if constexpr (kRootPointer<D>) {
    // The argument built here is a temporary, so a writable reference would have no slot to write
    // back to. Const references and plain values are fine.
    static_assert(!(std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>),
                  "by-reference parameters of reference types are not supported");
    return D(RootSlotObject(*static_cast<Value*>(slot)));
  } else if constexpr (!kReferenceSlot<D>) {
    // Dereferencing under decltype(auto) yields an lvalue, so `T&` sees the slot itself and a
    // by-value parameter copies from it. For std::string_view the view points into the slot's
    // std::string, which must outlive the call.
    return *static_cast<SlotType<D>*>(slot);
  } else {
    static_assert(!(std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>),
                  "by-reference parameters of reference types are not supported");
    // The pointer is borrowed: the slot's Ref has to stay in place while the callee uses it.
    Object* o = static_cast<Ref<Object>*>(slot)->get();
    if constexpr (std::is_pointer_v<D>) {
      return CastObject<std::remove_pointer_t<D>>(o);
    } else if constexpr (kIsObjectPointer<D>) {
      return D(CastObject<typename D::element_type>(o));
    } else {
      return Boxer<D>::Unbox(Value(Ref<Object>(o)));
    }
  }
}

// Constructs the result with placement new, so `ret` must be uninitialised storage, sized and
// aligned for the slot type. A value already there would be overwritten without its destructor
// running.
template <class R>
void StoreResult(void* ret, R&& r) {
  using D = std::remove_cvref_t<R>;
  if constexpr (kRootPointer<D>) {
    if constexpr (std::is_pointer_v<D>)
      new (ret) Value(const_cast<Object*>(r));
    else
      new (ret) Value(const_cast<Object*>(r.get()));
  } else if constexpr (!kReferenceSlot<D>) {
    // A result returned by value is moved in and one returned by reference is copied. A
    // std::string_view is copied into a std::string, so the slot does not depend on the viewed
    // text.
    new (ret) SlotType<D>(std::forward<R>(r));
  } else if constexpr (std::is_pointer_v<D>) {
    new (ret) Ref<Object>(ToObjectPointer(r));
  } else if constexpr (kIsObjectPointer<D>) {
    new (ret) Ref<Object>(ToObjectPointer(r.get()));
  } else {
    Value v = Boxer<D>::Box(r);
    // The Ref is made while `v` still holds the boxed object, which could otherwise be released at
    // the closing brace.
    new (ret) Ref<Object>(v.AsObject());
  }
}

// For Object subclasses and abstract classes `target` must have been an Object* before it became
// void*; for other types it must point at the U itself. The void* carries no type, so passing a
// subclass pointer directly would give a wrong address wherever Object is not its first base.
template <class C>
C* TargetCast(void* target) {
  using U = std::remove_cv_t<C>;
  if constexpr (std::is_base_of_v<Object, U> || std::is_abstract_v<U>)
    return CastObject<U>(static_cast<Object*>(target));
  else
    return static_cast<U*>(target);
}

// TargetCast for callers that already hold the object's run-time type. For plain value types
// `type` is ignored, as there is nothing to check.
template <class C>
C* TargetCastOfType(const void* target, const Type& type) {
  using U = std::remove_cv_t<C>;
  if constexpr (std::is_base_of_v<Object, U> || std::is_abstract_v<U>) {
    return CastObjectOfType<U>(static_cast<Object*>(const_cast<void*>(target)), type);
  } else {
    (void)type;
    return static_cast<U*>(const_cast<void*>(target));
  }
}

// ---- function shapes ------------------------------------------------------------

template <class F>
struct FnTraits;
// The primary template has no definition, so a callable of a shape not listed here, such as a
// ref-qualified member function, fails to compile.
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> {
  using Ret = R;
  using Class = C;
  using Args = std::tuple<A...>;
  static constexpr bool kMember = true;
};
// Const and noexcept are part of a function pointer's type, so each combination needs its own
// match; all of them inherit the plain form's traits.
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Class = void;
  using Args = std::tuple<A...>;
  static constexpr bool kMember = false;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

template <class Tuple, std::size_t Skip>
struct DropFront;
template <class... A>
struct DropFront<std::tuple<A...>, 0> {
  using type = std::tuple<A...>;
};
// Only skips of 0 and 1 exist, so asking for a self parameter on a function without parameters
// does not compile.
template <class A0, class... A>
struct DropFront<std::tuple<A0, A...>, 1> {
  using type = std::tuple<A...>;
};

// F called on `target` (member functions), without a target (static functions), or
// with the target as its first argument (SelfFirst: free functions used as instance
// methods).
template <auto F, bool SelfFirst>
void InvokeThunk(void* target, void* const* args, void* ret) {
  using T = FnTraits<decltype(F)>;
  using All = typename T::Args;
  using Params = typename DropFront<All, SelfFirst ? 1 : 0>::type;
  using R = typename T::Ret;
  // Indices count the parameters after the self argument: for `void(T&, int)` with SelfFirst,
  // Params is just {int} and args[0] holds the int.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto call = [&]() -> decltype(auto) {
      if constexpr (T::kMember) {
        return (TargetCast<typename T::Class>(target)->*F)(
            FromSlot<std::tuple_element_t<I, Params>>(args[I])...);
      } else if constexpr (SelfFirst) {
        using Self = std::remove_reference_t<std::tuple_element_t<0, All>>;
        return F(*TargetCast<Self>(target), FromSlot<std::tuple_element_t<I, Params>>(args[I])...);
      } else {
        (void)target;
        return F(FromSlot<std::tuple_element_t<I, Params>>(args[I])...);
      }
    };
    if constexpr (std::is_void_v<R>) {
      (void)ret;
      call();
    } else {
      // A failed cast or a throwing callee leaves before anything is constructed in `ret`, so
      // after an exception there is no result to destroy.
      StoreResult<R>(ret, call());
    }
  }(std::make_index_sequence<std::tuple_size_v<Params>>{});
}

template <class C, class... A>
void ConstructThunk(void*, void* const* args, void* ret) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Object types live on the heap and `ret` receives a Ref<Object>; other types are built
    // directly in `ret`.
    if constexpr (std::is_base_of_v<Object, C>) {
      new (ret) Ref<Object>(Ref<C>(new C(FromSlot<A>(args[I])...)));
    } else if constexpr (std::is_constructible_v<C, A...>) {
      // Parentheses come first because braces can pick another constructor: std::vector<int>(3, 7)
      // holds three sevens, while {3, 7} holds two elements. Braces remain for aggregates that
      // cannot be built with parentheses.
      new (ret) C(FromSlot<A>(args[I])...);
    } else {
      new (ret) C{FromSlot<A>(args[I])...};
    }
  }(std::index_sequence_for<A...>{});
}

// Pointee of a raw pointer or of a Ref-like type; element_type is looked at only for the latter.
template <class D>
struct PointeeOf {
  using type = typename D::element_type;
};
template <class D>
struct PointeeOf<D*> {
  using type = D;
};

// The exact Task test must precede the base-class test, because is_base_of is also true for Task
// itself. PointeeOf is used only after the object-pointer check, since other types may have no
// element_type.
template <class R>
constexpr ReturnKind ReturnKindOf() {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_void_v<D>) return ReturnKind::Void;
  else if constexpr (kIsObjectPointer<D>) {
    using E = std::remove_cv_t<typename PointeeOf<D>::type>;
    if constexpr (std::is_same_v<E, Task>) return ReturnKind::Task;
    else if constexpr (std::is_base_of_v<Task, E>) return ReturnKind::TaskWithResult;
    else return ReturnKind::Value;
  } else return ReturnKind::Value;
}

// ---- properties and fields ------------------------------------------------------

template <auto G>
using GetterValue = std::remove_cvref_t<typename FnTraits<decltype(G)>::Ret>;

// Accessors are member functions, static functions, or free functions taking the
// instance first (a getter `V(const T&)`, a setter `void(T&, V)`).
template <auto F, std::size_t StaticArity>
constexpr bool kSelfAccessor = !FnTraits<decltype(F)>::kMember &&
                               std::tuple_size_v<typename FnTraits<decltype(F)>::Args> == StaticArity + 1;
// The parameter count tells the two apart: with StaticArity 0, `V()` is static and `V(const T&)`
// takes the instance; with StaticArity 1, `void(V)` is static and `void(T&, V)` takes it.
template <auto F, std::size_t StaticArity>
constexpr bool kStaticAccessor = !FnTraits<decltype(F)>::kMember && !kSelfAccessor<F, StaticArity>;

template <auto F>
using SelfOf = std::remove_reference_t<std::tuple_element_t<0, typename FnTraits<decltype(F)>::Args>>;

// Keeps the getter's exact return type, so a reference is not copied until one of the thunks below
// stores or returns it. Const is cast away because the getter may be a non-const member.
template <auto G>
auto CallGetter(const void* target) -> decltype(auto) {
  using T = FnTraits<decltype(G)>;
  if constexpr (T::kMember)
    return (TargetCast<typename T::Class>(const_cast<void*>(target))->*G)();
  else if constexpr (kSelfAccessor<G, 0>)
    return G(*TargetCast<SelfOf<G>>(const_cast<void*>(target)));
  else
    return G();
}

template <auto G>
void GetThunk(const void* target, void* ret) {
  StoreResult<typename FnTraits<decltype(G)>::Ret>(ret, CallGetter<G>(target));
}
// Returns the value without a slot: a `const std::string&` getter gives a copy, but a
// std::string_view getter still gives a view.
template <auto G>
GetterValue<G> TypedGetThunk(const void* target) {
  return CallGetter<G>(target);
}

// TypedGetThunk for a caller that passes the target's run-time type along.
template <auto G>
GetterValue<G> TypedGetOfTypeThunk(const void* target, const Type& targetType) {
  using T = FnTraits<decltype(G)>;
  if constexpr (T::kMember) {
    return (TargetCastOfType<typename T::Class>(target, targetType)->*G)();
  } else if constexpr (kSelfAccessor<G, 0>) {
    return G(*TargetCastOfType<SelfOf<G>>(target, targetType));
  } else {
    (void)target;
    (void)targetType;
    return G();
  }
}

template <auto S>
using SetterParam = std::tuple_element_t<kSelfAccessor<S, 1> ? 1 : 0, typename FnTraits<decltype(S)>::Args>;
template <auto S>
using SetterValue = std::remove_cvref_t<SetterParam<S>>;

// The value is passed on as a const lvalue, so a setter taking `V&` or `V&&` does not compile.
template <auto S>
void CallSetter(void* target, const SetterValue<S>& v) {
  using T = FnTraits<decltype(S)>;
  if constexpr (T::kMember)
    (TargetCast<typename T::Class>(target)->*S)(v);
  else if constexpr (kSelfAccessor<S, 1>)
    S(*TargetCast<SelfOf<S>>(target), v);
  else
    S(v);
}
template <auto S>
void SetThunk(void* target, const void* slot) {
  // Asking for a const reference avoids a copy for direct slots and satisfies FromSlot's ban on
  // writable references to object types.
  CallSetter<S>(target, FromSlot<const SetterValue<S>&>(const_cast<void*>(slot)));
}
template <auto S>
void TypedSetThunk(void* target, const SetterValue<S>& v) {
  CallSetter<S>(target, v);
}

template <class M>
struct DataTraits;
template <class C, class T>
struct DataTraits<T C::*> {
  using Class = C;
  using Value = T;
  static constexpr bool kStatic = false;
};
template <class T>
struct DataTraits<T*> {
  using Class = void;
  using Value = T;
  static constexpr bool kStatic = true;
};

// Returns a reference to the field's own storage, so the same helper serves reads and writes.
template <auto F>
auto& FieldRef(const void* target) {
  using T = DataTraits<decltype(F)>;
  if constexpr (T::kStatic)
    return *F;
  else
    return TargetCast<typename T::Class>(const_cast<void*>(target))->*F;
}
template <auto F>
void FieldGetThunk(const void* target, void* ret) {
  // The const reference makes StoreResult copy; a plain value type would let it move the contents
  // out of the field.
  StoreResult<const typename DataTraits<decltype(F)>::Value&>(ret, FieldRef<F>(target));
}
template <auto F>
typename DataTraits<decltype(F)>::Value FieldTypedGet(const void* target) {
  return FieldRef<F>(target);
}
template <auto F>
void FieldSetThunk(void* target, const void* slot) {
  using V = typename DataTraits<decltype(F)>::Value;
  // An object of the wrong type throws in FromSlot before the assignment, leaving the field as it
  // was.
  FieldRef<F>(target) = FromSlot<const V&>(const_cast<void*>(slot));
}
template <auto F>
void FieldTypedSet(void* target, const typename DataTraits<decltype(F)>::Value& v) {
  FieldRef<F>(target) = v;
}

// ---- events ---------------------------------------------------------------------

template <class E>
struct EventArgs;
template <class... A>
struct EventArgs<Event<A...>> {
  static std::vector<const Type*> Types() { return {&TypeOf<A>()...}; }
  static typename Event<A...>::Handler Wrap(BoxedHandler h) {
    return [h = std::move(h)](A... a) {
      if constexpr (sizeof...(A) == 0) {
        // Handled apart because C++ has no zero-length arrays.
        h({});
      } else {
        // The array lives only until the handler returns, so a handler must copy any values it
        // wants to keep.
        const Value boxed[] = {Value(a)...};
        h(std::span<const Value>(boxed));
      }
    };
  }
};

template <auto E>
auto& EventRef(void* target) {
  using T = DataTraits<decltype(E)>;
  if constexpr (T::kStatic)
    return *E;
  else
    return TargetCast<typename T::Class>(target)->*E;
}
// Each Event numbers its handlers from 1, so a token must go back to the target that issued it;
// the same number on another instance belongs to a different handler.
template <auto E>
EventToken EventAddThunk(void* target, BoxedHandler h) {
  using Ev = typename DataTraits<decltype(E)>::Value;
  return EventRef<E>(target).Add(EventArgs<Ev>::Wrap(std::move(h)));
}
template <auto E>
bool EventRemoveThunk(void* target, EventToken token) {
  return EventRef<E>(target).Remove(token);
}

}  // namespace corvend::object::detail
