/*
 * Compares text byte by byte after lowering A to Z; other bytes, including those of multi-byte
 * UTF-8 characters, must match exactly.
 */
#pragma once

// ASCII letter-case helpers for asset and script paths (which compare ignoring case).

#include <string>
#include <string_view>

namespace corvend::core {

constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

inline std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

constexpr bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ToLowerAscii(text[i]) != ToLowerAscii(prefix[i])) return false;
  }
  return true;
}

constexpr bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap and substr
  // would throw.
  return text.size() >= suffix.size() && StartsWithIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace corvend::core
