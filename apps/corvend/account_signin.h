#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// `corvend account login [--data DIR]`: Google sign-in through the browser, the account
// query, and a username chosen at the terminal when there is no account yet.
int AccountLoginMain(std::span<const std::string_view> args);

}  // namespace corvend::cli
