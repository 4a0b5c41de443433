// require through the real plugin when modules wait while they load: a cycle through a
// waiting module fails with the chain named instead of leaving its scripts waiting for
// each other, and waits without a cycle still end with the module's value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

constexpr int32_t kGame = LuauContext_Game;

class RequireWaits : public ::testing::Test {
protected:
    TestHost host;

    // The scheduler's summary line for `key` ("scheduledTasks=0").
    std::string Summary(const std::string& key) {
        const char* text = nullptr;
        const int32_t len = host.DebugCountAllRegistryItems(kGame, &text);
        const std::string all(text ? text : "", len > 0 ? static_cast<size_t>(len) : 0);
        const size_t at = all.find(key + "=");
        return at == std::string::npos ? "" : all.substr(at, all.find('\n', at) - at);
    }

    // Runs frames at 1, 2, ... seconds.
    void Frames(int n) {
        for (int i = 1; i <= n; ++i) host.Frame(i);
    }
};

struct CycleCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> modules;
    const char* error;  // what main's require of a ends with
};

TEST_F(RequireWaits, CyclesThroughWaitingModulesFailInTheRequiringModule) {
    const std::vector<CycleCase> cases = {
        {"itself after a wait",
         {{"a.lua", "task.wait(1) return require('./a')"}},
         "error while loading module 'a.lua': a.lua:1: cyclic require: a.lua -> a.lua"},
        {"two, the first waits",
         {{"a.lua", "task.wait(1) return require('./b')"}, {"b.lua", "return require('./a')"}},
         "error while loading module 'a.lua': a.lua:1: error while loading module 'b.lua': b.lua:1: "
         "cyclic require: a.lua -> b.lua -> a.lua"},
        {"two, both wait",
         {{"a.lua", "task.wait(1) return require('./b')"}, {"b.lua", "task.wait(1) return require('./a')"}},
         "error while loading module 'a.lua': error while loading module 'b.lua': b.lua:1: "
         "cyclic require: a.lua -> b.lua -> a.lua"},
        {"three, the first waits",
         {{"a.lua", "task.wait(1) return require('./b')"},
          {"b.lua", "return require('./c')"},
          {"c.lua", "return require('./a')"}},
         "error while loading module 'a.lua': a.lua:1: error while loading module 'b.lua': b.lua:1: error while "
         "loading module 'c.lua': c.lua:1: cyclic require: a.lua -> b.lua -> c.lua -> a.lua"},
        {"three, each waits",
         {{"a.lua", "task.wait(1) return require('./b')"},
          {"b.lua", "task.wait(1) return require('./c')"},
          {"c.lua", "task.wait(1) return require('./a')"}},
         "error while loading module 'a.lua': error while loading module 'b.lua': error while loading module "
         "'c.lua': c.lua:1: cyclic require: a.lua -> b.lua -> c.lua -> a.lua"},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        host.Reset(kGame);
        host.modules.clear();
        host.prints.clear();
        host.requested.clear();
        for (const auto& [path, source] : c.modules) host.modules[path] = source;
        ASSERT_EQ(host.Run(kGame, "local ok, err = pcall(require, './a') print('main', ok, err)", false, "main.lua"), 1);
        Frames(4);
        const std::string out = host.PrintedText();
        EXPECT_EQ(out, std::string("main\tfalse\t") + c.error) << host.PrintedText(2);
        EXPECT_EQ(Summary("scheduledTasks"), "scheduledTasks=0");
        EXPECT_EQ(host.requested.size(), c.modules.size());
        // Nothing is left loading: the next require starts a again.
        host.prints.clear();
        ASSERT_EQ(host.Run(kGame, "print(pcall(require, './a'))", false, "again.lua"), 1);
        EXPECT_EQ(host.requested.size(), c.modules.size() + 1);
    }
}

TEST_F(RequireWaits, WaitsWithoutACycleEndWithTheModulesValue) {
    // a waits, then loads b, which waits too; two scripts wait for a. A task a starts
    // requires c, which requires a: the task waits for a (a does not wait for it).
    host.modules["a.lua"] = R"(
        task.wait(1)
        task.spawn(function() print('task', require('./c').v) end)
        return { v = require('./b').v + 1 })";
    host.modules["b.lua"] = "task.wait(1) return { v = 1 }";
    host.modules["c.lua"] = "return { v = require('./a').v * 10 }";
    ASSERT_EQ(host.Run(kGame, "print('first', require('./a').v)", false, "first.lua"), 1);
    ASSERT_EQ(host.Run(kGame, "print('second', require('./a').v)", false, "second.lua"), 1);
    Frames(3);
    EXPECT_EQ(host.PrintedText(), "first\t2\nsecond\t2\ntask\t20") << host.PrintedText(2);
    EXPECT_EQ(host.requested, (std::vector<std::string>{"a.lua", "c.lua", "b.lua"}));
    EXPECT_EQ(Summary("scheduledTasks"), "scheduledTasks=0");
}

TEST_F(RequireWaits, TheMainModuleIsNotRunAgainByWhatItWaitsForOrStarts) {
    // m waits for a, which requires m back; tasks and coroutines m starts while its body
    // runs require m, directly or through a module.
    host.modules["a.lua"] = "task.wait(1) return require('./m')";
    host.modules["loop.lua"] = "return require('./m')";
    // m is there to be loaded as a module too: a second run would print "main runs" again.
    host.modules["m.lua"] = R"(
        print('main runs')
        task.spawn(function() print('spawned', pcall(require, './m')) end)
        coroutine.resume(coroutine.create(function() print('coroutine', pcall(require, './loop')) end))
        task.delay(0.5, function() print('delayed', pcall(require, './m')) end)
        print('waited', pcall(require, './a')))";
    ASSERT_EQ(host.Run(kGame, host.modules["m.lua"], false, "m.lua"), 1);
    Frames(2);
    const std::string out = host.PrintedText();
    const std::vector<std::string> expect = {
        "main runs",
        "spawned\tfalse\tcyclic require: m.lua -> m.lua",
        "coroutine\tfalse\terror while loading module 'loop.lua': loop.lua:1: cyclic require: m.lua -> loop.lua -> "
        "m.lua",
        "delayed\tfalse\tcyclic require: m.lua -> m.lua",
        "waited\tfalse\terror while loading module 'a.lua': a.lua:1: cyclic require: m.lua -> a.lua -> m.lua",
    };
    std::string joined;
    for (const std::string& line : expect) joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(out, joined) << host.PrintedText(2);
    EXPECT_EQ(host.requested, (std::vector<std::string>{"loop.lua", "a.lua"}));
}

TEST_F(RequireWaits, ATaskOfAScriptThatHasFinishedLoadsItAsAModule) {
    // The body has returned (its value still on its stack): a require of it is no cycle.
    host.modules["n.lua"] = R"(
        print('n runs')
        if not _G.again then
            _G.again = true
            task.delay(0.5, function() print('late', require('./n')) end)
        end
        return 'n')";
    ASSERT_EQ(host.Run(kGame, host.modules["n.lua"], false, "n.lua"), 0);
    Frames(1);
    EXPECT_EQ(host.PrintedText(), "n runs\nn runs\nlate\tn") << host.PrintedText(2);
}

}  // namespace
}  // namespace corvend::plugin::test
