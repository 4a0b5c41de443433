#pragma once

#include <cstdint>

namespace corvend::core {

// The script context of a VM state; also a bit mask in allow-lists and API attributes.
enum class LuauContext : int32_t { Game = 1, Protected = 2 };

constexpr int32_t ToInt(LuauContext context) { return static_cast<int32_t>(context); }
constexpr const char* ContextName(LuauContext context) {
  return context == LuauContext::Protected ? "Protected" : "Game";
}

}  // namespace corvend::core
