/*
 * Holds a compile-time table that pairs Luau programs with the exact text their results must print
 * as, so a check comes down to one string comparison. With TestVm::Run, a source goes through
 * Translate, is loaded under a chunk name, called, and its return values are turned into text to
 * hold against the expected one. A failed translation, load or call also comes back as text, with
 * a prefix such as "compile: " or "error: ", so it shows up as a mismatch. The state's stack is
 * cleared between runs but its globals are not, so snippets run in one state share whatever
 * globals they set.
 */
#pragma once

// Luau snippets and what they return (results joined by ", ", numbers as Luau prints
// them): each construct of the front end and its tricky cases. The compiler's tests run
// them on bare LuaJIT with the helpers; the plugin's tests can run the same table.

namespace corvend::luau::test {

// A plain aggregate, filled by position as name, source, expected. The three fields have the same
// type, so swapping two of them in an entry still compiles and shows up just as a failing
// comparison. The pointers own nothing: the entries below point at string literals, which live for
// the whole program, and an entry built from a temporary std::string would be left dangling. A
// field added before the last one shifts the meaning of the later initializers in the table; one
// added at the end is zero-initialized in entries that don't set it.
struct Snippet {
    // A label to tell entries apart, not the chunk name. Expected error texts begin with "test:",
    // which is the default chunk name of TestVm::Run, so passing this label as the chunk name
    // would break entries such as iter_error, whose message must read "test:1: attempt to iterate
    // over a nil value".
    const char* name;
    // A whole chunk, which must return what it wants checked. C++ handles escapes first: \n in an
    // ordinary literal is a real line break, while \\z reaches Luau as \z, and raw literals pass
    // backslashes through. Line breaks count where a message carries a line number: in
    // length_error_names_script_line two of them come before "return #x", hence "test:3:". As the
    // text is a plain C string, a zero byte would end it early, so string_escapes writes \0 in a
    // raw literal and leaves it to Luau to decode, giving a string of length 2.
    const char* source;
    const char* expected;
};

// Many entries return a counter or log beside the value, so a lowering that evaluates something
// twice or out of order is seen. In compound_evaluates_once, f and g run once each: n is 2, t[1]
// is 5 + 10 = 15 and w is 2. In compound_ops, a goes 10, 15, 14, 28, 7, 3, 1, 1. In
// helpers_beside_many_upvalues, 1 to 118 add up to 7021, giving 1003 for // 7 and 3510 for // 2.
// An entry that replaces a library global must restore it, as coroutine_yield_reads does, or later
// snippets in the same state would see the replacement.
inline constexpr Snippet kSnippets[] = {
    // plain Lua 5.1
    {"plain_lua", "local t = {} for i = 1, 3 do t[#t + 1] = i * 2 end return t[1] + t[2] + t[3], #t", "12, 3"},
    {"closures", "local function counter() local n = 0 return function() n = n + 1 return n end end "
                 "local c = counter() c() return c()", "2"},
    {"varargs", "local function f(...) return select('#', ...), ... end return f(1, nil, 3)", "3, 1, nil, 3"},
    {"module_args", "local a, b = ... return a, b", "nil, nil"},
    {"methods", "local o = {v = 4} function o:get(k) return self.v * k end return o:get(2)", "8"},
    {"nested_fields", "local a = {b = {}} function a.b.c(x) return x + 1 end return a.b.c(1)", "2"},
    {"parens_after_lowered_statements", "local t = {} local function f(v) t[#t + 1] = v end local c, a, b = true, 'a', 'b'; (f)(if c then a else b); "
                                        "(f)(c and (if c then b else a)); (f)(if not c then a elseif c then b else a) return table.concat(t)", "abb"},
    {"operators_next_to_signs", "local a, b = 2, -3 local t = {-1, - -1, a- -b, a+-b, a*-b, a^-1, a<-b, a==-2, a~=-a, 1 ..-1, a..-b, 1e2+-1, .5+.5} "
                                "local s = '' for i = 1, #t do s ..= tostring(t[i]) .. ',' end return s",
     "-1,1,-1,5,6,0.5,true,false,true,1-1,23,99,1,"},
    {"parens_first_after_helpers", "(function(t) assert(#t == 2) end)({1, 2}) return 'ok'", "ok"},
    {"semicolons_and_parens", "local f = function() return 1 end; (f)(); local x = (f)() return x", "1"},
    {"long_strings", "local s = [==[\nline]]\n]==] return #s, s:sub(1, 4)", "7, line"},
    {"string_escapes", R"(return "\65\066\x43\u{44}\u{e9}|\z
                         x", #"\0a")", "ABCDé|x, 2"},
    {"empty_strings", "return #'\\z  ', `\\z  {1}`, '', #``", "0, 1, , 0"},
    {"truncation", "local function f() return 1, 2 end local t = {f(), f()} return #t, (f())", "3, 1"},

    // numbers
    {"number_literals", "return 1_000, 0x_FF, 0b1010, 0B11, 1e2, .5, 0xffffffffffffffff", "1000, 255, 10, 3, 100, 0.5, 18446744073709552000"},
    {"decimal_literals", "local t = {.25, 5.} return 0.1, 4.5, t[1], t[2], 007, 0.3000000000001, 123456789.125, 1 .. 2.5, -.5, "
                         "0.1 == 1 / 10, 4.5 == 9 / 2, -(4.5 * 2), (pcall(function() return (4.5).x end))",
     "0.1, 4.5, 0.25, 5, 7, 0.3000000000001, 123456789.125, 12.5, -0.5, true, true, -9, false"},
    {"number_text", "return tostring(0.1 + 0.2), tostring(2^53), tostring(1e100), tostring(-1/0), tostring(1e15)",
     "0.30000000000000004, 9007199254740992, 1e+100, -inf, 1000000000000000"},

    // concatenation and interpolation
    {"concat_numbers", "local x = 0.1 + 0.2 return x .. '', 1 .. 2, 'a' .. 2^53 .. 'b'", "0.30000000000000004, 12, a9007199254740992b"},
    {"concat_number_forms", "return -0 .. '', 99999999999999 .. '', 100000000000000 .. '', -123 .. '', 1e300 .. '', (0/0) .. '', `{-0}{1e14 - 1}{2^63}`",
     "-0, 99999999999999, 100000000000000, -123, 1e+300, nan, -0999999999999999223372036854776000"},
    {"concat_metamethod", "local t = setmetatable({}, {__concat = function(a, b) return 'cat' end}) return t .. 'x', 'x' .. t", "cat, cat"},
    {"concat_nil_errors", "local ok = pcall(function() return 'a' .. nil end) return ok", "false"},
    {"interp_basic", "local n = 3 return `n={n}, {n * 2}!`", "n=3, 6!"},
    {"interp_values", "local t = setmetatable({}, {__tostring = function() return 'T' end}) "
                      "return `{nil} {true} {false} {0.1 + 0.2} {t}`", "nil true false 0.30000000000000004 T"},
    {"interp_escapes", R"(return `\{a}{"}"}\``)", "{a}}`"},
    {"interp_nested", "local a = 'x' return `<{`[{a}]`}>`, (`x{a}`):len()", "<[x]>, 2"},
    {"interp_in_lists", "local function n(...) return select('#', ...) end local a, b = `{1}`, `x{2}` local t = {`{a}{b}`, k = `{b}!`} "
                        "return n(`{a}`), a, b, t[1], t.k, `{n(`{a}`, `{b}`)}`", "1, 1, x2, 1x2, x2!, 2"},
    {"interp_returned", "local function one(x) return `{x}` end local function more(x) return `<{x}>` end "
                        "local ok, e = pcall(one, setmetatable({}, {__tostring = function() return 'T' end})) return one(1), more(2), e", "1, <2>, T"},
    {"interp_no_holes", "return `plain`, ``", "plain, "},

    // floor division
    {"floor_division", "return 7 // 2, -7 // 2, 7.5 // 2, 1 // 0, '9' // 2", "3, -4, 3, inf, 4"},
    {"floor_division_meta", "local v = setmetatable({}, {__idiv = function(a, b) return 'idiv' end}) return v // 2, 2 // v", "idiv, idiv"},
    {"floor_division_error", "local ok, e = pcall(function() return {} // 1 end) return e", "test:1: attempt to perform arithmetic (idiv) on table and number"},

    // length
    {"length_metamethod", "local t = setmetatable({1, 2}, {__len = function() return 10 end}) local plain = {1, 2, 3} "
                          "return #t, #plain, #'abc', #`{1}{2}`, #setmetatable({}, {})", "10, 3, 3, 2, 0"},
    {"length_and_idiv_as_values", "local t = setmetatable({}, {__len = function() return 2, 3 end}) local function n(...) return select('#', ...) end "
                                  "local function len() return #t end local function div() return 7 // 2 end "
                                  "return n(#t), n(7 // 2), n(len()), n(div()), ({#t})[2], -#t, 2 ^ #t", "1, 1, 1, 1, nil, -2, 4"},
    {"length_error_level_from_return", "local function f(x) return #x end local ok, e = pcall(function()\n return f(nil) end) return e", "test:1: attempt to get length of a nil value"},
    {"length_error_names_script_line", "local ok, e = pcall(function()\n local x = nil\n return #x\n end) return e", "test:3: attempt to get length of a nil value"},

    // compound assignment
    {"compound_ops", "local a, s = 10, 'x' a += 5 a -= 1 a *= 2 a /= 4 a //= 2 a %= 2 a ^= 3 s ..= 1 .. 'y' return a, s", "1, x1y"},
    {"compound_evaluates_once", "local n = 0 local t = {5} local function f() n += 1 return 1 end "
                                "t[f()] += 10 local u = {v = {w = 1}} local function g() n += 1 return u end g().v.w += 1 "
                                "return t[1], n, u.v.w", "15, 2, 2"},
    {"compound_order", "local log = {} local t = setmetatable({}, {__index = function(_, k) table.insert(log, 'get') return 1 end, "
                       "__newindex = function(_, k, v) table.insert(log, 'set' .. v) end}) "
                       "t.x += (function() table.insert(log, 'rhs') return 1 end)() return table.concat(log, ',')", "get,rhs,set2"},
    {"compound_global", "g = 1 g += 1 return g", "2"},

    // if-expressions
    {"if_expr_basic", "local function f(x) return if x > 0 then 'pos' elseif x < 0 then 'neg' else 'zero' end "
                      "return f(1), f(-1), f(0)", "pos, neg, zero"},
    {"if_expr_falsy_branches", "local function f(c) return if c then false else nil end local function g(c) return if c then nil else 1 end "
                               "return f(true), f(false), g(true), g(false)", "false, nil, nil, 1"},
    {"if_expr_short_circuit", "local n = 0 local function hit(v) n += 1 return v end "
                              "local a = if hit(true) then hit(nil) else hit(2) local b = hit(false) and (if hit(true) then 1 else 2) return a, b, n", "nil, false, 3"},
    {"if_expr_nested", "local function f(a, b) return if a then (if b then 'ab' else 'a') else if b then 'b' else '-' end "
                       "return f(true, true), f(true, false), f(false, true), f(false, false)", "ab, a, b, -"},
    {"if_expr_vararg", "local function f(...) local n = select('#', ...) return if n > 1 then select(2, ...) else ... end return f(1), f(1, 2)", "1, 2"},
    {"if_expr_order", "local log = '' local function p(s) log ..= s return s end local x = p('a') .. (if p('c') then p('t') else p('e')) .. p('z') return x, log", "atz, actz"},
    {"if_expr_in_loops", "local i, s = 0, 0 while (if i < 3 then true else false) do i += 1 s += if i % 2 == 0 then 10 else 1 end return i, s", "3, 12"},
    {"if_expr_in_elseif", "local function f(x) if x == 1 then return 'one' elseif (if x then x > 1 else false) then return 'big' else return 'small' end end return f(1), f(5), f(0), f(nil)", "one, big, small, small"},
    {"if_expr_table_and_call", "local t = {1, if false then 2 else nil, 3} local function two(a, b) return b end return #t >= 1, two(1, if true then 'b' else 'c')", "true, b"},
    {"if_expr_repeat_cond", "local i = 0 repeat i += 1 local done = i >= 3 until if done then true else false return i", "3"},

    // continue
    {"continue_while", "local i, s = 0, 0 while i < 10 do i += 1 if i % 2 == 0 then continue end local sq = i * i s += sq end return s", "165"},
    {"continue_numeric_for", "local s = 0 for i = 1, 5 do if i == 3 then continue end s += i end return s", "12"},
    {"continue_generic_for", "local s = '' for _, v in ipairs({'a', 'b', 'c'}) do if v == 'b' then continue end s ..= v end return s", "ac"},
    {"continue_repeat", "local i, s = 0, 0 repeat local j = i i += 1 if j == 2 then continue end local after = j s += after until j >= 4 return s", "8"},
    {"continue_nested_loops", "local s = 0 for i = 1, 3 do for j = 1, 3 do if j == 2 then continue end s += j end if i == 2 then continue end s += 100 end return s", "212"},
    {"continue_upvalues", "local fs = {} for i = 1, 3 do local v = i * 10 fs[i] = function() return v end if i == 2 then continue end end return fs[1]() + fs[2]() + fs[3]()", "60"},
    {"continue_repeat_closure_in_condition", "local i, fs = 0, {} repeat i += 1 local v = i fs[i] = function() return v end "
                                             "if i < 3 then continue end until (function() return v >= 3 end)() return i, fs[1]() + fs[2]() + fs[3]()", "3, 6"},
    {"continue_then_break_or_return", "local i = 0 while true do i += 1 if i < 3 then continue end break end "
                                      "local function f() for k = 1, 5 do if k < 4 then continue end return k end end return i, f()", "3, 4"},
    {"continue_sibling_loops_and_inner_functions", "local s = 0 for i = 1, 3 do if i == 1 then continue end s += i end "
                                                   "for i = 1, 3 do local f = function() local c = 0 for j = 1, 3 do if j == 2 then continue end c += j end return c end "
                                                   "if i == 2 then continue end s += f() * 10 end "
                                                   "local k = 0 repeat k += 1 for j = 1, 2 do if j == 1 then continue end s += 100 end if k < 2 then continue end until k >= 2 return s", "285"},
    {"continue_as_name", "local continue = 5 local t = {continue = continue} return t.continue + continue", "10"},

    // generalized iteration
    {"iter_table_array_then_hash", "local t = {10, 20, 30, x = 1} local n, s = 0, 0 for k, v in t do n += 1 s += v end return n, s", "4, 61"},
    {"iter_table_with_holes", "local t = {1, nil, 3} t[5] = 5 local s = 0 for k, v in t do s += k * v end return s", "35"},
    {"iter_metamethod", "local t = setmetatable({}, {__iter = function(t) local i = 0 return function() i += 1 if i <= 3 then return i, i * i end end end}) "
                        "local s = 0 for k, v in t do s += v end return s", "14"},
    {"iter_call_metamethod", "local n = 0 local it = setmetatable({}, {__call = function(self, s, c) n += 1 if n <= 2 then return n end end}) "
                             "local s = 0 for v in it do s += v end return s", "3"},
    {"iter_function_and_pairs", "local t = {a = 1, b = 2} local s = 0 for k, v in pairs(t) do s += v end for k, v in next, t do s += v end "
                                "for w in string.gmatch('a b c', '%a') do s += 1 end return s", "9"},
    {"iter_userdata_and_locked_metatable", "local function gen(t) local i = 0 return function() i += 1 if i <= 2 then return i end end end "
                                           "local u = newproxy(true) getmetatable(u).__iter = gen "
                                           "local locked = setmetatable({}, {__iter = gen, __metatable = 'locked'}) "
                                           "local s = 0 for v in u do s += v end for v in locked do s += v * 10 end return s", "33"},
    {"iter_error", "local ok, e = pcall(function() for k in nil do end end) return e", "test:1: attempt to iterate over a nil value"},
    {"iter_shadowed_pairs", "local pairs = function(t) return t end local s = 0 for k, v in pairs({5, 6}) do s += v end return s", "11"},

    // types are dropped
    {"type_annotations", "local x: number = 1 local y: {string}?, z: (number) -> () = nil, nil "
                         "local function f<T, U...>(a: T, ...: U...): (T, U...) return a, ... end "
                         "return f(x, 2)", "1, 2"},
    {"type_declarations", "type Point = {x: number, y: number} export type Pair<K = string, V... = ...number> = {key: K, [string]: any} "
                          "type Fn = <T>(T, ...any) -> T... type U = | 'a' | 'b' type I = & A & B type R = {read x: number, write y: string, read [number]: boolean} "
                          "type function Keys(t) return t end return 1", "1"},
    {"type_casts_keep_one_value", "local function f(...) return 1, 2 end local function g(...) local t = {... :: any} return #t end "
                                  "local a, b = f() :: number local c = if true then {} :: {any} else nil "
                                  "return a, b, #{f() :: any}, g(5, 6), select('#', f() :: any), type(c), -2 :: number ^ 2", "1, nil, 1, 1, 1, table, -4"},
    {"type_casts_and_typeof", "local t = {1, 2} local n = (#t :: number) + (t[1] :: any) :: number type T = typeof(t) return n", "3"},
    {"generics_vs_comparison", "local a, b, c = 1, 2, 0 local r = a < b == (b > c) local function id<T>(x: T): T return x end return r, id(3)", "true, 3"},
    {"angle_brackets_in_expressions", "local function id<T>(v: T): T return v end local f, T, x = 1, 2, 3 "
                                      "local ok = pcall(function() return f<T>(x) end) return ok, id<<number>>(5), f < T, f<T", "false, 5, true, true"},
    {"type_as_name", "local type = type local export = 1 local function typeof(v) return type(v) end type X = number return typeof(export), type('x')", "number, string"},
    {"types_function_returns", "local function f(): () -> number return function(): number return 1 end end "
                               "local function g(x: number?): ...number return x :: number end return f()(), g(2)", "1, 2"},
    {"nested_generic_close", "local x: Array<Array<number>>= nil local y: Map<string, {number}> = nil return x == nil", "true"},

    // attributes
    {"attributes", "@native function f() return 1 end @checked local function g() return 2 end "
                   "local h = @deprecated function() return 3 end @[native, deprecated {use = 'x'}] local function k() return 4 end "
                   "return f() + g() + h() + k()", "10"},

    // names that LuaJIT reserves
    {"goto_identifier", "local goto = 1 local t = {goto = 2} t.goto += 1 local v = t['goto'] function t:goto(x) return x end return goto + v, t:goto(5)", "4, 5"},
    {"reserved_prefix", "local __c = 1 local __ct0 = 2 local __cc0 = 3 return __c + __ct0 + __cc0", "6"},
    {"helper_table_unreachable", "return __c, rawget(getfenv and getfenv() or _G, '__c')", "nil, nil"},

    // more evaluation-order and lowering cases
    {"if_expr_method_receiver", "local a = {n = 1} function a:get(k) return self.n + k end local b = {n = 2, get = a.get} "
                                "local c = false return (if c then a else b):get(10)", "12"},
    {"if_expr_assignment_targets", "local t, log = {}, {} local function k(v) table.insert(log, v) return v end "
                                   "t[k('a')], t[k('b')] = if #log > 0 then k('x') else k('y'), k('z') return table.concat(log), t.a, t.b", "abxz, x, z"},
    {"if_expr_table_keys", "local t = {[if true then 'k' else 'j'] = 1, x = if false then 1 else 2} return t.k, t.x", "1, 2"},
    {"if_expr_inside_interp", "local n = 0 return `{if n == 0 then 'none' else n} left`", "none left"},
    {"if_expr_multret_call", "local function f(...) return ... end local a, b, c = f(1, if true then 2 else 3, 4) return a, b, c", "1, 2, 4"},
    {"if_expr_number_guarded_values", "local function abs(v) return if v > 0 then v else -v end "
                                      "local function f(x) return if x >= 0 then x elseif -1 < x then false else -x end "
                                      "local n = 0 / 0 return abs(-3), abs(2), f(0), f(-0.5), f(-4), if n < 1 then n else 'nan'", "3, 2, 0, false, 4, nan"},
    {"if_expr_operator_operands", "local function g(x) return if x == 1 then nil else 'other' end "
                                  "local function h(a, b) return if a or b then a and 1 or 2 else b or 3 end "
                                  "return g(1), g(2), h(false, nil), h(true, nil), h(false, 4), if #'ab' > 1 then 'long' else 'short'",
     "nil, other, 3, 1, 2, long"},
    {"if_expr_and_or_chain", "local x = nil local y = x or (if x == nil then 'default' else x) local z = x and (if x then 1 else 2) return y, z", "default, nil"},
    {"compound_index_call_once", "local calls = 0 local t = {0, 0} local function i() calls += 1 return 2 end t[i()] ..= 5 t[i()] //= 2 return t[2], calls", "2, 2"},
    {"compound_with_if_value", "local x = 1 x += if x > 0 then 10 else 20 local t = {v = 1} t.v *= if t.v == 1 then 3 else 4 return x, t.v", "11, 3"},
    {"while_complex_condition_continue", "local i, hits = 0, 0 while if i < 5 then true else false do i += 1 if i == 2 then continue end hits += 1 end return hits", "4"},
    {"crlf_long_string", "return #[[\r\nab\r\ncd]], ([[x\r\ny]]):byte(2)", "5, 10"},
    {"numbers_and_negative_zero", "return 1 / -0, -0 == 0, 2^-1074 > 0, 0.1e1, 1E-2", "-inf, true, true, 1, 0.01"},
    {"string_methods_on_literals", "return ('ab'):rep(2), #'x' .. 'y', ('%d'):format(7)", "abab, 1y, 7"},
    {"comments", "local a = 5--one\n--two\n  --[[three\nlines]]--[==[four]==]\nlocal b = a - -1 --[[x]] - 1 return a--b\n, b, 2 --[[]] + 1 -- end", "5, 5, 3"},
    {"comment_lines_keep_error_lines", "--[[\n\n]] local t = nil -- a\n-- b\nlocal ok, e = pcall(function() return t.x end) "
                                       "return (string.match(e, ':(%d+):'))", "5"},
    {"generic_call_statement", "local log = {} local function f<T>(x: T) table.insert(log, x) end f(1) f 'two' f {3} return #log, log[2]", "3, two"},

    // a function near LuaJIT's upvalue limit, or one whose nested function is, that calls helpers
    {"helpers_beside_many_upvalues",
     "local function make() local a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38, a39, a40, a41, a42, a43, a44, a45, a46, a47, a48, a49, a50, a51, a52, a53, a54, a55, a56, a57, a58, a59, a60, a61, a62, a63, a64, a65, a66, a67, a68, a69, a70, a71, a72, a73, a74, a75, a76, a77, a78, a79, a80, a81, a82, a83, a84, a85, a86, a87, a88, a89, a90, a91, a92, a93, a94, a95, a96, a97, a98, a99, a100, a101, a102, a103, a104, a105, a106, a107, a108, a109, a110, a111, a112, a113, a114, a115, a116, a117, a118 = "
     "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118 "
     "local function f(t) local sum = a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16 + a17 + a18 + a19 + a20 + a21 + a22 + a23 + a24 + a25 + a26 + a27 + a28 + a29 + a30 + a31 + a32 + a33 + a34 + a35 + a36 + a37 + a38 + a39 + a40 + a41 + a42 + a43 + a44 + a45 + a46 + a47 + a48 + a49 + a50 + a51 + a52 + a53 + a54 + a55 + a56 + a57 + a58 + a59 + a60 + a61 + a62 + a63 + a64 + a65 + a66 + a67 + a68 + a69 + a70 + a71 + a72 + a73 + a74 + a75 + a76 + a77 + a78 + a79 + a80 + a81 + a82 + a83 + a84 + a85 + a86 + a87 + a88 + a89 + a90 + a91 + a92 + a93 + a94 + a95 + a96 + a97 + a98 + a99 + a100 + a101 + a102 + a103 + a104 + a105 + a106 + a107 + a108 + a109 + a110 + a111 + a112 + a113 + a114 + a115 + a116 + a117 + a118 "
     "local parts = {} for _, v in t do parts[#parts + 1] = `{v}` end return (sum // 7) .. ':' .. #t .. ':' .. table.concat(parts) end "
     "local function g() return function(t) return (a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16 + a17 + a18 + a19 + a20 + a21 + a22 + a23 + a24 + a25 + a26 + a27 + a28 + a29 + a30 + a31 + a32 + a33 + a34 + a35 + a36 + a37 + a38 + a39 + a40 + a41 + a42 + a43 + a44 + a45 + a46 + a47 + a48 + a49 + a50 + a51 + a52 + a53 + a54 + a55 + a56 + a57 + a58 + a59 + a60 + a61 + a62 + a63 + a64 + a65 + a66 + a67 + a68 + a69 + a70 + a71 + a72 + a73 + a74 + a75 + a76 + a77 + a78 + a79 + a80 + a81 + a82 + a83 + a84 + a85 + a86 + a87 + a88 + a89 + a90 + a91 + a92 + a93 + a94 + a95 + a96 + a97 + a98 + a99 + a100 + a101 + a102 + a103 + a104 + a105 + a106 + a107 + a108 + a109 + a110 + a111 + a112 + a113 + a114 + a115 + a116 + a117 + a118) // 2 .. '/' .. #t end end "
     "local function h(t) return f(t) end return h({4, 5}), g()({1}) end return make()",
     "1003:2:45, 3510/1"},

    // tail calls keep the caller's frame, as Luau has none
    {"error_levels", "local function check(x) if not x then error('bad', 2) end return x end "
                     "local function api(x) return check(x) end local ok, e = pcall(api, false) return e", "test:1: bad"},

    // small local functions called with numbers, and with what is not one
    {"small_function_numbers", "local function A(i, j)\n local ij = i + j - 1\n return 1 / (ij * (ij - 1) * 0.5 + i) end "
                               "local s = 0 for i = 1, 3 do for j = 1, 2 do s = s + A(i, j) end end "
                               "local i, j = 10, 20 local function sq(j) return j * j end "
                               "return s, sq(sq(2)) + sq(i), i, j, select('#', sq(3)), #{sq(1), sq(2)}",
     "2.311111111111111, 116, 10, 20, 1, 2"},
    {"small_function_arguments", "local n = 0 local function bump() n = n + 1 return n end local function f(a, b) return a * 2 end "
                                 "local r = f(5, bump()) local ok, e = pcall(function() return f() end) "
                                 "local ok2, e2 = pcall(function() return f(1) + f({}) end) return r, n, f('4'), ok, e, ok2, e2",
     "10, 1, 8, false, test:1: attempt to perform arithmetic on local 'a' (a nil value), false, "
     "test:1: attempt to perform arithmetic on local 'a' (a table value)"},
    {"small_function_metamethods_in_order", "local log = {} local mt = {__add = function(a, b) log[#log + 1] = 'add' return 7 end} "
                                            "local t = setmetatable({}, {__index = function(_, k) log[#log + 1] = 'idx' return 1 end}) "
                                            "local function f(x) return x + 1 end local v = t.k + f(setmetatable({}, mt)) f(2) "
                                            "return v, table.concat(log, ',')",
     "8, idx,add"},
    {"small_function_in_every_place", "local function sq(x) return x * x end local s = 1 s += sq(3) local n = 0 "
                                      "while sq(n) < 50 do n += 1 end local function r(v) return sq(v) end "
                                      "local t = {sq(2), k = sq(3)} local c = if sq(2) > 3 then sq(4) else 0 "
                                      "local u = 0 repeat u += 1 until sq(u) > 20 for i = sq(1), sq(2) do u += i end "
                                      "return s, n, r(6), t[1], t.k, c, `{sq(5)}!`, u, sq(2) == 4 and sq(3) or sq(0)",
     "10, 8, 36, 4, 9, 16, 25!, 15, 9"},
    {"small_function_not_written_out", "local function f(x) return x + 1 end local g = f f = function(x) return x end "
                                       "local function h(x) return x * 2 end local t = {h = h} "
                                       "local function k(x) return x - 1 end do local function k(x) return x end end "
                                       "return g(1), f(1), t.h(2), h(3), k(5)",
     "2, 1, 4, 6, 4"},
    // coroutine.yield read as written: the library's, a replaced global's, a local's.
    {"coroutine_yield_reads", "local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
                              "local first, second = co(1), co(5) local saved = coroutine "
                              "coroutine = {yield = function() return 'mine' end} local replaced = coroutine.yield() "
                              "coroutine = saved local shadowed do local coroutine = {yield = function(x) return x .. '!' end} "
                              "shadowed = coroutine.yield('local') end "
                              "return first, second, replaced, shadowed, coroutine.yield == saved.yield",
     "2, 10, mine, local!, true"},
};

}  // namespace corvend::luau::test
