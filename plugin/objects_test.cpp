// Member reads answered with flat values (vectors, quaternions, colours, rects): the
// plugin hands their numbers to the prelude, which builds the value; whatever the host
// does after pushing one, the script gets the same value as a host call would give it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

constexpr int32_t kGame = LuauContext_Game;

// `describe` gives a value's type and fields in iteration order (which follows the
// state's string hashes), `sorted` the same with the fields sorted.
constexpr const char* kDescribe = R"(
local function fields(v)
    local parts = {}
    for k, x in pairs(v) do parts[#parts + 1] = k .. "=" .. tostring(x) end
    return parts
end
local function describe(v)
    if type(v) ~= "table" then return tostring(v) end
    return typeof(v) .. " " .. table.concat(fields(v), " ")
end
local function sorted(v)
    if type(v) ~= "table" then return tostring(v) end
    local parts = fields(v)
    table.sort(parts)
    return typeof(v) .. " " .. table.concat(parts, " ")
end
)";

struct FlatKind {
    int32_t kind;
    int floats;
    const char* expected;  // as `sorted` prints it
    const char* made;      // the same value made by a script
};

// Vector3 goes through PushVector3ToThread, the others through PushValueToThread.
int32_t PushFlat(TestHost& host, void* thread, const FlatKind& k) {
    static const float f[4] = {1.5f, -2, 0.25f, 8};
    if (k.kind == POD_VECTOR3) return host.PushVector3ToThread(thread, f[0], f[1], f[2]) == nullptr ? 1 : -1;
    return host.PushValueToThread(thread, k.kind, f, k.floats * 4, -1) == nullptr ? 1 : -1;
}

// Runs `source` on a new Game thread with the host object `id` as its argument: the run's
// status, or -1 when it could not start.
int32_t RunWithObject(TestHost& host, const std::string& source, int32_t id) {
    void* t = host.Thread(kGame, source);
    if (t == nullptr || host.PushValueToThread(t, POD_OBJECT, &id, 0, -1) != nullptr) return -1;
    int32_t result = -1;
    return host.RunThread(t, 1, &result) == nullptr ? result : -1;
}

TEST(MemberReads, FlatAnswersAreFreshValuesLikeCallResults) {
    // Field order matters: pairs() must walk a read's value as it walks the same value
    // returned by a method.
    const FlatKind kinds[] = {
        {POD_VECTOR2, 2, "Vector2 x=1.5 y=-2", "nil"},
        {POD_VECTOR3, 3, "Vector3 x=1.5 y=-2 z=0.25", "Vector3.new(1.5, -2, 0.25)"},
        {POD_VECTOR4, 4, "Vector4 w=8 x=1.5 y=-2 z=0.25", "nil"},
        {POD_QUATERNION, 4, "Quaternion w=8 x=1.5 y=-2 z=0.25", "Quaternion.new(1.5, -2, 0.25, 8)"},
        {POD_COLOR, 4, "Color a=8 b=0.25 g=-2 r=1.5", "nil"},
        {POD_RECT, 4, "Rect height=8 width=0.25 x=1.5 y=-2", "Rect.new(1.5, -2, 0.25, 8)"},
    };
    // Each state hashes strings with its own seed: a few states per kind.
    for (int round = 0; round < 3; ++round)
    for (const FlatKind& k : kinds) {
        SCOPED_TRACE(k.expected);
        TestHost host;
        host.onGet = [&](Call& c) { return PushFlat(host, c.thread, k); };
        host.onMethod = [&](Call& c, int32_t*) { return PushFlat(host, c.thread, k); };
        const int32_t id = 3;
        // Vector2, Vector4 and Color made by scripts grow from an empty table instead.
        const int32_t result = RunWithObject(host, std::string(kDescribe) + "local made = " + k.made + R"(
local o = ...
local a, b, m = o.value, o.value, o:Value()
print(sorted(a), describe(a) == describe(m), describe(Host.value) == describe(m), made == nil or describe(made) == describe(m))
local k = next(a)
a[k] = 99
print(rawequal(a, b), b[k] ~= 99, a ~= b)
)", id);
        ASSERT_EQ(result, 0) << host.PrintedText(2);
        const std::string e = k.expected;
        EXPECT_EQ(host.PrintedText(), e + "\ttrue\ttrue\ttrue\nfalse\ttrue\ttrue");
    }
}

TEST(MemberReads, DeferredAnswerBecomesTheValueWhateverTheHostDoesNext) {
    // Each case pushes a 3-vector first and then goes on; `expected` is what the read gives.
    struct Case {
        const char* name;
        std::function<int32_t(TestHost&, Call&)> answer;
        const char* expected;  // as `sorted` prints it
    };
    const double seven = 7;
    int32_t ref = -1;
    const std::vector<Case> cases = {
        {"more values after it: the first one is the answer",
         [&](TestHost& h, Call& c) {
             h.PushVector3ToThread(c.thread, 1, 2, 3);
             h.PushValueToThread(c.thread, POD_DOUBLE, &seven, 0, -1);
             return 2;
         },
         "Vector3 x=1 y=2 z=3"},
        {"popped and replaced",
         [&](TestHost& h, Call& c) {
             h.PushVector3ToThread(c.thread, 1, 2, 3);
             h.LuaPop(c.thread, 1);
             h.PushValueToThread(c.thread, POD_DOUBLE, &seven, 0, -1);
             return 1;
         },
         "7"},
        {"referenced by the host, then put into the table that answers",
         [&](TestHost& h, Call& c) {
             h.PushVector3ToThread(c.thread, 1, 2, 3);
             h.LuaRef(c.thread, -1, &ref);
             h.LuaPop(c.thread, 1);
             h.PushTableToThread(c.thread, 1);
             h.LuaGetRef(c.thread, ref);
             h.LuaRawSetI(c.thread, -2, 1);
             return 1;
         },
         "table 1=1, 2, 3"},
        {"other pushes after it: the last counted value answers",
         [&](TestHost& h, Call& c) {
             h.PushVector3ToThread(c.thread, 1, 2, 3);
             h.PushTableToThread(c.thread, 1);
             h.LuaPop(c.thread, 1);
             h.PushVector3ToThread(c.thread, 4, 5, 6);  // not the first push: a table at once
             return 1;
         },
         "Vector3 x=4 y=5 z=6"},
        {"no value counted", [&](TestHost& h, Call& c) { return h.PushVector3ToThread(c.thread, 1, 2, 3) ? -1 : 0; },
         "nil"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestHost host;
        host.onGet = [&](Call& c) { return k.answer(host, c); };
        ASSERT_EQ(host.Run(kGame, std::string(kDescribe) + "print(sorted(Host.value))"), 0) << host.PrintedText(2);
        EXPECT_EQ(host.PrintedText(), k.expected);
    }
}

TEST(MemberReads, ReadsNestedInsideAReadAndPushesOntoOtherThreadsEachGetTheirValue) {
    // While answering the outer read (its vector already pushed), the host runs another
    // script that reads too, and hands a vector to a third thread as its argument.
    TestHost host;
    void* other = nullptr;
    int depth = 0;
    host.onGet = [&](Call& c) -> int32_t {
        if (c.name == "inner") {
            host.PushVector3ToThread(c.thread, 4, 5, 6);
            return 1;
        }
        host.PushVector3ToThread(c.thread, 1, 2, 3);
        if (depth++ == 0) {
            EXPECT_EQ(host.Run(kGame, std::string(kDescribe) + "print('inner', sorted(Host.inner))"), 0);
            other = host.Thread(kGame, std::string(kDescribe) + "print('argument', sorted((...)))");
            host.PushVector3ToThread(other, 7, 8, 9);
        }
        return 1;
    };
    ASSERT_EQ(host.Run(kGame, std::string(kDescribe) + "print('outer', sorted(Host.outer))"), 0)
        << host.PrintedText(2);
    ASSERT_NE(other, nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(other, 1, &result), nullptr);
    EXPECT_EQ(result, 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(),
              "inner\tVector3 x=4 y=5 z=6\nouter\tVector3 x=1 y=2 z=3\nargument\tVector3 x=7 y=8 z=9");
}

TEST(MemberReads, FailedReadAfterAPushRaisesTheHostError) {
    TestHost host;
    host.onGet = [&](Call& c) -> int32_t {
        host.PushVector3ToThread(c.thread, 1, 2, 3);
        const std::string message = "no such member: " + c.name;
        host.PushCsError(message.data(), static_cast<int32_t>(message.size()));
        return -1;
    };
    ASSERT_EQ(host.Run(kGame, "print(pcall(function() return Host.missing end))"), 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "false\tno such member: missing");
}

}  // namespace
int32_t Count(const std::vector<Call>& calls, const std::string& name) {
    int32_t n = 0;
    for (const Call& c : calls) n += c.name == name ? 1 : 0;
    return n;
}

// Once the getter has answered a member name with numbers, the flat read callback is asked
// first for reads of that name, from compiled code too; a name it keeps declining stops
// asking it, and names answered otherwise never ask it.
TEST(MemberReads, NamesReadAsNumbersAskTheFlatReadCallbackFirst) {
    TestHost host;
    host.onFlatGet = [](Call& c, double* v) {
        if (c.name == "vec") {
            v[0] = 1.5, v[1] = -2, v[2] = 0.25;
            return int32_t{POD_VECTOR3};
        }
        if (c.name == "quat") {
            v[0] = 0, v[1] = 0.5, v[2] = 0, v[3] = 0.75;
            return int32_t{POD_QUATERNION};
        }
        if (c.name == "n") {
            v[0] = 42.5;
            return int32_t{POD_DOUBLE};
        }
        return int32_t{-1};
    };
    // The getter answers the same values.
    host.onGet = [&](Call& c) {
        if (c.name == "vec") return host.PushVector3ToThread(c.thread, 1.5f, -2, 0.25f) == nullptr ? 1 : -1;
        if (c.name == "quat") {
            const float q[4] = {0, 0.5f, 0, 0.75f};
            return host.PushValueToThread(c.thread, POD_QUATERNION, q, 16, -1) == nullptr ? 1 : -1;
        }
        if (c.name == "n" || c.name == "fading") {
            const double d = c.name == "n" ? 42.5 : 1;
            return host.PushValueToThread(c.thread, POD_DOUBLE, &d, 8, -1) == nullptr ? 1 : -1;
        }
        const std::string text = "slow " + std::to_string(c.name.size());
        return host.LuaPushString(c.thread, text.c_str(), static_cast<int32_t>(text.size())) == nullptr ? 1 : -1;
    };
    const int32_t result = RunWithObject(host, std::string(kDescribe) + R"(
local o = ...
local sum = 0
for i = 1, 300 do sum = sum + o.vec.x + o.quat.w + o.n + o.fading end
print(sum, sorted(o.vec), sorted(o.quat), describe(o.vec) == describe(Vector3.new(1.5, -2, 0.25)))
for i = 1, 3 do sum = #o.other + #o["vec\0x"] + #o[1] + #Host.stat end
print(type(o.n), o.other, o["vec\0x"], o[1], Host.stat)
)", 7);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "13725\tVector3 x=1.5 y=-2 z=0.25\tQuaternion w=0.75 x=0 y=0.5 z=0\ttrue\n"
                                  "number\tslow 5\tslow 5\tslow 1\tslow 4");
    // The getter: each numbers name once, then only the fading one and the other names.
    EXPECT_EQ(Count(host.calls, "vec"), 1);
    EXPECT_EQ(Count(host.calls, "n"), 1);
    EXPECT_EQ(Count(host.calls, "fading"), 300);
    EXPECT_EQ(Count(host.calls, "other"), 4);
    EXPECT_EQ(Count(host.calls, std::string("vec\0x", 5)), 4);
    // The flat callback: every later read of those names, eight of the fading one, and
    // none of the others (a number key and a static read never ask it).
    EXPECT_EQ(Count(host.flatCalls, "vec"), 301);
    EXPECT_EQ(Count(host.flatCalls, "n"), 300);
    EXPECT_EQ(Count(host.flatCalls, "fading"), 8);
    EXPECT_EQ(host.flatCalls.size(), 301u + 300 + 300 + 8);
    EXPECT_EQ(host.flatCalls.back().instanceId, 7);
    EXPECT_EQ(host.flatCalls.back().context, kGame);
}

// The same for method calls with up to three numbers: once the method callback has
// answered a name with a number, a boolean or nothing, the flat call callback is asked
// first for such calls of it.
TEST(MethodCallsWithNumbers, NamesAnsweredWithNumbersAskTheFlatCallCallbackFirst) {
    TestHost host;
    const auto sum = [](const Call& c) {
        double s = 0;
        for (const Arg& a : c.args) s += a.AsDouble();
        return s;
    };
    host.onFlatMethod = [&](Call& c, double* r) {
        if (c.name == "Sum") {
            r[0] = sum(c);
            return int32_t{POD_DOUBLE};
        }
        if (c.name == "Even") {
            r[0] = static_cast<int64_t>(c.args.at(0).AsDouble()) % 2 == 0 ? 1 : 0;
            return int32_t{POD_BOOL};
        }
        return c.name == "Poke" ? int32_t{POD_NULL} : int32_t{-1};
    };
    host.onMethod = [&](Call& c, int32_t*) {
        bool numbers = c.className.empty();
        for (const Arg& a : c.args) numbers = numbers && a.type == POD_DOUBLE;
        if (numbers && c.name == "Poke") return 0;
        if (numbers && (c.name == "Sum" || c.name == "Fading")) {
            const double d = c.name == "Sum" ? sum(c) : 1;
            return host.PushValueToThread(c.thread, POD_DOUBLE, &d, 8, -1) == nullptr ? 1 : -1;
        }
        if (numbers && c.name == "Even") {
            const int32_t b = static_cast<int64_t>(c.args.at(0).AsDouble()) % 2 == 0 ? 1 : 0;
            return host.PushValueToThread(c.thread, POD_BOOL, &b, 4, -1) == nullptr ? 1 : -1;
        }
        const std::string text = "slow " + c.name + " " + std::to_string(c.args.size());
        return host.LuaPushString(c.thread, text.c_str(), static_cast<int32_t>(text.size())) == nullptr ? 1 : -1;
    };
    const int32_t result = RunWithObject(host, R"(
local o = ...
local s = 0
for i = 1, 300 do s = s + o:Sum(i, 1, 2) + o:Sum() + o:Fading(1) end
print(s, o:Even(4), o:Even(3), select("#", o:Poke(1)), select("#", o:Poke(1)))
print(o:Sum(1, 2, 3, 4), o:Sum("1"), o:Sum(nil), o:Other(1), o:Other(1), Host:Sum(1))
)", 7);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "46350\ttrue\tfalse\t0\t0\n10\tslow Sum 1\tslow Sum 1\tslow Other 1\tslow Other 1\tslow Sum 1");
    std::vector<std::string> slow;
    for (const Call& c : host.calls)
        if (c.name != "Fading") slow.push_back(c.className + "." + c.name);
    EXPECT_EQ(slow, (std::vector<std::string>{".Sum", ".Even", ".Poke", ".Sum", ".Sum", ".Sum", ".Other", ".Other",
                                              "Host.Sum"}));
    EXPECT_EQ(Count(host.calls, "Fading"), 300);
    EXPECT_EQ(Count(host.flatMethodCalls, "Fading"), 8);
    EXPECT_EQ(Count(host.flatMethodCalls, "Sum"), 599);
    EXPECT_EQ(Count(host.flatMethodCalls, "Other"), 0);
    // The arguments, as the script passed them: the second call is Sum(2, 1, 2).
    const Call& second = host.flatMethodCalls.at(1);
    ASSERT_EQ(second.args.size(), 3u);
    EXPECT_EQ(second.args[0].AsDouble() + second.args[1].AsDouble() * 10 + second.args[2].AsDouble() * 100, 212);
    EXPECT_EQ(second.instanceId, 7);
}

}  // namespace corvend::plugin::test
