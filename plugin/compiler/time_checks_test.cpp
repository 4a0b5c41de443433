// The time limit's checks put into LuaJIT text: every loop body, backward goto and possible
// tail call gets one; strings, comments and numbers are read as LuaJIT reads them; lines
// stay where they were.

#include <gtest/gtest.h>

#include <luajit-2.1/lua.hpp>

#include <cstdint>
#include <iterator>
#include <string>

#include "plugin/compiler/compiler.h"

namespace corvend::luau {
namespace {

constexpr std::string_view kPrefix = "local function __ck() end ";

// The checked text with the prefix taken off and each check shown as "#".
std::string Checked(std::string_view source, TimeCheckSource from = TimeCheckSource::Untrusted) {
    std::string out, error;
    EXPECT_TRUE(AddTimeChecks(source, out, error, from)) << source << ": " << error;
    const size_t at = out.find(kPrefix);
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos) return out;
    out.erase(at, kPrefix.size());
    for (size_t p; (p = out.find(" __ck(); ")) != std::string::npos;) out.replace(p, 9, "#");
    return out;
}

TEST(TimeChecks, EveryLoopAndPossibleTailCallGetsOne) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"while true do end", "while true do# end"},
        {"repeat x() until y", "repeat# x() until y"},
        {"for i = 1, 10 do f(i) end", "for i = 1, 10 do# f(i) end"},
        {"for k, v in pairs(t) do end", "for k, v in pairs(t) do# end"},
        {"do local x = 1 end", "do# local x = 1 end"},
        // Backward gotos only: a forward one (a continue) cannot loop.
        {"::top:: x = x + 1 goto top", "::top:: x = x + 1 #goto top"},
        {"goto skip x() ::skip::", "goto skip x() ::skip::"},
        {"local goto = 1 print(goto)", "local goto = 1 print(goto)"},
        // Returns that may be a tail call; values that cannot be one are left alone.
        {"local function f() return f() end", "local function f() #return f() end"},
        {"function o:m() return self:m() end", "function o:m() #return self:m() end"},
        {"return t.f 'x'", "#return t.f 'x'"},
        {"return t[1]", "#return t[1]"},
        {"return (f)(1)", "#return (f)(1)"},
        {"return f{}", "#return f{}"},
        {"return f[[x]]", "#return f[[x]]"},
        {"return x", "return x"},
        {"return x + f()", "return x + f()"},
        {"return x .. f()", "return x .. f()"},
        {"return x, f()", "return x, f()"},
        {"return 1 / f()", "return 1 / f()"},
        {"return not f()", "return not f()"},
        {"return", "return"},
        // Keywords inside strings, comments and numbers are not code.
        {"s = 'do' -- do repeat\nt = \"while x do\"", "s = 'do' -- do repeat\nt = \"while x do\""},
        {"s = [==[ ]] do ]=] ]==] do end", "s = [==[ ]] do ]=] ]==] do# end"},
        {"--[[ do ]] do end", "--[[ do ]] do# end"},
        {"--[=x do\ndo end", "--[=x do\ndo# end"},
        {"s = 'a\\'do' do end", "s = 'a\\'do' do# end"},
        {"s = 'a\\\r\ndo' do end", "s = 'a\\\r\ndo' do# end"},
        {"s = 'a\\z\n  do' do end", "s = 'a\\z\n  do' do# end"},
        {"x = 1e+5 do end", "x = 1e+5 do# end"},
        {"x = 0x1p-2do end", "x = 0x1p-2do end"},  // one malformed number to LuaJIT as well
        {"x = .5 do end", "x = .5 do# end"},
        // Names: LuaJIT reads bytes from 0x80 up as name bytes.
        {"local \xc3\xa9" "do = 1 redo = undo", "local \xc3\xa9" "do = 1 redo = undo"},
    };
    for (const auto& c : cases) EXPECT_EQ(Checked(c.in), c.out) << c.in;
}

// Only the runtime's own library may leave the tail calls of its result handlers and of
// LuaJIT's own functions unchecked; any other text named the same way is checked as always,
// and so is every other form.
TEST(TimeChecks, LibraryResultHandlersAloneGoUnchecked) {
    constexpr auto kLibrary = TimeCheckSource::Library;
    EXPECT_EQ(Checked("return wrap_finish(co, f(...))"), "#return wrap_finish(co, f(...))");
    EXPECT_EQ(Checked("return wrap_finish(co, f(...))", kLibrary), "return wrap_finish(co, f(...))");
    EXPECT_EQ(Checked("return raw_yield(...)"), "#return raw_yield(...)");
    EXPECT_EQ(Checked("return raw_yield(...)", kLibrary), "return raw_yield(...)");
    const struct {
        const char* in;
        const char* out;
    } library[] = {
        {"return finish(x)", "#return finish(x)"},
        {"return wrap_finish.f(x)", "#return wrap_finish.f(x)"},
        {"return wrap_finish 'x'", "#return wrap_finish 'x'"},
        {"return (wrap_finish)(x)", "#return (wrap_finish)(x)"},
        {"return wrap_finished(x)", "#return wrap_finished(x)"},
        {"while true do return a_finish(x) end", "while true do# return a_finish(x) end"},
        {"return raw.yield(x)", "#return raw.yield(x)"},
        {"return yield_raw(x)", "#return yield_raw(x)"},
        {"return (raw_yield)(x)", "#return (raw_yield)(x)"},
    };
    for (const auto& c : library) EXPECT_EQ(Checked(c.in, kLibrary), c.out) << c.in;
}

TEST(TimeChecks, HeadersStayInFrontAndLinesStay) {
    EXPECT_EQ(Checked("#!/bin/x do\r\nwhile a do end"), "#!/bin/x do\r\nwhile a do# end");
    EXPECT_EQ(Checked("\xEF\xBB\xBFwhile a do end"), "\xEF\xBB\xBFwhile a do# end");

    // The text loads and runs in LuaJIT, an error on line 5 still on line 5.
    std::string out, error;
    const char* source =
        "#!header\nlocal n = 0\nfor i = 1, 3 do n = n + i end\n"
        "local s = [[\nx]] if n == 6 then error('at four') end";
    ASSERT_TRUE(AddTimeChecks(source, out, error)) << error;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_loadbufferx(L, out.data(), out.size(), "=t", "t"), 0) << lua_tostring(L, -1);
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "t:5: at four");
    lua_close(L);
}

TEST(TimeChecks, TextThatCannotTakeThemIsRefused) {
    const struct {
        const char* in;
        const char* error;
    } cases[] = {
        {"local __ck = print\nwhile true do end", "1: the name '__ck' is reserved"},
        {"x = 1\n::__ck::", "2: the name '__ck' is reserved"},
        {"s = 'abc\ndo end", "1: unfinished string"},
        {"s = [[ do end", "1: unfinished long string or comment"},
        {"--[==[ do end ]=]", "1: unfinished long string or comment"},
        {"s = [=x", "1: invalid long string delimiter"},
    };
    for (const auto& c : cases) {
        std::string out, error;
        EXPECT_FALSE(AddTimeChecks(c.in, out, error)) << c.in;
        EXPECT_EQ(error, c.error) << c.in;
    }
    // A name that only starts like the check's is the script's own.
    EXPECT_EQ(Checked("local __ck2 = 1"), "local __ck2 = 1");
}

// Random texts of the pieces where lexers disagree most (brackets, quotes, escapes,
// comments, numbers): the pass refuses only text that LuaJIT refuses too, and what LuaJIT
// loads still loads with the checks in.
TEST(TimeChecks, RefusesOnlyWhatLuaJitRefuses) {
    static constexpr const char* kPieces[] = {
        "do ", "end ", "repeat ", "until x ", "while x ", "for i=1,2 ", "return ", "f", "(", ")", "x", " ",
        "\n", "\r", "[", "]", "=", "[[", "]]", "[=[", "]=]", "--", "--[[", "'", "\"", "\\", "\\z",
        "0x", "1e", "-", "+", ".", "..", "::", "goto ", "a", "\xc3\xa9", "{", "}", ";",
    };
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    lua_State* L = luaL_newstate();
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const uint32_t pieces = 1 + next() % 14;
        for (uint32_t i = 0; i < pieces; ++i) text += kPieces[next() % std::size(kPieces)];
        std::string out, error;
        const bool checked = AddTimeChecks(text, out, error);
        const bool loads = luaL_loadbufferx(L, text.data(), text.size(), "=t", "t") == 0;
        lua_settop(L, 0);
        if (!checked) {
            EXPECT_FALSE(loads) << "refused text that loads: [" << text << "] " << error;
        } else if (loads) {
            EXPECT_EQ(luaL_loadbufferx(L, out.data(), out.size(), "=t", "t"), 0)
                << "[" << text << "] -> [" << out << "] " << lua_tostring(L, -1);
            lua_settop(L, 0);
        }
    }
    lua_close(L);
}

}  // namespace
}  // namespace corvend::luau
