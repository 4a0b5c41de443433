#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace corvend::cli {

// `corvend demo [--keep] [--verbose]`: the whole platform on this machine. The back-end
// stand-ins and the orchestrator's agent run in this process; a game server and then two
// clients run as child processes of this executable, each with a data folder of its own.
int DemoMain(std::span<const std::string_view> args);

struct DemoOptions {
    std::string executable;          // what the children run; empty: this executable
    std::filesystem::path content;   // the packed demo; empty: bin/demo beside this executable
    std::chrono::seconds limit{90};  // for the whole run; children still running are then stopped
    int frames = 120;                // each client's frames in the game scene
    bool keep = false;               // keep the folder of logs and data folders
    bool verbose = false;            // stream the children's output to `err`
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// Exit code 0 when every step passed, 1 naming the step that failed.
int RunDemo(const DemoOptions& options);

}  // namespace corvend::cli
