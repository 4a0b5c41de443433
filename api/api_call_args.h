#pragma once

// What the classes of the API class table share beyond OverrideArgs and Refuse: results
// pushed as tables and served types looked up by name.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/override_args.h"
#include "core/luau_values.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/object/value.h"

namespace corvend::api::detail {

// The classes of the table read their parameters and refuse like every API class.
using CallArgs = OverrideArgs;
using api::Refuse;

// Pushes the elements as one table; 1 value.
template <class T>
int32_t PushTable(void* thread, std::vector<T> elements) {
  const object::Value boxed(std::move(elements));
  return core::luau_values::WritePropertyToThread(thread, boxed, object::TypeOf<std::vector<T>>()) ? 1 : 0;
}

// A served type registered by name only (static classes of the engine); throws
// std::logic_error when it is not registered, a start-up order mistake.
const object::Type& TypeNamed(std::string_view fullName);

}  // namespace corvend::api::detail
