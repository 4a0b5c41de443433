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

// At the highest level a small numeric local function is written out at its calls (the
// compiled loop then has no call to cross); each call written out keeps a local in its
// block, so a function full of locals and calls stops writing them out before LuaJIT's
// 200-local limit.
TEST(Translate, SmallFunctionsWrittenOutAtFullLevel) {
    const std::string source = "local function sq(x) return x * x end local s = 0 for i = 1, 3 do s = s + sq(i) end return s";
    EXPECT_EQ(Translate(source, "test", OptimizationLevel::Normal).source.find("__cty("), std::string::npos);
    EXPECT_NE(Translate(source, "test", OptimizationLevel::Full).source.find("__cty("), std::string::npos);

    std::string crowded = "local function sq(x) return x * x end local function f() local v0";
    for (int i = 1; i < 140; ++i) crowded += ", v" + std::to_string(i);
    crowded += " = 1 local s = v0";
    for (int i = 0; i < 80; ++i) crowded += " s = s + sq(" + std::to_string(i % 3) + ")";
    crowded += " return s end return f()";
    TranslateResult t = Translate(crowded, "test", OptimizationLevel::Full);
    ASSERT_TRUE(t.ok) << t.error;
    test::TestVm vm;
    EXPECT_EQ(vm.RunTranslated(t.source, "test"), "132");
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

// Luau's reading of escapes, long numbers, zero for-steps, repeated table keys and ';':
// the result, or the compile error, Luau gives for each snippet.
TEST(Translate, ReadsAsLuauReads) {
    const std::string zeros(199, '0');
    struct Case {
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        // escapes: any other character stands for itself, in both kinds of string
        {R"(return "[" .. "a\.b" .. "|\ |\q|\{|\}|\`|\"|\'" .. "]")", "[a.b| |q|{|}|`|\"|']"},
        {R"(return `[\.\ \q\{\}\`\'{1}\u{48}i|a\u{7B}b]`)", "[. q{}`'1Hi|a{b]"},
        {R"(return "\x41\x6a\65\0669\2555" == "AjAB9\255" .. "5", `\x41{2}\066`, `\u{48}i`)", "true, A2B, Hi"},
        {"return \"a\\z   \n   b\", `a\\z \n {1}`, #\"a\\\nb\", #`a\\\nb`, #\"a\\\r\nb\"", "ab, a1, 3, 3, 3"},
        {R"(return #"\u{0}\u{7F}\u{80}\u{7FF}\u{800}\u{FFFF}\u{10000}\u{10FFFF}\u{D800}", "\u{0000000000000041}")", "23, A"},
        {R"(x = "\x4")", "compile: test:1: String literal contains malformed escape sequence"},
        {R"(x = "\xg0")", "compile: test:1: String literal contains malformed escape sequence"},
        {R"(x = "\u{}")", "compile: test:1: String literal contains malformed escape sequence"},
        {R"(x = "\u41")", "compile: test:1: String literal contains malformed escape sequence"},
        {R"(x = "\u{12")", "compile: test:1: String literal contains malformed escape sequence"},
        {R"(x = "\u{00000000000000041}")", "compile: test:1: String literal contains malformed escape sequence"},
        {R"(x = "\256")", "compile: test:1: String literal contains malformed escape sequence"},
        {R"(x = `\x4`)", "compile: test:1: Interpolated string literal contains malformed escape sequence"},
        {R"(x = `\u{110000}{1}`)", "compile: test:1: Interpolated string literal contains malformed escape sequence"},
        {R"(x = `a{1}\u{48`)", "compile: test:1: Interpolated string literal contains malformed escape sequence"},
        {std::string("x = 'a\0b'", 9), "compile: test:1: Malformed string; did you forget to finish it?"},

        // numbers of any length, in every base
        {"return 1" + zeros + ", 0." + zeros + "1, 1" + zeros + zeros + zeros, "1e+199, 1e-200, inf"},
        {"return 0x" + std::string(100, 'f') + ", 0b" + std::string(70, '1') + ", 1_" + zeros + "_0, 1e+2_0",
         "18446744073709552000, 18446744073709552000, 1e+200, 100000000000000000000"},
        {"return 0x" + zeros + "1F, 0b" + zeros + "11, 00" + zeros + "7.5e0", "31, 3, 7.5"},
        {"x = 0x1p4", "compile: test:1: Malformed number"},
        {"x = 1e", "compile: test:1: Malformed number"},
        {"x = 0b102", "compile: test:1: Malformed number"},
        {"x = 1" + zeros + "x", "compile: test:1: Malformed number"},

        // a step of 0 counts down
        {"local n = 0 for i = 1, 3, 0 do n += 1 end return n", "0"},
        {"local n = 0 for i = 3, 1, 0 do n += 1 if n == 5 then break end end return n", "5"},
        {"local n, z = 0, 0 for i = 1, 3, z do n += 1 end for i = 3, 1, -0 do n += 10 break end return n", "10"},
        {"local n, z = 0, '0' for i = 3, 1, z do n += 1 if n == 4 then break end end return n", "4"},
        {"local function step() return 0 end local n = 0 for i = 3, 3, step() do n += 1 break end return n", "1"},
        {"local n, s, m = 0, 1, -1 for i = 1, 3, s do n += 1 end for i = 3, 1, m do n += 10 end "
         "for i = 1, 2, 0.5 do n += 100 end for i = 3, 1, -2 do n += 1000 end return n", "2333"},

        // a constructor stores its fields in the order written
        {"local function f() end local t = {a = 1, a = f(), a = 3} return t.a", "3"},
        {"local k = 'a' local t = {[k] = 1, a = 2} local u = {a = 2, [k] = 1} return t.a, u.a", "2, 1"},
        {"local function one() return 1 end local t = {one(), [1] = 'x'} local u = {[1] = 'x', 'y'} "
         "local v = {'y', [1] = 'x'} local k = 1 local w = {[k] = 'k', 'p'} return t[1], u[1], v[1], w[1]", "x, y, x, p"},
        {"local function three() return 'a', 'b', 'c' end local k = 2 local t = {[k] = 'k', 'x', three()} "
         "return t[1], t[2], t[3], t[4], #t", "x, a, b, c, 4"},
        {"local function f(...) local k = 'a' return {[k] = 1, a = 2, ...} end local t = f(7, nil, 8) "
         "return t.a, t[1], t[2], t[3]", "2, 7, nil, 8"},
        {"local log = '' local function f(s) log ..= s return s end "
         "local t = {[f('a')] = f('1'), f('p'), a = f('2'), [f(1)] = f('3')} return t.a, t[1], log", "2, 3, a1p213"},
        {"local k = 'x' local t = {[k] = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, x = 'last', "
         "x = nil} return #t, t.x, t[17]", "17, nil, 18"},
        {"local k local ok, e = pcall(function() return {[k] = 1, a = 2} end) return e", "test:1: table index is nil"},
        {"local k = 0/0 local ok, e = pcall(function() return {[k] = 1, a = 2} end) return e", "test:1: table index is NaN"},

        // ';' ends a statement; on its own it is none
        {"local x = 1; local y = 2; do end; if x then end; repeat local a = 1; until true; return x + y;", "3"},
        {"local function f() return; end; f(); for i = 1, 2 do break; end return (f())", "nil"},
        {";", "compile: test:1: Expected identifier when parsing expression, got ';'"},
        {"local x = 1;;", "compile: test:1: Expected identifier when parsing expression, got ';'"},
        {"do ; end", "compile: test:1: Expected identifier when parsing expression, got ';'"},
        {"return 1;;", "compile: test:1: Expected <eof>, got ';'"},
    };
    test::TestVm vm;
    ASSERT_TRUE(vm.Ready());
    for (const Case& c : cases) {
        EXPECT_EQ(vm.Run(c.source), c.expected) << c.source.substr(0, 200) << "\n--- translated:\n"
                                                 << Translate(c.source, "test").source.substr(0, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Constructs, TranslateSnippets, ::testing::ValuesIn(kSnippets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvend::luau
