/*
 * Checks the dispatcher in-process, by calling Run and capturing both output streams, without
 * starting the executable. No real sub-command is run; the table is only checked for duplicate
 * names.
 */
#include "apps/corvend/commands.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace corvend::cli {
namespace {

int RunWith(std::vector<std::string_view> args) { return Run(args); }

TEST(CorvendCli, ExitCodes) {
    struct Case {
        std::vector<std::string_view> args;
        int exitCode;
    };
    const Case cases[] = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{}, kExitUsage},
        {{"no-such-command"}, kExitUsage},
        {{"--no-such-option"}, kExitUsage},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = RunWith(c.args);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.exitCode) << (c.args.empty() ? "(no args)" : c.args[0]);
        // Bad usage must leave stdout empty, so that a script reading the program's output does
        // not take the usage text for a result.
        if (code == kExitUsage) {
            EXPECT_NE(err.find("usage: corvend"), std::string::npos) << "usage goes to stderr";
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(CorvendCli, CommandNamesAreUnique) {
    const auto commands = Commands();
    // Run takes the first matching row, so a second command with the same name could never be
    // reached.
    for (size_t i = 0; i < commands.size(); ++i)
        for (size_t j = i + 1; j < commands.size(); ++j) EXPECT_NE(commands[i].name, commands[j].name);
}

}  // namespace
}  // namespace corvend::cli
