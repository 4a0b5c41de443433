#pragma once
// Shared ownership of media objects until they move onto the engine's object base.
#include <memory>
#include <utility>

namespace corvend::engine {
template <class T>
using Ref = std::shared_ptr<T>;
template <class T, class... A>
Ref<T> MakeRef(A&&... a) {
  return std::make_shared<T>(std::forward<A>(a)...);
}
}  // namespace corvend::engine
