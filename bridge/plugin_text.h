#pragma once

// Text as the plugin hands it to the host's callbacks: a pointer and a byte count, read in
// place (a null pointer or a size of 0 or less is empty text).

#include <cstdint>
#include <string>
#include <string_view>

namespace corvend::bridge::detail {

inline std::string_view Bytes(const char* p, int32_t size) {
  return p != nullptr && size > 0 ? std::string_view(p, static_cast<size_t>(size)) : std::string_view();
}

// For building error texts from views.
inline std::string Str(std::string_view s) { return std::string(s); }

}  // namespace corvend::bridge::detail
