#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// `corvend run FILE.luau [--frames N] [--context game|protected]`: runs a script on the
// headless engine through the script host, with its folder as a local package.
int RunMain(std::span<const std::string_view> args);

}  // namespace corvend::cli
