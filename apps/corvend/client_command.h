#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// `corvend client HOST[:PORT] [--data DIR] [--frames N] [--token-file FILE]`: a headless
// player that joins the game server at HOST:PORT, as the main menu's transfer would, and
// plays until it leaves.
int ClientMain(std::span<const std::string_view> args);

}  // namespace corvend::cli
