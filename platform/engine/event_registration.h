#pragma once
// Lets the object layer register engine events (Event<A...> members or statics) the way
// it registers its own: `.Event<&Type::someEvent>("name")`. Include it in the file that
// registers such events.

#include <span>
#include <vector>

#include "platform/engine/event.h"
#include "platform/object/registration.h"

namespace corvend::object::detail {

template <class... A>
struct EventArgs<engine::Event<A...>> {
  static std::vector<const Type*> Types() { return {&TypeOf<A>()...}; }
  static typename engine::Event<A...>::Handler Wrap(BoxedHandler h) {
    return [h = std::move(h)](A... a) {
      if constexpr (sizeof...(A) == 0) {
        h({});
      } else {
        const Value boxed[] = {Value(a)...};
        h(std::span<const Value>(boxed));
      }
    };
  }
};

}  // namespace corvend::object::detail
