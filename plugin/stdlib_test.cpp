// Standard-library behaviour where Luau differs from Lua 5.1 (and from LuaJIT), run as
// Luau source through the real plugin.

#include <gtest/gtest.h>

#include <string>

#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

struct Case {
    const char* source;  // a Luau expression list, printed
    const char* expected;
};

constexpr Case kCases[] = {
    // numbers print as Luau prints them
    {"0.1 + 0.2", "0.30000000000000004"},
    {"2^53, 1e100, -0.0, 1/0", "9007199254740992\t1e+100\t-0\tinf"},
    {"string.format('%s|%5.1f|%d', 0.1, 2.5, 3)", "0.1|  2.5|3"},
    {"table.concat({1.5, 2, 'x'}, ',')", "1.5,2,x"},
    {"tostring(1/3)", "0.3333333333333333"},
    // basic functions
    {"typeof(Vector3.new()), typeof(buffer.create(1)), typeof({}), type(buffer.create(1))", "Vector3\tbuffer\ttable\tbuffer"},
    {"select('#', nil, nil), select(-1, 1, 2, 3)", "2\t3"},
    {"rawlen({1, 2}), rawlen('abc')", "2\t3"},
    {"pcall(error, 'plain', 0)", "false\tplain"},
    {"pcall(error)", "false\tnil"},
    {"(loadstring('return 2 * 3'))()", "6"},
    {"loadstring('return +') == nil, select(2, pcall(loadstring('error(\"x\")')))", "true\t[string \"error(\"x\")\"]:1: x"},
    {"type(gcinfo()), collectgarbage('count') > 0", "number\ttrue"},
    {"_VERSION", "Luau"},
    // string
    {"#string.split('a,b,,c', ','), string.split('a b', ' ')[2]", "4\tb"},
    {"string.pack('<i4', -2):byte(1, 4)", "254\t255\t255\t255"},
    {"string.unpack('<i4 d', string.pack('<i4 d', -2, 0.5))", "-2\t0.5\t13"},
    {"string.packsize('i4 i8 !4 d'), pcall(string.packsize, 's')", "20\tfalse\tbad argument #1 to 'packsize' (variable-length format)"},
    {"pcall(string.format, '%d', 1.5)", "false\tinvalid argument #2 to 'format' (number has no integer representation)"},
    {"string.format('%* %*|100%% of %s|%%d %s', 0.1, true, 1/3, 0.5)", "0.1 true|100% of 0.3333333333333333|%d 0.5"},
    {"string.format('%q', 'a\"b\\\\c\\r\\0\\t') == '\"a\\\\\"b\\\\\\\\c\\\\r\\\\000\\t\"', string.format('%q', 1.5)", "true\t\"1.5\""},
    {"math.round(0.49999999999999994), math.round(2.5), math.round(-2.5)", "0\t3\t-3"},
    {"select(2, pcall(math.random, 3, 1)), select(2, pcall(math.random, 0)), math.random(1.9), math.random(2, 2)", "bad argument #2 to 'random' (interval is empty)\tbad argument #1 to 'random' (interval is empty)\t1\t2"},
    {"debug.traceback():match('^stack traceback:\\n') ~= nil", "true"},
    {"select(2, pcall(string.format, '%5*', 1)), pcall(string.format, '%*')", "'%*' does not take a form\tfalse\tbad argument #2 to 'format' (missing argument)"},
    // table
    {"table.find({5, 6, 7}, 6), table.find({5, 6, 7}, 6, 3)", "2\tnil"},
    {"table.concat(table.create(3, 'x'))", "xxx"},
    {"table.isfrozen(table.freeze({})), pcall(table.insert, table.freeze({}), 1)", "true\tfalse\tattempt to modify a readonly table"},
    {"(function() local t = table.freeze({}) return pcall(function() t.x = 1 end) end)()", "false\tt.lua:1: attempt to modify a readonly table"},
    {"#table.clone({1, 2, 3}), table.unpack(table.move({1, 2, 3}, 1, 3, 2))", "3\t1\t1\t2\t3"},
    {"(function() local t = {1, 2} table.clear(t) return #t, next(t) end)()", "0\tnil"},
    {"table.pack(1, nil, 3).n", "3"},
    // math
    {"math.clamp(5, 1, 3), math.sign(-2), math.sign(0), math.round(2.5), math.round(-2.5)", "3\t-1\t0\t3\t-3"},
    {"math.noise(1, 2, 3), math.floor(2^60) == 2^60, math.ceil(-0.5)", "0\ttrue\t-0"},
    {"pcall(math.clamp, 1, 3, 2)", "false\tbad argument #3 to 'clamp' (max must be greater than or equal to min)"},
    // bit32
    {"bit32.band(0xFFFFFFFF, 0xF0), bit32.bnot(0), bit32.bor(1, 2, 4)", "240\t4294967295\t7"},
    {"bit32.lshift(1, 31), bit32.arshift(0x80000000, 31), bit32.rshift(-1, 28)", "2147483648\t4294967295\t15"},
    {"bit32.extract(0xABCD, 4, 8), bit32.replace(0, 0xF, 28, 4), bit32.countlz(1), bit32.countrz(8)", "188\t4026531840\t31\t3"},
    {"bit32.byteswap(0x11223344), bit32.lrotate(0x80000001, 1)", "1144201745\t3"},
    // utf8
    {"utf8.len('H\\u{E4}'), utf8.char(72, 228) == 'H\\u{E4}', utf8.codepoint('\\u{20AC}')", "2\ttrue\t8364"},
    {"utf8.len('\\xFF'), utf8.offset('a\\u{E4}b', 3)", "nil\t4"},
    // coroutines
    {"coroutine.isyieldable(), coroutine.status(coroutine.create(print))", "true\tsuspended"},
    {"(function() local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) coroutine.close(co) return coroutine.status(co), coroutine.resume(co) end)()",
     "dead\tfalse\tcannot resume dead coroutine"},
    {"coroutine.wrap(function(a) local b = coroutine.yield(a + 1) end)(1)", "2"},
    // os, debug
    {"type(os.clock()), type(os.time()), os.difftime(5, 2), os.date('!%Y', 0)", "number\tnumber\t3\t1970"},
    {"debug.info(1, 'sl')", "t.lua\t1"},
    {"(function() local function f(a, b, ...) end return debug.info(f, 'a') end)()", "2\ttrue"},
    // buffer and vector
    {"(function() local b = buffer.create(4) buffer.writeu32(b, 0, 0xDEADBEEF) return buffer.readu8(b, 0), buffer.readi8(b, 3), buffer.len(b) end)()",
     "239\t-34\t4"},
    {"pcall(buffer.readu32, buffer.create(3), 0)", "false\tbuffer access out of bounds"},
    {"buffer.tostring(buffer.fromstring('abc')), buffer.readstring(buffer.fromstring('hello'), 1, 3)", "abc\tell"},
    {"vector.dot(vector.create(1, 2, 3), vector.create(1, 1, 1)), vector.magnitude(vector.create(3, 4, 0))", "6\t5"},
    // value types
    {"Vector3.new(1, 2, 3) + Vector3.one * 2, (Vector3.new(3, 4, 0)).magnitude", "3, 4, 5\t5"},
    {"Vector3.up:Cross(Vector3.right), Vector3.new(1, 0, 0):Dot(Vector3.new(2, 5, 0))", "0, 0, -1\t2"},
    {"Vector3.new(1, 2, 3) == Vector3.new(1, 2, 3), Vector2.new(3, 4).magnitude, Vector3.new(0, 0, 0).normalized", "true\t5\t0, 0, 0"},
    {"Vector3.Lerp(Vector3.zero, Vector3.new(10, 0, 0), 0.25), Vector3.Distance(Vector3.zero, Vector3.new(0, 3, 4))", "2.5, 0, 0\t5"},
    {"Color.new(1, 0, 0), Quaternion.identity * Vector3.new(1, 2, 3)", "1, 0, 0, 1\t1, 2, 3"},
    {"(Quaternion.Euler(0, 90, 0) * Vector3.forward).x > 0.999", "true"},
    {"Matrix4x4.identity:MultiplyPoint(Vector3.new(1, 2, 3)), Rect.new(0, 0, 2, 2):Contains(Vector2.new(1, 1))", "1, 2, 3\ttrue"},
    {"pcall(function() local v = Vector3.new() v.w = 1 end)", "false\tt.lua:1: w cannot be assigned to (Vector3 is a value type)"},
};

class StdlibTable : public ::testing::TestWithParam<Case> {};

TEST(Stdlib, LuauBehaviourWhereItDiffersFromLua51) {
    TestHost host;
    for (const Case& c : kCases) {
        host.prints.clear();
        std::string src = std::string("print(") + c.source + ")";
        int status = host.Run(LuauContext_Game, src, false, "t.lua");
        EXPECT_EQ(status, 0) << c.source << "\n" << host.PrintedText(2);
        EXPECT_EQ(host.PrintedText(), c.expected) << c.source;
    }
}

TEST(Stdlib, ErrorLevelsAndTracebacksNameTheScriptLine) {
    TestHost host;
    EXPECT_EQ(host.Run(LuauContext_Game, "local function f()\n  error('deep')\nend\nf()", false, "lvl.lua"), 2);
    std::string err = host.PrintedText(2);
    EXPECT_EQ(err.rfind("lvl.lua:2: deep\n", 0), 0u) << err;
    EXPECT_NE(err.find("lvl.lua:4"), std::string::npos) << err;
    host.prints.clear();
    EXPECT_EQ(host.Run(LuauContext_Game, "local function f() error('up', 2) end\nprint(pcall(function()\n f()\nend))", false, "lvl.lua"), 0);
    EXPECT_EQ(host.PrintedText(), "false\tlvl.lua:3: up");
}

TEST(Stdlib, PcallAndXpcallWorkAcrossYields) {
    TestHost host;
    ASSERT_EQ(host.Run(LuauContext_Game, R"(
        print(pcall(function() local w = task.wait(1) return 'resumed', w end))
        print(xpcall(function(a) task.wait(1) error(a) end, function(m) return 'handled ' .. m end, 'x'))
    )", false, "y.lua"), 1);
    host.Frame(1);
    host.Frame(2);
    EXPECT_EQ(host.PrintedText(), "true\tresumed\t1\nfalse\thandled y.lua:3: x") << host.PrintedText(2);
}

}  // namespace
}  // namespace corvend::plugin::test
