// The header string scripts pass request headers in. A string the parser accepts gives
// only headers a request may carry: token names the transport and proxy do not own,
// each once, and values without CR, LF or NUL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/header_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend::services;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedHeaders parsed = ParseHeaderString(text);
  if (!parsed.ok()) {
    if (!parsed.headers.empty()) __builtin_trap();
    return 0;
  }
  for (std::size_t i = 0; i < parsed.headers.size(); ++i) {
    const auto& [name, value] = parsed.headers[i];
    if (!IsHeaderToken(name) || IsReservedHeader(name)) __builtin_trap();
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) __builtin_trap();
    if (value.find(',') != std::string_view::npos || value.find('=') != std::string_view::npos) __builtin_trap();
    for (std::size_t j = 0; j < i; ++j)
      if (SameHeaderName(parsed.headers[j].first, name)) __builtin_trap();
  }
  return 0;
}
