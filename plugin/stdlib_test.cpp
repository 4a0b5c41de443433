// Standard-library behaviour where Luau differs from Lua 5.1 (and from LuaJIT), run as
// Luau source through the real plugin.

#include <gtest/gtest.h>

#include <string>

#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

// Checks standard-library results by running Luau snippets through a test host and comparing the
// printed text with exact strings. The cases sit in constant tables, one broad and the others for
// a single area, and RunCases turns a table row into a print call, runs it as the chunk t.lua and
// checks first the status and then the output. One host serves a whole table, so its gathered
// prints are emptied before a row runs. The last two tests drive the host directly, because they
// need scripts of several lines, an uncaught error, or frames that resume a waiting script.
struct Case {
    // This text is pasted between "print(" and ")", so it must be an expression list. A row that
    // needs statements wraps them in a function called on the spot, and a row that expects an
    // error goes through pcall so that the script itself still ends normally. Luau cuts a call to
    // one value unless it stands last in the list, so select(2, pcall(...)) in the middle of a row
    // yields just the message, while a bare pcall at the end yields both false and the message.
    const char* source;  // a Luau expression list, printed
    // The whole output must equal this, number formatting included. Print puts a tab between
    // values, so an empty string shows up as nothing between two tabs: the string.rep row gives
    // "1212", two empty strings, "abab" and a last empty string, hence three tabs in a row and one
    // at the end.
    const char* expected;
};

// Several results follow from byte layout. '<i4 d' takes 4 + 8 bytes, so unpack also returns 13 as
// the next position. In 'i4 i8 !4 d' nothing is aligned before '!4', and offset 12 already divides
// by 4, so the size is 4 + 8 + 8 = 20. 0xDEADBEEF is stored low byte first: byte 0 is 0xEF or 239,
// and byte 3 is 0xDE, which reads as -34 when signed. The input 0.49999999999999994 must round to
// 0, which adding 0.5 and flooring would get wrong.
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
    {"string.packsize('i4 i8 !4 d'), pcall(string.packsize, 's')", "20\tfalse\tinvalid argument #1 to 'packsize' (variable-length format)"},
    {"pcall(string.format, '%d', 1.5)", "false\tinvalid argument #2 to 'format' (number has no integer representation)"},
    {"string.format('%* %*|100%% of %s|%%d %s', 0.1, true, 1/3, 0.5)", "0.1 true|100% of 0.3333333333333333|%d 0.5"},
    {"string.format('%q', 'a\"b\\\\c\\r\\0\\t') == '\"a\\\\\"b\\\\\\\\c\\\\r\\\\000\\t\"', string.format('%q', 1.5)", "true\t\"1.5\""},
    {"math.round(0.49999999999999994), math.round(2.5), math.round(-2.5)", "0\t3\t-3"},
    {"select(2, pcall(math.random, 3, 1)), select(2, pcall(math.random, 0)), math.random(1.9), math.random(2, 2)", "invalid argument #2 to 'random' (interval is empty)\tinvalid argument #1 to 'random' (interval is empty)\t1\t2"},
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
    {"pcall(math.clamp, 1, 3, 2)", "false\tinvalid argument #3 to 'clamp' (max must be greater than or equal to min)"},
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
    {"string.unpack('s4', string.pack('s4', string.rep('ab', 5000))) == string.rep('ab', 5000), #string.pack('c5000 x i8', 'x', 1), string.pack('>c3 !4 Xi4 h', 'ab', 1):byte(1, -1)", "true\t5009\t97\t98\t0\t0\t0\t1"},
    {"string.rep(12, 2), string.rep('x', 0), string.rep('x', -1), string.rep('ab', 2.9), string.rep('', 2^40)", "1212\t\t\tabab\t"},
    // the libraries are read-only, and reading them works as on any table
    {"table.isfrozen(string), table.isfrozen(math), #string, getmetatable(string), rawget(math, 'floor') == math.floor, rawget(os, 'x')", "true\ttrue\t0\tnil\ttrue\tnil"},
    {"(function() local a, b, c = 0, 0, 0 for _ in pairs(table) do a += 1 end for _ in table do b += 1 end local k = next(table) while k do c += 1 k = next(table, k) end return a > 10 and a == b and a == c, next({}), select('#', ipairs(string)) end)()", "true\tnil\t3"},
    {"(function() local c = table.clone(math) c.floor = 1 return c.floor, math.floor(2.5), table.isfrozen(c), getmetatable(c) end)()", "1\t2\tfalse\tnil"},
    {"('ab'):upper(), ('x'):rep(3), tostring(math.abs):find('builtin') ~= nil, vector.zero, bit32.band(7, 3)", "AB\txxx\ttrue\t0, 0, 0\t3"},
    {"(function() local t = table.freeze({x = 1}) local ok = pcall(rawset, t, 'x', 2) return ok, t.x, getmetatable(t), table.isfrozen(t) end)()", "false\t1\tnil\ttrue"},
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

// Each library's results and argument checks against Luau's. Errors name the script's
// line when the script calls the function itself, and no position inside the runtime.
constexpr Case kVectorCases[] = {
    {"vector.create(1, 2).z, vector.create('1', '2', '3').x + 1, typeof(vector.create('1', '2', '3').y)", "0\t2\tnumber"},
    {"select(2, pcall(vector.create, 1)), select(2, pcall(vector.create, 1, {}))",
     "missing argument #2 to 'create' (number expected)\tinvalid argument #2 to 'create' (number expected, got table)"},
    {"vector.lerp(vector.zero, vector.create(10, 20, 30), 0.5), vector.lerp(vector.one, vector.create(3, 3, 3), 1)", "5, 10, 15\t3, 3, 3"},
    {"vector.min(vector.create(1, 1, 1), vector.create(0/0, 0, 2)), vector.max(vector.create(0/0, 0, 0), vector.one)", "1, 0, 1\tnan, 1, 1"},
    {"vector.min(vector.create(3, 1, 2), vector.create(1, 2, 3), vector.create(2, 3, 0)), vector.max(vector.one)", "1, 1, 0\t1, 1, 1"},
    {"select(2, pcall(vector.min)), select(2, pcall(vector.max, vector.one, 5))",
     "missing argument #1 to 'min' (vector expected)\tinvalid argument #2 to 'max' (vector expected, got number)"},
    {"pcall(function() return vector.dot(vector.one) end)", "false\tt.lua:1: missing argument #2 to 'dot' (vector expected)"},
    {"pcall(function() local v = vector.create(1, 2, 3) return v.zz end)", "false\tt.lua:1: attempt to index vector with 'zz'"},
    {"pcall(function() return vector.one + nil end)", "false\tt.lua:1: attempt to perform arithmetic (add) on vector and nil"},
    {"vector.dot(vector.create(1, 2, 3), vector.create(4, 5, 6)), vector.cross(vector.create(1, 0, 0), vector.create(0, 1, 0)), vector.magnitude(vector.create(2, 3, 6))",
     "32\t0, 0, 1\t7"},
    {"vector.normalize(vector.create(3, 0, 4)), vector.normalize(vector.zero)", "0.6, 0, 0.8\tnan, nan, nan"},
    {"vector.angle(vector.create(1, 0, 0), vector.create(0, 1, 0)), vector.angle(vector.create(1, 0, 0), vector.create(0, 1, 0), vector.create(0, 0, -1))",
     "1.5707963267948966\t-1.5707963267948966"},
    {"vector.floor(vector.create(1.5, -1.5, 0)), vector.ceil(vector.create(1.5, -1.5, 0)), vector.abs(vector.create(-1, 2, -3)), vector.sign(vector.create(-2, 0, 0/0))",
     "1, -2, 0\t2, -1, 0\t1, 2, 3\t-1, 0, 0"},
    {"vector.clamp(vector.create(5, -5, 0.5), vector.zero, vector.one), select(2, pcall(vector.clamp, vector.zero, vector.create(0, 1, 0), vector.zero))",
     "1, 0, 0.5\tinvalid argument #3 to 'clamp' (max.y must be greater than or equal to min.y)"},
    {"vector.zero, vector.one, select(2, pcall(vector.floor, 1))", "0, 0, 0\t1, 1, 1\tinvalid argument #1 to 'floor' (vector expected, got number)"},
};

constexpr Case kMathCases[] = {
    {"math.tau, math.e, math.phi, math.sqrt2", "6.283185307179586\t2.718281828459045\t1.618033988749895\t1.4142135623730951"},
    {"math.nan, 0/0, -(0/0), math.isnan(0/0), math.isnan(1), math.isinf(-1/0), math.isinf(0/0), math.isfinite(1), math.isfinite(1/0), math.isfinite(0/0)",
     "nan\tnan\tnan\ttrue\tfalse\ttrue\tfalse\ttrue\tfalse\tfalse"},
    {"string.format('%.1f|%5.1f|%g|%e', 0/0, 0/0, -(0/0), 1/0)", "nan|  nan|nan|inf"},
    {"math.min(0/0, 2), math.min(1, 0/0), math.max(0/0, 2), math.max(1, 0/0), math.min(3, 1, 2), math.max('5', 2), math.min(4)",
     "nan\t1\tnan\t1\t1\t5\t4"},
    {"math.clamp('5', 0, 3), math.sign('-2'), math.round('2.5'), math.lerp('1', 3, 0.5), math.isnan('1')", "3\t-1\t3\t2\tfalse"},
    {"select(2, pcall(math.min)), select(2, pcall(math.clamp, 1, 0/0, 2)), select(2, pcall(math.sign, 'x'))",
     "missing argument #1 to 'min' (number expected)\tinvalid argument #3 to 'clamp' (max must be greater than or equal to min)\tinvalid argument #1 to 'sign' (number expected, got string)"},
    {"pcall(function() return math.max(1, nil) end)", "false\tt.lua:1: invalid argument #2 to 'max' (number expected, got nil)"},
    {"math.noise(455.7204209769105, 340.80410508750134, 121.80087666537628), math.noise(0.5) == math.noise('0.5', 0, 0)", "0.5010709762573242\ttrue"},
    {"bit32.extract('255', '4', '4'), bit32.lshift(1, '4'), bit32.band(1.9, 3), bit32.band(-1.5), bit32.arshift(1, -40), bit32.arshift(0x80000000, 40)",
     "15\t16\t1\t4294967295\t0\t4294967295"},
    {"select(2, pcall(bit32.extract, 1, -1)), select(2, pcall(bit32.replace, 1, 1, 0, 0)), select(2, pcall(bit32.band, {}))",
     "invalid argument #2 to 'extract' (field cannot be negative)\tinvalid argument #4 to 'replace' (width must be positive)\tinvalid argument #1 to 'band' (number expected, got table)"},
    {"pcall(function() return bit32.bnot() end)", "false\tt.lua:1: missing argument #1 to 'bnot' (number expected)"},
    {"pcall(function() return bit32.extract(1, 30, 4) end)", "false\tt.lua:1: trying to access non-existent bits"},
};

// The first two rows sit on the 32-bit integer limits: 0 to 2^31 - 1 is 2^31 elements, one too
// many, and moving 1 to 2^31 - 1 up by one would end at index 2^31. In the overlapping move by 4,
// index 100000 receives the empty slot 99996 while its old value 3 lands at 100004, so a source
// slot must be read before it is overwritten. Inserting at position 3 works with two elements,
// where it appends, and fails with one. A find stops at the first nil, so it does not reach the 3
// in {1, nil, 3}.
constexpr Case kTableCases[] = {
    {"pcall(table.move, {}, 0, 2^31 - 1, 1)", "false\tinvalid argument #3 to 'move' (too many elements to move)"},
    {"pcall(table.move, {}, 1, 2^31 - 1, 2)", "false\tinvalid argument #4 to 'move' (destination wrap around)"},
    {"pcall(function() return table.move(1, 2, 3, 4) end)", "false\tt.lua:1: invalid argument #1 to 'move' (table expected, got number)"},
    {"select(2, pcall(table.move, {}, 1, 2)), select(2, pcall(table.move, {}, 1, 2, 3, 4))",
     "missing argument #4 to 'move' (number expected)\tinvalid argument #5 to 'move' (table expected, got number)"},
    // a long range between plain tables costs what the tables hold, not the range
    {"#table.move({1, 2}, 1, 2^30, 1, {}), table.concat(table.move({1, 2, 3}, 2, 2^20, 1), ',')", "2\t2,3"},
    {"(function() local t = table.move({1, 2, [100000] = 3}, 1, 100000, 5) return t[1], t[2], t[5], t[6], t[100000], t[100004] end)()",
     "1\t2\t1\t2\tnil\t3"},
    {"(function() local t = {1, 2} table.insert(t, 3, 'x') table.insert(t, 1, 'y') table.insert(t, 'z') return table.concat(t, ',') end)()", "y,1,2,x,z"},
    {"select(2, pcall(table.insert, {1, 2}, 0, 'x')), select(2, pcall(table.insert, {1}, -5, 'x')), select(2, pcall(table.insert, {1}, 3, 'x'))",
     "invalid argument #2 to 'insert' (position out of bounds)\tinvalid argument #2 to 'insert' (position out of bounds)\tinvalid argument #2 to 'insert' (position out of bounds)"},
    {"select(2, pcall(table.insert, {}, 1, 2, 3)), select(2, pcall(table.insert, nil, 1))",
     "wrong number of arguments to 'insert'\tinvalid argument #1 to 'insert' (table expected, got nil)"},
    {"table.find({[2] = 'x'}, 'x', 2), table.find({1, nil, 3}, 3), table.find({5, 6}, 6, '2')", "2\tnil\t2"},
    {"select(2, pcall(table.concat, '')), select(2, pcall(table.concat, {}, false)), table.concat({1, 2.5}, 0), table.concat({'a', 'b', 'c'}, ',', 2)",
     "invalid argument #1 to 'concat' (table expected, got string)\tinvalid argument #2 to 'concat' (string expected, got boolean)\t102.5\tb,c"},
    {"select(2, pcall(table.sort, {}, 1)), select(2, pcall(table.freeze, table.freeze({}))), select(2, pcall(table.clear))",
     "invalid argument #2 to 'sort' (function expected, got number)\tinvalid argument #1 to 'freeze' (table is already frozen)\tmissing argument #1 to 'clear' (table expected)"},
    {"select(2, pcall(table.find, {})), select(2, pcall(table.unpack, nil)), select(2, pcall(table.isfrozen, 1)), select(2, pcall(table.remove, 'x'))",
     "missing argument #2\tinvalid argument #1 to 'unpack' (table expected, got nil)\tinvalid argument #1 to 'isfrozen' (table expected, got number)\tinvalid argument #1 to 'remove' (table expected, got string)"},
    {"select(2, pcall(table.clone, setmetatable({}, {__metatable = 1}))), select(2, pcall(table.create, -1))",
     "invalid argument #1 to 'clone' (table has a protected metatable)\tinvalid argument #1 to 'create' (size out of range)"},
};

constexpr Case kUtf8Cases[] = {
    {"pcall(utf8.len, 'abc', 1, 5)", "false\tinvalid argument #3 to 'len' (final position out of string)"},
    {"select(2, pcall(utf8.len, 'abc', 5)), utf8.len('abc', 4), utf8.len('a\\xFFb')", "invalid argument #2 to 'len' (initial position out of string)\t0\tnil\t2"},
    {"pcall(utf8.offset, 'abc', 1, 5)", "false\tinvalid argument #3 to 'offset' (position out of range)"},
    {"utf8.offset('abc', 5), utf8.offset('abc', -5), utf8.offset('a\\u{E4}b', -1), utf8.offset('a\\u{E4}b', 0, 3)", "nil\tnil\t4\t2"},
    {"pcall(function() for p, c in utf8.codes('a\\x80') do end end)", "false\tt.lua:1: invalid UTF-8 code"},
    {"(function() local out = {} for p, c in utf8.codes('a\\u{E4}\\u{20AC}') do out[#out + 1] = p .. '=' .. c end return table.concat(out, ' ') end)()",
     "1=97 2=228 4=8364"},
    {"select(2, pcall(utf8.codepoint, '\\xC0\\x80')), select(2, pcall(utf8.codepoint, '\\xF8\\x88\\x80\\x80\\x80')), select(2, pcall(utf8.codepoint, '\\xF4\\x90\\x80\\x80'))",
     "invalid UTF-8 code\tinvalid UTF-8 code\tinvalid UTF-8 code"},
    {"utf8.codepoint('\\u{10FFFF}'), utf8.codepoint('abc', 1, -1)", "1114111\t97\t98\t99"},
    {"utf8.char(72, '105'), select(2, pcall(utf8.char, -1)), select(2, pcall(utf8.char, 65, 0x110000))",
     "Hi\tinvalid argument #1 to 'char' (value out of range)\tinvalid argument #2 to 'char' (value out of range)"},
    {"select(2, pcall(utf8.len)), utf8.len(123)", "missing argument #1 to 'len' (string expected)\t3"},
};

// 268435456 has nine digits and must be read to the last one, which tests the cut-off in the
// number reader. For a four-byte string, start -10 becomes -5 and is then raised to 1, just as
// start 0 is, so both read the value 7 and return 5. Start 3 in a one-byte string lies beyond the
// allowed end position 2. One byte unsigned ends at 255 and one byte signed at 127, so 128 is the
// smallest positive value that '<i1' refuses.
constexpr Case kPackCases[] = {
    {"string.packsize('c268435456'), string.packsize('i16 c3')", "268435456\t19"},
    {"string.unpack('<i4', string.pack('<i4', 7), 0), string.unpack('<i4', string.pack('<i4', 7), -10)", "7\t7\t5"},
    {"pcall(string.unpack, 'b', 'a', 3)", "false\tinvalid argument #3 to 'unpack' (initial position out of string)"},
    {"select(2, pcall(string.pack, '<I1', -1)), select(2, pcall(string.pack, '<I2', 65536)), string.pack('<I1', 255):byte()",
     "invalid argument #2 to 'pack' (unsigned overflow)\tinvalid argument #2 to 'pack' (unsigned overflow)\t255"},
    {"pcall(function() return string.pack('<i1', 128) end)", "false\tt.lua:1: invalid argument #2 to 'pack' (integer overflow)"},
    {"select(2, pcall(string.pack, 'i4')), select(2, pcall(string.unpack, 'i4', 'abc'))",
     "missing argument #2 to 'pack' (number expected)\tinvalid argument #2 to 'unpack' (data string too short)"},
};

// Buffer offsets count from zero and lose their fraction, so offset 1.5 reads the second byte, 98.
// Copying 'xyz' from offset 1 to offset 1 moves 'yz', and a fill without a count runs to the end,
// which gives 0, 121, 122, 33. Bit offsets start at the low bit: the four bits from bit 4 of 0xF0
// are 15. Negative counts have their own rows because copy and fill report them as out of bounds,
// while the string functions name the count or size.
constexpr Case kBufferCases[] = {
    {"select(2, pcall(buffer.create, -1)), buffer.len(buffer.create(2.9))", "invalid argument #1 to 'create' (size)\t2"},
    {"pcall(function() return buffer.create() end)", "false\tt.lua:1: missing argument #1 to 'create' (number expected)"},
    {"select(2, pcall(buffer.copy, buffer.create(4), 0, buffer.create(4), 0, -1)), select(2, pcall(buffer.fill, buffer.create(4), 0, 1, -1))",
     "buffer access out of bounds\tbuffer access out of bounds"},
    {"select(2, pcall(buffer.readstring, buffer.create(4), 0, -1)), select(2, pcall(buffer.writestring, buffer.create(4), 0, 'ab', -1))",
     "size cannot be negative\tcount cannot be negative"},
    {"select(2, pcall(buffer.writestring, buffer.create(4), 0, 'ab', 3)), select(2, pcall(buffer.readu8, buffer.create(4), -1))",
     "string length overflow\tbuffer access out of bounds"},
    {"buffer.readu8(buffer.fromstring('ab'), 1.5), buffer.readstring(buffer.fromstring('hello'), '1', 2)", "98\tel"},
    {"(function() local b = buffer.create(4) buffer.copy(b, 1, buffer.fromstring('xyz'), 1) buffer.fill(b, 3, 33) return buffer.tostring(b):byte(1, -1) end)()",
     "0\t121\t122\t33"},
    {"select(2, pcall(buffer.len, 'x')), select(2, pcall(buffer.readbits, buffer.create(1), 0, 33)), buffer.readbits(buffer.fromstring('\\xF0'), 4.5, 4)",
     "invalid argument #1 to 'len' (buffer expected, got string)\tbit count is out of range of [0; 32]\t15"},
};

// Walks a half-open range of cases on a single host. The checks are EXPECT, not ASSERT, so a
// failing row is reported and the remaining rows still run.
void RunCases(const Case* begin, const Case* end) {
    TestHost host;
    for (const Case* c = begin; c != end; ++c) {
        // PrintedText gathers what has been printed since the last clear, so without this a row
        // would also be compared with the output of the rows before it.
        host.prints.clear();
        std::string src = std::string("print(") + c->source + ")";
        // The chunk name is part of the expected text: rows look for "t.lua:1:" in messages, and
        // the debug.info row prints the name itself. Changing it here breaks those rows.
        int status = host.Run(LuauContext_Game, src, false, "t.lua");
        // A non-zero status means the snippet did not compile, failed outside pcall or was left
        // waiting. The text of stream 2, where errors go, is added so that the failure shows the
        // reason and not just a number.
        EXPECT_EQ(status, 0) << c->source << "\n" << host.PrintedText(2);
        // The source is added to the message because the rows share this line, so the location
        // alone would not tell which one failed.
        EXPECT_EQ(host.PrintedText(), c->expected) << c->source;
    }
}

// Taking the array by reference lets the compiler deduce N, so rows can be added to a table
// without keeping a count. A plain pointer parameter would lose the length.
template <size_t N>
void RunCases(const Case (&cases)[N]) {
    RunCases(cases, cases + N);
}

// Covers the mixed table, whose rows touch many libraries and the engine value types, and so also
// shows that they work side by side in one state.
TEST(Stdlib, LuauBehaviourWhereItDiffersFromLua51) { RunCases(kCases); }
// In the vector rows a component changes only when a comparison succeeds: min of (1, 1, 1) and
// (nan, 0, 2) is (1, 0, 1), but a NaN in the first vector stays. Normalizing zero divides by zero
// and gives nan. The angle between x and y is positive without an axis and turns negative with
// axis (0, 0, -1), because their cross product (0, 0, 1) points the other way.
TEST(Stdlib, VectorLibraryGivesLuausResultsAndErrors) { RunCases(kVectorCases); }
// Numeric strings are accepted where a number is wanted, so max('5', 2) prints 5, while 'x' must
// fail with the type it had.
TEST(Stdlib, MathAndBit32GiveLuausResultsAndErrors) { RunCases(kMathCases); }
// The long ranges in these rows also guard speed: a move that visited 2^30 indexes one by one
// would stall the test.
TEST(Stdlib, TableLibraryGivesLuausResultsAndErrors) { RunCases(kTableCases); }
// Bad bytes are reported in two ways, and both are kept: len returns nil with the byte position,
// while codes and codepoint raise an error.
TEST(Stdlib, Utf8LibraryGivesLuausResultsAndErrors) { RunCases(kUtf8Cases); }
TEST(Stdlib, StringPackGivesLuausResultsAndErrors) { RunCases(kPackCases); }
TEST(Stdlib, BufferLibraryGivesLuausResultsAndErrors) { RunCases(kBufferCases); }

// Covers positions that the one-line tables cannot show, since there the function that fails and
// its caller are on the same line.
TEST(Stdlib, ErrorLevelsAndTracebacksNameTheScriptLine) {
    TestHost host;
    EXPECT_EQ(host.Run(LuauContext_Game, "local function f()\n  error('deep')\nend\nf()", false, "lvl.lua"), 2);
    std::string err = host.PrintedText(2);
    // Calling rfind with position 0 can match only at the start, so this is a prefix test. The
    // newline in the prefix makes sure that the message ends there and the traceback follows.
    EXPECT_EQ(err.rfind("lvl.lua:2: deep\n", 0), 0u) << err;
    EXPECT_NE(err.find("lvl.lua:4"), std::string::npos) << err;
    host.prints.clear();
    EXPECT_EQ(host.Run(LuauContext_Game, "local function f() error('up', 2) end\nprint(pcall(function()\n f()\nend))", false, "lvl.lua"), 0);
    EXPECT_EQ(host.PrintedText(), "false\tlvl.lua:3: up");
}

// Both protected calls are suspended by task.wait while they are active, so the protection, the
// arguments and the message handler must survive until the script is resumed.
TEST(Stdlib, PcallAndXpcallWorkAcrossYields) {
    TestHost host;
    ASSERT_EQ(host.Run(LuauContext_Game, R"(
        print(pcall(function() local w = task.wait(1) return 'resumed', w end))
        print(xpcall(function(a) task.wait(1) error(a) end, function(m) return 'handled ' .. m end, 'x'))
    )", false, "y.lua"), 1);
    // Two frames are needed, as the second wait begins only after the first pcall has returned and
    // printed. The first frame finishes the pcall line and the second finishes the xpcall line.
    host.Frame(1);
    host.Frame(2);
    // The handler receives "y.lua:3: x", not "x", because error adds the position before the
    // handler runs. The two prints are joined by a newline, and their order shows the order of the
    // resumes.
    EXPECT_EQ(host.PrintedText(), "true\tresumed\t1\nfalse\thandled y.lua:3: x") << host.PrintedText(2);
}

}  // namespace
}  // namespace corvend::plugin::test
