#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// `corvend ping IP:PORT [--timeout MS]`: one UDP ping to a game-server cluster's echo;
// prints the round trip, or the failure with a non-zero exit.
int PingMain(std::span<const std::string_view> args);

}  // namespace corvend::cli
