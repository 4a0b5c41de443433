/*
 * Picks the sub-command to run from the first argument and hands it the rest. One constant table
 * drives both the lookup and the usage text, so a new row shows up in each without further
 * changes. Help and version are answered before the table is searched; a missing or unknown first
 * argument prints the usage to stderr and returns kExitUsage.
 */
#include "apps/corvend/commands.h"

#include "apps/corvend/account_command.h"
#include "apps/corvend/bundle_command.h"
#include "apps/corvend/client_command.h"
#include "apps/corvend/demo_command.h"
#include "apps/corvend/fetch_command.h"
#include "apps/corvend/luau_command.h"
#include "apps/corvend/ping_command.h"
#include "apps/corvend/run_command.h"
#include "apps/corvend/server_command.h"

#include <array>
#include <cstdio>
#include <string>

#ifndef CORVEND_VERSION
// Used only when the build does not define a version.
#define CORVEND_VERSION "0.0.0"
#endif

namespace corvend::cli {
namespace {

// Sub-commands register here as they land; each lives in a file of its own.
constexpr std::array kCommands{
    Command{"luau", "run Luau scripts (luau FILE... [-- ARGS], luau --compile FILE...)", LuauMain},
    Command{"run", "run a script on the script host (run FILE.luau [--frames N] [--context game|protected])", RunMain},
    Command{"bundle", "make and inspect asset bundles (bundle pack DIR -o FILE, bundle list FILE)", BundleMain},
    Command{"fetch", "download content packages (fetch --cdn URL [--data DIR] [--server] ID:ASSET:CODE...)", FetchMain},
    Command{"client", "join a game server as a player (client HOST[:PORT] [--data DIR] [--frames N] [--token-file FILE])",
            ClientMain},
    Command{"server", "run a dedicated game server (server [--port N] [--data DIR] [--game DIR --scene NAME])", ServerMain},
    Command{"ping", "time one UDP ping to a game-server cluster (ping IP:PORT [--timeout MS])", PingMain},
    Command{"demo", "run the demo game end to end: stand-ins, a game server, two client joins (demo [--keep] [--verbose])", DemoMain},
    Command{"account", "the saved session (account login|status|logout [--data DIR]); never prints a token", AccountMain},
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: corvend [--help] [--version] <command> [args...]\n"
                 "\n"
                 "Corvend player and game server.\n");
    if (!kCommands.empty()) {
        std::fprintf(out, "\ncommands:\n");
        for (const Command& c : kCommands) {
            // The names are string views, which need not end in a zero byte, so the precision
            // passes their length. The width pads short names to 12 columns: "luau" gets eight
            // spaces. A longer name would not be cut, only push its summary right.
            std::fprintf(out, "  %-12.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                         static_cast<int>(c.summary.size()), c.summary.data());
        }
    }
    std::fprintf(out,
                 "\noptions:\n"
                 "  --help       show this text\n"
                 "  --version    show the program version\n");
}

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const Command> Commands() { return kCommands; }

int Run(std::span<const std::string_view> args) {
    if (args.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string_view first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        PrintUsage(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("corvend %s\n", CORVEND_VERSION);
        return 0;
    }
    // Names must match exactly. The sub-command's own name is dropped, so `corvend client --help`
    // reaches ClientMain with just "--help", and a lone name gives it an empty span.
    for (const Command& c : kCommands) {
        if (c.name == first) return c.main(args.subspan(1));
    }
    std::fprintf(stderr, "corvend: unknown %s '%.*s'\n\n", first.starts_with("-") ? "option" : "command",
                 static_cast<int>(first.size()), first.data());
    PrintUsage(stderr);
    return kExitUsage;
}

}  // namespace corvend::cli
