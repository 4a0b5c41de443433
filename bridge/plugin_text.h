#pragma once

// Text as the plugin hands it to the host's callbacks: a pointer and a byte count, read in
// place (a null pointer or a size of 0 or less is empty text).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace corvend::bridge::detail {

inline std::string_view Bytes(const char* p, int32_t size) {
  return p != nullptr && size > 0 ? std::string_view(p, static_cast<size_t>(size)) : std::string_view();
}

// For building error texts from views.
inline std::string Str(std::string_view s) { return std::string(s); }

// Equal texts, a word at a time: member and method names are short, and the call, read
// and write caches compare one on every use.
[[gnu::always_inline]] inline bool SameText(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  const auto word = [](const char* at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  const auto half = [](const char* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (word(p + i) != word(q + i)) return false;
    return word(p + n - 8) == word(q + n - 8);
  }
  if (n >= 4) return half(p) == half(q) && half(p + n - 4) == half(q + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

}  // namespace corvend::bridge::detail
