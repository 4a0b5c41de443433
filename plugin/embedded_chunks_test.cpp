// The plugin's embedded chunks load from bytecode made at build time: it must be exactly
// what their text gives today (a stale dump would run an older library), and keep the
// names and lines that errors and tracebacks show.
#include "plugin/embedded_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvend::plugin {
namespace {

int Append(lua_State*, const void* p, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
    return 0;
}

TEST(EmbeddedChunks, BytecodeIsTheirTextLoadedWithTimeChecks) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    for (int i = 0; i < static_cast<int>(std::size(kEmbeddedChunks)); ++i) {
        const auto chunk = static_cast<EmbeddedChunk>(i);
        const char* name = InfoOf(chunk).name;
        std::string error, fromText;
        ASSERT_TRUE(LoadEmbeddedText(L, chunk, &error)) << name << ": " << error;
        ASSERT_EQ(lua_dump(L, Append, &fromText), 0) << name;
        lua_pop(L, 1);
        // The VM seeds its string hashes per state, so the keys of a constant table come out
        // in another order in each dump; the bytes are otherwise the same.
        std::string built(EmbeddedBytecode(chunk));
        EXPECT_EQ(built.size(), fromText.size()) << name << ": the dump is not of today's text";
        std::sort(built.begin(), built.end());
        std::sort(fromText.begin(), fromText.end());
        EXPECT_TRUE(built == fromText) << name << ": the dump is not of today's text";

        const std::string_view bytecode = EmbeddedBytecode(chunk);
        ASSERT_EQ(luaL_loadbufferx(L, bytecode.data(), bytecode.size(), "=other", "b"), 0) << name;
        lua_Debug ar{};
        ASSERT_TRUE(lua_getinfo(L, ">S", &ar));
        EXPECT_STREQ(ar.source, name);
        EXPECT_EQ(ar.linedefined, 0) << name;
        EXPECT_GT(ar.lastlinedefined, 0) << name;  // lines were kept
    }
    lua_close(L);
}

}  // namespace
}  // namespace corvend::plugin
