#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// `corvend account status [--data DIR]` and `corvend account logout [--data DIR]`: the
// saved session's state and sign-out. No token is ever printed.
int AccountMain(std::span<const std::string_view> args);

}  // namespace corvend::cli
