#pragma once

// Test support: the plugin's start-up record for a test host. Every callback answers as a
// host with nothing to offer (no property, no call, no constructor, no module, no name,
// nothing destroyed), a require path is the file name given and an object's text is
// "object"; a host replaces the callbacks it answers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/luau_plugin.h"

namespace corvend::core::testing {

namespace detail {
inline int32_t NoProperty(int32_t, void*, int32_t, const char*, int32_t, const char*, int32_t, int32_t) { return 0; }
inline int32_t NoPropertyWrite(int32_t, void*, int32_t, const char*, int32_t, const char*, int32_t, int32_t, int32_t,
                               const void*, uint64_t, uint8_t) {
  return 0;
}
inline int32_t NoCall(int32_t, void*, int32_t, const char*, int32_t, const char*, int32_t, int32_t, int32_t,
                      const int32_t*, const void* const*, const int32_t*, const int32_t*, int32_t*) {
  return 0;
}
inline int32_t NoGc(int32_t, void*) { return 0; }
inline void* NoModule(int32_t, void*, const char*, int32_t) { return nullptr; }
inline void FileNameAsPath(int32_t, void* thread, const char*, int32_t, const char* fileName, int32_t len) {
  LuauPluginRaw::PushString(thread, std::string_view(fileName, static_cast<size_t>(len)));
}
inline int32_t NoConstructor(int32_t, void*, const char*, int32_t, int32_t, int32_t, const int32_t*,
                             const void* const*, const int32_t*, const int32_t*) {
  return 0;
}
inline void ObjectText(void*, int32_t, char* str, int32_t maxLen, int32_t* len) {
  *len = std::min<int32_t>(maxLen, 6);
  std::memcpy(str, "object", static_cast<size_t>(*len));
}
inline int32_t NeverDestroyed(int32_t) { return 0; }
inline void NoName(void*, int32_t, char*, int32_t, int32_t* len) { *len = 0; }
}  // namespace detail

// `typeNames` and `lengths` must outlive the plugin's start-up (static arrays).
inline LuauPluginStartup TestPluginStartup(std::span<const char* const> typeNames,
                                           std::span<const int32_t> lengths) {
  LuauPluginStartup startup{};
  startup.getPropertyCallback = &detail::NoProperty;
  startup.setPropertyCallback = &detail::NoPropertyWrite;
  startup.callMethodCallback = &detail::NoCall;
  startup.objectGcCallback = &detail::NoGc;
  startup.requireCallback = &detail::NoModule;
  startup.requirePathCallback = &detail::FileNameAsPath;
  startup.constructorCallback = &detail::NoConstructor;
  startup.toStringCallback = &detail::ObjectText;
  startup.isObjectDestroyedCallback = &detail::NeverDestroyed;
  startup.getEngineObjectNameCallback = &detail::NoName;
  startup.staticList = typeNames.data();
  startup.staticListStrLen = lengths.data();
  startup.staticCount = static_cast<int32_t>(std::min(typeNames.size(), lengths.size()));
  return startup;
}

// The component-enabled callback of a host that keeps no components.
inline void IgnoreComponentEnabled(void*, int32_t, int32_t, int32_t) {}

}  // namespace corvend::core::testing
