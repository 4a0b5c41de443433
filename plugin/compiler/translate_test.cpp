#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Constructs, TranslateSnippets, ::testing::ValuesIn(kSnippets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvend::luau
