#include <gtest/gtest.h>

#include <string>

#include "plugin/compiler/snippets.h"
#include "plugin/compiler/test_vm.h"

namespace corvend::luau {
namespace {

using test::Snippet;
using test::kSnippets;

class TranslateSnippets : public ::testing::TestWithParam<Snippet> {};

TEST_P(TranslateSnippets, RunsWithLuauMeaning) {
    test::TestVm vm;
    ASSERT_TRUE(vm.Ready());
    const Snippet& s = GetParam();
    EXPECT_EQ(vm.Run(s.source), s.expected) << s.source << "\n--- translated:\n" << Translate(s.source, "test").source;
}

// A higher level may only make cheaper code: every level means the same.
TEST(Translate, OptimizationLevelsAgree) {
    test::TestVm vm;
    for (const Snippet& s : kSnippets) {
        for (OptimizationLevel level : {OptimizationLevel::None, OptimizationLevel::Full}) {
            TranslateResult t = Translate(s.source, "test", level);
            ASSERT_TRUE(t.ok) << t.error;
            EXPECT_EQ(vm.RunTranslated(t.source, "test"), s.expected) << s.name;
        }
    }
}

// 185 locals declared on one line: a top level with no room for the helpers' locals.
std::string FullTopLevelPad() {
    std::string pad = "local pad0";
    for (int i = 1; i < 185; ++i) pad += ", pad" + std::to_string(i);
    return pad + " ";
}

// A top level whose own locals leave no room for the helpers' locals is written another
// way (its body a function of its own): every snippet means the same behind 185 locals,
// declared on its first line so that its lines stay its own.
TEST(Translate, SnippetsBehindAFullTopLevel) {
    const std::string pad = FullTopLevelPad();
    ASSERT_NE(Translate(pad + "return 1", "test").source.find("return (function(...)"), std::string::npos);
    test::TestVm vm;
    for (const Snippet& s : kSnippets) EXPECT_EQ(vm.Run(pad + s.source), s.expected) << s.name;
}

// A large chunk's prefix goes into room left in front of its body rather than moving the
// body: every snippet means the same behind a long first-line comment, with and without a
// full top level (whose prefix is longer).
TEST(Translate, SnippetsInALargeChunk) {
    const std::string comment = "--[[" + std::string(20000, 'x') + "]] ";
    const std::string pad = FullTopLevelPad();
    test::TestVm vm;
    for (const std::string& front : {comment, comment + pad}) {
        for (const Snippet& s : kSnippets) EXPECT_EQ(vm.Run(front + s.source), s.expected) << s.name;
    }
}

// The chunk is translated one top-level statement at a time, its nodes dropped after each:
// statements far larger than a block of the node arena, between small ones that refer back
// to the locals before them, still mean what they say.
TEST(Translate, ChunksOfLargeAndSmallStatements) {
    std::string source = "local total = 0\n";
    for (int round = 0; round < 3; ++round) {
        std::string big = "local t" + std::to_string(round) + " = {";
        for (int i = 1; i <= 20000; ++i) big += "{v = " + std::to_string(i) + "}, ";
        source += big + "}\n";
        source += "for _, e in t" + std::to_string(round) + " do if e.v % 2 == 0 then continue end total += e.v end\n";
        source += "local f" + std::to_string(round) + " = function() return #t" + std::to_string(round) + " + total end\n";
    }
    source += "return total, f0(), f2()\n";
    test::TestVm vm;
    EXPECT_EQ(vm.Run(source), "300000000, 300020000, 300020000");
}

INSTANTIATE_TEST_SUITE_P(Constructs, TranslateSnippets, ::testing::ValuesIn(kSnippets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvend::luau
