#pragma once
// Multicast events with 0 to 4 arguments, for every layer's notices.
//
// Raising calls the handlers present when the raise began, in the order they were added.
// A handler added during a raise is first called by the next raise; a handler removed
// during a raise is not called after its removal. Raises may nest. Main thread only
// unless the owner guards the event itself.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace corvend::engine {

// Identifies one added handler; 0 is never issued.
using EventToken = std::uint64_t;

template <typename... Args>
class Event {
  static_assert(sizeof...(Args) <= 4, "events carry at most 4 arguments");

 public:
  using Handler = std::function<void(Args...)>;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  EventToken Add(Handler handler) {
    EventToken token = ++lastToken_;
    handlers_.push_back({token, std::move(handler)});
    return token;
  }
  EventToken operator+=(Handler handler) { return Add(std::move(handler)); }

  // False when the token is unknown or already removed.
  bool Remove(EventToken token) {
    for (size_t i = 0; i < handlers_.size(); ++i) {
      if (handlers_[i].token != token) continue;
      if (raising_ > 0) {
        handlers_[i].token = 0;  // compacted when the outermost raise ends
        handlers_[i].fn = nullptr;
        removedDuringRaise_ = true;
      } else {
        handlers_.erase(handlers_.begin() + static_cast<std::ptrdiff_t>(i));
      }
      return true;
    }
    return false;
  }
  bool operator-=(EventToken token) { return Remove(token); }

  void Clear() {
    if (raising_ > 0) {
      for (auto& h : handlers_) {
        h.token = 0;
        h.fn = nullptr;
      }
      removedDuringRaise_ = true;
    } else {
      handlers_.clear();
    }
  }

  size_t count() const {
    size_t n = 0;
    for (const auto& h : handlers_) n += h.token != 0;
    return n;
  }
  bool empty() const { return count() == 0; }

  // Exceptions from a handler propagate to the raiser; the event stays consistent.
  void Raise(Args... args) {
    if (handlers_.empty()) return;
    struct Depth {
      Event* e;
      ~Depth() {
        if (--e->raising_ == 0 && e->removedDuringRaise_) e->Compact();
      }
    } depth{this};
    ++raising_;
    const size_t n = handlers_.size();
    for (size_t i = 0; i < n; ++i) {
      if (handlers_[i].token == 0) continue;
      // Copy: the handler may remove itself (resetting the stored function) while running.
      Handler fn = handlers_[i].fn;
      fn(args...);
    }
  }
  void operator()(Args... args) { Raise(std::forward<Args>(args)...); }

 private:
  struct Entry {
    EventToken token;
    Handler fn;
  };
  void Compact() {
    removedDuringRaise_ = false;
    std::erase_if(handlers_, [](const Entry& e) { return e.token == 0; });
  }

  std::vector<Entry> handlers_;
  EventToken lastToken_ = 0;
  int raising_ = 0;
  bool removedDuringRaise_ = false;
};

}  // namespace corvend::engine

namespace corvend::engine {

// An Event that any thread may add to, remove from and raise. Raises are serialised by
// one recursive lock, so handlers run one at a time and may raise again from inside.
template <typename... Args>
class SharedEvent {
 public:
  using Handler = typename Event<Args...>::Handler;
  EventToken Add(Handler handler) {
    std::lock_guard lock(mutex_);
    return event_.Add(std::move(handler));
  }
  bool Remove(EventToken token) {
    std::lock_guard lock(mutex_);
    return event_.Remove(token);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    event_.Clear();
  }
  void Raise(Args... args) {
    std::lock_guard lock(mutex_);
    event_.Raise(std::forward<Args>(args)...);
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return event_.count();
  }

 private:
  std::recursive_mutex mutex_;
  Event<Args...> event_;
};

}  // namespace corvend::engine
