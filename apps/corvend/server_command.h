#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// `corvend server [--port N] [--data DIR] [--game DIR --scene NAME] [URL flags]`: the
// dedicated game server. Under the orchestrator (AGONES_SDK_HTTP_PORT set) it waits for an
// allocation; otherwise it runs the game of a package cache folder. Prints
// "server: listening on port N", "server: ready on port N" once the game's scene runs, and
// "server: failed to start: REASON"; exits 0 after the scripts' Shutdown (or a stop
// signal), 1 when the start failed.
int ServerMain(std::span<const std::string_view> args);

}  // namespace corvend::cli
