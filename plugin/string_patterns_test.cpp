// The scripts' pattern functions through the real plugin: results and error texts as
// scripts have always had them (pinned from LuaJIT's own string functions), and
// backtracking patterns stopped by the script time limit.

#include <gtest/gtest.h>

#include <lua.hpp>

#include <sstream>
#include <string>

#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

// Each row becomes the argument list of one print call, so Lua's rule for expression lists
// applies: a call that is not last gives only its first value, and the last gives all of its
// values. In the row ending with string.find(12345, 34, 1, true), the first three finds print just
// their starts, 2, 1 and 2, and the last adds both start and end, giving "2\t1\t2\t3\t4". Put a
// call last, or alone, when its end position, captures or count matter.
struct Case {
    // Escapes are doubled so that Lua, not C++, decodes them: '\\0' reaches the script as the two
    // characters \0 and becomes a NUL byte only in the script's string. A real NUL here would cut
    // the row short when it is appended to the script text as a C string.
    const char* source;  // a Luau expression list, printed
    // The exact text print gives, with a tab between values. A row that calls pcall starts with
    // true or false, so a caught error is compared as ordinary output and its message must match
    // to the letter. A NUL in a result cannot be written here, so such rows either format with %q
    // or compare inside the script and print true.
    const char* expected;
};

// G(s, p) lists what gmatch yields: "a|b" per step for two captures, joined by commas.
constexpr const char* kHelpers =
    "local function G(s, p) local out = {} for a, b in string.gmatch(s, p) do "
    "out[#out + 1] = tostring(a) .. (b ~= nil and ('|' .. tostring(b)) or '') end "
    "return table.concat(out, ',') end ";

// Rows worth tracing before a change: an empty match ends one before its start, so 'a-' from 2 in
// 'aaa' gives 2 and 1. A fractional start is cut toward zero: -1.5 means -1, which finds 'c' but
// not 'b'. gsub's limit wraps at 32 bits, so 2^32 + 2 replaces two. With 'b*' on 'abc', gsub puts
// '-' before a, in place of b, before c and at the end: "-a--c-", count 4. '^' anchors find, match
// and gsub, but gmatch takes it as a plain character.
constexpr Case kCases[] = {
    // find
    {"string.find('hello world', 'o w')",
     "5\t7"},
    {"string.find('hello world', 'o', 6)",
     "8\t8"},
    {"string.find('hello', 'l', -2)",
     "4\t4"},
    {"string.find('hello', 'h', -100)",
     "1\t1"},
    {"string.find('abc', '', 10)",
     "4\t3"},
    {"string.find('abc', '', 4)",
     "4\t3"},
    {"string.find('abc', 'c', 100, true)",
     "nil"},
    {"string.find('', '')",
     "1\t0"},
    {"string.find('a.b', '.', 1, true)",
     "2\t2"},
    {"string.find('a+b', '+', 1, 1)",
     "2\t2"},
    {"string.find('abc)', ')')",
     "4\t4"},
    {"string.find('a\\0b', '\\0b')",
     "2\t3"},
    {"pcall(string.find, 'a\\0', 'a\\0(')",
     "false\tunfinished capture"},
    {"string.find('ab', '\\0.'), string.find('a', '[a\\0]'), string.find('\\0x', '[\\0-\\1]x')",
     "nil\t1\t1\t2"},
    {"string.find('abc', 'b', 2.7)",
     "2\t2"},
    {"string.find('abc', 'b', '2')",
     "2\t2"},
    {"string.find('abc', 'b', 1e10)",
     "2\t2"},
    {"string.find('abc', 'b', -1.5)",
     "nil"},
    {"string.find('abc', 'c', -1.5)",
     "3\t3"},
    {"string.find('abc', 'b', 0/0)",
     "2\t2"},
    {"string.find(123, 2)",
     "2\t2"},
    {"string.find('key = value', '(%w+)%s*=%s*(%w+)')",
     "1\t11\tkey\tvalue"},
    {"string.find('THE (quick) fox', '%((%a+)%)')",
     "5\t11\tquick"},
    {"string.find('aaa', 'a-', 2)",
     "2\t1"},
    {"string.find('aaa', 'a-$')",
     "1\t3"},
    {"string.find('abc', '^b')",
     "nil"},
    {"string.find('abc', '^', 2)",
     "2\t1"},
    {"string.find('a^c', 'a^')",
     "1\t2"},
    {"string.find('a$', '$$')",
     "2\t2"},
    {"string.find('ab', 'a$b')",
     "nil"},
    {"string.find('ab', '()a()')",
     "1\t1\t1\t2"},
    {"string.find('a.b.c', '%.c'), string.match('xaaay', 'a+'), string.find('bbb', 'a*b'), string.find('b', 'a?b'), string.find('b', 'a-b')",
     "4\taaa\t1\t1\t1\t1"},
    {"string.find('a+b', '+'), string.find('a+b', 'a+'), string.find('abc', 'bc', 1, nil), string.find(12345, 34, 1, true)",
     "2\t1\t2\t3\t4"},
    {"(function() local n = 0 for i = 1, 600 do if string.find('x' .. i .. 'y', i .. 'y') and string.find('x' .. i, '^x' .. i .. '$') then n = n + 1 end end return n end)()",
     "600"},
    // classes and sets
    {"string.find('aXb', '%u'), string.find('ab1', '%D+$'), string.find(' \\t\\n', '%S'), string.find('a,b', '%p')",
     "2\tnil\tnil\t2\t2"},
    {"string.find('\\1', '%c'), string.find('F', '%x'), string.find('g', '%X'), string.find('Ab', '%L')",
     "1\t1\t1\t1\t1"},
    {"string.find('\\200', '%a'), string.find('\\200', '[\\128-\\255]'), string.find('\\255', '.'), string.find('x', '%g'), string.find(' ', '%g')",
     "nil\t1\t1\t1\tnil"},
    {"string.find('abc', '[b-a]'), string.find('_', '[%w_]'), string.find('z', '[a-]'), string.find('-', '[a-]'), string.find('b', '[%a-z]')",
     "nil\t1\tnil\t1\t1\t1"},
    {"string.find('a]b', '[]]'), string.find('a^b', '[a^]', 2), string.find(']', '[]-]'), string.find('-', '[]-]')",
     "2\t2\t1\t1\t1"},
    {"string.find('a', '[^]a]'), string.find('b', '[^]a]'), string.find('a-%', '[a-%%]'), string.find('aXb', '[^%l]')",
     "nil\t1\tnil\t2\t2"},
    {"string.find('a\\0b', '%z'), string.find('a\\0b', '[%z]'), string.find('a\\0b', '%Z+'), string.match('x\\0y', 'x%zy') ~= nil",
     "2\t2\t1\ttrue"},
    {"string.find('a1 b2', '%w%d%s%a%d'), string.find('xX', '%l%u'), string.find('a.b', '%.'), string.find('a%b', '%%')",
     "1\t1\t2\t2\t2"},
    // match
    {"string.match('2024-01-05', '(%d+)-(%d+)-(%d+)')",
     "2024\t01\t05"},
    {"string.match('  trim me  ', '^%s*(.-)%s*$')",
     "trim me"},
    {"string.match('aaab', 'a-b'), string.match('aaab', 'a*'), string.match('aaab', 'a+b'), string.match('b', 'a?b')",
     "aaab\taaa\taaab\tb"},
    {"string.match('aaa', '^(a*)(a)$')",
     "aa\ta"},
    {"string.match('hello', '(h)(e)(l)(l)(o)')",
     "h\te\tl\tl\to"},
    {"string.match('a', '(((((((((((((((((((((((((((((((())))))))))))))))))))))))))))))))')",
     "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t1"},
    {"string.match('f(a(b)c)d', '%b()'), string.match('[[x]]', '%[(%b[])%]'), string.match(\"'q'\", \"%b''\")",
     "(a(b)c)\t[x]\t'q'"},
    {"string.match('THE (quick) fox', '%f[%a]%a+'), string.find('THE', '%f[%z]'), string.find('a', '%f[%A]')",
     "THE\t4\t2\t1"},
    {"string.match('aa', '(a)%1'), string.match('ab', '(a)%1'), string.match('aa', '()%1')",
     "a\tnil\tnil"},
    {"string.match('abc', '()', 4), string.match('abc', '()', 5), string.match('a', '%w', 2), string.match('a', '.', -5)",
     "4\t4\tnil\ta"},
    {"string.match(('x'):rep(10), '.-', 3) == ''",
     "true"},
    {"string.match('a\\0bc', 'a\\0.') == 'a\\0b', string.match('ab', '\\0*') == ''",
     "true\ttrue"},
    {"string.match('x = 1, y = 2', 'y = (%d)')",
     "2"},
    // gsub
    {"string.gsub('hello world', 'o', '0')",
     "hell0 w0rld\t2"},
    {"string.gsub('hello world', 'o', '0', 1)",
     "hell0 world\t1"},
    {"string.gsub('hello world', '(o)', '[%1]', 0)",
     "hello world\t0"},
    {"string.gsub('hello world', '(o)', '[%1]', -1)",
     "hello world\t0"},
    {"string.gsub('hello world', '(o)', '[%1]', 1.9)",
     "hell[o] world\t1"},
    {"string.gsub('hello world', '(o)', '[%1]', '1')",
     "hell[o] world\t1"},
    {"string.gsub('aaa', 'a', 'b', 2^32 + 2), string.gsub('aaa', 'a', 'b', 1e10), string.gsub('aaa', 'a', 'b', 0/0)",
     "bba\tbbb\taaa\t0"},
    {"string.gsub('aaa', 'a', 'b', -2^32 + 1)",
     "baa\t1"},
    {"string.gsub('abc', '', '-')",
     "-a-b-c-\t4"},
    {"string.gsub('abc', 'b*', '-')",
     "-a--c-\t4"},
    {"string.gsub('abc', '%w', '%0%0')",
     "aabbcc\t3"},
    {"string.gsub('abc', '%w', '%%')",
     "%%%\t3"},
    {"string.gsub('abc', 'b', '%a')",
     "aac\t1"},
    {"string.format('%q', (string.gsub('abc', 'b', '%')))",
     "\"a\\000c\""},
    {"string.gsub('abc', '(a)(b)', '%2%1')",
     "bac\t1"},
    {"string.gsub('one two', '(%w+) (%w+)', '%2 %1 %0')",
     "two one one two\t1"},
    {"string.gsub('abc', 'b', '%1')",
     "abc\t1"},
    {"string.gsub('abc', '()', '%1')",
     "1a2b3c4\t4"},
    {"string.gsub('abc', '()b', {[2] = 'two'})",
     "atwoc\t1"},
    {"string.gsub('a b', '%w', {a = 'A'})",
     "A b\t2"},
    {"string.gsub('abc', '.', {a = 1, b = false})",
     "1bc\t3"},
    {"string.gsub('a b', '(%w)', function(c) return c:upper() .. 1 end)",
     "A1 B1\t2"},
    {"string.gsub('hello', 'l+', function() return nil end)",
     "hello\t1"},
    {"string.gsub('a b', '%w', function() return 12.5 end)",
     "12.5 12.5\t2"},
    {"string.gsub('abc', '(b)', {b = 1/3})",
     "a0.33333333333333c\t1"},
    {"string.gsub('abc', '.', setmetatable({}, {__index = function(_, k) return k:upper() end}))",
     "ABC\t3"},
    {"string.gsub('aaa', '^a', 'x'), string.gsub('abc', '^b', 'x')",
     "xaa\tabc\t0"},
    {"string.gsub('abc', '$', '!'), string.gsub('abc', '^', '!')",
     "abc!\t!abc\t1"},
    {"string.gsub('abc', '%f[%w]', '|')",
     "|abc\t1"},
    {"string.gsub(12.5, '%.', ',')",
     "12,5\t1"},
    {"string.format('%q', (string.gsub('a\\0b\\0', '\\0', '-')))",
     "\"a-b-\""},
    {"string.format('%q', (string.gsub('ab', 'b', 'x\\0y')))",
     "\"ax\\000y\""},
    {"string.gsub('ab', '\\0', '-'), string.gsub('a\\0b', '%z', '-')",
     "ab\ta-b\t1"},
    {"string.gsub('abc', 'b', 7)",
     "a7c\t1"},
    {"string.gsub('a.b.c', '%.', '')",
     "abc\t2"},
    {"(function() local r, n = string.gsub(string.rep('ab', 10000), 'b', '%0%0') return #r, n, r:sub(-7) end)()",
     "30000\t10000\tbabbabb"},
    {"(function() local r, n = string.gsub(string.rep('ab', 3000), 'a', function(c) return c:upper() .. ('.'):rep(3) end) return #r, n, r:sub(1, 12), r:sub(-6) end)()",
     "15000\t3000\tA...bA...bA.\tbA...b"},
    {"string.gsub('a  b\\t\\tc', '%s+', '_'), string.gsub('x[y]z', '[%[%]]', '|')",
     "a_b_c\tx|y|z\t2"},
    {"string.find('abc', '[c]', 2), string.match('  key', '%a+')",
     "3\tkey"},
    // gmatch
    {"G('k=v, x=y', '(%w+)=(%w+)')",
     "k|v,x|y"},
    {"G('^a^b', '^.')",
     "^a,^b"},
    {"G('abc', '')",
     ",,,"},
    {"G('a1b22', '%d*')",
     ",1,,22,"},
    {"G('a=1', '()(%w)')",
     "1|a,3|1"},
    {"G('one two  three', '%a+')",
     "one,two,three"},
    {"G('a,b,,c', '([^,]*)')",
     "a,,b,,,c,"},
    {"G(12.5, '%d'), G(1234, 2)",
     "1,2,5\t2"},
    {"(function() local it = string.gmatch('ab', '.') it() it() it() return select('#', it()) end)()",
     "0"},
    // errors
    {"pcall(string.find, 'abc', '%')",
     "false\tmalformed pattern (ends with '%')"},
    {"pcall(string.find, 'abc', '[a')",
     "false\tmalformed pattern (missing ']')"},
    {"pcall(string.find, 'abc', '[]')",
     "false\tmalformed pattern (missing ']')"},
    {"pcall(string.find, 'abc', '[^]')",
     "false\tmalformed pattern (missing ']')"},
    {"pcall(string.find, 'abc', '[%')",
     "false\tmalformed pattern (missing ']')"},
    {"pcall(string.find, 'a', '[a%]')",
     "false\tmalformed pattern (missing ']')"},
    {"string.find('a\\0', '[\\0]'), string.find('a\\0', '%\\0')",
     "2\t2\t2"},
    {"pcall(string.find, 'abc', '%f')",
     "false\tmissing '[' after '%f' in pattern"},
    {"pcall(string.find, 'abc', '%fx')",
     "false\tmissing '[' after '%f' in pattern"},
    {"pcall(string.find, 'abc', '%1')",
     "false\tinvalid capture index"},
    {"pcall(string.find, 'abc', '(a)%2')",
     "false\tinvalid capture index"},
    {"pcall(string.match, 'aaa', '(a)%0')",
     "false\tinvalid capture index"},
    {"pcall(string.find, 'aa', '(a%1)')",
     "false\tinvalid capture index"},
    {"pcall(string.find, 'abc', '(a')",
     "false\tunfinished capture"},
    {"pcall(string.match, 'x', '(()')",
     "false\tunfinished capture"},
    {"pcall(string.match, 'abc', 'b)')",
     "false\tinvalid pattern capture"},
    {"pcall(string.gsub, 'abc', ')', 'x')",
     "false\tinvalid pattern capture"},
    {"pcall(string.find, 'abc', string.rep('(', 33) .. string.rep(')', 33))",
     "false\ttoo many captures"},
    {"pcall(string.find, 'abc', '%b')",
     "false\tunbalanced pattern"},
    {"pcall(string.find, 'abc', '%ba')",
     "false\tunbalanced pattern"},
    {"pcall(string.gsub, 'abc', '(b)', '%2')",
     "false\tinvalid capture index"},
    {"pcall(string.gsub, 'x', '(x)', '%0%1%2')",
     "false\tinvalid capture index"},
    // with no replacement allowed the pattern is never read
    {"pcall(string.gsub, 'abc', '%', 'x', 0), pcall(string.gsub, 'abc', '[a', 'x', -1)",
     "true\ttrue\tabc\t0"},
    {"pcall(string.gmatch('', '%'))",
     "false\tmalformed pattern (ends with '%')"},
    {"pcall(string.find, 'abc', '%', 10)",
     "false\tmalformed pattern (ends with '%')"},
    {"pcall(string.gsub, 'abc', 'b', {b = {}})",
     "false\tinvalid replacement value (a table)"},
    {"pcall(string.gsub, 'hello', 'l+', function() return true end)",
     "false\tinvalid replacement value (a boolean)"},
    {"pcall(string.gsub, 'abc', '.', {a = 1, b = true})",
     "false\tinvalid replacement value (a boolean)"},
    {"pcall(string.match, string.rep('a', 300), string.rep('a?', 199))",
     "true\taaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"pcall(string.match, string.rep('a', 300), string.rep('a?', 200))",
     "false\tpattern too complex"},
    {"pcall(string.match, string.rep('a', 300), '()' .. string.rep('a*', 198))",
     "true\t1"},
    {"pcall(string.match, string.rep('a', 300), '()' .. string.rep('a*', 199))",
     "false\tpattern too complex"},
    {"pcall(string.find, '', string.rep('a-', 199))",
     "true\t1\t0"},
    {"pcall(string.find, '', string.rep('a-', 200))",
     "false\tpattern too complex"},
    {"pcall(string.match, string.rep('a', 300), string.rep('a', 250))",
     "true\taaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"pcall(string.find)",
     "false\tbad argument #1 to '?' (string expected, got no value)"},
    {"pcall(string.find, 'a')",
     "false\tbad argument #2 to '?' (string expected, got no value)"},
    {"pcall(string.find, 'a', {})",
     "false\tbad argument #2 to '?' (string expected, got table)"},
    {"pcall(string.find, nil, 'x')",
     "false\tbad argument #1 to '?' (string expected, got nil)"},
    {"pcall(string.find, 'abc', 'b', {})",
     "false\tbad argument #3 to '?' (number expected, got table)"},
    {"pcall(string.find, 'abc', 'b', 'x')",
     "false\tbad argument #3 to '?' (number expected, got string)"},
    {"pcall(string.match, 'abc')",
     "false\tbad argument #2 to '?' (string expected, got no value)"},
    {"pcall(string.gsub, 'a', 'a')",
     "false\tbad argument #3 to '?' (string/function/table expected)"},
    {"pcall(string.gsub, 'a', 'a', true)",
     "false\tbad argument #3 to '?' (string/function/table expected)"},
    {"pcall(string.gsub, 'a', 'a', true, {})",
     "false\tbad argument #4 to '?' (number expected, got table)"},
    {"pcall(string.gsub, 'a', 'a', 'x', 'z')",
     "false\tbad argument #4 to '?' (number expected, got string)"},
    {"pcall(string.gmatch, 'a')",
     "false\tbad argument #2 to '?' (string expected, got no value)"},
    {"type(select(2, pcall(string.gmatch, 'x', '('))), type(select(2, pcall(string.gmatch, 'x', '%')))",
     "function\tfunction"},
    {"select(2, pcall(string.gmatch('x', '(')))",
     "unfinished capture"},
    {"pcall(function() return ('abc'):find('%') end)",
     "false\tt.lua:1: malformed pattern (ends with '%')"},
    {"pcall(function() return ('abc'):gsub('(', '') end)",
     "true\tabc\t4"},
    {"pcall(function() return ('abc'):find({}) end)",
     "false\tt.lua:1: bad argument #2 to 'mc' (string expected, got table)"},
    {"pcall(function() return string.match('abc') end)",
     "false\tt.lua:1: bad argument #2 to 'match' (string expected, got no value)"},
    {"pcall(function() local s = 'abc' return s:gsub('b', true) end)",
     "false\tt.lua:1: bad argument #3 to 'mc' (string/function/table expected)"},
    {"pcall(function() local it = string.gmatch(nil, 'x') return it end)",
     "false\tt.lua:1: bad argument #1 to 'gmatch' (string expected, got nil)"},
    {"pcall(function() local a = string.find('abc', {}, 1, true) return a end)",
     "false\tt.lua:1: bad argument #2 to 'find' (string expected, got table)"},
    {"pcall(function() local a = ('abc'):find('b', {}, true) return a end)",
     "false\tt.lua:1: bad argument #3 to 'mc' (number expected, got table)"},
    {"pcall(function() local a = string.find('abc', 'b', {}) return a end)",
     "false\tt.lua:1: bad argument #3 to 'find' (number expected, got table)"},
    {"pcall(function() for w in string.gmatch('x', '(') do end end)",
     "false\tt.lua:1: unfinished capture"},
    {"pcall(function() local it = string.gmatch('x', '(') local w = it() return w end)",
     "false\tt.lua:1: unfinished capture"},
    {"pcall(function() local r = string.gsub('x', 'x', '%2') return r end)",
     "false\tt.lua:1: invalid capture index"},
};

// Runs the whole table in one Game state, so a row that raises an error must also leave the state
// fit for the rows after it. The checks are EXPECT, not ASSERT, so one run reports every row that
// differs.
TEST(StringPatterns, ResultsAndErrorsAreThoseScriptsAlwaysHad) {
    // Building a host loads the library and opens two states, so one is shared by the loop instead
    // of being made for each row. Rows should therefore leave no changed globals behind.
    TestHost host;
    for (const Case& c : kCases) {
        // Prints pile up in the host across runs, and PrintedText joins those of one style.
        // Without this the second row would be compared with the first row's output as well.
        host.prints.clear();
        std::string src = std::string(kHelpers) + "print(" + c.source + ")";
        // The chunk name is part of the expected text. An error raised in a function called from
        // script code carries the position "t.lua:1:", while one raised in a function that pcall
        // calls directly has no script line to name and comes without a prefix. For the same
        // reason the direct calls name the function '?' in argument errors, and calls from script
        // code name it 'find', 'match' and so on.
        int status = host.Run(LuauContext_Game, src, false, "t.lua");
        // A row that expects an error still ends with status 0, since its own pcall catches it.
        // Any other status means the row failed to compile or an error got out, and the style 2
        // text shown on failure holds the compile message.
        EXPECT_EQ(status, 0) << c.source << "\n" << host.PrintedText(2);
        // Compared even when the status was wrong, so a failing row also shows what it printed
        // before it stopped.
        EXPECT_EQ(host.PrintedText(), c.expected) << c.source;
    }
}

// Random short patterns built from every kind of item but a NUL byte (LuaJIT ends its
// patterns there; scripts' patterns go on) and malformed pieces, on random
// subjects, through all four functions: the script's results must be LuaJIT's own, line
// for line. The same source runs as a Game script and in a bare LuaJIT state.
constexpr const char* kRandomCalls = R"~(local seed = ...
local function rnd(n) seed = seed * 16807 % 2147483647 return seed % n end
local atoms = { "a", "b", ".", "%a", "%d", "%s", "%A", "[ab]", "[^a]", "[a-c]", "[%d_]", "%%", "(", ")", "()", "%1", "%2",
  "%ba)", "%f[%a]", "%f[%A]", "^", "$", "*", "+", "-", "?", "[", "]", "%", "x", "%z", "[]]", "[^]]" }
local chars = { "a", "b", "c", " ", "1", "_", ")", "(", "\0", "x", "]" }
local out = {}
local function add(...) local n = select("#", ...) local t = {} for i = 1, n do t[i] = tostring((select(i, ...))) end out[#out + 1] = table.concat(t, "|") end
local reps = { "%0", "%1", "<%2>", "x", "%", "%%", "%a" }
for case = 1, 3000 do
  local plen = rnd(9)
  local pt = {}
  for i = 1, plen do pt[i] = atoms[rnd(#atoms) + 1] end
  local p = table.concat(pt)
  local st = {}
  for i = 1, rnd(16) do st[i] = chars[rnd(#chars) + 1] end
  local s = table.concat(st)
  local init = rnd(16) - 8
  add(case, pcall(string.find, s, p, init))
  add(pcall(string.match, s, p, init))
  add(pcall(string.find, s, p, init, rnd(2) == 1))
  local r = reps[rnd(#reps) + 1]
  add(pcall(string.gsub, s, p, r, rnd(4)))
  add(pcall(string.gsub, s, p, function(a, b) return b end))
  local ok, it = pcall(string.gmatch, s, p)
  if ok then
    local t = {}
    for k = 1, 30 do
      local ok2, a, b = pcall(it)
      t[#t + 1] = tostring(ok2) .. ":" .. tostring(a) .. ":" .. tostring(b)
      if not ok2 or a == nil then break end
    end
    add(table.concat(t, ","))
  end
end
return table.concat(out, "\n")
)~";

// Gives the reference output: runs the source as a chunk in a new state with LuaJIT's standard
// libraries and returns the string it yields. A failure comes back as text with a "load failed: "
// or "failed: " prefix, so it shows up as a difference in the caller's comparison and needs no
// second return value.
std::string RunInLuaJIT(const std::string& source, int seed) {
    // A new state for each call, so nothing one seed leaves behind can alter the results of the
    // next.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string out;
    // luaL_loadstring reads up to the first NUL, so the source must not contain one. The "\0" in
    // the random script is safe here: inside a raw string it is a backslash and a zero, which Lua
    // decodes later.
    if (luaL_loadstring(L, source.c_str()) != 0) {
        out = std::string("load failed: ") + lua_tostring(L, -1);
    } else {
        // Becomes the chunk's "...", which its first line stores as the seed.
        lua_pushinteger(L, seed);
        // One argument in and one result out. On failure the error value takes the result's place
        // on top of the stack, so the lines below read either one in the same way.
        bool ok = lua_pcall(L, 1, 1, 0) == 0;
        size_t len = 0;
        const char* text = lua_tolstring(L, -1, &len);
        // Built from pointer and length because the random subjects contain NUL bytes, which reach
        // the output. Reading it as a C string would stop at the first of them and lose the
        // remaining lines.
        out = (ok ? "" : "failed: ") + std::string(text, len);
    }
    // The text belongs to the state, so it must have been copied into out before this call frees
    // it.
    lua_close(L);
    return out;
}

// Feeds identical source and seed to both sides and compares the outputs line by line. The pattern
// generator is part of the script, so both sides must draw the same numbers: its product stays
// below about 3.7e13, well inside the range where doubles hold whole numbers exactly.
TEST(StringPatterns, RandomPatternsGiveLuaJITsResults) {
    TestHost host;
    // Fixed seeds make a failure repeatable. A seed should lie between 1 and 2147483646: from 0
    // the generator would return 0 forever, so each case would have an empty pattern and an empty
    // subject.
    for (int seed : {12345, 777}) {
        // Computed outside the plugin, so the script time limit does not apply to this half.
        std::string expected = RunInLuaJIT(kRandomCalls, seed);
        host.prints.clear();
        // Wraps the source in a vararg function and calls it with the seed, so that its "..."
        // means the same here as in the bare chunk. The source's closing return also becomes the
        // function's result, which print then sends to the host.
        std::string script = "print((function(...) " + std::string(kRandomCalls) + " end)(" + std::to_string(seed) + "))";
        // ASSERT, since without a finished run there is no output to compare and every later
        // message would only repeat the same failure.
        ASSERT_EQ(host.Run(LuauContext_Game, script, false, "random.lua"), 0) << host.PrintedText(2);
        // Reading both texts as streams lets a mismatch name its line instead of dumping two
        // outputs of many thousands of lines. The random alphabet contains no newline, so a line
        // break always separates two recorded results.
        std::istringstream want(expected), got(host.PrintedText());
        std::string a, b;
        int line = 0;
        // The reference sets the pace: each of its lines must have a partner in the script's
        // output. Extra lines on the script's side are looked for after the loop.
        while (std::getline(want, a)) {
            ++line;
            // Checked before comparing, because after a failed read b would not hold a line that
            // belongs to this position.
            ASSERT_TRUE(std::getline(got, b)) << "seed " << seed << ": output ends before line " << line;
            // Stops at the first difference. The first result line of a case begins, after pcall's
            // true or false, with the found values or the error; the case number stands before
            // them, so the nearest such line above tells which case to replay.
            ASSERT_EQ(b, a) << "seed " << seed << ", line " << line;
        }
        // The loop ends when the reference does, so this catches a script that gives the same
        // lines and then goes on.
        EXPECT_FALSE(std::getline(got, b)) << "seed " << seed << ": more output than LuaJIT's";
        // Guards against two short outputs that happen to agree. A full run writes at least five
        // lines for each of its 3000 cases, so at least 15000, and a failed load or an early error
        // stays far below the bound.
        EXPECT_GT(line, 3000);
    }
}

// Each of these would run for minutes or forever; the time limit must end it, through
// the script's own pcall, and leave the state usable.
TEST(StringPatterns, TheTimeLimitStopsBacktrackingPatterns) {
    // A single host serves all the runs, which is how the test shows that a state stopped in the
    // middle of a match can run the next script.
    TestHost host;
    // In seconds, and short, because each script in the list below is expected to use up the whole
    // limit.
    host.SetScriptTimeoutDuration(0.2);
    // The sizes are chosen to dwarf the limit. The forty optional items can each take or skip an
    // 'a', about 2^40 choices; the trim pattern rescans the remaining spaces from each of 1e6
    // places, about 5e11 steps; the long literal is compared for up to 1e4 characters at close to
    // 1e6 starts; and 'a-b' on 2e5 letters scans to the end from each start, about 2e10 steps.
    // Shrinking a size could let its script finish and fail the status check.
    const char* hangs[] = {
        // exponential
        "print(pcall(string.match, string.rep('a', 40), string.rep('a?', 40) .. string.rep('a', 40)))",
        // quadratic, one anchored attempt
        "local s = 'a' .. string.rep(' ', 1e6) .. 'b' print(pcall(function() return s:match('^%s*(.-)%s*$') end))",
        // quadratic over the start positions of find, gmatch and gsub
        "print(pcall(string.find, string.rep('a', 1e6), string.rep('a', 1e4) .. '.b'))",
        "for w in string.gmatch(string.rep('a', 2e5), 'a-b') do end",
        "print(pcall(string.gsub, string.rep('a', 2e5), 'a-b', ''))",
        // a pattern that never succeeds, from inside a replacement function
        "string.gsub('xyz', '.', function() return string.match(string.rep('a', 40), string.rep('a?', 40) .. string.rep('a', 40)) end)",
    };
    for (const char* src : hangs) {
        // Needed for the last check as much as for the empty one: a timeout message left by the
        // previous script would satisfy the search even if this script had ended in another way.
        host.prints.clear();
        // Status 2 is Lua's code for a runtime error. Had the script's pcall caught the timeout,
        // the script would have gone on to its print and ended with 0.
        EXPECT_EQ(host.Run(LuauContext_Game, src), 2) << src;
        // The second sign that pcall did not catch it: a caught error would have printed "false"
        // and a message in the ordinary style.
        EXPECT_EQ(host.PrintedText(), "") << src;
        // Status 2 alone would also fit a mistake in the script itself, so the message must name
        // the timeout. Only part of it is matched, since the full text may carry a position.
        EXPECT_NE(host.PrintedText(2).find("script timed out"), std::string::npos) << src << "\n" << host.PrintedText(2);
    }
    // A plain search of a long needle that nearly matches everywhere stays linear: it
    // ends well within the limit (a search comparing the needle at each place would run
    // for many seconds). The limit is wide here so a busy machine cannot trip it.
    host.SetScriptTimeoutDuration(5);
    host.prints.clear();
    // The needle is 100001 characters long: 1e5 times 'a', then 'b'. The subject has 1e7 times 'a'
    // and no 'b', so comparing afresh at each place would take about 1e12 steps. The four searches
    // cover find with the plain flag, find with a pattern that has no special characters, split,
    // and a plain find that succeeds only at the very end.
    EXPECT_EQ(host.Run(LuauContext_Game,
                       "local s, p = string.rep('a', 1e7), string.rep('a', 1e5) .. 'b' "
                       "print(string.find(s, p, 1, true), string.find(s, p), #s:split(p), string.find(s .. p, p, 1, true))"),
              0) << host.PrintedText(2);
    // The two failed finds give nil, and split finds no separator, so it returns one piece. In s
    // .. p the needle starts right after the 1e7 letters, at 10000001, and ends at 10000001 +
    // 100001 - 1 = 10100001.
    EXPECT_EQ(host.PrintedText(), "nil\tnil\t1\t10000001\t10100001");
    host.prints.clear();
    // A small anchored match with a capture, run in the state that has been through all the
    // timeouts and long searches, to show that ordinary matching still works there.
    EXPECT_EQ(host.Run(LuauContext_Game, "print(('done'):match('^(%a+)$'))"), 0);
    EXPECT_EQ(host.PrintedText(), "done");
}

}  // namespace
}  // namespace corvend::plugin::test
