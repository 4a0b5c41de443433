// corvend-full: every command of the program; `corvend` starts it for all but `luau`.
#include <string_view>
#include <vector>

#include "apps/corvend/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return corvend::cli::Run(args);
}
