// corvend: runs `corvend luau` itself, on the script plugin alone, and replaces itself with
// corvend-full (beside it, same arguments) for every other command. A script run so starts
// without loading the shared libraries of the player and the server, which would cost it
// most of its start-up.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "apps/corvend/luau_command.h"

namespace {

// The folder of this executable, "." when it cannot be read.
std::string ExecutableDir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return ".";
    std::string_view p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? std::string(".") : std::string(p.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "luau") {
        std::vector<std::string_view> args(argv + 2, argv + argc);
        return corvend::cli::LuauMain(args);
    }
    const std::string full = ExecutableDir() + "/corvend-full";
    execv(full.c_str(), argv);
    std::fprintf(stderr, "corvend: cannot start %s: %s\n", full.c_str(), std::strerror(errno));
    return 1;
}
