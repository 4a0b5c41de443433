#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// `corvend luau FILE... [-- ARGS]` and `corvend luau --compile FILE...`.
int LuauMain(std::span<const std::string_view> args);

}  // namespace corvend::cli
