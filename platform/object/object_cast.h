// dynamic_cast from the root object type, remembered per most-derived C++ class. A
// failed dynamic_cast walks the whole class tree comparing type names, and the script
// call paths ask "is this an engine object, a scene object, a component?" of every
// target, most of which are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "platform/object/object.h"

namespace corvend::object {

// The same answer as dynamic_cast<T*>(o). For one most-derived class and one position of
// the Object inside it, the cast's answer is a fixed offset from the complete object (or
// none), so the answer is kept per (class, position) in a small per-thread table.
template <class T>
T* ObjectCast(Object* o) {
  if (o == nullptr) return nullptr;
  constexpr std::ptrdiff_t kNone = PTRDIFF_MIN;
  struct Entry {
    const std::type_info* type = nullptr;
    std::ptrdiff_t position = 0;  // of the Object in the complete object
    std::ptrdiff_t result = kNone;
  };
  static thread_local Entry cache[32];
  const std::type_info* type = &typeid(*o);
  auto* top = static_cast<char*>(dynamic_cast<void*>(o));
  const std::ptrdiff_t position = reinterpret_cast<char*>(o) - top;
  Entry& e = cache[(reinterpret_cast<std::uintptr_t>(type) >> 4) & 31];
  if (e.type != type || e.position != position) {
    T* p = dynamic_cast<T*>(o);
    e.type = type;
    e.position = position;
    e.result = p != nullptr ? reinterpret_cast<char*>(p) - top : kNone;
  }
  return e.result == kNone ? nullptr : reinterpret_cast<T*>(top + e.result);
}

template <class T>
const T* ObjectCast(const Object* o) {
  return ObjectCast<T>(const_cast<Object*>(o));
}

}  // namespace corvend::object
