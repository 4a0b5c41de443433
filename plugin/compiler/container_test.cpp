#include <gtest/gtest.h>

#include "plugin/compiler/compiler.h"

namespace corvend::luau {
namespace {

TEST(Container, RoundTrip) {
    std::string bytes = WriteContainer("a/b.lua", "return 1");
    Container c;
    std::string error;
    ASSERT_TRUE(ReadContainer(bytes, c, error)) << error;
    EXPECT_EQ(c.chunkName, "a/b.lua");
    EXPECT_EQ(c.source, "return 1");
}

}  // namespace
}  // namespace corvend::luau
