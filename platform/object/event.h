// Multicast events that classes hold as members, and delegates (callables taking boxed
// arguments) that travel as values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/object/member.h"
#include "platform/object/object.h"
#include "platform/object/value.h"

namespace corvend::object {

// Handlers run in the order they were added. Adding or removing handlers (also from
// inside a handler, or from another thread) is safe during a raise: a handler added
// during a raise first runs on the next raise, a removed one does not run again.
template <class... A>
class Event {
 public:
  using Handler = std::function<void(A...)>;

  EventToken Add(Handler handler) {
    std::lock_guard lock(mutex_);
    auto slot = std::make_shared<Slot>(Slot{++lastToken_, std::move(handler), true});
    slots_.push_back(std::move(slot));
    return lastToken_;
  }
  bool Remove(EventToken token) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i]->token != token || !slots_[i]->alive) continue;
      slots_[i]->alive = false;
      if (raising_ == 0)
        slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
      else
        dirty_ = true;
      return true;
    }
    return false;
  }
  void Raise(A... args) {
    std::unique_lock lock(mutex_);
    ++raising_;
    const std::size_t n = slots_.size();
    for (std::size_t i = 0; i < n; ++i) {
      std::shared_ptr<Slot> slot = slots_[i];
      if (!slot->alive) continue;
      lock.unlock();
      try {
        slot->handler(args...);
      } catch (...) {
        lock.lock();
        Finish();
        throw;
      }
      lock.lock();
    }
    Finish();
  }
  std::size_t HandlerCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& s : slots_) n += s->alive ? 1 : 0;
    return n;
  }

 private:
  struct Slot {
    EventToken token;
    Handler handler;
    bool alive;
  };
  void Finish() {
    if (--raising_ == 0 && dirty_) {
      std::erase_if(slots_, [](const std::shared_ptr<Slot>& s) { return !s->alive; });
      dirty_ = false;
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> slots_;
  EventToken lastToken_ = 0;
  int raising_ = 0;
  bool dirty_ = false;
};

// A callable with boxed arguments and result, typed by its parameter and return types.
class Delegate final : public Object {
  CORVEND_OBJECT(Delegate)

 public:
  using Function = std::function<Value(std::span<Value> args)>;

  Delegate(std::vector<const Type*> parameterTypes, const Type& returnType, Function fn)
      : params_(std::move(parameterTypes)), return_(&returnType), fn_(std::move(fn)) {}

  std::span<const Type* const> ParameterTypes() const { return params_; }
  const Type& ReturnType() const { return *return_; }
  // Checks the count and converts each argument strictly; throws BindingError.
  Value Invoke(std::span<Value> args) const;

 private:
  std::vector<const Type*> params_;
  const Type* return_;
  Function fn_;
};

// A Delegate that calls `fn`, typed by its signature.
template <class R, class... A>
Ref<Delegate> MakeDelegate(std::function<R(A...)> fn) {
  return MakeRef<Delegate>(std::vector<const Type*>{&TypeOf<A>()...}, TypeOf<R>(),
                           [fn = std::move(fn)](std::span<Value> args) -> Value {
                             return [&]<std::size_t... I>(std::index_sequence<I...>) -> Value {
                               if constexpr (std::is_void_v<R>) {
                                 fn(ValueCast<A>(args[I])...);
                                 return Value();
                               } else {
                                 return Value(fn(ValueCast<A>(args[I])...));
                               }
                             }(std::index_sequence_for<A...>{});
                           });
}

namespace detail {
// C++ callbacks cross the boundary as Delegates: a std::function parameter receives a
// wrapper that invokes the delegate with boxed arguments.
template <class R, class... A>
struct Boxer<std::function<R(A...)>> {
  static Value Box(const std::function<R(A...)>& fn) {
    return fn ? Value(MakeDelegate<R, A...>(fn)) : Value();
  }
  static std::function<R(A...)> Unbox(const Value& v) {
    Ref<Delegate> d = v.GetRef<Delegate>();
    if (!d) return {};
    return [d](A... a) -> R {
      std::array<Value, sizeof...(A)> args{Value(a)...};
      Value r = d->Invoke(args);
      if constexpr (!std::is_void_v<R>) return ValueCast<R>(r);
    };
  }
};
}  // namespace detail

}  // namespace corvend::object
