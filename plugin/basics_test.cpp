// Basic functions, environments, metamethods and debug information as Luau gives them,
// run as Luau source through the real plugin (a `Game` script named "t.lua").

#include <gtest/gtest.h>

#include <string>

#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

// Runs short Luau chunks through the plugin and compares what they print with the expected text.
// Each test holds a table of cases and hands it to RunCases, which plays them in order on one
// TestHost. In the expected text a tab separates the values of one print and a newline separates
// prints. Errors are caught inside the chunks with pcall, so each chunk itself must finish with
// status 0.
struct Case {
    const char* source;  // a Luau chunk whose printed lines are compared
    const char* expected;
};

void RunCases(const Case* cases, size_t count) {
    TestHost host;
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        // Without this, the output of earlier cases would stand in front of this one's and the
        // comparison below would fail.
        host.prints.clear();
        int status = host.Run(LuauContext_Game, c.source, false, "t.lua");
        // EXPECT instead of ASSERT lets the remaining cases run after a failure. All cases share
        // these lines, so the source is streamed to show which one failed.
        EXPECT_EQ(status, 0) << c.source << "\n" << host.PrintedText(2);
        EXPECT_EQ(host.PrintedText(), c.expected) << c.source;
    }
}

// Takes the length from the array type, so adding a case needs no count to be updated. The
// two-argument call inside picks the pointer overload above.
template <size_t N>
void RunCases(const Case (&cases)[N]) {
    RunCases(cases, N);
}

// In the first case f replaces its own environment and prints 'inner', while the chunk still sees
// 'outer'. The new table must carry print, since f looks its globals up there from then on. The
// third case keeps print and rawequal in locals for the same reason: its new environment holds
// nothing but f, and getfenv(2) inside f must return that very table.
TEST(Basics, Environments) {
    constexpr Case kCases[] = {
        // a level counts from the caller of getfenv/setfenv
        {"local function f() setfenv(1, {print = print, x = 'inner'}) print(x) end x = 'outer' f() print(x)",
         "inner\nouter"},
        {"setfenv(1, getfenv(1)) print(getfenv(1) == _G, getfenv() == _G, getfenv(0) == _G)", "true\ttrue\ttrue"},
        {"local p, same = print, rawequal local function f() return getfenv(2) end local e = {f = f} setfenv(1, e) p(same(f(), e))",
         "true"},
        {"print(pcall(getfenv, 50))", "false\tinvalid argument #1 to 'getfenv' (invalid level)"},
        {"print(pcall(getfenv, -1))", "false\tinvalid argument #1 to 'getfenv' (level must be non-negative)"},
        {"print(pcall(setfenv, 1))", "false\tmissing argument #2 to 'setfenv' (table expected)"},
        // loadstring's function is the chunk: its environment is its own
        {"local f = loadstring('return x') setfenv(f, {x = 5}) print(f(), getfenv(f).x)", "5\t5"},
        {"local f = loadstring('return never_set') print(getfenv(f) == _G, f())", "true\tnil"},
        {"local t = {print = print, loadstring = loadstring, x = 't'} setfenv(0, t) "
         "print(loadstring('return x')(), getfenv(0) == t)",
         "t\ttrue"},
        {"local t = setmetatable({}, {__index = _G}) setfenv(0, t) print(getfenv(print) == t)", "true"},
        // library functions and their frames are C functions: no privileged environment
        {"print(getfenv(print) == _G, pcall(setfenv, print, {}))",
         "true\tfalse\t'setfenv' cannot change environment of given object"},
        {"local t = setmetatable({}, {__tostring = function() return tostring(getfenv(2) == _G) .. "
         "tostring((pcall(setfenv, 3, {}))) end}) print(tostring(t))",
         "truefalse"},
        {"print((select(2, pcall(function() return string.gsub('a', 'a', function() return getfenv(2) == _G and 'ok' end) end))))",
         "ok"},
    };
    RunCases(kCases);
}

TEST(Basics, TypeNames) {
    constexpr Case kCases[] = {
        {"print(typeof(setmetatable({}, {__type = 'Instance'})), type(setmetatable({}, {__type = 'x'})))",
         "table\ttable"},
        {"local p = newproxy(true) getmetatable(p).__type = 'Fake' print(typeof(p), type(p))", "userdata\tuserdata"},
        {"print(typeof(Vector3.new()), typeof(Color.new(1, 1, 1, 1)), typeof(buffer.create(1)), typeof(nil), typeof(1))",
         "Vector3\tColor\tbuffer\tnil\tnumber"},
        {"print(pcall(type)) print(pcall(typeof)) print(pcall(tostring))",
         "false\tmissing argument #1\nfalse\tmissing argument #1\nfalse\tmissing argument #1"},
        {"print(type(nil), typeof(nil), tostring(nil))", "nil\tnil\tnil"},
        {"print(pcall(function() type() end))", "false\tt.lua:1: missing argument #1"},
    };
    RunCases(kCases);
}

// An assert message may be a number, which comes back as the error value, but a table is refused.
// For select, -1 means the last value, while -3 with two values is out of range. Numbers turned
// into text keep enough digits to tell them apart, hence 0.30000000000000004. With level 2 the
// error is blamed on the caller, here pcall, a C function without a line, so 'up' gets no prefix.
TEST(Basics, ArgumentChecks) {
    constexpr Case kCases[] = {
        {"print(pcall(assert)) print(pcall(assert, false)) print(pcall(assert, nil, 42))",
         "false\tmissing argument #1\nfalse\tassertion failed!\nfalse\t42"},
        {"print(pcall(assert, false, {})) print(select('#', assert(1, 2, 3)))",
         "false\tinvalid argument #2 to 'assert' (string expected, got table)\n3"},
        {"print(pcall(function() assert(false, 'boom') end))", "false\tt.lua:1: boom"},
        {"print(pcall(select)) print(pcall(select, 'x')) print(pcall(select, -3, 1, 2)) print(select(-1, 1, 2))",
         "false\tmissing argument #1 to 'select' (number expected)\n"
         "false\tinvalid argument #1 to 'select' (number expected, got string)\n"
         "false\tinvalid argument #1 to 'select' (index out of range)\n2"},
        {"print(pcall(string.format, '%------d', 1)) print(pcall(string.format, '%123d', 1))",
         "false\tinvalid format (repeated flags)\nfalse\tinvalid format (width or precision too long)"},
        {"print(string.format('%-5d|%+.2f|%05.1f', 3, 1, 2.5))", "3    |+1.00|002.5"},
        {"print(pcall(error, 'x', 'y')) print(pcall(error, 0.1 + 0.2))",
         "false\tinvalid argument #2 to 'error' (number expected, got string)\nfalse\t0.30000000000000004"},
        {"print(pcall(function() error(0.5) end)) print(pcall(function() error('up', 2) end))",
         "false\tt.lua:1: 0.5\nfalse\tup"},
    };
    RunCases(kCases);
}

// The counter n proves when __eq runs. Comparing an object with itself is settled by identity, so
// of a == a, a ~= a and a == b just the last calls the metamethod and n ends at 1. The final case
// repeats this 300 times and through table.find, and n must stay 0. A __len of 5 fails when it is
// called, whereas a table with __call works and yields 7.
TEST(Basics, Metamethods) {
    constexpr Case kCases[] = {
        {"local t = setmetatable({}, {__tostring = function() return 1 end}) print(pcall(tostring, t))",
         "false\t'__tostring' must return a string"},
        {"local t = setmetatable({}, {__tostring = function() return {} end}) "
         "print(pcall(function() print(t) end)) print(pcall(function() return `{t}` end))",
         "false\tt.lua:1: '__tostring' must return a string\nfalse\tt.lua:1: '__tostring' must return a string"},
        {"print(tostring(setmetatable({}, {__tostring = function() return 'T' end})))", "T"},
        {"local t = setmetatable({}, {__len = function() return nil end}) print(pcall(function() return #t end))",
         "false\tt.lua:1: '__len' must return a number"},
        {"local t = setmetatable({}, {__len = 5}) print(pcall(function() return #t end))",
         "false\tt.lua:1: attempt to call a number value"},
        {"local t = setmetatable({}, {__len = setmetatable({}, {__call = function() return 7 end})}) print(#t)", "7"},
        {"local n = 0 local mt = {__eq = function() n += 1 return false end} "
         "local a, b = setmetatable({}, mt), setmetatable({}, mt) print(a == a, a ~= a, a == b, n)",
         "true\tfalse\tfalse\t1"},
        {"local n = 0 local mt = {__eq = function() n += 1 return true end} local a = setmetatable({}, mt) "
         "local t = {a} local same = 0 for i = 1, 300 do if a == t[1] and not (a ~= a) then same += 1 end end "
         "print(same, table.find(t, a), n, if a == a then 'y' else 'n', n)",
         "300\t1\t0\ty\t0"},
    };
    RunCases(kCases);
}

// Zero bytes are ordinary pattern characters. A matcher that stopped at the zero would find 'a' in
// 'ab' for the pattern 'a\0', where nil is expected. The charpattern case counts 4 characters,
// although they take 1 + 2 + 3 + 1 = 7 bytes in UTF-8.
TEST(Basics, PatternsReadTheWholePattern) {
    constexpr Case kCases[] = {
        {"print(('a'):find('[a\\0]'), ('x\\0y'):find('\\0y'), ('ab'):match('a\\0'))", "1\t2\tnil"},
        {"local n = 0 for c in ('h\\u{E9}\\u{20AC}!'):gmatch(utf8.charpattern) do n += 1 end print(n)", "4"},
        {"print((('a\\0b\\0c'):gsub('%z', '-')))", "a-b-c"},
    };
    RunCases(kCases);
}

// Inside a __tostring called by print, level 1 is the metamethod, level 2 is print and level 3 is
// the script, which gives "[C]", "print", "true" and "t.lua" joined together. The traceback cases
// also check that no frame mentions 'prelude'; the search passes true as its fourth argument to
// match plain text.
TEST(Basics, DebugInfoShowsLibraryFunctionsAsC) {
    constexpr Case kCases[] = {
        {"print(debug.info(print, 's'), debug.info(print, 'n'), debug.info(print, 'l'))", "[C]\tprint\t-1"},
        {"print(debug.info(string.format, 'sn')) print(debug.info(table.insert, 'sn')) print(debug.info(math.clamp, 'sna'))",
         "[C]\tformat\n[C]\tinsert\n[C]\tclamp\t0\ttrue"},
        {"print(debug.info(typeof, 'n'), debug.info(getfenv, 'n'), debug.info(pcall, 'n'), debug.info(debug.info, 'n'))",
         "typeof\tgetfenv\tpcall\tinfo"},
        {"local t = setmetatable({}, {__tostring = function() return debug.info(2, 's') .. debug.info(2, 'n') .. "
         "tostring(debug.info(2, 'f') == print) .. debug.info(3, 's') end}) print(t)",
         "[C]printtruet.lua"},
        {"print(debug.info(function() end, 's'), debug.info(1, 'sl'))", "t.lua\tt.lua\t1"},
        {"print(debug.info(loadstring('return 1', '=chunk'), 's'), debug.info(loadstring('return 1'), 's'))",
         "chunk\t[string \"return 1\"]"},
        {"local t = setmetatable({}, {__tostring = function() print(debug.traceback('x')) return 1 end}) print(pcall(tostring, t))",
         "x\nstack traceback:\n\tt.lua:1: in function <t.lua:1>\n\t[C]: in function 'tostring'\n\t[C]: in function 'pcall'\n"
         "\tt.lua:1: in main chunk\nfalse\t'__tostring' must return a string"},
        {"local tb = debug.traceback('m') print(tb:find('prelude', 1, true), tb:match('^m\\nstack traceback:\\n\\tt.lua:1:') ~= nil)",
         "nil\ttrue"},
        {"local tb print((pcall(table.sort, {1, 2}, function() tb = debug.traceback() return false end))) "
         "print(tb:find('prelude', 1, true), (tb:find('[C]', 1, true)) ~= nil)",
         "true\nnil\ttrue"},
    };
    RunCases(kCases);
}

// Shown names stop at 255 characters. A '=' name keeps its start; an '@' name keeps its end behind
// "...", so the final 'ab' survives. Other names are wrapped as source text: 9 characters of
// opening, 241 of source and 5 of closing make 255, which is where the 241 below comes from. A
// source with several lines is cut at its first line break.
TEST(Basics, LongChunkNamesAreShortenedAsLuau) {
    constexpr Case kCases[] = {
        {"local s = debug.info(loadstring('return 1', '=' .. string.rep('a', 1000)), 's') print(#s, s == string.rep('a', 255))",
         "255\ttrue"},
        {"local s = debug.info(loadstring('return 1', '@' .. string.rep('a', 999) .. 'b'), 's') "
         "print(#s, s:sub(1, 4), s:sub(-2))",
         "255\t...a\tab"},
        {"local s = debug.info(loadstring('return 1', string.rep('b', 1000)), 's') print(#s, s:sub(1, 10), s:sub(-6))",
         "255\t[string \"b\tb...\"]"},
        {"local s = debug.info(loadstring('return 1', 'two\\nlines'), 's') print(s)", "[string \"two...\"]"},
        {"local ok, e = pcall(loadstring('error(\"x\")', string.rep('c', 300))) "
         "print(e == '[string \"' .. string.rep('c', 241) .. '...\"]:1: x')",
         "true"},
        {"print(select(2, loadstring('x x', 'name')):match('^%[string \"name\"%]:1:') ~= nil)", "true"},
    };
    RunCases(kCases);
}

}  // namespace
}  // namespace corvend::plugin::test
