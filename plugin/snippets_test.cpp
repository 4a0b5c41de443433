// The front end's snippet table run through the real plugin: the same Luau meaning with
// the plugin's own standard library, number text and method-call routing.

#include <gtest/gtest.h>

#include <string>

#include "plugin/compiler/snippets.h"
#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

using luau::test::kSnippets;
using luau::test::Snippet;

class PluginSnippets : public ::testing::TestWithParam<Snippet> {};

TEST_P(PluginSnippets, RunWithLuauMeaning) {
    const Snippet& s = GetParam();
    TestHost host;
    // The table names its chunk "test" in expected error texts.
    void* t = host.Thread(LuauContext_Game, s.source, "test");
    ASSERT_NE(t, nullptr) << host.PrintedText(2);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 0, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    std::string values = host.Stack(t);
    for (size_t at = values.find('\t'); at != std::string::npos; at = values.find('\t', at + 2))
        values.replace(at, 1, ", ");
    EXPECT_EQ(values, s.expected);
}

INSTANTIATE_TEST_SUITE_P(Constructs, PluginSnippets, ::testing::ValuesIn(kSnippets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvend::plugin::test
