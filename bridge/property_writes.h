#pragma once

// Script writes of host members by name: `obj.name = value` on an object held by id and
// `Class.name = value` on a registered class, and `dict[key] = value` on a dictionary (by
// the keys reads find). The value arrives in the wire format (kind code, data, size) and is
// converted by its kind to the member's type; a successful write pushes nothing and
// answers 0. Nothing thrown crosses back into the plugin.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/luau_context.h"
#include "core/string_pool.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::bridge {

class PropertyWrites {
 public:
  // The plugin's property-write callback: the write inside a catch-all. Returns 0, an API
  // override's own result, or -1 after the error was reported to the script.
  static int32_t SetPropertySafeCallback(int32_t context, void* thread, int32_t instanceId,
                                         const char* classNamePtr, int32_t classNameSize,
                                         const char* propertyName, int32_t propertyNameLength,
                                         int32_t propertyNameAtom, int32_t type, const void* propertyData,
                                         uint64_t propertyDataSize, uint8_t isTable);
  // The write itself; may throw (the callback catches).
  static int32_t SetProperty(core::LuauContext context, void* thread, int32_t instanceId,
                             const char* classNamePtr, int32_t classNameSize, const char* propertyName,
                             int32_t propertyNameLength, int32_t type, const void* propertyData,
                             uint64_t propertyDataSize, bool isTable);

  // The zero-terminated text of a POD_STRING value; null for any other kind (API
  // override setters read string values with it).
  static core::PooledString GetPropertyAsString(int32_t dataPodType, const void* dataPtr);

  // "POD_DOUBLE" and the like; the number for codes outside 0 to 19.
  static std::string KindName(int32_t kind);
};

}  // namespace corvend::bridge
