#pragma once
// UI events: listener lists with 0 to 4 arguments, as controls expose them (a button's
// onClick, a slider's onValueChanged). Unlike Event, a listener is identified by what it
// calls, not by a token: RemoveListener removes every listener equal to the one given
// (the same target and method, or the same script delegate), so code that built a new
// action for the same method can still remove the old one.
//
// Invoke calls the listeners present when it began, in the order they were added; one
// removed during the call is not called after its removal. An exception from a listener
// is logged and the remaining listeners still run.

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"

namespace corvend::engine {

template <class... Args>
class UIAction {
 public:
  using Fn = std::function<void(Args...)>;

  UIAction() = default;
  // A method bound to an object: equal to any other action of the same object and method.
  template <class T>
  static UIAction Bind(T* target, void (T::*method)(Args...)) {
    UIAction a;
    a.target_ = target;
    static_assert(sizeof(method) <= sizeof(a.method_));
    std::memcpy(a.method_.data(), &method, sizeof(method));
    a.fn_ = [target, method](Args... args) { (target->*method)(args...); };
    return a;
  }
  // A callable under an identity chosen by the caller (a script delegate's object, or a
  // key of its own); equal to any action with the same identity.
  static UIAction Keyed(const void* identity, Fn fn) {
    UIAction a;
    a.target_ = identity;
    a.fn_ = std::move(fn);
    return a;
  }
  // An anonymous callable: equal only to copies of itself.
  static UIAction Anonymous(Fn fn) {
    UIAction a;
    a.fn_ = std::move(fn);
    a.anonymous_ = std::make_shared<char>();
    a.target_ = a.anonymous_.get();
    return a;
  }

  bool operator==(const UIAction& o) const { return target_ == o.target_ && method_ == o.method_; }
  void operator()(Args... args) const {
    if (fn_) fn_(args...);
  }
  explicit operator bool() const { return bool(fn_); }

 private:
  const void* target_ = nullptr;
  std::array<unsigned char, 16> method_{};
  Fn fn_;
  std::shared_ptr<char> anonymous_;
};

template <class... Args>
class UIEvent : public object::Object {
  CORVEND_OBJECT(UIEvent)

 public:
  static_assert(sizeof...(Args) <= 4, "UI events carry at most 4 arguments");
  using Action = UIAction<Args...>;

  void AddListener(Action action) { listeners_.push_back(std::make_shared<Action>(std::move(action))); }
  // Convenience for C++ callers; returns the action so it can be removed later.
  Action AddListener(typename Action::Fn fn) {
    Action a = Action::Anonymous(std::move(fn));
    AddListener(a);
    return a;
  }
  // Removes every listener equal to `action`; false when there was none.
  bool RemoveListener(const Action& action) {
    return std::erase_if(listeners_, [&](const auto& l) { return *l == action; }) > 0;
  }
  void RemoveAllListeners() { listeners_.clear(); }
  int listenerCount() const { return static_cast<int>(listeners_.size()); }

  void Invoke(Args... args) {
    auto snapshot = listeners_;
    for (const auto& l : snapshot) {
      bool present = false;
      for (const auto& cur : listeners_) present |= cur == l;
      if (!present) continue;
      try {
        (*l)(args...);
      } catch (...) {
        Debug::LogException(std::current_exception());
      }
    }
  }

 private:
  std::vector<std::shared_ptr<Action>> listeners_;
};

}  // namespace corvend::engine
