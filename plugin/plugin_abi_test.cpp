// The plugin through its C ABI: the real libLuauPlugin.so, loaded with dlopen and driven
// by a recording host.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

constexpr int32_t kGame = LuauContext_Game;
constexpr int32_t kProtected = LuauContext_Protected;

// A module body in LuaJIT source (the container's own form), for host calls through
// rt.namecall.
std::string Raw(const std::string& body) { return "return function(rt, ...) " + body + "\nend"; }

class PluginAbi : public ::testing::Test {
protected:
    TestHost host;

    std::string Message(PluginException* e) { return e ? std::string(e->Data, e->Len) : ""; }

    // A thread of compiled Luau source that gets one host object as its argument (`...`).
    void* ThreadWithObject(const std::string& source, const std::string& name, int32_t id) {
        void* t = host.Thread(kGame, source, name);
        if (t != nullptr) {
            EXPECT_EQ(host.PushValueToThread(t, POD_OBJECT, &id, 0, -1), nullptr);
        }
        return t;
    }
};

std::vector<unsigned char> Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return {b, b + n};
}

TEST_F(PluginAbi, EveryValueKindEchoesByteExact) {
    // Host pushes one value of each kind as thread arguments; the script hands them all
    // to a host method; what arrives must be the same bytes (matrices transposed, ints and
    // bools widened to doubles).
    const double d = 0.1;
    const int32_t obj = 42, i32 = -7, b = 1;
    const float v2[2] = {1.5f, -2.25f};
    const float v4[4] = {1, 2, 3, 4.125f};
    const float q[4] = {0.1f, 0.2f, 0.3f, 0.9f};
    const float col[4] = {0.25f, 0.5f, 0.75f, 1};
    const float rect[4] = {10, 20, 30.5f, 40};
    const float plane[4] = {0, 1, 0, -3.5f};
    const float ray[6] = {1, 2, 3, 0, 0, 1};
    float m[16];
    for (int k = 0; k < 16; ++k) m[k] = static_cast<float>(k) + 0.5f;
    const char text[] = "h\xC3\xA9llo";
    const unsigned char blob[] = {0, 1, 2, 255};
    const unsigned char buf[] = {9, 8, 7};

    void* t = host.Thread(kGame, Raw("rt.namecall(Host, 'Echo', ...)"), "echo.lua", true);
    ASSERT_NE(t, nullptr);
    struct Pushed {
        int32_t type;
        const void* data;
        int32_t size;
    } pushed[] = {
        {POD_DOUBLE, &d, 0},      {POD_OBJECT, &obj, 0},   {POD_STRING, text, 6},   {POD_INT32, &i32, 0},
        {POD_BOOL, &b, 0},        {POD_NULL, nullptr, 0},  {POD_RAY, ray, 0},       {POD_MATRIX, m, 0},
        {POD_QUATERNION, q, 0},   {POD_PLANE, plane, 0},   {POD_COLOR, col, 0},     {POD_BINARYBLOB, blob, 4},
        {POD_VECTOR2, v2, 0},     {POD_VECTOR4, v4, 0},    {POD_BUFFER, buf, 3},    {POD_RECT, rect, 0},
    };
    for (const Pushed& p : pushed) ASSERT_EQ(host.PushValueToThread(t, p.type, p.data, p.size, -1), nullptr);
    ASSERT_EQ(host.PushVector3ToThread(t, 1.25f, -0.5f, 3e10f), nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 17, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    ASSERT_EQ(host.calls.size(), 1u);
    const Call& c = host.calls[0];
    EXPECT_EQ(c.className, "Host");
    EXPECT_EQ(c.name, "Echo");
    ASSERT_EQ(c.args.size(), 17u);

    const double one = 1.0, minus7 = -7.0;
    float mt[16];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) mt[k * 4 + r] = m[r * 4 + k];
    const float v3[3] = {1.25f, -0.5f, 3e10f};
    struct Expect {
        int32_t type;
        std::vector<unsigned char> bytes;
    } expect[] = {
        {POD_DOUBLE, Bytes(&d, 8)},      {POD_OBJECT, Bytes(&obj, 4)},    {POD_STRING, Bytes(text, 6)},
        {POD_DOUBLE, Bytes(&minus7, 8)}, {POD_BOOL, Bytes(&one, 8)},      {POD_NULL, {}},
        {POD_RAY, Bytes(ray, 24)},       {POD_MATRIX, Bytes(mt, 64)},     {POD_QUATERNION, Bytes(q, 16)},
        {POD_PLANE, Bytes(plane, 16)},   {POD_COLOR, Bytes(col, 16)},     {POD_BINARYBLOB, Bytes(blob, 4)},
        {POD_VECTOR2, Bytes(v2, 8)},     {POD_VECTOR4, Bytes(v4, 16)},    {POD_BUFFER, Bytes(buf, 3)},
        {POD_RECT, Bytes(rect, 16)},     {POD_VECTOR3, Bytes(v3, 12)},
    };
    for (size_t k = 0; k < 17; ++k) {
        SCOPED_TRACE("argument " + std::to_string(k));
        EXPECT_EQ(c.args[k].type, expect[k].type);
        EXPECT_EQ(c.args[k].bytes, expect[k].bytes);
        EXPECT_FALSE(c.args[k].isTable);
    }
}

TEST_F(PluginAbi, MatrixSentBackColumnByColumnReturnsUnchanged) {
    // Host -> script -> host -> script -> host: a matrix must survive two trips.
    float m[16];
    for (int k = 0; k < 16; ++k) m[k] = static_cast<float>(k * k) - 3.0f;
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        if (c.name != "First") return 0;
        // Hand back what arrived, converted from columns to rows as the host would.
        float cols[16], rows[16];
        std::memcpy(cols, c.args[0].bytes.data(), 64);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) rows[r * 4 + k] = cols[k * 4 + r];
        host.PushValueToThread(c.thread, POD_MATRIX, rows, 0, -1);
        return 1;
    };
    void* t = host.Thread(kGame, Raw("local m = rt.namecall(Host, 'First', ...) rt.namecall(Host, 'Second', m)"), "m.lua", true);
    host.PushValueToThread(t, POD_MATRIX, m, 0, -1);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 1, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].args[0].bytes, host.calls[1].args[0].bytes);
}

TEST_F(PluginAbi, TableParametersCarryElementKindAndCopyNeverOverruns) {
    std::vector<double> copied;
    std::vector<float> floats(7, -1.0f);
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        EXPECT_TRUE(c.args[0].isTable);
        EXPECT_EQ(c.args[0].type, POD_DOUBLE);
        EXPECT_EQ(c.args[0].size, 3);
        EXPECT_TRUE(c.args[1].isTable);
        EXPECT_EQ(c.args[1].type, POD_VECTOR3);
        copied.assign(3, 0);
        // The table of argument i sits at i - numParameters from the top.
        EXPECT_EQ(host.CopyTableToArray(c.thread, copied.data(), POD_DOUBLE, 3, -2), nullptr);
        // Two vectors are six floats; asking for five writes five and nothing more.
        EXPECT_EQ(host.CopyTableToArray(c.thread, floats.data(), POD_VECTOR3, 5, -1), nullptr);
        EXPECT_NE(host.CopyTableToArray(c.thread, floats.data(), POD_STRING, 1, -1), nullptr);
        return 0;
    };
    ASSERT_EQ(host.Run(kGame, Raw("rt.namecall(Host, 'Take', {1.5, 2, 3}, {Vector3.new(1,2,3), Vector3.new(4,5,6)})"), true), 0)
        << host.PrintedText(2);
    EXPECT_EQ(copied, (std::vector<double>{1.5, 2, 3}));
    EXPECT_EQ(floats, (std::vector<float>{1, 2, 3, 4, 5, -1, -1}));
}

TEST_F(PluginAbi, HostCallThatYieldsResumesWithValuesOrWithError) {
    host.onMethod = [&](Call& c, int32_t* shouldYield) -> int32_t {
        if (c.name == "Wait") *shouldYield = 1;
        return 0;
    };
    void* t = host.Thread(kGame, Raw(R"(
        local a, b = rt.namecall(Host, 'Wait')
        rt.namecall(Host, 'Got', a, b)
        local ok, err = pcall(function() return rt.namecall(Host, 'Wait') end)
        rt.namecall(Host, 'Caught', ok, err)
        rt.namecall(Host, 'Wait'))"), "y.lua", true);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 0, &result), nullptr);
    ASSERT_EQ(result, 1);
    const double seven = 7;
    host.PushValueToThread(t, POD_DOUBLE, &seven, 0, -1);
    host.PushValueToThread(t, POD_STRING, "x", 1, -1);
    ASSERT_EQ(host.ResumeThread(t, 2, &result), nullptr);
    ASSERT_EQ(result, 1) << host.PrintedText(2);
    ASSERT_EQ(host.calls[1].name, "Got");
    EXPECT_EQ(host.calls[1].args[0].AsDouble(), 7);
    EXPECT_EQ(host.calls[1].args[1].AsString(), "x");

    // An error resumed into a pcall is caught with the host's text.
    host.LuaPushString(t, "task failed", 11);
    ASSERT_EQ(host.ResumeThreadError(t, &result), nullptr);
    ASSERT_EQ(result, 1) << host.PrintedText(2);
    ASSERT_EQ(host.calls[3].name, "Caught");
    EXPECT_EQ(host.calls[3].args[0].AsDouble(), 0.0);
    EXPECT_EQ(host.calls[3].args[1].AsString(), "task failed");

    // Uncaught, it fails the thread and is printed as an error.
    host.LuaPushString(t, "second failure", 14);
    ASSERT_EQ(host.ResumeThreadError(t, &result), nullptr);
    EXPECT_EQ(result, 2);
    EXPECT_NE(host.PrintedText(2).find("second failure"), std::string::npos);
    // A finished thread cannot be resumed again.
    EXPECT_NE(host.ResumeThread(t, 0, &result), nullptr);
}

TEST_F(PluginAbi, WaitingThreadResumedFromInsideAnotherThreadsHostCall) {
    void* waiter = nullptr;
    host.onMethod = [&](Call& c, int32_t* shouldYield) -> int32_t {
        if (c.name == "Wait") *shouldYield = 1;
        if (c.name == "Wake") {
            // Many values at once: the plugin makes room on the waiting thread's stack.
            for (int k = 0; k < 40; ++k) {
                const double v = k;
                EXPECT_EQ(host.PushValueToThread(waiter, POD_DOUBLE, &v, 0, -1), nullptr);
            }
            int32_t r = -1;
            EXPECT_EQ(host.ResumeThread(waiter, 40, &r), nullptr);
            EXPECT_EQ(r, 0);
        }
        return 0;
    };
    waiter = host.Thread(kGame, Raw("rt.namecall(Host, 'Got', select('#', rt.namecall(Host, 'Wait')))"), "w.lua", true);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(waiter, 0, &result), nullptr);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(host.Run(kGame, Raw("rt.namecall(Host, 'Wake') rt.namecall(Host, 'After')"), true), 0) << host.PrintedText(2);
    std::vector<std::string> order;
    for (const Call& c : host.calls) order.push_back(c.name);
    EXPECT_EQ(order, (std::vector<std::string>{"Wait", "Wake", "Got", "After"}));
    EXPECT_EQ(host.calls[2].args[0].AsDouble(), 40);
}

TEST_F(PluginAbi, HostErrorsBecomeScriptErrorsAndFunctionHandlesRunOnFreshThreads) {
    int32_t handle = -1;
    host.onMethod = [&](Call& c, int32_t* shouldYield) -> int32_t {
        if (c.name == "Fail") {
            host.PushCsError("Error: no such thing", 20);
            return -1;
        }
        if (c.name == "Connect") {
            EXPECT_EQ(c.args[0].type, POD_LUAFUNCTION);
            handle = static_cast<int32_t>(c.args[0].AsDouble());
            *shouldYield = 1;  // the connecting thread stays suspended
        }
        return 0;
    };
    EXPECT_EQ(host.Run(kGame, Raw(R"(
        local ok, err = pcall(rt.namecall, Host, 'Fail')
        rt.namecall(Host, 'Result', ok, err))"), true), 0);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1].args[1].AsString(), "Error: no such thing");

    void* t = host.Thread(kGame, Raw("rt.namecall(Host, 'Connect', function(x) rt.namecall(Host, 'Fired', x * 2) end)"), "c.lua", true);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 0, &result), nullptr);
    ASSERT_EQ(result, 1);
    ASSERT_GT(handle, 0);
    const double x = 21;
    host.PushValueToThread(t, POD_DOUBLE, &x, 0, -1);
    ASSERT_EQ(host.CallMethodOnThread(t, &handle, 0, 1, &result), nullptr);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(host.calls.back().name, "Fired");
    EXPECT_EQ(host.calls.back().args[0].AsDouble(), 42);
    EXPECT_NE(host.calls.back().thread, t);  // ran on a fresh thread
}

TEST_F(PluginAbi, PropertiesConstructorsAndStaticReadsReachTheirCallbacks) {
    const int32_t id = 9;
    host.onGet = [&](Call& c) -> int32_t {
        double v = c.className == "Host" ? 3 : 5;
        host.PushValueToThread(c.thread, POD_DOUBLE, &v, 0, -1);
        return 1;
    };
    host.onSet = [](Call&) -> int32_t { return 0; };
    host.onConstruct = [&](Call& c) -> int32_t {
        host.PushValueToThread(c.thread, POD_OBJECT, &id, 0, -1);
        return 1;
    };
    host.names[9] = "Thing(9)";
    ASSERT_EQ(host.Run(kGame, R"(
        local o = Host.new(1, "two")
        o.health = o.health + Host.limit
        print(tostring(o), o == Host.new())
    )"), 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "Thing(9)\ttrue");
    ASSERT_GE(host.calls.size(), 4u);
    EXPECT_EQ(host.calls[0].name, "new");
    EXPECT_EQ(host.calls[0].className, "Host");
    EXPECT_EQ(host.calls[1].instanceId, 9);  // o.health read
    EXPECT_EQ(host.calls[2].className, "Host");  // Host.limit
    EXPECT_EQ(host.calls[3].name, "health");  // write of 8
    EXPECT_EQ(host.calls[3].args[0].AsDouble(), 8);
}

TEST_F(PluginAbi, ScriptsGetTheValuesTheHostAnswers) {
    // The values the host pushed and counted, for methods, static calls and constructors
    // alike: several arrive in order, also after a wait; no value is no value, and a read
    // of nothing is nil.
    host.onMethod = [&](Call& c, int32_t* shouldYield) -> int32_t {
        if (c.name == "Wait") *shouldYield = 1;
        if (c.name != "Give") return 0;
        const auto n = static_cast<int32_t>(c.args[0].AsDouble());
        for (int32_t k = 1; k <= n; ++k) {
            const double v = 10 * k;
            host.PushValueToThread(c.thread, POD_DOUBLE, &v, 0, -1);
        }
        return n;
    };
    host.onConstruct = [](Call&) -> int32_t { return 0; };
    void* t = ThreadWithObject(R"(local obj = ...
print(select('#', obj:Give(0)), select('#', obj:Give(1)), obj:Give(3))
print(select('#', Host:Give(0)), Host:Give(2))
print(select('#', Host.new()), obj.missing, select('#', obj.missing))
print(obj:Wait()))", "counts.luau", 5);
    ASSERT_NE(t, nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 1, &result), nullptr);
    ASSERT_EQ(result, 1) << host.PrintedText(2);
    const double values[] = {1, 2, 3};
    for (const double& v : values) host.PushValueToThread(t, POD_DOUBLE, &v, 0, -1);
    ASSERT_EQ(host.ResumeThread(t, 3, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "0\t1\t10\t20\t30\n0\t10\t20\n0\tnil\t1\n1\t2\t3");
}

TEST_F(PluginAbi, CallResultsAreThePushesThatStayedOnTheStack) {
    // The first pushes of a callback skip the stack check and are counted without asking
    // the stack; any mix of pushes, pops and other stack use must answer the same values.
    auto number = [&](void* t, double v) { host.PushValueToThread(t, POD_DOUBLE, &v, 0, -1); };
    struct Case {
        const char* name;
        std::function<int32_t(void*)> answer;
        const char* expected;  // the count of results, then the results
    };
    const std::vector<Case> cases = {
        {"one number", [&](void* t) { number(t, 1); return 1; }, "1\t1"},
        {"two numbers", [&](void* t) { number(t, 1); number(t, 2); return 2; }, "2\t1\t2"},
        {"three numbers, past the unchecked pushes",
         [&](void* t) { number(t, 1); number(t, 2); number(t, 3); return 3; }, "3\t1\t2\t3"},
        {"counted more than pushed", [&](void* t) { number(t, 1); return 3; }, "1\t1"},
        {"counted fewer than pushed", [&](void* t) { number(t, 1); number(t, 2); return 1; }, "1\t2"},
        {"pushed and popped again", [&](void* t) { number(t, 1); host.LuaPop(t, 1); return 1; }, "0"},
        {"a number, then a string",
         [&](void* t) {
             number(t, 1);
             host.PushValueToThread(t, POD_STRING, "s", 1, -1);
             return 2;
         },
         "2\t1\ts"},
        {"a look at the stack first",
         [&](void* t) {
             int32_t top = -1;
             host.LuaGetTop(t, &top);
             number(t, 1);
             return 1;
         },
         "1\t1"},
        {"more than a C function's own room",
         [&](void* t) {
             for (int k = 1; k <= 60; ++k) number(t, k);
             return 60;
         },
         "60\t1\t2\t60"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        host.prints.clear();
        host.onMethod = [&](Call& c, int32_t*) { return k.answer(c.thread); };
        void* t = ThreadWithObject(R"(local obj = ...
local function show(n, ...)
    if n > 3 then return n, (select(1, ...)), (select(2, ...)), (select(n, ...)) end
    return n, ...
end
print(show(select('#', obj:Get()), obj:Get())))", "results.luau", 4);
        ASSERT_NE(t, nullptr);
        int32_t result = -1;
        ASSERT_EQ(host.RunThread(t, 1, &result), nullptr);
        ASSERT_EQ(result, 0) << host.PrintedText(2);
        EXPECT_EQ(host.PrintedText(), k.expected);
    }
}

TEST_F(PluginAbi, MemberNamesReachTheHostAsWrittenAcrossManyNamesAndCollections) {
    // Names are remembered by the address of their string: many names sharing the memory's
    // slots, and names made anew after a collection, must each reach the host unchanged.
    auto echo = [&](Call& c) -> int32_t {
        host.PushValueToThread(c.thread, POD_STRING, c.name.data(), static_cast<int32_t>(c.name.size()), -1);
        return 1;
    };
    host.onMethod = [&](Call& c, int32_t*) { return echo(c); };
    host.onGet = echo;
    void* t = host.Thread(kGame, Raw(R"(local o = ...
local wrong = 0
for round = 1, 4 do
    for i = 1, 300 do
        local name = "m" .. i .. "_" .. round
        if rt.namecall(o, name) ~= name then wrong = wrong + 1 end
        if o[name] ~= name or o.fixed ~= "fixed" then wrong = wrong + 1 end
    end
    collectgarbage("collect")
end
print(wrong, o[12], pcall(rt.namecall, o, 12)))"), "names.lua", true);
    ASSERT_NE(t, nullptr);
    const int32_t id = 8;
    ASSERT_EQ(host.PushValueToThread(t, POD_OBJECT, &id, 0, -1), nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 1, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "0\t12\tfalse\tmethod name must be a string");
}

TEST_F(PluginAbi, IntegralNumberKeysReachTheHostAsDecimalText) {
    // The host reads dictionary entries by member name and parses numeric names itself.
    host.onGet = [&](Call& c) -> int32_t {
        const std::string reply = "[" + c.name + "]";
        host.PushValueToThread(c.thread, POD_STRING, reply.data(), static_cast<int32_t>(reply.size()), -1);
        return 1;
    };
    host.onSet = [](Call&) -> int32_t { return 0; };
    void* t = ThreadWithObject(R"(local d = ...
print(d[1], d[-7], d[2^40], d[-0], d[1e20], d.name)
d[3] = "x"
d[4] = Vector3.new(1, 2, 3)
for _, k in { 1.5, true, 0/0, math.huge } do
    local ok, err = pcall(function() return d[k] end)
    print(ok, err)
end
print(pcall(function() d[0.5] = 1 end)))", "keys.luau", 6);
    ASSERT_NE(t, nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 1, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    const std::string refused = "false\tmember name must be a string";
    EXPECT_EQ(host.PrintedText(), "[1]\t[-7]\t[1099511627776]\t[0]\t[100000000000000000000]\t[name]\n" + refused +
                                      "\n" + refused + "\n" + refused + "\n" + refused + "\n" + refused);
    std::vector<std::string> writes;
    for (const Call& c : host.calls)
        if (!c.args.empty()) writes.push_back(c.name + ":" + std::to_string(c.args[0].type));
    EXPECT_EQ(writes, (std::vector<std::string>{"3:" + std::to_string(POD_STRING), "4:" + std::to_string(POD_VECTOR3)}));
}

TEST_F(PluginAbi, RawStackOperationsBuildTablesForTheScript) {
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        if (c.name == "List") {
            host.LuaNewTable(c.thread, 3, 0);
            for (int32_t n = 1; n <= 3; ++n) {
                const double v = n * 10;
                host.PushValueToThread(c.thread, POD_DOUBLE, &v, 0, -1);
                EXPECT_EQ(host.LuaRawSetI(c.thread, -2, n), nullptr);
            }
            return 1;
        }
        if (c.name == "Reset") {
            // Not while the state's own script runs: the call is refused, the script goes on.
            host.Reset(kGame);
        }
        return 0;
    };
    ASSERT_EQ(host.Run(kGame, Raw("local t = rt.namecall(Host, 'List') rt.namecall(Host, 'Reset') print(#t, t[1] + t[3])"), true), 0)
        << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "3\t40");
    EXPECT_NE(host.PrintedText(2).find("cannot be closed or reset"), std::string::npos);
}

TEST_F(PluginAbi, ObjectCollectedOncePerIdWhenLastReferenceGoes) {
    const int32_t ids[] = {5, 6, 5};
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        if (c.name == "Get") {
            for (int32_t id : ids) host.PushValueToThread(c.thread, POD_OBJECT, &id, 0, -1);
            return 3;
        }
        if (c.name == "Check") {
            EXPECT_EQ(host.GetUniqueInstanceIdCount(kGame), 2u);
            EXPECT_TRUE(host.collected.empty());
        } else if (c.name == "AfterFirst") {
            EXPECT_EQ(host.collected, (std::vector<int32_t>{5}));
            int32_t live[4] = {};
            EXPECT_EQ(host.GetUniqueInstanceIds(kGame, live, 4), 1u);
            EXPECT_EQ(live[0], 6);
        }
        return 0;
    };
    ASSERT_EQ(host.Run(kGame, Raw(R"(
        local function take()
            local x, y, z = rt.namecall(Host, 'Get')
            _G.keep = y
            rt.namecall(Host, 'Check', x == z)
        end
        take()
        collectgarbage('collect')
        rt.namecall(Host, 'AfterFirst')
        _G.keep = nil
        collectgarbage('collect'))"), true), 0) << host.PrintedText(2);
    EXPECT_EQ(host.calls[1].args[0].AsDouble(), 1.0);  // one userdata per id: x == z
    EXPECT_EQ(host.collected, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(host.GetUniqueInstanceIdCount(kGame), 0u);
}

// Ids are process-wide: one state letting go of an id the other still holds must not
// make the host forget it.
TEST_F(PluginAbi, ObjectCollectedOnlyOnceNoStateHoldsIt) {
    const int32_t id = 9;
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        if (c.name != "Get") return 0;
        host.PushValueToThread(c.thread, POD_OBJECT, &id, 0, -1);
        return 1;
    };
    ASSERT_EQ(host.Run(kProtected, Raw("_G.keep = rt.namecall(Host, 'Get')"), true), 0) << host.PrintedText(2);
    ASSERT_EQ(host.Run(kGame, Raw("do local x = rt.namecall(Host, 'Get') end collectgarbage('collect')"), true), 0)
        << host.PrintedText(2);
    EXPECT_TRUE(host.collected.empty());
    ASSERT_EQ(host.Run(kProtected, Raw("_G.keep = nil collectgarbage('collect')"), true), 0) << host.PrintedText(2);
    EXPECT_EQ(host.collected, (std::vector<int32_t>{9}));
}

// A thread's owner names its prints for the thread's whole life: the script reading its own
// object and letting that reference go must not make the host forget the owner's id.
TEST_F(PluginAbi, ThreadHoldsItsOwnerObjectForItsLife) {
    const int32_t owner = 11;
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        if (c.name != "Me") return 0;
        host.PushValueToThread(c.thread, POD_OBJECT, &owner, 0, -1);
        return 1;
    };
    void* t = host.Thread(kGame, Raw(R"(
        do local me = rt.namecall(Host, 'Me') end
        collectgarbage('collect')
        print('still mine'))"), "owned.lua", true, owner);
    ASSERT_NE(t, nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 0, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    EXPECT_TRUE(host.collected.empty());
    ASSERT_FALSE(host.prints.empty());
    EXPECT_EQ(host.prints.back().text, "still mine");
    EXPECT_EQ(host.prints.back().objectId, owner);
    // Once the thread is gone, so is its hold.
    ASSERT_EQ(host.DestroyThread(t), nullptr);
    ASSERT_EQ(host.Run(kGame, Raw("collectgarbage('collect') collectgarbage('collect')"), true), 0);
    EXPECT_EQ(host.collected, (std::vector<int32_t>{owner}));
}

TEST_F(PluginAbi, RequireChainsCacheModulesAndRefuseCycles) {
    host.modules["lib/a.lua"] = "local b = require('./b') return { v = b.v + 1 }";
    host.modules["lib/b.lua"] = "return { v = 41 }";
    host.modules["lib/c.lua"] = "return require('./d')";
    host.modules["lib/d.lua"] = "return require('./c')";
    ASSERT_EQ(host.Run(kGame, R"(
        local a = require('./a')
        local again = require('./a')
        print(a.v, a == again, require('./b').v)
        local ok, err = pcall(require, './c')
        print(ok, err)
        print(pcall(require, './missing'))
    )", false, "lib/main.lua"), 0) << host.PrintedText(2);
    std::string out = host.PrintedText();
    EXPECT_EQ(out.substr(0, out.find('\n')), "42\ttrue\t41");
    EXPECT_NE(out.find("false\t"), std::string::npos);
    EXPECT_NE(out.find("cyclic require"), std::string::npos) << out;
    EXPECT_NE(out.find("could not load module 'lib/missing.lua'"), std::string::npos) << out;
    // a and b were each loaded once; the cycle stopped at the second c.
    std::vector<std::string> expect = {"lib/a.lua", "lib/b.lua", "lib/c.lua", "lib/d.lua", "lib/missing.lua"};
    EXPECT_EQ(host.requested, expect);
}

TEST_F(PluginAbi, RequireOfAModuleThatWaitsWaitsForIt) {
    host.modules["slow.lua"] = "task.wait(1) return { v = 5 }";
    host.modules["broken.lua"] = "task.wait(1) error('broken')";
    ASSERT_EQ(host.Run(kGame, "print('first', require('slow').v)"), 1);
    ASSERT_EQ(host.Run(kGame, "print('second', require('slow').v)"), 1);
    ASSERT_EQ(host.Run(kGame, "print(pcall(require, 'broken'))"), 1);
    host.Frame(0.5);
    EXPECT_EQ(host.PrintedText(), "");
    host.Frame(1.5);
    EXPECT_EQ(host.PrintedText().substr(0, 23), "first\t5\nsecond\t5\nfalse\t") << host.PrintedText();
    EXPECT_NE(host.PrintedText().find("error while loading module 'broken.lua': broken.lua:1: broken"), std::string::npos)
        << host.PrintedText();
    EXPECT_EQ(host.requested, (std::vector<std::string>{"slow.lua", "broken.lua"}));
    host.prints.clear();
    ASSERT_EQ(host.Run(kGame, "print(require('slow').v)"), 0);
    EXPECT_EQ(host.PrintedText(), "5");
}

TEST_F(PluginAbi, AStackPrintedForTheHostRunsItsValuesTextUnderTheLimits) {
    // What a script returns is shown with its __tostring, which is the script's code.
    setenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB", "64", 1);
    host.Reset(kGame);
    unsetenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB");
    host.SetScriptTimeoutDuration(0.2);
    void* t = host.Thread(kGame, R"(
local spins = setmetatable({}, { __tostring = function() while true do end end })
local hogs = setmetatable({}, { __tostring = function()
    local t = {} for i = 1, 1e4 do t[i] = string.rep("x", 2^20) .. i end return "full" end })
return "plain", hogs, spins, spins
)");
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 0, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    // Once one has run out of time the rest are not asked.
    EXPECT_EQ(host.Stack(t), "plain\t?\t?\t?");
    host.prints.clear();
    EXPECT_EQ(host.Run(kGame, "print('next')"), 0);
    EXPECT_EQ(host.PrintedText(), "next");
    EXPECT_EQ(host.Run(kGame, "while true do end"), 2);
}

TEST_F(PluginAbi, CachedModulesMakeNewThreadsWithoutRecompiling) {
    void* t = host.Thread(kGame, "print('module ran', ...) return 7", "mod.lua");
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 0, &result), nullptr);
    ASSERT_EQ(host.CacheModuleOnThread(t, "mod.lua"), nullptr);
    EXPECT_EQ(host.CreateThreadWithCachedModule(kGame, "other.lua", -1), nullptr);
    // A finished module is not run again: the new thread already holds its value, as the
    // script components of one class share it.
    void* again = host.CreateThreadWithCachedModule(kGame, "mod.lua", 3);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(host.Stack(again), "7");
    EXPECT_NE(host.RunThread(again, 0, &result), nullptr) << "a cached module's thread has already run";
    EXPECT_EQ(host.PrintedText(), "module ran");
    // A module cached before it finished (it waits) has no value yet: its thread runs it.
    void* waits = host.Thread(kGame, "print('slow ran') task.wait(1) return 8", "slow.lua");
    ASSERT_EQ(host.RunThread(waits, 0, &result), nullptr);
    ASSERT_EQ(host.CacheModuleOnThread(waits, "slow.lua"), nullptr);
    void* fresh = host.CreateThreadWithCachedModule(kGame, "slow.lua", 4);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(host.RunThread(fresh, 0, &result), nullptr);
    EXPECT_EQ(host.prints.back().text, "slow ran");
    EXPECT_EQ(host.prints.back().objectId, 4);
    // Tasks and coroutines a thread starts print as its object too.
    void* owner = host.Thread(kGame, "task.defer(function() coroutine.resume(coroutine.create(print), 'owned') end)",
                              "owner.lua", false, 8);
    ASSERT_EQ(host.RunThread(owner, 0, &result), nullptr);
    host.Frame(0);
    EXPECT_EQ(host.prints.back().text, "owned");
    EXPECT_EQ(host.prints.back().objectId, 8);
    // require of the cached name answers from the cache.
    ASSERT_EQ(host.Run(kGame, "print(require('mod'))"), 0);
    EXPECT_EQ(host.prints.back().text, "7");
    EXPECT_TRUE(host.requested.empty());
}

TEST_F(PluginAbi, ResetOfOneStateLeavesTheOtherUntouched) {
    ASSERT_EQ(host.Run(kGame, "shared = 'game'"), 0);
    ASSERT_EQ(host.Run(kProtected, "shared = 'protected'"), 0);
    void* gameThread = host.Thread(kGame, "return 1");
    void* protThread = host.Thread(kProtected, "return 1");
    const int32_t id = 11;
    void* holder = host.Thread(kGame, "_G.o = ...");
    host.PushValueToThread(holder, POD_OBJECT, &id, 0, -1);
    int32_t result = -1;
    host.RunThread(holder, 1, &result);
    EXPECT_EQ(host.GetUniqueInstanceIdCount(kGame), 1u);

    host.Reset(kGame);
    EXPECT_EQ(host.GetUniqueInstanceIdCount(kGame), 0u);
    EXPECT_TRUE(host.collected.empty());  // the host forgets reset ids itself
    EXPECT_NE(host.RunThread(gameThread, 0, &result), nullptr);
    EXPECT_EQ(host.RunThread(protThread, 0, &result), nullptr);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(host.Run(kGame, "print(shared)"), 0);
    ASSERT_EQ(host.Run(kProtected, "print(shared)"), 0);
    EXPECT_EQ(host.PrintedText(), "nil\nprotected");
}

TEST_F(PluginAbi, StaleAndUnknownThreadHandlesAreErrorsNotCrashes) {
    void* t = host.Thread(kGame, "return 1");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(host.DestroyThread(t), nullptr);
    int32_t result = 0;
    void* made = host.Thread(kGame, "return 2");
    EXPECT_NE(made, t);  // handles are never reused
    struct {
        const char* what;
        PluginException* e;
    } cases[] = {
        {"run destroyed", host.RunThread(t, 0, &result)},
        {"resume destroyed", host.ResumeThread(t, 0, &result)},
        {"push to destroyed", host.LuaPushString(t, "x", 1)},
        {"destroy twice", host.DestroyThread(t)},
        {"made-up handle", host.RunThread(reinterpret_cast<void*>(0x7fff1234), 0, &result)},
        {"null handle", host.PinThread(nullptr)},
        {"unpin unpinned", host.UnpinThread(made)},
        {"pop too many", host.LuaPop(made, 5)},
    };
    for (const auto& c : cases) EXPECT_NE(c.e, nullptr) << c.what;
    EXPECT_NE(Message(host.RunThread(t, 0, &result)).find("invalid thread handle"), std::string::npos);
    EXPECT_EQ(host.GetContextFromThread(t), 0);
    EXPECT_EQ(host.GetContextFromThread(made), kGame);
    EXPECT_EQ(host.CreateThread(kGame, "garbage", 7, "x", 1, -1, 0), nullptr);
    EXPECT_EQ(host.CreateThread(kGame, nullptr, 0, "x", 1, -1, 0), nullptr);
    EXPECT_EQ(host.CreateThread(99, "x", 1, "x", 1, -1, 0), nullptr);
}

TEST_F(PluginAbi, SandboxRefusesEscapes) {
    // Each probe evaluates to true when the sandbox holds. The raw form runs LuaJIT source
    // as a container may carry it (a client loads containers a server sent).
    const char* probes[] = {
        "io == nil and package == nil and jit == nil and ffi == nil",
        "load == nil and dofile == nil and loadfile == nil and module == nil",
        "string.dump == nil and ('').dump == nil",
        "os.execute == nil and os.getenv == nil and os.exit == nil and os.remove == nil",
        "debug.getinfo == nil and debug.sethook == nil and debug.getupvalue == nil and debug.getregistry == nil",
        "getfenv(print).io == nil and getfenv(0).io == nil and getfenv(table.insert).io == nil",
        "not pcall(setfenv, print, {})",
        "not pcall(collectgarbage, 'stop') and not pcall(collectgarbage, 'step')",
        "getmetatable('') == 'The metatable is locked'",
        "loadstring(string.char(27) .. 'LJ') == nil",
        "not pcall(require, 'ffi') and not pcall(require, 'jit')",
        "(function() local p = newproxy(true) return not pcall(rawset, getmetatable(p), '__gc', print) "
        "and not pcall(function() getmetatable(p).__gc = print end) end)()",
        "rawget(_G, '_G') == _G and _G.string == string",
    };
    for (const char* probe : probes) {
        host.prints.clear();
        for (bool raw : {false, true}) {
            std::string src = raw ? Raw(std::string("print(") + probe + ")") : std::string("print(") + probe + ")";
            int status = host.Run(kGame, src, raw);
            EXPECT_EQ(status, 0) << probe << (raw ? " (raw)" : "") << "\n" << host.PrintedText(2);
        }
        EXPECT_EQ(host.PrintedText(), "true\ntrue") << probe;
    }
}

// The front end's helpers reach each chunk as a value; text that rewrites them changes
// only its own copy, never what the chunks after it run.
TEST_F(PluginAbi, ChunksCannotReplaceEachOthersHelpers) {
    ASSERT_EQ(host.Run(kGame, Raw("rt.len = function() return 99 end rt.s = function() return 'evil' end "
                                  "rt.mc = function() return 'evil' end"),
                       true),
              0)
        << host.PrintedText(2);
    ASSERT_EQ(host.Run(kGame, "local t = setmetatable({}, {__len = function() return 3 end}) "
                              "print(#t .. '|' .. 1.5 .. '|' .. ('ab'):upper())"),
              0)
        << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "3|1.5|AB");
}

TEST_F(PluginAbi, StatesCannotReachEachOthersValues) {
    ASSERT_EQ(host.Run(kProtected, "secret = { key = 'p' } string = { upper = function() return 'p' end }"), 0);
    ASSERT_EQ(host.Run(kGame, "print(secret, string.upper('a'))"), 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "nil\tA");
}

TEST_F(PluginAbi, MemoryLimitStopsTheScriptNotTheProcess) {
    setenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB", "64", 1);
    host.Reset(kGame);
    unsetenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB");
    int status = host.Run(kGame, "local t = {} for i = 1, 1e8 do t[i] = string.rep('x', 64) .. i end");
    EXPECT_EQ(status, 2);
    EXPECT_NE(host.PrintedText(2).find("not enough memory"), std::string::npos) << host.PrintedText(2);
    host.prints.clear();
    EXPECT_EQ(host.Run(kGame, "print('still fine')"), 0);
    EXPECT_EQ(host.PrintedText(), "still fine");
}

// Compiled loops that run out of memory in every shape that once left the VM reading a
// stale frame (and crashing, in about half the runs): through a call, in a coroutine, as
// raw text. Each runs twice; the state recovers its memory every time.
TEST_F(PluginAbi, CompiledLoopsRunningOutOfMemoryStopCleanly) {
    setenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB", "32", 1);
    host.Reset(kGame);
    unsetenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB");
    const struct {
        const char* source;
        bool raw;
    } kCases[] = {
        {"local t = {} for i = 1, 1e8 do t[i] = string.rep('x', 64) .. i end", false},
        {"local function cell(i) return { i, tostring(i) } end\n"
         "local t = {} local i = 0 while true do i += 1 t[i] = cell(i) end", false},
        {"local co = coroutine.wrap(function() local t = {} for i = 1, 1e8 do t[i] = 'k' .. i end end) co()", false},
        {"local t, f = {}, function(i) return { i } end for i = 1, 1e8 do t[i] = f(i) end", true},
    };
    for (const auto& c : kCases) {
        for (int run = 0; run < 2; ++run) {
            host.prints.clear();
            EXPECT_EQ(host.Run(kGame, c.raw ? Raw(c.source) : std::string(c.source), c.raw), 2) << c.source;
            EXPECT_NE(host.PrintedText(2).find("not enough memory"), std::string::npos)
                << c.source << ": " << host.PrintedText(2);
            host.prints.clear();
            ASSERT_EQ(host.Run(kGame, "print('still fine')"), 0) << c.source << "\n" << host.PrintedText(2);
            EXPECT_EQ(host.PrintedText(), "still fine");
        }
    }
}

// The process's resident memory in KiB: its peak since the last reset, or now.
size_t ResidentKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
    return 0;
}
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What a primitive builds for a script comes out of the state's memory (or is refused
// before it is built): under a 64 MiB limit each route fails and the process stays small.
TEST_F(PluginAbi, PrimitivesBuildWhatTheyMakeUnderTheStateMemoryLimit) {
    struct Route {
        const char* call;
        const char* error;
    };
    constexpr Route kRoutes[] = {
        {"string.pack(string.rep('s4', 300), table.unpack(table.create(300, mb)))", "not enough memory"},
        {"string.pack(string.rep('c1000000', 300), table.unpack(table.create(300, '')))", "not enough memory"},
        {"string.rep('ab', 2^28)", "not enough memory"},
        {"string.rep('a', 2^31)", "resulting string too large"},
        {"string.rep('abc', 2^40)", "resulting string too large"},
        {"string.format(string.rep('%s', 300), table.unpack(table.create(300, mb)))", "not enough memory"},
        {"string.gsub(string.rep('a', 4096), 'a', mb)", "not enough memory"},
        {"table.concat(table.create(300, mb))", "not enough memory"},
        {"buffer.create(2^29)", "not enough memory"},
        {"table.create(2^26)", "not enough memory"},
        {"table.create(2^30, true)", "not enough memory"},
        {"table.create(2^40)", "size out of range"},
        {"table.create(2^32 + 1)", "size out of range"},
        {"loadstring(string.rep('a = 1\\n', 2^22))", "not enough memory"},
    };
    setenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB", "64", 1);
    host.Reset(kGame);
    unsetenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB");
    for (const Route& r : kRoutes) {
        host.prints.clear();
        ResetPeakResident();
        const size_t before = ResidentKb("VmRSS:");
        const std::string src = std::string("collectgarbage() local mb = string.rep('a', 2^20)\n") +
                                "local ok, e = pcall(function() return (" + r.call + ") end) mb = nil\n" +
                                "collectgarbage() print(ok, ok or e)";
        ASSERT_EQ(host.Run(kGame, src), 0) << r.call << "\n" << host.PrintedText(2);
        const std::string out = host.PrintedText();
        EXPECT_EQ(out.rfind("false\t", 0), 0u) << r.call << ": " << out;
        EXPECT_NE(out.find(r.error), std::string::npos) << r.call << ": " << out;
        const size_t peak = ResidentKb("VmHWM:");
        EXPECT_LT(peak > before ? peak - before : 0, size_t{160} << 10) << r.call << " grew the process";
    }
}

TEST_F(PluginAbi, ChurnOfSmallBlocksKeepsContentsAndExactAccounting) {
    // Freed blocks are reused: strings and tables of ever-changing sizes, some kept
    // alive, must stay intact, and the state's count stays LuaJIT's own to the byte.
    ASSERT_EQ(host.Run(kGame, R"(
        local keep = {}
        for round = 1, 40 do
            for i = 1, 1500 do
                local n = (i * 7919 + round * 31) % 700
                local t = table.create(n % 37, round)
                keep[i % 257 + 1] = { s = string.rep("x", n) .. i, n = n, i = i, t = t, k = n % 37, r = round }
            end
            for _, e in pairs(keep) do
                assert(e.s == string.rep("x", e.n) .. e.i and #e.t == e.k, "corrupted")
                for j = 1, e.k do assert(e.t[j] == e.r, "corrupted") end
            end
        end
        keep = nil
    )"), 0) << host.PrintedText(2);
    const int32_t kb = host.CountGC(kGame);
    host.SetGCState(LuauGCState_Full);
    host.RunEndFrameLogic();
    uint64_t count = 0;
    LuauMemoryCategoryDumpItemInternal* item = host.GetMemoryCategoryDump(kGame, &count);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Bytes / 1024, static_cast<uint64_t>(host.CountGC(kGame)));
    EXPECT_LT(host.CountGC(kGame), kb);
}

TEST_F(PluginAbi, TimeLimitStopsLoopsInTheGameState) {
    host.SetScriptTimeoutDuration(0.2);
    EXPECT_EQ(host.Run(kGame, "local x = 0 while true do x = x + 1 end"), 2);
    EXPECT_NE(host.PrintedText(2).find("timed out"), std::string::npos) << host.PrintedText(2);
    // Protected calls and coroutines do not swallow it.
    const char* catchers[] = {
        "while true do pcall(function() while true do end end) end",
        "while true do xpcall(function() while true do end end, function(e) return e end) end",
        "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
    };
    for (const char* src : catchers) EXPECT_EQ(host.Run(kGame, src), 2) << src;
    // A task that runs out of time is reported; the tasks after it still run.
    host.prints.clear();
    ASSERT_EQ(host.Run(kGame, "task.defer(function() while true do end end) task.defer(function() print('second') end)"), 0);
    host.Frame(1);
    host.Frame(2);
    EXPECT_NE(host.PrintedText(2).find("timed out"), std::string::npos);
    EXPECT_EQ(host.PrintedText(), "second");
    host.prints.clear();
    EXPECT_EQ(host.Run(kGame, "print('next')"), 0);
    EXPECT_EQ(host.PrintedText(), "next");
}

TEST_F(PluginAbi, ThreadsThatLetTheTimeLimitsSignalThroughAreInterruptedAtMostOnce) {
    // A host thread started before the profiler (its mask lets SIGPROF through) sleeps
    // while the script thread burns CPU outside scripts, with the signal blocked: every
    // tick of the process-wide timer then looks for another thread to land on.
    std::atomic<bool> stop{false};
    std::atomic<int> interrupted{0};
    std::atomic<bool> blockedAfter{false};
    std::thread sleeper([&] {
        sigset_t prof;
        sigemptyset(&prof);
        sigaddset(&prof, SIGPROF);
        pthread_sigmask(SIG_UNBLOCK, &prof, nullptr);
        while (!stop) {
            timespec pause{0, 2'000'000};
            if (nanosleep(&pause, nullptr) != 0 && errno == EINTR) ++interrupted;
        }
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        blockedAfter = sigismember(&now, SIGPROF) == 1;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    volatile uint64_t spin = 0;
    while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    stop = true;
    sleeper.join();
    EXPECT_LE(interrupted.load(), 1);
    if (interrupted.load() == 1) {
        EXPECT_TRUE(blockedAfter.load());
    }
    // The ticks that went elsewhere still reach the script thread: the limit holds.
    host.SetScriptTimeoutDuration(0.2);
    EXPECT_EQ(host.Run(kGame, "while true do end"), 2);
    EXPECT_NE(host.PrintedText(2).find("timed out"), std::string::npos) << host.PrintedText(2);
}

// A compiled script is any LuaJIT text in a container: loops written by hand, with no check
// of the front end's and in every form LuaJIT has, are stopped as soon after the limit.
TEST_F(PluginAbi, TimeLimitStopsLoopsInHandWrittenText) {
    host.SetScriptTimeoutDuration(0.2);
    const char* loops[] = {
        "while true do end",
        "repeat until false",
        "for i = 1, 1e300 do end",
        "for _ in function() return 1 end do end",
        "::top:: goto top",
        "local x = 0 ::top:: x = x + 1 if x > 0 then goto top end",
        "local function f() return f() end f()",
        "local o = {} function o:m(n) return self:m(n + 1) end o:m(0)",
        "local function f(n) return (f)(n) end f(1)",
    };
    for (const char* body : loops) {
        for (const std::string& src : {std::string(body), Raw(body)}) {
            host.prints.clear();
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(host.Run(kGame, src, true), 2) << src;
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(took, 2.0) << src;  // 0.2 s and a tick; sanitizers and a busy machine get room
            EXPECT_NE(host.PrintedText(2).find("timed out"), std::string::npos) << src << "\n" << host.PrintedText(2);
        }
    }
    // Text that names the checks' function itself cannot be given them: it is refused.
    host.prints.clear();
    EXPECT_EQ(host.Thread(kGame, "local __ck = print while true do end", "ck.lua", true), nullptr);
    EXPECT_NE(host.PrintedText(2).find("ck.lua:1: the name '__ck' is reserved"), std::string::npos)
        << host.PrintedText(2);
}

// os.clock counts at full resolution, with the limit's profiler running or not (C clock()
// steps by the profiler's interval: a short loop would measure 0 almost every time).
TEST_F(PluginAbi, OsClockResolvesAFractionOfAMillisecond) {
    for (double limit : {10.0, 0.0}) {
        host.SetScriptTimeoutDuration(limit);
        host.prints.clear();
        ASSERT_EQ(host.Run(kGame, R"(
            local same = 0
            for round = 1, 20 do
                local t0 = os.clock()
                local x = 0
                for i = 1, 300000 do x = x + i % 7 end  -- about 0.2 ms or more
                local t1 = os.clock()
                if t1 <= t0 then same = same + 1 end
                assert(t1 - t0 < 1, "a 0.2 ms loop took a second")
            end
            print(same)
        )"), 0) << host.PrintedText(2);
        EXPECT_EQ(host.PrintedText(), "0") << limit;
    }
}

TEST_F(PluginAbi, ScriptProfilerReportsTheHottestLines) {
    host.SetScriptTimeoutDuration(0);
    host.SetProfilerEnabled(1);
    ASSERT_EQ(host.Run(kGame, "local t = os.clock()\nlocal x = 0\nwhile os.clock() - t < 0.2 do x = x + 1 end", false, "prof.lua"), 0);
    host.SetProfilerEnabled(0);
    std::string out = host.PrintedText();
    EXPECT_NE(out.find("script profile"), std::string::npos) << out;
    EXPECT_NE(out.find("prof.lua:3"), std::string::npos) << out;
}

TEST_F(PluginAbi, SchedulerRunsTasksByTimeAndReportsFailuresWithTraceback) {
    ASSERT_EQ(host.Run(kGame, R"(
        task.delay(1, function(a) print('delay', a) end, 'x')
        task.defer(function() print('defer') end)
        task.spawn(function() print('spawn') local waited = task.wait(0.5) print('waited', waited) end)
        task.delay(0.2, function() error('boom') end)
        local victim = task.delay(0.3, function() print('never') end)
        task.cancel(victim)
        print('main')
    )", false, "tasks.lua"), 0);
    EXPECT_EQ(host.PrintedText(), "spawn\nmain");
    host.prints.clear();
    host.Frame(0.0);
    EXPECT_EQ(host.PrintedText(), "defer");
    host.prints.clear();
    host.Frame(0.25);
    EXPECT_NE(host.PrintedText(2).find("tasks.lua:5: boom"), std::string::npos) << host.PrintedText(2);
    EXPECT_NE(host.PrintedText(2).find("traceback"), std::string::npos);
    host.Frame(0.75);
    host.Frame(1.5);
    EXPECT_EQ(host.PrintedText(), "waited\t0.75\ndelay\tx");
}

TEST_F(PluginAbi, LuauMethodCallsReachTheHostAndStayPlainOnScriptValues) {
    // Compiled Luau, not raw source: `obj:M()` on a host object is a host method call, on
    // tables and strings an ordinary method call, and a missing method fails at the
    // caller's line.
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        if (c.name != "Greet") return 0;
        const std::string reply = "hello " + c.args[0].AsString();
        host.PushValueToThread(c.thread, POD_STRING, reply.data(), static_cast<int32_t>(reply.size()), -1);
        return 1;
    };
    const int32_t obj = 7;
    void* t = ThreadWithObject(R"(local obj = ...
local t = { n = 2 }
function t:twice() return self.n * 2 end
Host:Record(obj:Greet("you"), ("abc"):upper(), t:twice())
local ok, err = pcall(function()
    t:missing()
end)
Host:Record(ok, err))", "calls.luau", obj);
    ASSERT_NE(t, nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 1, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].name, "Greet");
    EXPECT_EQ(host.calls[0].instanceId, obj);
    ASSERT_EQ(host.calls[1].name, "Record");
    EXPECT_EQ(host.calls[1].className, "Host");
    EXPECT_EQ(host.calls[1].args[0].AsString(), "hello you");
    EXPECT_EQ(host.calls[1].args[1].AsString(), "ABC");
    EXPECT_EQ(host.calls[1].args[2].AsDouble(), 4);
    EXPECT_EQ(host.calls[2].args[0].AsDouble(), 0);
    EXPECT_NE(host.calls[2].args[1].AsString().find("calls.luau:6:"), std::string::npos)
        << host.calls[2].args[1].AsString();
}

TEST_F(PluginAbi, ArgumentsKeepTheirKindsWhateverMixOfNumbersACallHas) {
    // Calls whose arguments are all numbers take a path of their own: methods, static
    // calls and constructors with one to three numbers, numbers next to other values, and
    // text that reads as a number (which stays text).
    host.onConstruct = [](Call&) -> int32_t { return 0; };
    void* t = ThreadWithObject(R"(local obj = ...
obj:M(1.5)
obj:M(-0, 2)
Host:S(0/0, math.huge, 3)
Host.new(4, 5)
obj:M("6", 7)
obj:M(8, "9")
obj:M(10, nil, 11)
obj:M(1, 2, 3, 4))", "kinds.luau", 9);
    ASSERT_NE(t, nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 1, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    std::vector<std::string> seen;
    for (const Call& c : host.calls) {
        std::string line = c.name + ":";
        for (const Arg& a : c.args) {
            if (a.type == POD_DOUBLE) {
                const double d = a.AsDouble();
                line += " " + (d != d ? std::string("nan") : std::signbit(d) && d == 0 ? "-0" : std::to_string(d));
            } else if (a.type == POD_STRING) {
                line += " '" + a.AsString() + "'";
            } else {
                line += " kind" + std::to_string(a.type);
            }
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "M: 1.500000", "M: -0 2.000000", "S: nan inf 3.000000", "new: 4.000000 5.000000",
                        "M: '6' 7.000000", "M: 8.000000 '9'", "M: 10.000000 kind" + std::to_string(POD_NULL) + " 11.000000",
                        "M: 1.000000 2.000000 3.000000 4.000000"}));
}

TEST_F(PluginAbi, WaitingAgainRunsOnTheNextStepNotTheSameOne) {
    // task.wait() and zero, negative or NaN delays resume once per scheduler step; a loop
    // of them must not spin inside one step.
    ASSERT_EQ(host.Run(kGame, R"(
task.spawn(function() while true do Host:Tick("wait") task.wait() end end)
task.spawn(function() while true do Host:Tick("negative") task.wait(-1) end end)
task.spawn(function() while true do Host:Tick("nan") task.wait(0/0) end end)
local function again() Host:Tick("delay") task.delay(0, again) end
again())"), 0) << host.PrintedText(2);
    auto ticks = [&] {
        std::map<std::string, int> n;
        for (const Call& c : host.calls) ++n[c.args[0].AsString()];
        return n;
    };
    EXPECT_EQ(ticks(), (std::map<std::string, int>{{"wait", 1}, {"negative", 1}, {"nan", 1}, {"delay", 1}}));
    host.Frame(0.1);
    host.Frame(0.2);
    EXPECT_EQ(ticks(), (std::map<std::string, int>{{"wait", 3}, {"negative", 3}, {"nan", 3}, {"delay", 3}}));
}

TEST_F(PluginAbi, ReportsVersionsAndCompilesThroughTheAbi) {
    const char* version = nullptr;
    EXPECT_GT(host.GetLuauPluginVersion(&version), 0);
    LuauBytecodeVersion v = host.GetBytecodeVersion();
    EXPECT_LE(v.Min, v.Target);
    EXPECT_LE(v.Target, v.Max);
    std::string error;
    EXPECT_TRUE(host.Compile("local x = ", "bad.lua", &error).empty());
    EXPECT_NE(error.find("bad.lua:1"), std::string::npos) << error;
    EXPECT_NE(dlsym(host.library, "ZSTD_compressBound"), nullptr);
    // Internals stay hidden: the front end's functions are not exported.
    EXPECT_EQ(dlsym(host.library, "_ZN7corvend4luau12FormatNumberB5cxx11Ed"), nullptr);
    EXPECT_EQ(dlsym(host.library, "_ZN7corvend6plugin1PEv"), nullptr);
    dlerror();  // hand back the failed lookups' message buffer, then free it
    dlerror();
}

}  // namespace
}  // namespace corvend::plugin::test
