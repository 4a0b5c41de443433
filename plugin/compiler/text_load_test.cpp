#include "plugin/compiler/text_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "plugin/compiler/compiler.h"

namespace corvend::luau {
namespace {

// A state whose allocator refuses to grow past a limit, as the plugin's states do.
class LimitedState {
public:
    explicit LimitedState(size_t limit) : limit_(limit) {
        L_ = luaL_newstate();
        base_ = lua_getallocf(L_, &baseData_);
        used_ = static_cast<size_t>(lua_gc(L_, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L_, LUA_GCCOUNTB, 0));
        lua_setallocf(L_, &Allocate, this);
        luaL_openlibs(L_);
    }
    ~LimitedState() {
        lua_setallocf(L_, base_, baseData_);
        lua_close(L_);
    }
    lua_State* L() const { return L_; }
    size_t Used() const { return used_; }
    void SetLimit(size_t limit) { limit_ = limit; }

private:
    static void* Allocate(void* ud, void* ptr, size_t oldSize, size_t newSize) {
        auto* self = static_cast<LimitedState*>(ud);
        if (newSize > oldSize && self->used_ - oldSize + newSize > self->limit_) return nullptr;
        void* p = self->base_(self->baseData_, ptr, oldSize, newSize);
        if (p != nullptr || newSize == 0) self->used_ = self->used_ - oldSize + newSize;
        return p;
    }
    lua_State* L_ = nullptr;
    lua_Alloc base_ = nullptr;
    void* baseData_ = nullptr;
    size_t used_ = 0;
    size_t limit_;
};

// Many functions, so the load needs a good deal of memory of its own.
std::string BigChunk() {
    std::string src = "local M = {}\n";
    for (int i = 0; i < 2000; ++i) src += "function M.f" + std::to_string(i) + "(a, b) return a + b * " + std::to_string(i) + " end\n";
    src += "return M\n";
    TranslateResult r = Translate(src, "big");
    return r.ok ? r.source : std::string();
}

TEST(LoadTranslated, LeavesTheCollectorAsItFoundIt) {
    LimitedState s(SIZE_MAX);
    lua_State* L = s.L();
    ASSERT_EQ(LoadTranslated(L, "return 1 +", "=bad"), LUA_ERRSYNTAX);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "bad:1: unexpected symbol near '<eof>'");
    lua_pop(L, 1);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
    ASSERT_EQ(LoadTranslated(L, "return 1", "=ok"), 0);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
    lua_gc(L, LUA_GCSTOP, 0);
    ASSERT_EQ(LoadTranslated(L, "return 1", "=ok"), 0);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
}

// A text chunk stays the only thing accepted: a VM binary chunk is refused.
TEST(LoadTranslated, RefusesBinaryChunks) {
    LimitedState s(SIZE_MAX);
    lua_State* L = s.L();
    ASSERT_EQ(luaL_loadstring(L, "return 1"), 0);
    std::string dumped;
    lua_dump(L, [](lua_State*, const void* p, size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
        return 0;
    }, &dumped);
    lua_pop(L, 1);
    EXPECT_NE(LoadTranslated(L, dumped, "=bin"), 0);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("attempt to load chunk with wrong mode"), std::string::npos)
        << lua_tostring(L, -1);
}

// Loads alone keep the heap bounded: what a paused load allocated is charged to the
// collector, so the garbage of earlier loads is collected as it would be unpaused. A state
// loading in turn with another (of small chunks) still pays for its own loads.
TEST(LoadTranslated, RepeatedLoadsDoNotPileUpGarbage) {
    const std::string chunk = BigChunk();
    ASSERT_FALSE(chunk.empty());
    LimitedState a(SIZE_MAX), b(SIZE_MAX);
    const size_t startA = a.Used(), startB = b.Used();
    ASSERT_EQ(LoadTranslated(a.L(), chunk, "=big"), 0);
    lua_pop(a.L(), 1);
    const size_t oneLoad = a.Used() - startA;
    size_t peakA = 0, peakB = 0;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(LoadTranslated(a.L(), chunk, "=big"), 0);
        ASSERT_EQ(LoadTranslated(b.L(), "return 1", "=small"), 0);
        lua_pop(a.L(), 1);
        lua_pop(b.L(), 1);
        peakA = std::max(peakA, a.Used());
        peakB = std::max(peakB, b.Used());
    }
    EXPECT_LT(peakA, startA + oneLoad * 6) << "one load " << oneLoad << " bytes";
    EXPECT_LT(peakB, startB + oneLoad) << "small loads";
}

// Garbage that the paused collector would have left in the way is collected and the load
// tried again; a chunk that does not fit even then still fails as out of memory.
TEST(LoadTranslated, GarbageNeverMakesALoadFailUnderTheLimit) {
    const std::string chunk = BigChunk();
    ASSERT_FALSE(chunk.empty());
    LimitedState probe(SIZE_MAX);
    size_t before = probe.Used();
    ASSERT_EQ(LoadTranslated(probe.L(), chunk, "=big"), 0);
    const size_t needed = probe.Used() - before;

    LimitedState s(SIZE_MAX);
    lua_State* L = s.L();
    const size_t limit = s.Used() + needed * 3;
    s.SetLimit(limit);
    // Fill the room but half a load with garbage while the collector is stopped, then let
    // it run again without giving it a chance to step.
    ASSERT_EQ(luaL_loadstring(L, "local room = ... collectgarbage('stop') local t = {} "
                                 "for i = 1, 1e7 do t[i % 64] = {i} if collectgarbage('count') * 1024 > room then break end end "
                                 "t = nil collectgarbage('restart')"),
              0);
    lua_pushnumber(L, static_cast<double>(limit - needed / 2));
    ASSERT_EQ(lua_pcall(L, 1, 0, 0), 0) << lua_tostring(L, -1);
    ASSERT_GT(s.Used() + needed, limit);
    ASSERT_EQ(LoadTranslated(L, chunk, "=big"), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);

    lua_gc(L, LUA_GCCOLLECT, 0);  // the loaded chunk stays alive on the stack
    s.SetLimit(s.Used() + needed / 4);
    EXPECT_EQ(LoadTranslated(L, chunk, "=big"), LUA_ERRMEM);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
}

}  // namespace
}  // namespace corvend::luau
