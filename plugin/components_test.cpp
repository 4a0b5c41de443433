// Script components, signals and diagnostics through the C ABI of the real plugin.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <zstd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/test_host.h"

namespace corvend::plugin::test {
namespace {

// Contexts are passed to the host's entry points by number; the protected one is used only where
// the memory totals of two states are compared.
constexpr int32_t kGame = LuauContext_Game;
constexpr int32_t kProtected = LuauContext_Protected;

// The index is the update type that crosses the C ABI, so the order matters:
// EveryUpdateTypeReachesItsMethod passes k as the type and expects kMethods[k] to be printed. The
// entries from OnCollisionEnter on receive an object, those before it are driven with a time step.
const char* const kMethods[20] = {
    "Update",           "OnEnable",          "OnDisable",        "LateUpdate",       "FixedUpdate",
    "Start",            "Awake",             "OnDestroy",        "OnCollisionEnter", "OnCollisionStay",
    "OnCollisionExit",  "OnCollisionEnter2D", "OnCollisionStay2D", "OnCollisionExit2D", "OnTriggerEnter",
    "OnTriggerStay",    "OnTriggerExit",     "OnTriggerEnter2D", "OnTriggerStay2D",  "OnTriggerExit2D",
};

// Property records as the host lays them out; the storage lives as long as the fixture.
struct Records {
    // Holds raw pointers into the three stores below, so a record may be used only while its
    // Records object is alive.
    std::vector<LuauMetadataPropertyMarshalDto> props;
    // Held by unique_ptr so that a container's address stays the same when this vector grows;
    // props and arrays keep those addresses.
    std::vector<std::unique_ptr<LuauMetadataValueContainerDto>> containers;
    // Growing the outer vector moves the inner ones, and a moved vector keeps its heap buffer, so
    // pointers handed out by Store stay valid.
    std::vector<std::vector<unsigned char>> blobs;
    // The element lists of array records. Their buffers survive growth of the outer vector in the
    // same way as the blobs.
    std::vector<std::vector<const LuauMetadataValueContainerDto*>> arrays;

    // Copies the raw bytes of count values, so T must be trivially copyable and the source may go
    // away afterwards.
    template <typename T>
    const void* Store(const T* data, size_t count) {
        blobs.emplace_back(reinterpret_cast<const unsigned char*>(data),
                           reinterpret_cast<const unsigned char*>(data) + sizeof(T) * count);
        return blobs.back().data();
    }
    // `kind` is a number from the plugin's property kinds. The meaning of `third` depends on it:
    // byte length for a string (6), element count for an array (9), value type code for a pod
    // (10); the other kinds leave it at 0. The value pointer is kept as given, so a buffer that
    // did not go through Store must outlive the record.
    const LuauMetadataValueContainerDto* Container(int32_t kind, const void* value, int32_t third = 0) {
        containers.push_back(std::make_unique<LuauMetadataValueContainerDto>(
            LuauMetadataValueContainerDto{value, kind, third}));
        return containers.back().get();
    }
    // Keeps the name pointer without copying it; the tests pass string literals.
    void Add(const char* name, const LuauMetadataValueContainerDto* c) { props.push_back({name, c, 1, 0}); }
    // The list has to be in `arrays` before the container is made, because the container points at
    // its buffer. Three int containers, for example, give kind 9, a pointer to three container
    // pointers and a size of 3.
    const LuauMetadataValueContainerDto* Array(std::vector<const LuauMetadataValueContainerDto*> items) {
        arrays.push_back(std::move(items));
        return Container(9, arrays.back().data(), static_cast<int32_t>(arrays.back().size()));
    }
};

// Drives script components in the order the plugin requires: create a thread, run it so that it
// returns a class, prewarm, initialise with property records, then enable and send events.
// GoogleTest builds a new fixture for each test, so prints, recorded writes and callbacks start
// empty. What scripts did is read back from host.prints, where style 2 holds errors.
class Components : public ::testing::Test {
protected:
    TestHost host;

    // Turns a result into text that can be compared: an empty string means success. The length is
    // taken from the exception, so the data need not end in a null.
    std::string Message(PluginException* e) { return e ? std::string(e->Data, e->Len) : ""; }

    // A component on (sid, cid) from a Luau module returning its class: thread run,
    // prewarmed, initialised with `records`, optionally enabled.
    void* Add(const std::string& source, int32_t sid, int32_t cid, bool enable = true, Records* records = nullptr,
              int32_t context = kGame) {
        // The chunk name and owner id are derived from cid so that tests can tell whose error or
        // print they see: cid 10000001 gives comp10000001.luau and owner 10000501.
        void* t = host.Thread(context, source, "comp" + std::to_string(cid) + ".luau", false, 500 + cid);
        // EXPECT is used throughout this helper because ASSERT needs a function returning void;
        // callers check the returned pointer themselves.
        EXPECT_NE(t, nullptr) << host.PrintedText(2);
        if (t == nullptr) return nullptr;
        int32_t result = -1;
        // The run has to finish before prewarming, which takes the class from the first stack slot
        // of a thread that is neither suspended nor failed.
        EXPECT_EQ(host.RunThread(t, 0, &result), nullptr);
        EXPECT_EQ(result, 0) << host.PrintedText(2);
        // A negative transform id reaches the script side as nil.
        EXPECT_EQ(Message(host.PrewarmCorvendComponent(context, t, sid, cid, -1)), "");
        // A null list is accepted together with a count of 0; with a positive count initialisation
        // refuses it.
        const LuauMetadataPropertyMarshalDto* props = records ? records->props.data() : nullptr;
        int32_t n = records ? static_cast<int32_t>(records->props.size()) : 0;
        EXPECT_EQ(Message(host.InitializeCorvendComponent(context, t, sid, cid, props, n)), "");
        // This sets the flag without running OnEnable. The host sends that event separately, as
        // the lifecycle test does.
        if (enable) {
            EXPECT_EQ(Message(host.SetCorvendComponentEnabled(context, t, sid, cid, 1)), "");
        }
        return t;
    }
};

// Builds a class in which each of the 20 handlers prints its own name and its single argument, so
// a call routed to the wrong handler shows up in the text.
std::string AllEventsClass() {
    std::string s = "local C = {}\nC.__index = C\n";
    for (int k = 0; k < 20; ++k)
        s += std::string("function C:") + kMethods[k] + "(a) print('" + kMethods[k] + "', a) end\n";
    return s + "return C\n";
}

// Plays a component's whole life by hand, without the Add helper, because the order of the prints
// is what is checked.
TEST_F(Components, LifecycleRunsInTheHostsOrderWithEachEventsArgument) {
    host.names[77] = "Other";
    void* t = host.Thread(kGame, R"(
local C = {}
C.__index = C
function C:constructor() print("constructor", self.speed) self.speed = 1 end
function C:Awake() print("Awake", self.speed, self.enabled) end
function C:OnEnable() print("OnEnable", self.enabled) end
function C:Start() print("Start") end
function C:Update(dt) print("Update", dt) end
function C:LateUpdate(dt) print("LateUpdate", dt) end
function C:FixedUpdate(dt) print("FixedUpdate", dt) end
function C:OnCollisionEnter(c) print("OnCollisionEnter", c) end
function C:OnDisable() print("OnDisable", self.enabled) end
function C:OnDestroy() print("OnDestroy") end
return C
)", "life.luau", false, 9);
    ASSERT_NE(t, nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 0, &result), nullptr);
    ASSERT_EQ(result, 0) << host.PrintedText(2);
    const int32_t sid = 1, cid = 10000000;
    Records r;
    const float speed = 4.5f;
    // 4.5 is exact in binary, so the float survives the widening to a script number and prints
    // without stray digits.
    r.Add("speed", r.Container(3, r.Store(&speed, 1)));
    ASSERT_EQ(Message(host.PrewarmCorvendComponent(kGame, t, sid, cid, -1)), "");
    // The constructor sets speed to 1, yet Awake has to see 4.5: records are applied after the
    // constructor and override its defaults.
    ASSERT_EQ(Message(host.InitializeCorvendComponent(kGame, t, sid, cid, r.props.data(), 1)), "");
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, sid, cid, CorvendAwake, 0, 1), nullptr);
    // Enabling comes before the OnEnable event because the handler prints self.enabled and must
    // already see true; disabling further down follows the same order.
    ASSERT_EQ(host.SetCorvendComponentEnabled(kGame, t, sid, cid, 1), nullptr);
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, sid, cid, CorvendEnabled, 0, 1), nullptr);
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, sid, cid, CorvendStart, 0, 1), nullptr);
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.5f), nullptr);
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendLateUpdate, 0.5f), nullptr);
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendFixedUpdate, 0.25f), nullptr);
    // The id 77 arrives in the handler as an object, which prints under the name registered for it
    // above.
    ASSERT_EQ(host.UpdateCollisionCorvendComponent(kGame, t, sid, cid, CorvendCollisionEnter, 77), nullptr);
    ASSERT_EQ(host.SetCorvendComponentEnabled(kGame, t, sid, cid, 0), nullptr);
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, sid, cid, CorvendDisabled, 0, 1), nullptr);
    // Disabled: the bulk update passes it by.
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.5f), nullptr);
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, sid, cid, CorvendDestroy, 0, 1), nullptr);
    ASSERT_EQ(host.RemoveCorvendComponent(kGame, t, sid, cid), nullptr);
    EXPECT_EQ(host.PrintedText(2), "");
    // Update appears once although the bulk update ran twice, since the second came after
    // disabling. The constructor prints nil because no record had been applied yet.
    EXPECT_EQ(host.PrintedText(),
              "constructor\tnil\nAwake\t4.5\tfalse\nOnEnable\ttrue\nStart\nUpdate\t0.5\nLateUpdate\t0.5\n"
              "FixedUpdate\t0.25\nOnCollisionEnter\tOther\nOnDisable\tfalse\nOnDestroy");
    // Prints of the handlers are attributed to the component's owner.
    for (const Print& p : host.prints) EXPECT_EQ(p.objectId, 9) << p.text;
    // Gone: every entry point says so.
    EXPECT_NE(Message(host.UpdateIndividualCorvendComponent(kGame, t, sid, cid, CorvendUpdate, 0, 1)), "");
    int32_t has = 1;
    EXPECT_NE(Message(host.HasCorvendMethod(kGame, t, sid, cid, CorvendUpdate, &has)), "");
    EXPECT_NE(Message(host.RemoveCorvendComponent(kGame, t, sid, cid)), "");
}

// Pairs a class that has all handlers with one that has only Update, so that HasCorvendMethod is
// checked for both answers with each type.
TEST_F(Components, EveryUpdateTypeReachesItsMethod) {
    host.names[77] = "Other";
    void* all = Add(AllEventsClass(), 1, 10000000);
    void* one = Add("local C = {} function C:Update() end return C", 2, 10000001);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(one, nullptr);
    for (int32_t k = 0; k < 20; ++k) {
        SCOPED_TRACE(kMethods[k]);
        // Cleared in each round so that the comparison covers exactly one handler's output.
        host.prints.clear();
        // Types from CorvendCollisionEnter up carry an object and have their own entry point; the
        // lower ones carry a number. 0.125 is exact as a float, so it prints unchanged.
        if (k >= CorvendCollisionEnter) {
            ASSERT_EQ(Message(host.UpdateCollisionCorvendComponent(kGame, all, 1, 10000000, k, 77)), "");
            EXPECT_EQ(host.PrintedText(), std::string(kMethods[k]) + "\tOther");
        } else {
            ASSERT_EQ(Message(host.UpdateIndividualCorvendComponent(kGame, all, 1, 10000000, k, 0.125f, 1)), "");
            EXPECT_EQ(host.PrintedText(), std::string(kMethods[k]) + "\t0.125");
        }
        int32_t has = -1;
        ASSERT_EQ(host.HasCorvendMethod(kGame, all, 1, 10000000, k, &has), nullptr);
        EXPECT_EQ(has, 1);
        ASSERT_EQ(host.HasCorvendMethod(kGame, one, 2, 10000001, k, &has), nullptr);
        EXPECT_EQ(has, k == CorvendUpdate ? 1 : 0);
    }
    // Type 20 is one past the last valid value, and the collision entry point must also turn away
    // a type that takes no object, such as Update.
    int32_t has = 0;
    EXPECT_NE(Message(host.HasCorvendMethod(kGame, all, 1, 10000000, 20, &has)), "");
    EXPECT_NE(Message(host.UpdateCollisionCorvendComponent(kGame, all, 1, 10000000, CorvendUpdate, 77)), "");
}

TEST_F(Components, MethodsComeFromTheClassChainWithoutRunningScriptCode) {
    // A derived class finds the base's handlers through __index tables; an __index
    // function is script code and is not run to answer the host.
    void* derived = Add(R"(
local Base = {} Base.__index = Base
function Base:Update() print("base update") end
local D = setmetatable({}, Base) D.__index = D
function D:Start() print("derived start") end
return D
)", 1, 10000000);
    // Its __index never returns, so a lookup that called it would hang or time out here. The
    // expected answer is 0, and the bulk update below must pass this component by without an
    // error.
    void* trap = Add("return setmetatable({}, { __index = function() while true do end end })", 2, 10000001);
    ASSERT_TRUE(derived && trap);
    int32_t has = -1;
    ASSERT_EQ(host.HasCorvendMethod(kGame, derived, 1, 10000000, CorvendUpdate, &has), nullptr);
    EXPECT_EQ(has, 1);
    ASSERT_EQ(host.HasCorvendMethod(kGame, trap, 2, 10000001, CorvendUpdate, &has), nullptr);
    EXPECT_EQ(has, 0);
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.1f), nullptr);
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, derived, 1, 10000000, CorvendStart, 0, 1), nullptr);
    EXPECT_EQ(host.PrintedText(), "base update\nderived start");
}

// Sends one record of each supported kind, reads the fields back in Start, then overwrites a
// single field through the write entry point.
TEST_F(Components, PropertyRecordsOfEveryKindArriveAsInstanceFields) {
    host.names[31] = "Curve";
    host.names[32] = "Target";
    Records buddyProps;
    const char tag[] = "buddy";
    // The length is 5 without the terminating null, because strings are pushed by size.
    buddyProps.Add("tag", buddyProps.Container(6, tag, 5));
    // This component has to exist before the record named buddy is used below: component
    // references are looked up while the records are being pushed.
    ASSERT_NE(Add("local B = {} return B", 3, 10000002, true, &buddyProps), nullptr);

    Records r;
    const uint8_t flag = 1;
    const float speed = 2.5f;
    const int32_t count = -12;
    const float pos[3] = {1, 2, 3};
    const char label[] = "h\xC3\xA9llo";  // five characters, six bytes
    const int32_t curve = 31, target = 32, missing = -1;
    const int32_t nums[3] = {7, 8, 9};
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1};
    float cols[16];  // column after column: element (row, col) at col*4+row = row*10+col
    // Column 1, row 0 is stored at index 4 with value 1 and must be read as m01; column 0, row 1
    // is at index 1 with value 10 and must be read as m10. A missed or doubled transpose would
    // swap the two. m23 comes from index 3*4+2 = 14 and is 23.
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) cols[c * 4 + row] = static_cast<float>(row * 10 + c);
    const float area[4] = {10, 20, 30, 40};
    const float v2[2] = {5, 6};
    const int32_t buddy[2] = {3, 10000002};
    // Scene object 3 exists but has no component 99, so the lookup yields nil and the record is
    // still accepted.
    const int32_t stranger[2] = {3, 99};
    r.Add("flag", r.Container(2, r.Store(&flag, 1)));
    r.Add("speed", r.Container(3, r.Store(&speed, 1)));
    r.Add("count", r.Container(4, r.Store(&count, 1)));
    r.Add("pos", r.Container(5, r.Store(pos, 3)));
    r.Add("label", r.Container(6, label, 6));
    r.Add("curve", r.Container(7, r.Store(&curve, 1)));
    r.Add("target", r.Container(8, r.Store(&target, 1)));
    // Kind 1 means nil whatever the value pointer holds, so the -1 stored here is not read.
    r.Add("missing", r.Container(1, r.Store(&missing, 1)));
    // A null value is allowed for this kind because nil is pushed before the pointer is checked;
    // for a kind that carries a value it is an error.
    r.Add("nothing", r.Container(1, nullptr));
    // The script expects these at indices 1 to 3: elements are stored from 1 in the order of the
    // list.
    r.Add("nums", r.Array({r.Container(4, r.Store(&nums[0], 1)), r.Container(4, r.Store(&nums[1], 1)),
                           r.Container(4, r.Store(&nums[2], 1))}));
    // A nil element does not fail the array; it leaves its slot empty, so objs[2] reads as nil.
    r.Add("objs", r.Array({r.Container(8, r.Store(&target, 1)), r.Container(1, r.Store(&missing, 1))}));
    // For kind 10 the third field carries the value type code, not a size.
    r.Add("tint", r.Container(10, r.Store(tint, 4), POD_COLOR));
    r.Add("m", r.Container(10, r.Store(cols, 16), POD_MATRIX));
    r.Add("area", r.Container(10, r.Store(area, 4), POD_RECT));
    r.Add("v2", r.Container(10, r.Store(v2, 2), POD_VECTOR2));
    r.Add("buddy", r.Container(11, r.Store(buddy, 2)));
    r.Add("stranger", r.Container(11, r.Store(stranger, 2)));
    void* t = Add(R"(
local C = {}
function C:Start()
    print(self.flag, self.speed, self.count, self.pos.x, self.pos.y, self.pos.z, self.label, #self.label)
    print(tostring(self.curve), tostring(self.target), self.missing, self.nothing)
    print(#self.nums, self.nums[1], self.nums[3], tostring(self.objs[1]), self.objs[2])
    print(self.tint.r, self.tint.a, self.m.m01, self.m.m10, self.m.m23, self.area.width, self.v2.y)
    print(self.buddy.tag, self.stranger)
end
return C
)", 4, 10000003, true, &r);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, 4, 10000003, CorvendStart, 0, 1), nullptr);
    EXPECT_EQ(host.PrintedText(2), "");
    // The label has length 6 because scripts count bytes and é takes two in UTF-8. The 30 is the
    // rectangle's third float, read as its width, and the 6 after it is v2.y.
    EXPECT_EQ(host.PrintedText(),
              "true\t2.5\t-12\t1\t2\t3\th\xC3\xA9llo\t6\n"
              "Curve\tTarget\tnil\tnil\n"
              "3\t7\t9\tTarget\tnil\n"
              "0.25\t1\t1\t10\t23\t30\t6\n"
              "buddy\tnil");

    // One record written later replaces the field.
    host.prints.clear();
    const char renamed[] = "bye";
    Records w;
    w.Add("label", w.Container(6, renamed, 3));
    // The write names only label, and Start then reports the new text with length 3.
    ASSERT_EQ(Message(host.WriteToCorvendComponent(kGame, t, 4, 10000003, w.props[0])), "");
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, 4, 10000003, CorvendStart, 0, 1), nullptr);
    // The tabs on both sides make sure that the whole field matches, with its new length next to
    // it.
    EXPECT_NE(host.PrintedText().find("\tbye\t3"), std::string::npos) << host.PrintedText();
}

// Sends broken records through both the write and the initialise entry point. Both convert a
// record completely before any script code sees it, so a refusal leaves the instance as it was.
TEST_F(Components, MalformedRecordsAreRefusedWithoutTouchingTheInstance) {
    void* t = Add("local C = {} function C:Start() print(self.a) end return C", 1, 10000000);
    ASSERT_NE(t, nullptr);
    Records bad;
    const float f = 1;
    struct Case {
        const char* what;
        const LuauMetadataValueContainerDto* container;
    } cases[] = {
        {"no value pointer", bad.Container(3, nullptr)},
        {"unknown kind", bad.Container(42, bad.Store(&f, 1))},
        {"pod without a code", bad.Container(10, bad.Store(&f, 1), 1234)},
        {"negative array size", bad.Container(9, bad.Store(&f, 1), -1)},
        {"no container", nullptr},
    };
    // The refusals come from different checks: a null value for a float, kind 42, a pod with code
    // 1234, an array of size -1, and no container at all. The name is valid in each case, so the
    // container alone is at fault.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LuauMetadataPropertyMarshalDto prop{"a", c.container, 0, 0};
        EXPECT_NE(Message(host.WriteToCorvendComponent(kGame, t, 1, 10000000, prop)), "");
        EXPECT_NE(Message(host.InitializeCorvendComponent(kGame, t, 1, 10000000, &prop, 1)), "");
    }
    // The container is a valid nil here, which leaves the missing name as the one reason for
    // refusal.
    LuauMetadataPropertyMarshalDto unnamed{nullptr, bad.Container(1, nullptr), 0, 0};
    EXPECT_NE(Message(host.WriteToCorvendComponent(kGame, t, 1, 10000000, unnamed)), "");
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, 1, 10000000, CorvendStart, 0, 1), nullptr);
    // Start still runs and finds no field `a`, so none of the refused calls stored anything or
    // broke the component.
    EXPECT_EQ(host.PrintedText(), "nil");
    // A thread whose script returned no class cannot carry a component.
    void* plain = host.Thread(kGame, "return 5", "plain.luau");
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(plain, 0, &result), nullptr);
    // The thread has finished and holds a value, so it passes the plugin's first check; the script
    // side then rejects 5 because it is no class.
    EXPECT_NE(Message(host.PrewarmCorvendComponent(kGame, plain, 2, 10000001, -1)).find("did not return a class"),
              std::string::npos);
    // Prewarming the same pair of ids twice is refused, so the existing instance cannot be
    // replaced by accident.
    EXPECT_NE(Message(host.PrewarmCorvendComponent(kGame, t, 1, 10000000, -1)).find("already exists"),
              std::string::npos);
}

// The handler writes false twice, but only the first write changes the flag, so the host must hear
// of it once.
TEST_F(Components, AScriptWritingEnabledReachesTheHostOnce) {
    void* t = Add(R"(
local C = {}
function C:Update() print("update", self.enabled) self.enabled = false self.enabled = false end
return C
)", 5, 10000004);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.1f), nullptr);
    // Exactly one entry also shows that enabling through the host, done in Add, is not echoed back
    // as a script write.
    ASSERT_EQ(host.enabledWrites.size(), 1u);
    EXPECT_EQ(host.enabledWrites[0].sceneObjectId, 5);
    EXPECT_EQ(host.enabledWrites[0].componentId, 10000004);
    EXPECT_EQ(host.enabledWrites[0].enabled, 0);
    int32_t enabled = 1;
    ASSERT_EQ(host.GetCorvendComponentEnabled(kGame, t, 5, 10000004, &enabled), nullptr);
    EXPECT_EQ(enabled, 0);
    // The component is disabled by now, so the bulk update skips it and the single earlier print
    // remains.
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.1f), nullptr);
    EXPECT_EQ(host.PrintedText(), "update\ttrue");
}

// Puts a handler that throws and one that never ends between two good ones. An ordinary error
// stays with its handler, while a time-out costs the worker; the update then asks where to go on
// and continues with a fresh one.
TEST_F(Components, AFailingOrEndlessHandlerIsReportedAndTheOthersRunInOrder) {
    host.SetScriptTimeoutDuration(0.2);
    void* a = Add("local C = {} function C:Update() print('A') end return C", 1, 10000000);
    void* b = Add("local C = {}\nfunction C:Update()\n  error('boom')\nend\nreturn C", 2, 10000001);
    void* c = Add("local C = {} function C:Update() while true do end end return C", 3, 10000002);
    void* d = Add("local C = {} function C:Update() print('D') end return C", 4, 10000003);
    ASSERT_TRUE(a && b && c && d);
    // The second frame shows that neither failure disables its component or breaks the order: the
    // same two errors and both prints come again.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        host.prints.clear();
        ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.1f), nullptr);
        EXPECT_EQ(host.PrintedText(), "A\nD");
        std::vector<Print> errors;
        for (const Print& p : host.prints)
            if (p.style == 2) errors.push_back(p);
        ASSERT_EQ(errors.size(), 2u) << host.PrintedText(2);
        // The sources of b are split over several lines so that the reported line, 3, can be told
        // apart from the line of the function header.
        EXPECT_NE(errors[0].text.find("comp10000001.luau:3: boom"), std::string::npos) << errors[0].text;
        EXPECT_NE(errors[0].text.find("stack traceback"), std::string::npos);
        // Errors carry the owner of the failing component, not the owner of whichever component
        // started the update.
        EXPECT_EQ(errors[0].objectId, 500 + 10000001);
        EXPECT_NE(errors[1].text.find("timed out"), std::string::npos) << errors[1].text;
        EXPECT_NE(errors[1].text.find("comp10000002.luau:1"), std::string::npos) << errors[1].text;
        EXPECT_EQ(errors[1].objectId, 500 + 10000002);
    }
    // An endless loop outside components is still stopped afterwards.
    EXPECT_EQ(host.Run(kGame, "while true do end"), 2);
}

// With a null set pthread_sigmask changes nothing and just returns the current mask. The mask
// belongs to the calling thread, so the answer depends on where this is called.
bool ProfilerSignalBlocked() {
    sigset_t set;
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    return sigismember(&set, SIGPROF) == 1;
}

TEST_F(Components, TheTimeLimitsSignalReachesOnlyAThreadRunningScripts) {
    // The profiler's timer signal goes to whichever thread is on the CPU when it ticks;
    // in a system call it would interrupt it. So it is blocked on the host's threads and
    // let through only while scripts run, and still stops an endless loop.
    host.SetScriptTimeoutDuration(0.2);
    // Starts with the value that fails the check, so the test cannot pass if the callback never
    // runs. blockedOnWorker below starts at false for the same reason.
    bool blockedInCall = true;
    host.onMethod = [&](Call&, int32_t*) -> int32_t {
        blockedInCall = ProfilerSignalBlocked();
        return 0;
    };
    ASSERT_EQ(host.Run(kGame, "Host:Probe()"), 0);
    EXPECT_FALSE(blockedInCall);
    EXPECT_TRUE(ProfilerSignalBlocked());
    bool blockedOnWorker = false;
    // A new thread inherits the mask of the thread that creates it, so blocking the signal here
    // also covers threads the host starts later.
    std::thread([&] { blockedOnWorker = ProfilerSignalBlocked(); }).join();
    EXPECT_TRUE(blockedOnWorker);
    EXPECT_EQ(host.Run(kGame, "while true do end"), 2);
    EXPECT_NE(host.PrintedText(2).find("timed out"), std::string::npos);
}

// Runs in the child process of a death test, since SIGPROF ends a process by default. The signal
// is unblocked before it is raised; otherwise it would stay pending and the exit code of 0 would
// prove nothing.
TEST_F(Components, ATimerTickArrivingAfterTheProfilerStoppedIsHarmless) {
    // The timer's last tick can still be on its way to some thread when the profiler stops
    // and puts the previous handler back; under the default action it ended the process.
    EXPECT_EXIT(
        {
            host.SetScriptTimeoutDuration(0.2);
            host.Run(kGame, "local x = 0 for i = 1, 10 do x = x + i end");
            host.SetScriptTimeoutDuration(0);  // stops the profiler
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPROF);
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            raise(SIGPROF);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A yields in the middle of the bulk update and keeps its worker. RunWorker reports that worker as
// lost, and the update takes the position of the next component from the script side and goes on
// with B.
TEST_F(Components, AHandlerThatWaitsLetsTheRestOfTheUpdateGoOn) {
    ASSERT_NE(Add("local C = {} function C:Update() print('A') task.wait(1) print('A later') end return C", 1,
                  10000000),
              nullptr);
    ASSERT_NE(Add("local C = {} function C:Update() print('B') end return C", 2, 10000001), nullptr);
    host.Frame(0);
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.1f), nullptr);
    EXPECT_EQ(host.PrintedText(), "A\nB");
    host.prints.clear();
    // The wait of 1 is over by then, so the suspended handler finishes, on the coroutine it
    // yielded on.
    host.Frame(2);
    EXPECT_EQ(host.PrintedText(), "A later");
    host.prints.clear();
    // A gets a new run although its earlier one had been suspended, and nothing of the wait is
    // left to be reported as an error.
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.1f), nullptr);
    EXPECT_EQ(host.PrintedText(), "A\nB");
    EXPECT_EQ(host.PrintedText(2), "");
}

// Covers a nested run: the worker of the outer update is out of the idle pool while it runs, so
// the inner call gets a different coroutine and cannot disturb it.
TEST_F(Components, AHandlerMayRunAnotherComponentThroughTheHost) {
    // A's Update calls the host, which runs C's Start meanwhile; the update then goes on to B.
    void* c = Add("local C = {} function C:Start() print('C start') end return C", 3, 10000002, false);
    // Left disabled so that the bulk update does not reach it; its one print can come only from
    // the nested call.
    ASSERT_NE(c, nullptr);
    host.onMethod = [&](Call&, int32_t*) -> int32_t {
        EXPECT_EQ(host.UpdateIndividualCorvendComponent(kGame, c, 3, 10000002, CorvendStart, 0, 1), nullptr);
        return 0;
    };
    ASSERT_NE(Add("local C = {} function C:Update() print('A') Host:Poke() print('A after') end return C", 1,
                  10000000),
              nullptr);
    ASSERT_NE(Add("local C = {} function C:Update() print('B') end return C", 2, 10000001), nullptr);
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.1f), nullptr);
    EXPECT_EQ(host.PrintedText(), "A\nC start\nA after\nB");
    EXPECT_EQ(host.PrintedText(2), "");
}

// The three variables of the script are filled by the pushes below in order, so each push has to
// leave exactly one value on the thread or add to the table already there.
TEST_F(Components, InstancesArePushedAloneOrAsATable) {
    Records r1, r2;
    const char n1[] = "one", n2[] = "two";
    r1.Add("name", r1.Container(6, n1, 3));
    r2.Add("name", r2.Container(6, n2, 3));
    ASSERT_NE(Add("return {}", 7, 10000000, true, &r1), nullptr);
    ASSERT_NE(Add("return {}", 7, 10000001, true, &r2), nullptr);
    void* t = host.Thread(kGame, R"(
local single, list, more = ...
print(single.name, #list, list[1].name, list[2].name, #more, more[3].name)
)", "push.luau");
    ASSERT_EQ(host.PushCorvendComponent(kGame, t, 7, 10000001), nullptr);
    const int32_t ids[] = {10000000, 10000001};
    // The last argument decides between a new table and the previous one. Two calls with 0 leave
    // two tables of 2, and the call with 1 appends one more instance to the second, which gives
    // the lengths 2 and 3 and makes more[3] the first component again.
    ASSERT_EQ(host.PushCorvendComponents(kGame, t, 7, 0, ids, 2, 0), nullptr);
    ASSERT_EQ(host.PushCorvendComponents(kGame, t, 7, 0, ids, 2, 0), nullptr);
    ASSERT_EQ(host.PushCorvendComponents(kGame, t, 7, 0, ids, 1, 1), nullptr);
    // A failed push must add nothing to the thread, because the run below counts on exactly 3
    // arguments.
    EXPECT_NE(Message(host.PushCorvendComponent(kGame, t, 7, 1234)), "");
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 3, &result), nullptr);
    EXPECT_EQ(result, 0) << host.PrintedText(2);
    EXPECT_EQ(host.PrintedText(), "two\t2\tone\ttwo\t3\tone");
    const char* text = nullptr;
    int32_t len = host.DebugCountAllRegistryItems(kGame, &text);
    EXPECT_NE(std::string(text, len).find("components=2"), std::string::npos);
}

TEST_F(Components, SignalsFireTheirListenersAndTellWhenNoneIsLeft) {
    const uint64_t kClicked = 0x8000000000000001ull;  // the top bit must survive the key
    const int32_t kOwner = 12;
    // Stands in for an event property of the host: each read pushes the signal of that owner and
    // hash onto the calling thread and returns 1 as the number of values.
    host.onGet = [&](Call& c) -> int32_t {
        int32_t isNew = -1;
        EXPECT_EQ(host.PushSignal(c.context, c.thread, kOwner, c.name == "Clicked" ? kClicked : 1, &isNew), nullptr);
        // Recorded under style 3 so that these lines stay apart from script prints and errors.
        host.prints.push_back({c.context, 3, -1, "new=" + std::to_string(isNew)});
        return 1;
    };
    ASSERT_EQ(host.Run(kGame, R"(
local sig = Host.Clicked
print(sig == Host.Clicked, sig == Host.Other)
local conn = sig:Connect(function(a, b) print("every", a, b) end)
sig:Once(function(a) print("once", a) end)
task.spawn(function() print("waited", sig:Wait()) end)
_G.conn = conn
)"),
              0)
        << host.PrintedText(2);
    // The three reads are Clicked, Clicked and Other. The second finds the existing signal, which
    // is also why the comparison of the two objects prints true.
    EXPECT_EQ(host.PrintedText(3), "new=1\nnew=0\nnew=1");
    EXPECT_EQ(host.PrintedText(), "true\tfalse");
    // Never run; it serves as a stack on which the event's values are laid.
    void* t = host.Thread(kGame, "return 0", "emit.luau");
    // Pushes two values, which EmitSignal takes off the thread again, and returns whether
    // listeners remain.
    auto emit = [&](double a, const char* b) {
        host.PushValueToThread(t, POD_DOUBLE, &a, 0, -1);
        host.PushValueToThread(t, POD_STRING, b, static_cast<int32_t>(std::strlen(b)), -1);
        int32_t left = -1;
        EXPECT_EQ(host.EmitSignal(kGame, t, kOwner, kClicked, 2, &left), nullptr);
        return left;
    };
    host.prints.clear();
    // The Once listener and the waiting task are used up by this firing, but the Connect listener
    // stays, so the answer is 1. The next firing reaches that one alone.
    EXPECT_EQ(emit(1, "x"), 1);
    EXPECT_EQ(host.PrintedText(), "every\t1\tx\nonce\t1\nwaited\t1\tx");
    host.prints.clear();
    EXPECT_EQ(emit(2, "y"), 1);
    EXPECT_EQ(host.PrintedText(), "every\t2\ty");
    ASSERT_EQ(host.Run(kGame, "print(conn.Connected) conn:Disconnect() print(conn.Connected)"), 0);
    host.prints.clear();
    // With the last connection gone the answer turns to 0, which tells the host that it may unbind
    // the event.
    EXPECT_EQ(emit(3, "z"), 0);
    EXPECT_EQ(host.PrintedText(), "");

    // Dropping the owner's signals forgets them: the next read makes a new one.
    ASSERT_EQ(host.DestroySignals(kGame, t, kOwner), nullptr);
    // Firing a signal that has been dropped is no error: there is simply no listener left.
    EXPECT_EQ(emit(4, "w"), 0);
    host.prints.clear();
    ASSERT_EQ(host.Run(kGame, "local s = Host.Clicked s:Connect(print) s:DisconnectAll()"), 0);
    EXPECT_EQ(host.PrintedText(3), "new=1");
    EXPECT_EQ(emit(5, "v"), 0);

    // A listener stuck in a loop is stopped and reported once; the event stays bound.
    host.SetScriptTimeoutDuration(0.2);
    ASSERT_EQ(host.Run(kGame, "Host.Clicked:Connect(function() while true do end end)"), 0);
    host.prints.clear();
    // The listener is stopped before it can answer, so the result is the 1 that SignalEmit sets
    // for runs cut short: the connection still exists.
    EXPECT_EQ(emit(6, "u"), 1);
    // Equal first and last positions mean a single report, but they are also equal when the text
    // is absent, so the next check is needed too.
    EXPECT_EQ(host.PrintedText(2).find("timed out"), host.PrintedText(2).rfind("timed out")) << host.PrintedText(2);
    EXPECT_NE(host.PrintedText(2).find("timed out"), std::string::npos);
    EXPECT_EQ(host.Run(kGame, "while true do end"), 2);
}

// Script code that a host call runs before it returns (a signal's listeners, a
// component's handlers, and what their own host calls run) holds both limits. A time
// limit that fires there also ends the script that made the call, and after it no
// paused limit or spent budget is left over.
TEST_F(Components, CodeAHostCallRunsHoldsBothLimits) {
    // Set just around Reset, so the state created there gets the 64 MB limit while other tests
    // keep the default.
    setenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB", "64", 1);
    host.Reset(kGame);
    unsetenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB");
    host.SetScriptTimeoutDuration(0.5);
    const int32_t kOwner = 40;
    const uint64_t kFired = 9;
    host.onGet = [&](Call& c) -> int32_t {
        EXPECT_EQ(host.PushSignal(c.context, c.thread, kOwner, kFired, nullptr), nullptr);
        return 1;
    };
    void* emitter = host.Thread(kGame, "return 0", "emit.luau");
    // A handler that never ends, reached both by Host:Tick and by the host's answer to an
    // `enabled` write.
    ASSERT_NE(Add("local C = {} function C:Update() while true do end end return C", 6, 10000006), nullptr);
    const auto tick = [&] {
        EXPECT_EQ(host.UpdateIndividualCorvendComponent(kGame, nullptr, 6, 10000006, CorvendUpdate, 0.1f, 1), nullptr);
    };
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        int32_t left = 0;
        if (c.name == "Fire") {
            // Fired on a thread of its own with no values, so the stack of the calling script is
            // left alone.
            EXPECT_EQ(host.EmitSignal(kGame, emitter, kOwner, kFired, 0, &left), nullptr);
        }
        if (c.name == "Tick") tick();
        return 0;
    };
    // Running a handler from inside the write makes the time-out happen while set_enabled waits
    // for the host.
    host.onSetEnabled = [&](TestHost::EnabledWrite) { tick(); };
    // Busy for `seconds`, then `text`.
    const auto busy = [](double seconds, const std::string& text) {
        return "local t = os.clock() while os.clock() - t < " + std::to_string(seconds) + " do end\n" + text;
    };
    // `timesOut` also fixes the expected result, 2 or 0. The word escaped must never be printed:
    // it would mean that a script went on after its time was used up. In the nested route depth
    // counts 1, 2, 3, so two listeners fire again and the third spins.
    const struct {
        const char* name;
        std::string listener;  // connected to Host.Fired first, when given
        std::string script;
        bool timesOut;
        std::string out;
    } kRoutes[] = {
        {"a spinning listener", "while true do end", "Host:Fire() print('escaped')", true, ""},
        {"a spinning listener, caught again and again", "while true do end",
         "for i = 1, 1e6 do pcall(function() Host:Fire() end) end print('escaped')", true, ""},
        {"a listener's listener", "depth += 1 if depth < 3 then Host:Fire() print('escaped') else while true do end end",
         "depth = 0 Host:Fire() print('escaped')", true, ""},
        {"a handler run by a host call", "", "Host:Tick() print('escaped')", true, ""},
        {"a listener holding memory",
         "local t = {} for i = 1, 1e4 do t[i] = string.rep('x', 2^20) .. i end held = t",
         "Host:Fire() print('went on', held == nil)", false, "went on\ttrue"},
        // The script's time runs on while its listeners run: theirs is not a fresh one.
        {"a listener outlasting the script's time", busy(0.3, "print('listener done')"),
         busy(0.3, "Host:Fire() print('escaped')"), true, ""},
    };
    // Routes that must end otherwise than by a time-out get a limit no loaded machine reaches.
    constexpr double kShortLimit = 0.5, kLongLimit = 60.0;
    for (const auto& route : kRoutes) {
        SCOPED_TRACE(route.name);
        host.prints.clear();
        // Set before the listener is connected, so the connecting script runs under the same limit
        // as the route.
        host.SetScriptTimeoutDuration(route.timesOut ? kShortLimit : kLongLimit);
        if (!route.listener.empty()) {
            ASSERT_EQ(host.Run(kGame, "Host.Fired:Connect(function() " + route.listener + " end)"), 0)
                << host.PrintedText(2);
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(host.Run(kGame, route.script), route.timesOut ? 2 : 0) << host.PrintedText(2);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        if (route.timesOut) {
            // The loop with pcall makes a million attempts. If each caught time-out granted a new
            // half second it would run for days, so a generous bound is enough to tell.
            EXPECT_LT(took.count(), 10.0);
        }
        EXPECT_EQ(host.PrintedText(), route.out);
        EXPECT_EQ(host.PrintedText(2).find("timed out") != std::string::npos, route.timesOut) << host.PrintedText(2);
        // The listener's own error is reported even though the script that fired the event
        // succeeds.
        if (!route.timesOut) {
            EXPECT_NE(host.PrintedText(2).find("not enough memory"), std::string::npos);
        }
        // CountGC counts in kilobytes, so this is the 64 MB limit; the memory of a failed listener
        // may not push the state past it.
        EXPECT_LT(host.CountGC(kGame), 64 * 1024);
        // Removes this route's listener; otherwise it would also run when the next route fires the
        // same signal.
        ASSERT_EQ(host.DestroySignals(kGame, nullptr, kOwner), nullptr);
        // Nothing of the call is left paused: the next script runs whole, under both limits.
        EXPECT_TRUE(ProfilerSignalBlocked());
        host.prints.clear();
        host.SetScriptTimeoutDuration(kLongLimit);
        // The three scripts from here on check what the route left behind: 0.1 s of work fits in a
        // full budget, a hoard of strings still hits the memory limit, and an endless loop is
        // still stopped.
        EXPECT_EQ(host.Run(kGame, busy(0.1, "print('next')")), 0) << host.PrintedText(2);
        EXPECT_EQ(host.PrintedText(), "next");
        EXPECT_EQ(host.Run(kGame, "local t = {} for i = 1, 1e4 do t[i] = string.rep('x', 2^20) .. i end"), 2);
        EXPECT_NE(host.PrintedText(2).find("not enough memory"), std::string::npos) << host.PrintedText(2);
        host.SetScriptTimeoutDuration(kShortLimit);
        EXPECT_EQ(host.Run(kGame, "while true do end"), 2);
    }
    // A component's `enabled` write that the host answers by running handlers.
    host.prints.clear();
    ASSERT_NE(Add("local C = {} function C:Update() self.enabled = false print('escaped') end return C", 7,
                  10000007),
              nullptr);
    // The call itself returns no exception: a failing handler is reported through the print
    // callback, and the entry point reports only bad arguments or missing components.
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, nullptr, 7, 10000007, CorvendUpdate, 0.1f, 1), nullptr);
    // The time is used up inside the host's answer to the write. set_enabled sees that on return
    // and raises the time-out, so the statement after the write is not reached.
    EXPECT_EQ(host.PrintedText(), "");
    EXPECT_NE(host.PrintedText(2).find("timed out"), std::string::npos) << host.PrintedText(2);
}

TEST_F(Components, ASignalReadInAHandlerFiresOnTheHandlersParkedWorker) {
    // The thread that read the event is a worker, parked again by the time the host
    // fires: the firing must not pick that same worker to run the listeners on.
    const int32_t kOwner = 5;
    void* reader = nullptr;
    host.onGet = [&](Call& c) -> int32_t {
        // This is the worker that ran Start. Once the handler returns it is parked with an empty
        // stack, though the host still knows its handle.
        reader = c.thread;
        int32_t isNew = -1;
        EXPECT_EQ(host.PushSignal(c.context, c.thread, kOwner, 7, &isNew), nullptr);
        return 1;
    };
    void* t = Add("local C = {} function C:Start() Host.Clicked:Connect(function(a) print('clicked', a) end) end return C",
                  1, 10000000);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, 1, 10000000, CorvendStart, 0, 1), nullptr);
    ASSERT_NE(reader, nullptr);
    // SignalEmit moves the value off this thread before it picks a worker, so setting up the call
    // cannot overwrite the value even if the same coroutine is picked. The second round checks
    // that the worker was left in a usable state.
    for (double a : {1.0, 2.0}) {
        host.PushValueToThread(reader, POD_DOUBLE, &a, 0, -1);
        int32_t left = -1;
        EXPECT_EQ(host.EmitSignal(kGame, reader, kOwner, 7, 1, &left), nullptr);
        EXPECT_EQ(left, 1);
    }
    EXPECT_EQ(host.PrintedText(), "clicked\t1\nclicked\t2");
    EXPECT_EQ(host.PrintedText(2), "");
}

TEST_F(Components, AWorkerPinnedByTheHostIsNotHandedToLaterRuns) {
    // The host keeps the thread of a call (as a callback or a signal binding does), pinned
    // while the call runs or after it returned. No other handler may run on a kept thread,
    // neither in later runs nor further along the same update, and the kept thread answers
    // for the component that made the call.
    struct Seen {
        std::string name;
        void* thread;
        // The id of the function passed to Keep, used below to call it; -1 for a call without
        // arguments.
        int32_t callback;
    };
    std::vector<Seen> seen;
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        seen.push_back({c.name, c.thread, c.args.empty() ? -1 : static_cast<int32_t>(c.args[0].AsDouble())});
        if (c.name == "Keep") {
            // Pinned while the handler is still running, so the plugin notices it when the worker
            // is about to be parked or, in a bulk update, before the next component.
            EXPECT_EQ(host.PinThread(c.thread), nullptr);
        }
        return 0;
    };
    // Both Start and the first Update hand a callback to the host. The `kept` field stops later
    // updates from doing so again, which keeps the number of recorded calls predictable.
    const char* keeper =
        "local C = {} function C:Start() Host:Keep(function() print('kept') end) end "
        "function C:Update() if not self.kept then self.kept = true Host:Keep(function() print('kept') end) end end "
        "return C";
    void* a = Add(keeper, 1, 10000000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(Add("local C = {} function C:Update() Host:Other() end return C", 2, 10000001), nullptr);
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, a, 1, 10000000, CorvendStart, 0, 1), nullptr);
    // A's handler pins the worker of this update, so the script side returns the next position
    // early and B runs on another coroutine. That gives three recorded calls on three different
    // threads.
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.1f), nullptr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].name, "Keep");
    EXPECT_EQ(seen[2].name, "Other");
    EXPECT_NE(seen[1].thread, seen[0].thread);
    EXPECT_NE(seen[2].thread, seen[1].thread);
    EXPECT_NE(seen[2].thread, seen[0].thread);
    // This worker is already idle, so the pin comes after parking. BeginWorker has to notice it
    // and let the worker go instead of reusing it.
    ASSERT_EQ(host.PinThread(seen[2].thread), nullptr);
    ASSERT_EQ(host.UpdateAllCorvendComponents(kGame, CorvendUpdate, 0.1f), nullptr);
    // A has nothing more to keep, so the one new call is B's, and it must come from a fourth
    // thread.
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NE(seen[3].thread, seen[i].thread) << i;

    host.prints.clear();
    for (size_t i : {0u, 1u}) {
        int32_t result = -1;
        ASSERT_EQ(host.CallMethodOnThread(seen[i].thread, &seen[i].callback, 0, 0, &result), nullptr);
        EXPECT_EQ(result, 0);
    }
    ASSERT_EQ(host.prints.size(), 2u);
    // The callbacks run outside any handler, yet their prints are still attributed to the
    // component that created them.
    for (const Print& p : host.prints) EXPECT_EQ(p.objectId, 500 + 10000000) << p.text;
    // Each kept thread unpins once.
    for (size_t i : {0u, 1u, 2u}) {
        EXPECT_EQ(Message(host.UnpinThread(seen[i].thread)), "");
        EXPECT_EQ(Message(host.UnpinThread(seen[i].thread)), "UnpinThread: the thread is not pinned");
    }
    EXPECT_EQ(host.PrintedText(2), "");
}

TEST_F(Components, AComponentInstanceGoesToTheHostAsItsIds) {
    std::vector<Arg> args;
    // An array of instances (and something else) is copied out as id pairs.
    std::vector<int32_t> copied(7, 99);
    host.onMethod = [&](Call& c, int32_t*) -> int32_t {
        if (c.name != "Take") return 0;
        // Copied so that the arguments can be examined after the call has returned.
        args = c.args;
        // Index -1 is the last argument, the table that holds both instances and a plain table.
        EXPECT_EQ(host.CopyTableToArray(c.thread, copied.data(), POD_CORVEND_COMPONENT, 6, -1), nullptr);
        return 0;
    };
    ASSERT_NE(Add("local C = {} function C:Start() Host:Take(self, _G.other, {1}, setmetatable({}, {}), "
                  "{self, _G.other, {}}) end return C",
                  4, 10000001),
              nullptr);
    void* t = Add("local C = {} function C:Awake() _G.other = self end return C", 3, 10000000);
    // Has to come before the Start below, which reads the global that this handler sets.
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, 3, 10000000, CorvendAwake, 0, 1), nullptr);
    ASSERT_EQ(host.UpdateIndividualCorvendComponent(kGame, t, 4, 10000001, CorvendStart, 0, 1), nullptr);
    ASSERT_EQ(args.size(), 5u) << host.PrintedText(2);
    struct Expect {
        int32_t sid, cid;
    };
    for (size_t i : {0u, 1u}) {
        SCOPED_TRACE(i);
        const Expect want = i == 0 ? Expect{4, 10000001} : Expect{3, 10000000};
        EXPECT_EQ(args[i].type, POD_CORVEND_COMPONENT);
        EXPECT_FALSE(args[i].isTable);
        // Two 32-bit ids, scene object first and component second.
        ASSERT_EQ(args[i].bytes.size(), 8u);
        int32_t ids[2];
        std::memcpy(ids, args[i].bytes.data(), sizeof ids);
        EXPECT_EQ(ids[0], want.sid);
        EXPECT_EQ(ids[1], want.cid);
    }
    // Other tables, with or without a metatable, are still copied out by the host.
    EXPECT_TRUE(args[2].isTable);
    EXPECT_TRUE(args[3].isTable);
    EXPECT_TRUE(args[4].isTable);
    // The element type is that of a component although the third element is a plain table.
    EXPECT_EQ(args[4].type, POD_CORVEND_COMPONENT);
    EXPECT_EQ(args[4].size, 3);
    // The plain table takes up a pair of -1, so the later positions keep their places.
    EXPECT_EQ(copied, (std::vector<int32_t>{4, 10000001, 3, 10000000, -1, -1, 99}));
}

TEST_F(Components, MemoryCategoriesAddUpToEachStatesTotal) {
    // Enough live data that the 10% tolerance below is not swamped by small fixed amounts.
    ASSERT_EQ(host.Run(kGame, "_G.keep = {} for i = 1, 20000 do _G.keep[i] = { i, tostring(i) } end"), 0);
    std::vector<std::string> names;
    for (int32_t ctx : {kGame, kProtected}) {
        SCOPED_TRACE(ctx);
        uint64_t count = 0;
        LuauMemoryCategoryDumpItemInternal* items = host.GetMemoryCategoryDump(ctx, &count);
        ASSERT_NE(items, nullptr);
        ASSERT_GE(count, 1u);
        uint64_t sum = 0;
        for (uint64_t i = 0; i < count; ++i) {
            sum += items[i].Bytes;
            // Copied at once, so the comparison after the loop does not depend on the first dump's
            // memory lasting through the second call.
            names.emplace_back(items[i].NamePtr, items[i].NameLen);
        }
        // CountGC reports kilobytes, the dump bytes. The two are read one after the other, hence
        // the tolerance instead of equality.
        const double total = host.CountGC(ctx) * 1024.0;
        EXPECT_NEAR(static_cast<double>(sum), total, total * 0.1);
    }
    // The first name comes from the game state and the last from the protected one, so the
    // categories tell the states apart.
    EXPECT_NE(names.front(), names.back());
    // An unknown context gives null, and the count pointer may be null too.
    EXPECT_EQ(host.GetMemoryCategoryDump(99, nullptr), nullptr);
}

TEST_F(Components, ZstdEntryPointsAreReachableThroughThePluginHandle) {
    const char* const names[] = {
        "ZSTD_compressBound", "ZSTD_isError", "ZSTD_getErrorName", "ZSTD_getFrameContentSize", "ZSTD_createCCtx",
        "ZSTD_freeCCtx", "ZSTD_compressCCtx", "ZSTD_createDCtx", "ZSTD_freeDCtx", "ZSTD_decompressDCtx",
        "ZSTD_minCLevel", "ZSTD_maxCLevel", "ZSTD_defaultCLevel", "ZSTD_CCtx_setParameter", "ZSTD_CStreamOutSize",
        "ZSTD_compressStream", "ZSTD_flushStream", "ZSTD_endStream", "ZSTD_DStreamInSize", "ZSTD_DStreamOutSize",
        "ZSTD_decompressStream",
    };
    // Looked up in the plugin's own handle, because the host binds these functions by name from
    // the loaded library.
    for (const char* n : names) EXPECT_NE(dlsym(host.library, n), nullptr) << n;

    // A streamed frame through the bound functions decodes one-shot to the input.
    auto bind = [&](const char* n) { return dlsym(host.library, n); };
    auto createC = reinterpret_cast<ZSTD_CCtx* (*)()>(bind("ZSTD_createCCtx"));
    auto freeC = reinterpret_cast<size_t (*)(ZSTD_CCtx*)>(bind("ZSTD_freeCCtx"));
    auto compressStream =
        reinterpret_cast<size_t (*)(ZSTD_CCtx*, ZSTD_outBuffer*, ZSTD_inBuffer*)>(bind("ZSTD_compressStream"));
    auto endStream = reinterpret_cast<size_t (*)(ZSTD_CCtx*, ZSTD_outBuffer*)>(bind("ZSTD_endStream"));
    auto createD = reinterpret_cast<ZSTD_DCtx* (*)()>(bind("ZSTD_createDCtx"));
    auto freeD = reinterpret_cast<size_t (*)(ZSTD_DCtx*)>(bind("ZSTD_freeDCtx"));
    auto decompressStream =
        reinterpret_cast<size_t (*)(ZSTD_DCtx*, ZSTD_outBuffer*, ZSTD_inBuffer*)>(bind("ZSTD_decompressStream"));
    auto isError = reinterpret_cast<unsigned (*)(size_t)>(bind("ZSTD_isError"));
    std::string input;
    // The lines repeat after 97 numbers, so the input compresses well and the size check below has
    // a wide margin.
    for (int i = 0; i < 5000; ++i) input += "line " + std::to_string(i % 97) + "\n";
    std::vector<char> frame(input.size() + 1024);
    ZSTD_CCtx* cctx = createC();
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    while (in.pos < in.size) ASSERT_FALSE(isError(compressStream(cctx, &out, &in)));
    // endStream returns the number of bytes still to be flushed and 0 once the frame is complete.
    // Errors are non-zero codes as well, so each value is checked before the loop goes on.
    size_t left;
    while ((left = endStream(cctx, &out)) != 0) ASSERT_FALSE(isError(left));
    freeC(cctx);
    EXPECT_LT(out.pos, input.size() / 4);
    std::string back(input.size(), '\0');
    ZSTD_DCtx* dctx = createD();
    // Limited to out.pos, the bytes actually written; the rest of the buffer is not part of the
    // frame.
    ZSTD_inBuffer din{frame.data(), out.pos, 0};
    ZSTD_outBuffer dout{back.data(), back.size(), 0};
    while (din.pos < din.size) ASSERT_FALSE(isError(decompressStream(dctx, &dout, &din)));
    freeD(dctx);
    // `back` already has the full size, so the position is checked to show that decompression
    // really filled it.
    EXPECT_EQ(dout.pos, input.size());
    EXPECT_EQ(back, input);
}

TEST_F(Components, PerFrameCollectionFollowsTheGcState) {
    // Garbage made by a script is left alone with the collector Off and gone after a Full
    // frame; tracked object ids and the engine-object count follow the live references.
    host.SetGCState(LuauGCState_Off);
    const int32_t id = 41;
    // The object is kept in a global so that it stays tracked, while the 50,000 tables become
    // garbage once `big` is cleared.
    void* t = host.Thread(kGame, "local o = ... _G.keep = o _G.big = {} for i = 1, 50000 do big[i] = { i } end",
                          "gc.luau");
    ASSERT_EQ(host.PushValueToThread(t, POD_OBJECT, &id, 0, -1), nullptr);
    int32_t result = -1;
    ASSERT_EQ(host.RunThread(t, 1, &result), nullptr);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(host.Run(kGame, "_G.big = nil"), 0);
    const int32_t before = host.CountGC(kGame);
    host.RunEndFrameLogic();
    // With the collector off the count may not fall noticeably; 64 KB are allowed for small
    // changes.
    EXPECT_GE(host.CountGC(kGame), before - 64);
    host.SetGCState(LuauGCState_Full);
    host.RunEndFrameLogic();
    // The discarded tables make up most of the heap, so a full collection has to bring it below
    // half.
    EXPECT_LT(host.CountGC(kGame), before / 2);
    // Only object 41 is still referenced, through the global `keep`, and it must survive the full
    // collection.
    EXPECT_EQ(host.GetEngineObjectCount(), 1u);
    const int32_t* ids = nullptr;
    ASSERT_EQ(host.DebugGetAllTrackedInstanceIds(kGame, &ids), 1);
    EXPECT_EQ(ids[0], id);
}

}  // namespace
}  // namespace corvend::plugin::test
