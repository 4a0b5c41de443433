// Protected calls and coroutines as Luau has them, run as Luau source through the real
// plugin: what they answer, how deep they nest and what a time-out does inside them.

#include <gtest/gtest.h>

#include <string>

#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

struct Case {
    const char* source;  // Luau statements; what they print is compared
    const char* expected;
};

constexpr Case kCases[] = {
    // No trailing nil when the callee returns nothing.
    {"print(select('#', pcall(function() end)), select('#', xpcall(function() end, print)),"
     " select('#', coroutine.resume(coroutine.create(function() end))))",
     "1\t1\t1"},
    {"print(pcall(function(...) return select('#', ...) end)) print(pcall(function() return nil end))",
     "true\t0\ntrue\tnil"},
    // A built-in given no argument raises, in the interpreter and in compiled code.
    {"local n = 0 for i = 1, 300 do if pcall(math.ceil) or pcall(math.floor) then n += 1 end end print(n)", "0"},
    {"print(math.floor(2.5), math.ceil(-2.5), (pcall(math.floor, 'x')), (pcall(math.ceil, nil)))", "2\t-2\tfalse\tfalse"},
    // A handler runs once; its own error is "error in error handling", with or without a
    // pcall inside it.
    {"local n = 0 print(xpcall(error, function() n += 1 error('again') end)) print(n)",
     "false\terror in error handling\n1"},
    {"local n = 0 print(xpcall(error, function() n += 1 pcall(error) error('again') end)) print(n)",
     "false\terror in error handling\n1"},
    {"print(xpcall(function(a, b) error(a .. b, 0) end, function(m) return 'handled ' .. m end, 'x', 'y'))",
     "false\thandled xy"},
    {"local ran = false print(pcall(xpcall, function() ran = true end, 42)) print(ran)",
     "false\tinvalid argument #2 to 'xpcall' (function expected, got number)\nfalse"},
    // close answers how a coroutine ended, once.
    {"local co = coroutine.create(function() error('boom', 0) end) coroutine.resume(co)"
     " print(coroutine.close(co)) print(coroutine.close(co), coroutine.status(co))",
     "false\tboom\ntrue\tdead"},
    {"local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co)"
     " print(coroutine.close(co), coroutine.status(co), coroutine.resume(co))",
     "true\tdead\tfalse\tcannot resume dead coroutine"},
    {"local co = coroutine.create(function() error({}) end) coroutine.resume(co) print(type(select(2, coroutine.close(co))))",
     "table"},
    // close reaches a wrapped coroutine through coroutine.running.
    {"local inner local w = coroutine.wrap(function() inner = coroutine.running() coroutine.yield(1) return 2 end)"
     " print(w(), coroutine.close(inner), pcall(w))",
     "1\ttrue\tfalse\tcannot resume dead coroutine"},
    // ... and one suspended deep in calls of its own, closed or cancelled as a task.
    {"local inner local function deep(n) if n == 0 then coroutine.yield('deep') return end deep(n - 1) end"
     " local w = coroutine.wrap(function() inner = coroutine.running() deep(40) end)"
     " print(w(), coroutine.close(inner), pcall(w))"
     " local v = coroutine.wrap(function() inner = coroutine.running() pcall(deep, 40) end)"
     " print(v()) task.cancel(inner) print(pcall(v))",
     "deep\ttrue\tfalse\tcannot resume dead coroutine\ndeep\nfalse\tcannot resume dead coroutine"},
    // Yields cannot cross a C function calling back into the script; pcall can be crossed.
    {"print((string.gsub('a', '.', function() return tostring(coroutine.isyieldable()) end)))", "false"},
    {"local r table.sort({2, 1}, function(a, b) r = coroutine.isyieldable() return a < b end) print(r)", "false"},
    {"print(coroutine.wrap(function() return coroutine.isyieldable(), pcall(coroutine.isyieldable) end)())",
     "true\ttrue\ttrue"},
    // wrap raises in its caller with the caller's position, and passes values both ways.
    {"local w = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) error('bad ' .. b) end)"
     " print(w(1)) print(pcall(w, 'x'))",
     "2\nfalse\tt.lua:1: bad x"},
    {"print(pcall(coroutine.wrap(function() error({}) end)))", "false\ttable: "},
    {"print(pcall(coroutine.wrap, 1))", "false\tinvalid argument #1 to 'wrap' (function expected, got number)"},
};

TEST(Coroutines, ProtectedCallsAndCoroutinesAnswerAsLuau) {
    TestHost host;
    for (const Case& c : kCases) {
        host.prints.clear();
        int status = host.Run(LuauContext_Game, c.source, false, "t.lua");
        EXPECT_EQ(status, 0) << c.source << "\n" << host.PrintedText(2);
        std::string printed = host.PrintedText();
        // Table addresses differ from run to run.
        if (size_t at = printed.find("table: 0x"); at != std::string::npos) printed.resize(at + 7);
        EXPECT_EQ(printed, c.expected) << c.source;
    }
}

TEST(Coroutines, NestingIsBoundedOnEveryRouteAndTheBoundComesBack) {
    TestHost host;
    // Each nests without end; the innermost gets Luau's error, which the script catches.
    const char* routes[] = {
        "local function f() coroutine.wrap(f)() end print(pcall(f))",
        "local function f() local ok, e = coroutine.resume(coroutine.create(f)) if not ok then error(e, 0) end end"
        " print(pcall(f))",
        "local function f() local co = coroutine.create(function() coroutine.wrap(f)() end)"
        " local ok, e = coroutine.resume(co) if not ok then error(e, 0) end end print(pcall(f))",
    };
    for (const char* src : routes) {
        host.prints.clear();
        EXPECT_EQ(host.Run(LuauContext_Game, src), 0) << src << "\n" << host.PrintedText(2);
        const std::string out = host.PrintedText();
        EXPECT_EQ(out.rfind("false\t", 0), 0u) << src << "\n" << out;
        EXPECT_NE(out.find("C stack overflow"), std::string::npos) << src << "\n" << out;
    }
    // A task's error is reported, not raised in its spawner: the deepest task fails alone.
    host.prints.clear();
    EXPECT_EQ(host.Run(LuauContext_Game, "local function f() task.spawn(f) end f() print('alive')"), 0);
    EXPECT_EQ(host.PrintedText(), "alive");
    EXPECT_NE(host.PrintedText(2).find("C stack overflow"), std::string::npos) << host.PrintedText(2);
    // The depth is that of the chain running now: many coroutines one after another, and
    // deep chains after the overflows above, still run.
    host.prints.clear();
    ASSERT_EQ(host.Run(LuauContext_Game, R"(
        local n = 0
        for i = 1, 1000 do coroutine.wrap(function() n += 1 end)() end
        local gen = coroutine.wrap(function() for i = 1, 1000 do coroutine.yield(i) end end)
        for i = 1, 1000 do n += gen() end
        local function nest(d) if d > 0 then return coroutine.wrap(nest)(d - 1) + 1 end return 0 end
        print(n, nest(150))
        local co = coroutine.create(function() end)
        local function refuse(d) if d > 0 then return coroutine.wrap(refuse)(d - 1) end
            return coroutine.resume(co) end
        print(refuse(200))
        print(coroutine.status(co), coroutine.resume(co))
    )"), 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), std::to_string(1000 + 500500) + "\t150\nfalse\tC stack overflow\nsuspended\ttrue");
}

// The count of nested resumes stays right whatever becomes of a resume: a wrapped
// coroutine that waits, fails, ends or is called once dead, and yields that fail (across a
// C function) whose error a protected call catches. Each case leaves the full bound (200
// nested resumes) for the nesting after it, and no more.
TEST(Coroutines, EveryWayAResumeEndsGivesItsDepthBack) {
    TestHost host;
    const char* ways[] = {
        "for i = 1, 300 do coroutine.wrap(function() task.wait() end)() end",
        "for i = 1, 300 do pcall(coroutine.wrap(function() error('x') end)) end",
        "for i = 1, 300 do pcall(coroutine.wrap(function() local t = nil; return t.x end)) end",
        "local g = coroutine.wrap(function() end) g() for i = 1, 300 do pcall(g) end",
        "for i = 1, 300 do local co local w = coroutine.wrap(function() co = coroutine.running() coroutine.yield() end)"
        " w() coroutine.close(co) pcall(w) end",
        "for i = 1, 300 do pcall(table.sort, {3, 2, 1}, function(a, b) coroutine.yield() return a < b end) end",
        "for i = 1, 300 do xpcall(string.gsub, function(e) return e end, 'ab', '.', function() coroutine.yield() end) end",
        "coroutine.wrap(function() for i = 1, 300 do"
        " pcall(table.sort, {3, 2, 1}, function(a, b) coroutine.yield() return a < b end) end end)()",
        "for i = 1, 300 do coroutine.resume(coroutine.create(function() pcall(table.sort, {2, 1},"
        " function() coroutine.yield() end) end)) end",
    };
    const std::string check = R"(
        local function nest(d) if d > 0 then return coroutine.wrap(nest)(d - 1) + 1 end return 0 end
        print(nest(200), (pcall(nest, 201)))
    )";
    for (const char* way : ways) {
        host.prints.clear();
        EXPECT_EQ(host.Run(LuauContext_Game, std::string(way) + check), 0) << way << "\n" << host.PrintedText(2);
        EXPECT_EQ(host.PrintedText(), "200\tfalse") << way;
    }
}

// Scripts see a wrapped coroutine's stack as Luau has it: its function at the bottom.
TEST(Coroutines, AWrappedCoroutineShowsNoLibraryFrames) {
    TestHost host;
    ASSERT_EQ(host.Run(LuauContext_Game, R"(
        local w = coroutine.wrap(function()
            print(debug.traceback("here"))
            print(debug.info(1, "l"), debug.info(2, "l"))
            error("up", 2)
        end)
        print(pcall(w))
    )", false, "t.lua"), 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "here\nstack traceback:\n\tt.lua:3: in function <t.lua:2>\n4\tnil\nfalse\tup");
    // The time limit's error leaves a wrapped coroutine as itself, without a position.
    host.SetScriptTimeoutDuration(0.2);
    host.prints.clear();
    EXPECT_EQ(host.Run(LuauContext_Game, "coroutine.wrap(function() while true do end end)()"), 2);
    EXPECT_EQ(host.PrintedText(2).rfind("script timed out: it ran for too long without yielding\n", 0), 0u)
        << host.PrintedText(2);
}

TEST(Coroutines, TimeLimitFiresThroughHandlersAndComesBack) {
    TestHost host;
    host.SetScriptTimeoutDuration(0.2);
    // Every one spins until the limit stops it; none of them may catch the limit's error.
    const char* catchers[] = {
        "xpcall(error, function() while true do end end) print('caught')",
        "xpcall(error, function() pcall(error) while true do end end) print('caught')",
        "print(pcall(xpcall, error, function() while true do end end)) print('caught')",
        "xpcall(function() while true do end end, function(e) while true do end end) print('caught')",
        "pcall(coroutine.wrap(function() while true do end end)) print('caught')",
        "print(coroutine.resume(coroutine.create(function() xpcall(error, function() while true do end end) end)))"
        " print('caught')",
        "task.spawn(function() xpcall(error, function() while true do end end) end) print('caught')",
    };
    for (const char* src : catchers) {
        host.prints.clear();
        EXPECT_EQ(host.Run(LuauContext_Game, src), 2) << src << "\n" << host.PrintedText();
        EXPECT_EQ(host.PrintedText(), "") << src;
        EXPECT_NE(host.PrintedText(2).find("timed out"), std::string::npos) << src << "\n" << host.PrintedText(2);
        // The limit is back for the next run.
        EXPECT_EQ(host.Run(LuauContext_Game, "while true do end"), 2) << "after " << src;
    }
    // Plain errors are still caught after a time-out.
    host.prints.clear();
    EXPECT_EQ(host.Run(LuauContext_Game, "print(pcall(error, 'e', 0)) print(xpcall(error, function() return 'h' end))"), 0);
    EXPECT_EQ(host.PrintedText(), "false\te\nfalse\th");
}

}  // namespace
}  // namespace corvend::plugin::test
