#pragma once

#include <span>
#include <string_view>

namespace corvend::cli {

// A sub-command receives the arguments after its own name and returns the exit code.
using CommandMain = int (*)(std::span<const std::string_view> args);

struct Command {
    std::string_view name;
    std::string_view summary;
    CommandMain main;
};

// Exit code for bad usage (unknown sub-command or option, missing argument).
inline constexpr int kExitUsage = 2;

// Every sub-command of `corvend`, in the order `--help` lists them.
std::span<const Command> Commands();

// Entry point shared by the executable and the tests.
int Run(std::span<const std::string_view> args);

}  // namespace corvend::cli
