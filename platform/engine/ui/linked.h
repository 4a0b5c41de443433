#pragma once
// A link from a UI component to another engine object it works with (a scroll view's
// content, a slider's handle, a field's label). It reads as a plain pointer but never
// dangles: once the object is destroyed it reads as null. It does not keep the object.

#include "platform/engine/engine_object.h"

namespace corvend::engine {

template <class T>
class Linked {
 public:
  Linked() = default;
  Linked(T* o) : ref_(o) {}  // NOLINT: assigned from plain pointers like one
  Linked& operator=(T* o) {
    ref_ = WeakRef<T>(o);
    return *this;
  }
  T* get() const { return ref_.Get(); }
  operator T*() const { return get(); }  // NOLINT
  T* operator->() const { return get(); }

 private:
  WeakRef<T> ref_;
};

}  // namespace corvend::engine
