/*
 * Pins down which scripts the front end refuses, with what words and on which line, and which ones
 * at the edge of a limit it must still accept. Refusals are mostly checked through Translate
 * alone, since the error text is all they need; scripts that have to load and run go through
 * TestVm. Its Run gives back one string, the script's result or a message that starts with the
 * stage that failed ("compile:", "load:" or "error:"), so one comparison covers both the outcome
 * and the stage.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugin/compiler/compiler.h"
#include "plugin/compiler/test_vm.h"

namespace corvend::luau {
namespace {

// The expected text is compared whole, so a change of wording, line or column fails the case.
struct ErrorCase {
    const char* source;
    const char* expected;
};

// Syntax and compile errors read "chunkname:line: message", as Luau's compiler words them.
TEST(CompilerErrors, MessagesNameChunkLineAndCause) {
    const ErrorCase cases[] = {
        {"local = 1", "m:1: Expected identifier when parsing variable name, got '='"},
        {"if x\nthen y() else", "m:2: Expected 'end' (to close 'else' at column 10), got <eof>"},
        {"if x then\n", "m:2: Expected 'end' (to close 'then' at line 1), got <eof>"},
        {"while true x() end", "m:1: Expected 'do' when parsing while loop, got 'x'"},
        {"function f()\n\nreturn 1", "m:3: Expected 'end' (to close 'function' at line 1), got <eof>"},
        {"repeat x() ", "m:1: Expected 'until' (to close 'repeat' at column 1), got <eof>"},
        {"x = (1", "m:1: Expected ')' (to close '(' at column 5), got <eof>"},
        {"x = 1 +", "m:1: Expected identifier when parsing expression, got <eof>"},
        {"x", "m:1: Incomplete statement: expected assignment or a function call"},
        {"f() = 1", "m:1: Expected identifier when parsing expression, got '='"},
        {"a.b, f() = 1, 2", "m:1: Assigned expression must be a variable or a field"},
        {"(a) += 1", "m:1: Assigned expression must be a variable or a field"},
        {"return 1\nx = 2", "m:2: Expected <eof>, got 'x'"},
        {"end", "m:1: Expected <eof>, got 'end'"},
        {"x = 1.2.3", "m:1: Malformed number"},
        {"x = 0x", "m:1: Malformed number"},
        {"x = 12abc", "m:1: Malformed number"},
        {"x = 'abc\ny = 1", "m:1: Malformed string; did you forget to finish it?"},
        {"x = '\\x4'", "m:1: String literal contains malformed escape sequence"},
        {"x = '\\u{110000}'", "m:1: String literal contains malformed escape sequence"},
        {"x = '\\300'", "m:1: String literal contains malformed escape sequence"},
        {"x = [==[ never closed", "m:1: Malformed string; did you forget to finish it?"},
        {"--[[ never closed\nx = 1", "m:1: Expected identifier when parsing expression, got unfinished comment"},
        {"x = `a{1 + 2", "m:1: Malformed interpolated string; did you forget to add a '}'?"},
        {"x = `abc", "m:1: Malformed interpolated string; did you forget to add a '`'?"},
        {"x = `a{}`", "m:1: Malformed interpolated string, expected expression inside '{}'"},
        {"x = `{{1}}`", "m:1: Double braces are not permitted within interpolated strings; did you mean '\\{'?"},
        {"local function f() return ... end", "m:1: Cannot use '...' outside of a vararg function"},
        {"break", "m:1: break statement must be inside a loop"},
        {"continue", "m:1: continue statement must be inside a loop"},
        {"while x do local f = function() continue end end", "m:1: continue statement must be inside a loop"},
        {"while x do break x() end", "m:1: Expected 'end' (to close 'do' at column 9), got 'x'"},
        {"local x = f\n(g)()", "m:2: Ambiguous syntax: this looks like an argument list for a function call, but could "
                               "also be a start of new statement; use ';' to separate statements"},
        {"@inline function f() end", "m:1: Invalid attribute '@inline'"},
        {"@native x = 1", "m:1: Expected 'function' after attribute, got 'x'"},
        {"local x: = 1", "m:1: Expected type, got '='"},
        {"type T = {x: number", "m:1: Expected '}' (to close '{' at column 10), got <eof>"},
        {"local x = if a then b", "m:1: Expected 'else' when parsing if then else expression, got <eof>"},
        {"for i = 1 do end", "m:1: Expected ',' when parsing index range, got 'do'"},
        {"for a b in c do end", "m:1: Expected 'in' when parsing for loop, got 'b'"},
        {"local i = 0\nrepeat\n  i += 1\n  if i < 3 then continue end\n  local done = i > 5\nuntil done",
         "m:6: Local done used in the repeat..until condition is undefined because continue statement on line 4 "
         "jumps over it"},
        {"x = $", "m:1: Expected identifier when parsing expression, got '$'"},
    };
    // The source is streamed on failure because the loop shares its two checks among the cases and
    // the line number alone would not tell them apart.
    for (const ErrorCase& c : cases) {
        TranslateResult r = Translate(c.source, "m");
        EXPECT_FALSE(r.ok) << c.source;
        EXPECT_EQ(r.error, c.expected) << c.source;
    }
}

TEST(CompilerErrors, ChunkNamePrefixIsDropped) {
    EXPECT_EQ(Translate("x", "@scripts/a.lua").error,
              "scripts/a.lua:1: Incomplete statement: expected assignment or a function call");
    EXPECT_EQ(Translate("x", "=b").error, "b:1: Incomplete statement: expected assignment or a function call");
}

// A repeat-until whose condition only sees locals declared before the continue is fine.
TEST(CompilerErrors, ContinueBeforeConditionLocalIsAccepted) {
    test::TestVm vm;
    // The continue skips the declaration of k, which the condition does not read, while j is
    // already set. The passes with j = 0, 1 and 2 continue, those with 3 and 4 reach k, and the
    // one with j = 5 ends the loop after i has become 6.
    EXPECT_EQ(vm.Run("local i = 0 repeat local j = i i += 1 if j < 3 then continue end local k = 1 until j >= 5 return i"),
              "6");
}

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Deep nesting ends in an error, never in a crash or a chunk LuaJIT refuses; long flat
// chains are bounded the same way.
TEST(CompilerErrors, NestingIsBounded) {
    // The nested inputs are left unclosed or unfinished on purpose: the depth error has to come up
    // on the way in, before the parser can reach the end of input and complain about a missing
    // token. The " + a", ".a" and "()" rows are the flat chains, which open nothing.
    const std::string tooDeep[] = {
        "x = " + Repeat("(", 100000) + "1",
        Repeat("do ", 100000),
        "x = " + Repeat("{", 100000),
        "x = " + Repeat("- ", 100000) + "1",
        "x = " + Repeat("`{", 100000),
        "local x: " + Repeat("{", 100000),
        "x = a" + Repeat(" + a", 100000),
        "x = a" + Repeat(".a", 100000),
        "x = f" + Repeat("()", 100000),
        "x = " + Repeat("if a then b else ", 100000) + "c",
    };
    for (const std::string& source : tooDeep) {
        TranslateResult r = Translate(source, "m");
        EXPECT_FALSE(r.ok);
        // Only the key phrase is looked for, so the line and the rest of the message may vary
        // between constructs.
        EXPECT_NE(r.error.find("Exceeded allowed recursion depth"), std::string::npos) << r.error;
    }
    // As deep as the front end accepts still loads.
    test::TestVm vm;
    // These are balanced and have to pass both the front end and LuaJIT's own limits, so raising a
    // depth limit in the parser means raising the counts here too. The loop row gives every level
    // a continue, which is never taken at run time but still has to be translated.
    const std::string deepest[] = {
        "return " + Repeat("(", 140) + "1" + Repeat(")", 140),
        Repeat("do ", 140) + Repeat("end ", 140) + "return 1",
        Repeat("for i = 1, 1 do if false then continue end ", 48) + Repeat("end ", 48) + "return 1",
        "return " + Repeat("`{", 45) + "1" + Repeat("}`", 45),
        "local a = 1 return a" + Repeat(" .. a", 140),
    };
    for (const std::string& source : deepest) {
        // The first character is enough: the concatenation yields a row of 141 ones and the other
        // rows yield 1, while a failure message starts with a letter.
        EXPECT_EQ(vm.Run(source).substr(0, 1), "1") << source.substr(0, 60);
    }
}

// Luau allows 200 locals alive in a function, the chunk's top level included (whose
// translation once spent a slot of LuaJIT's 200 on the helper table); the 201st is an error.
TEST(CompilerErrors, LocalsUpToLuauLimit) {
    auto locals = [](int count) {
        std::string src;
        for (int i = 0; i < count; ++i) src += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        return src;
    };
    test::TestVm vm;
    // 199 locals and `last` make exactly 200 at the top level.
    EXPECT_EQ(vm.Run(locals(199) + "local last = `{v198}` return last"), "198");
    // The parameter counts as a local too: a and v0 to v198 fill the 200, and the result is 1 +
    // 198.
    EXPECT_EQ(vm.Run("local function f(a) " + locals(199) + "return a + v198 end return f(1)"), "199");
    EXPECT_EQ(vm.Run(locals(201) + "return v0", "m"),
              "compile: m:201: Out of local registers when trying to allocate v200: exceeded limit 200");
}

// LuaJIT allows a function 120 upvalues, and the helpers' locals must not count against the
// script's own: 120 captures load, 119 beside three helpers too; 121 fail on the function's line.
TEST(CompilerErrors, UpvaluesUpToLuaJitLimit) {
    auto capturing = [](int count, const char* tail) {
        std::string names, values, sum;
        for (int i = 0; i < count; ++i) {
            names += (i ? ", u" : "u") + std::to_string(i);
            values += i ? ", 1" : "1";
            sum += (i ? " + u" : "u") + std::to_string(i);
        }
        return "local " + names + " = " + values + "\nlocal function f(t)\nreturn (" + sum + ")" + tail +
               "\nend\nreturn f({})";
    };
    test::TestVm vm;
    EXPECT_EQ(vm.Run(capturing(120, ""), "m"), "120");
    // Floor division binds tighter than concatenation, so the pieces are 119, the length 0 of the
    // empty table and 7 // 2 = 3, joined as "11903".
    EXPECT_EQ(vm.Run(capturing(119, " .. #t .. 7 // 2"), "m"), "11903");
    // The refusal comes from loading, not from Translate, hence the "load:" prefix.
    EXPECT_EQ(vm.Run(capturing(121, ""), "m"), "load: m:3: function at line 2 has more than 120 upvalues");
    EXPECT_EQ(vm.Run(capturing(121, " .. #t"), "m"), "load: m:3: function at line 2 has more than 120 upvalues");
    // What counts is what a function captures, not what it could: one that sees 150
    // locals but reaches two keeps the helpers' locals.
    std::string wide = capturing(150, "");
    // This source is only translated, never run: its f captures all 150 locals, which LuaJIT would
    // refuse. The check is on g alone, which must call __clen directly.
    wide.insert(wide.find("return f({})"), "local function g(t) return #t + u1 + u149 end\n");
    EXPECT_NE(Translate(wide, "m").source.find("return __clen(t)+u1+u149"), std::string::npos);
}

// Line N of the source is line N of the translation, so run-time errors name Luau lines.
TEST(CompilerErrors, RuntimeErrorsNameSourceLines) {
    test::TestVm vm;
    const char* source =
        "local t = {}\n"
        "local s = [[\n"
        "two lines]]\n"
        "local v = if #s > 0 then\n"
        "  'x'\n"
        "else\n"
        "  'y'\n"
        "local function f(a,\n"
        "                 b)\n"
        "  for i = 1, 2 do\n"
        "    if i == 1 then continue end\n"
        "    return a.b.c\n"
        "  end\n"
        "end\n"
        "return f({}, 1)\n";
    EXPECT_EQ(vm.Run(source, "lines"), "error: lines:12: attempt to index field 'b' (a nil value)");
    TranslateResult r = Translate(source, "lines");
    ASSERT_TRUE(r.ok);
    // Fifteen lines have 14 breaks between them; the newline that ends the source is not carried
    // over.
    EXPECT_EQ(std::count(r.source.begin(), r.source.end(), '\n'), 14);

    // Each part of a statement spread over lines keeps its own line.
    EXPECT_EQ(vm.Run("local t = {a = {}}\nlocal v = t\n  .a\n  .b\n  .c\nreturn v", "lines"),
              "error: lines:5: attempt to index field 'b' (a nil value)");
    EXPECT_EQ(vm.Run("local f = {}\nlocal x = 1 +\n  2 +\n  f.x.y", "lines"),
              "error: lines:4: attempt to index field 'x' (a nil value)");
    // Only the position is compared, not the VM's wording for the failed concatenation.
    EXPECT_EQ(vm.Run("local s = 'a'\n  .. 'b'\n  .. {}", "lines").substr(0, 15), "error: lines:3:");
}

}  // namespace
}  // namespace corvend::luau
