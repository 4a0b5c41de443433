#pragma once

// Script reads of host members by name: `obj.name` on an object held by id and
// `Class.name` on a class the host registered. A read pushes one value (a property, a
// field, a dictionary entry, or a signal for an event) or reports an error to the
// script; nothing thrown crosses back into the plugin.

#include <cstdint>
#include <string_view>

#include "bridge/bridge_services.h"
#include "core/base_lua_api_class.h"
#include "core/luau_context.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::bridge {

// Where reads and writes find API objects: the host's registry by default (tests without
// a host swap them).
struct ApiObjects {
  // The API object registered for exactly this type; null for none.
  Service<core::BaseLuaAPIClass*(const object::Type& t)> forType;
  // The API object registered under a class name scripts use; null for none.
  Service<core::BaseLuaAPIClass*(std::string_view className)> forClassName;

  // Inline: every read asks.
  static ApiObjects& Get() {
    static ApiObjects objects = Defaults();
    return objects;
  }
  static void Reset();
  static ApiObjects Defaults();
};

// Reports a failure to the script from a callback's catch-all; never throws. Returns -1.
int32_t ReportFailure(void* thread, std::string_view text) noexcept;

class PropertyReads {
 public:
  // The plugin's property-read callback: the read inside a catch-all. Returns the
  // number of values pushed, or -1 after the error was reported to the script.
  // The plugin's flat read callback (plugin/luau_plugin.h): an instance read that the read
  // cache answers by itself, as numbers; -1 for every other read.
  static int32_t GetFlatPropertyCallback(int32_t context, int32_t instanceId, const char* propertyName,
                                         int32_t propertyNameLength, double* values) noexcept;
  static int32_t GetPropertySafeCallback(int32_t context, void* thread, int32_t instanceId,
                                         const char* classNamePtr, int32_t classNameSize,
                                         const char* propertyName, int32_t propertyNameLength,
                                         int32_t propertyNameAtom);
  // The read itself; may throw (the callback catches).
  static int32_t GetProperty(core::LuauContext context, void* thread, int32_t instanceId,
                             const char* classNamePtr, int32_t classNameSize, const char* propertyName,
                             int32_t propertyNameLength);

  // A dictionary entry by a member name: a name that parses as a 32-bit integer tries the
  // int32 key, then the unsigned 32-bit key of the same bits; any other name the string
  // key. Pushes the value, or nil when there is no such key.
  static void IndexRead(void* thread, const object::IDictionary& dictionary, std::string_view propName);
  // Decimal int32 with an optional sign, surrounded by optional white space.
  static bool ParseInt32(std::string_view text, int32_t& out);

  // Pushes a member's value: an engine UI event (held by a property or, as the engine's
  // controls hold them, by a field) becomes a signal, anything else is written as
  // `declared`. Returns what the read answers.
  static int32_t PushMemberValue(core::LuauContext context, void* thread, const object::Value& owner,
                                 int32_t instanceId, uint64_t propNameHash, const object::Value& value,
                                 const object::Type& declared);

  // Reads that answer nil for a failure log it once per (type, member); tests forget them.
  static void ForgetWarnings();
};

}  // namespace corvend::bridge
