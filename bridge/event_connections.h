#pragma once

// Script functions connected to host events: a call "on" + event name with one function
// argument adds a handler that runs the function through a callback wrapper, and answers
// a connection id that DisconnectEvent undoes.

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "bridge/argument_matching.h"
#include "core/luau_context.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::bridge {

class EventConnections {
 public:
  // The event a method name connects to ("onClick": "Click", "onClick", "click"); null
  // when the name is no connection.
  static const object::EventMember* FindEventForName(const object::Type& t, std::string_view name);
  // Connects; answers 1 (the id pushed) or -1 after a script error.
  static int32_t Connect(core::LuauContext context, const object::Type& t,
                         const object::EventMember& event, const object::Value& target,
                         std::string_view name, const CallArguments& args);
  // Undoes a connection made by `context`; ids of the other context or unknown ids do
  // nothing. True when something was disconnected.
  static bool DisconnectEvent(core::LuauContext context, int32_t id);
  static void ResetContext(core::LuauContext context);

  // What a listener of `context` receives for one event argument: nil in place of an
  // object the protected-scene rule keeps from that context, also for each such element
  // of an array, list or dictionary (which is then a copy); the argument otherwise.
  static object::Value ArgumentFor(core::LuauContext context, const object::Value& argument);

 private:
  static inline std::unordered_map<int32_t, core::LuauContext> s_owners;
};

}  // namespace corvend::bridge
