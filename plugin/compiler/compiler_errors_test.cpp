#include <gtest/gtest.h>

#include "plugin/compiler/compiler.h"

namespace corvend::luau {
namespace {

TEST(CompilerErrors, Basic) {
    TranslateResult r = Translate("local = 1", "m");
    EXPECT_FALSE(r.ok);
}

}  // namespace
}  // namespace corvend::luau
