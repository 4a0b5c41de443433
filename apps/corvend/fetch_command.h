#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// `corvend fetch --cdn URL [--data DIR] [--server] [--game-code URL] ID:ASSET:CODE...`:
// downloads those packages into the bundle cache as a client (or, with --server, as a
// game server does) and prints what it fetched.
int FetchMain(std::span<const std::string_view> args);

}  // namespace corvend::cli
