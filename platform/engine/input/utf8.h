#pragma once
// UTF-8 to code points and back, for typed text. Decoding skips malformed bytes,
// overlong forms, surrogates and values past U+10FFFF.

#include <string>
#include <string_view>

namespace corvend::engine {
std::u32string DecodeUtf8(std::string_view utf8);
std::string EncodeUtf8(std::u32string_view codePoints);
}  // namespace corvend::engine
