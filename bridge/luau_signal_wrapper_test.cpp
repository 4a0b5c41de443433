// Signals over host events through the real plugin: scripts read events of program
// objects, components, classes and UI controls and connect to the signals they get.
//
// The process starts the plugin with the bridge's method, constructor and property-read
// callbacks; the read path hands events (and member values that are UI events) to the
// signal layer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/bridge_services.h"
#include "bridge/constructors.h"
#include "bridge/custom_type_api.h"
#include "bridge/direct_call_table.h"
#include "bridge/luau_signal_wrapper.h"
#include "bridge/method_calls.h"
#include "bridge/property_reads.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_state.h"
#include "core/string_pool.h"
#include "core/thread_data_manager.h"
#include "core/testing/plugin_startup.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/object/event.h"
#include "platform/object/registration.h"

namespace corvend::bridge::signaltest {

using core::LuauContext;
using core::LuauCore;
using core::LuauPlugin;
using object::Ref;
using object::Value;

// An enum argument reaches a script as its number: a firing with Mood::Angry is printed as 1 by
// the first test.
enum class Mood : int32_t { Calm = 0, Angry = 1 };

// Beacon is a plain object, not a component, so GetSceneObjectFromObject finds no scene object for
// it. Its bindings take the branch of Bind that waits for a context reset instead of adding a
// watcher.
class Beacon final : public object::Object {
  CORVEND_OBJECT(Beacon)

 public:
  object::Event<> Pinged;
  // Four parameters is exactly kMaxEventParameters, so this is the widest event that still binds.
  object::Event<int32_t, std::string, bool, Mood> Report;
  object::Event<engine::Vector3, Ref<Beacon>, double> Moved;
  // With five parameters this is one over the limit of 4, so HandleCsEvent answers an error before
  // a signal is pushed or the thread is pinned.
  object::Event<int32_t, int32_t, int32_t, int32_t, int32_t> TooMany;
  // Being static, this event is shared by the tests of the process. A handler left on it would
  // still be there in the next test, which is one reason TearDown resets both contexts.
  static inline object::Event<std::string> Broadcast;
};

// As a component, Sensor leads Bind to the scene object it sits on, and the clean-up is hung on
// that object's watcher.
class Sensor final : public engine::Behaviour {
  CORVEND_OBJECT(Sensor)

 public:
  object::Event<int32_t> Hit;
  object::Event<std::string> Tripped;
  // Raised with the context it is meant for first.
  object::Event<Value, std::string> Said;
};

// What the scripts reach: the objects a test set up.
struct Fixtures {
  // Scripts fetch these through the getters on each call, so a test can put another object here
  // and run the same script text against it. The tests also go on reading handler counts through
  // these references after the scene object has been destroyed.
  static inline Ref<Beacon> beacon;
  static inline Ref<Sensor> sensor;
  static inline Ref<engine::Button> button;
  static inline Ref<engine::Slider> slider;
  static Ref<Beacon> GetBeacon() { return beacon; }
  static Ref<Sensor> GetSensor() { return sensor; }
  static Ref<engine::Button> GetButton() { return button; }
  static Ref<engine::Slider> GetSlider() { return slider; }
  // Destroys the component but leaves the reference in place, so a script can hold a slider that
  // is already destroyed and run into the IsDestroyed check in Bind.
  static void DestroySlider() { engine::EngineObject::DestroyImmediate(slider.get()); }
};

void RegisterTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  engine::RegisterUITypes();
  object::Module& m = object::DefineModule("Corvend.SignalTest");
  object::Register<Mood>(m, "SignalTest", "Mood").EnumValue("Calm", Mood::Calm).EnumValue("Angry", Mood::Angry);
  // TooMany is registered like the other events, so reading it gets as far as the signal layer and
  // the refusal comes from the parameter count, not from an unknown member.
  object::Register<Beacon>(m, "SignalTest", "Beacon")
      .Attribute(object::LuauAPIAttribute())
      .Constructor<>()
      .Event<&Beacon::Pinged>("Pinged")
      .Event<&Beacon::Report>("Report", {"n", "text", "flag", "mood"})
      .Event<&Beacon::Moved>("Moved", {"to", "other", "speed"})
      .Event<&Beacon::TooMany>("TooMany")
      .Event<&Beacon::Broadcast>("Broadcast", {"text"});
  // HandleCsEvent looks for the AttachContext attribute on Said. When it is there, the handler
  // compares the first argument with the binding's own context and drops the firing if they
  // differ.
  object::Register<Sensor>(m, "SignalTest", "Sensor")
      .Attribute(object::LuauAPIAttribute())
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Event<&Sensor::Hit>("Hit", {"n"})
      .Event<&Sensor::Tripped>("Tripped", {"why"})
      .Event<&Sensor::Said>("Said", {"context", "text"})
      .MemberAttribute(object::AttachContext());
  // The registered names are what scripts call: Fixtures:Beacon() runs GetBeacon and hands out
  // whatever the current test has stored.
  object::Register<Fixtures>(m, "SignalTest", "Fixtures")
      .Attribute(object::LuauAPIAttribute())
      .Method<&Fixtures::GetBeacon>("Beacon")
      .Method<&Fixtures::GetSensor>("Sensor")
      .Method<&Fixtures::GetButton>("Button")
      .Method<&Fixtures::GetSlider>("Slider")
      .Method<&Fixtures::DestroySlider>("DestroySlider");
}

// ---- the host ----

std::vector<std::string> g_prints;

// The plugin passes the context as a plain number, which is cast here before the call goes on. The
// unnamed integer between methodLen and n is not forwarded.
int32_t OnCallMethod(int32_t context, void* thread, int32_t instanceId, const char* cls, int32_t clsLen,
                     const char* method, int32_t methodLen, int32_t, int32_t n, const int32_t* kinds,
                     const void* const* data, const int32_t* sizes, const int32_t* isTable, int32_t* shouldYield) {
  return MethodCalls::Answer(static_cast<LuauContext>(context), thread, instanceId, cls, clsLen, method, methodLen,
                             n, kinds, data, sizes, isTable, shouldYield);
}
int32_t OnConstructor(int32_t context, void* thread, const char* cls, int32_t clsLen, int32_t, int32_t n,
                      const int32_t* kinds, const void* const* data, const int32_t* sizes, const int32_t* isTable) {
  return Constructors::Answer(static_cast<LuauContext>(context), thread, cls, clsLen, n, kinds, data, sizes, isTable);
}

// Reading an event in a script starts here. The answer is the count of values pushed, so a bound
// event gives 1, its signal.
int32_t OnGetProperty(int32_t ctx, void* thread, int32_t instanceId, const char* cls, int32_t clsLen,
                      const char* prop, int32_t propLen, int32_t atom) {
  return PropertyReads::GetPropertySafeCallback(ctx, thread, instanceId, cls, clsLen, prop, propLen, atom);
}
// Turns each print into one entry the tests can compare as text: tabs become spaces, so
// print("hit", 4) is stored as "hit 4". A style other than 0 gets an "error: " prefix, so a script
// failure cannot pass for normal output.
void OnPrint(int32_t, void*, int32_t style, int32_t, const char* buffer, int32_t length) {
  std::string line(buffer, static_cast<size_t>(length));
  for (char& ch : line)
    if (ch == '\t') ch = ' ';
  g_prints.push_back(style == 0 ? line : "error: " + line);
}
// The id here is an object id from ThreadDataManager. Signal ids are numbered separately, so
// dropping this reference does not touch a binding.
int32_t OnObjectGc(int32_t id, void*) {
  core::ThreadDataManager::DeleteObjectReference(id);
  return 0;
}
// The text is clipped to maxLen and written without a terminating zero, so the length in *len is
// what marks its end. The first test relies on the form "object" plus the id.
void OnToString(void*, int32_t id, char* str, int32_t maxLen, int32_t* len) {
  const std::string text = "object " + std::to_string(id);
  *len = std::min<int32_t>(maxLen, static_cast<int32_t>(text.size()));
  std::memcpy(str, text.data(), static_cast<size_t>(*len));
}
int32_t OnIsDestroyed(int32_t id) { return core::ThreadDataManager::IsEngineObjectReferenceDestroyed(id) ? 1 : 0; }

// Runs once for the process and leaves the plugin up for later tests. The order matters: types are
// registered before the call table collects the script-visible ones, the library path is set
// before the first LuauPlugin call, and the callbacks are filled in before Startup receives them.
void StartHost() {
  static bool started = false;
  if (started) return;
  started = true;
  RegisterTypes();
  DirectCallTable::Get().Clear();
  DirectCallTable::Get().RegisterScriptVisibleTypes();
  MethodCalls::Install();
  core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
  LuauPlugin::SubsystemRegistration();
  LuauPlugin::InitializePrintCallback(&OnPrint);
  LuauPlugin::InitializeComponentCallbacks(&core::testing::IgnoreComponentEnabled);
  // Names scripts use as globals. The two arrays run in step, 6 for "Beacon" and 8 for "Fixtures",
  // so a new name needs its length at the same index. They are static so that the pointers stay
  // valid after StartHost returns. Sensor is absent because scripts reach it through
  // Fixtures:Sensor().
  static const char* const names[] = {"Beacon", "Fixtures"};
  static const int32_t lengths[] = {6, 8};
  ::LuauPluginStartup startup = core::testing::TestPluginStartup(names, lengths);
  startup.getPropertyCallback = &OnGetProperty;
  startup.callMethodCallback = &OnCallMethod;
  startup.objectGcCallback = &OnObjectGc;
  startup.constructorCallback = &OnConstructor;
  startup.toStringCallback = &OnToString;
  startup.isObjectDestroyedCallback = &OnIsDestroyed;
  LuauPlugin::Startup(startup);
  core::LuauState::FromContext(LuauContext::Protected);
  core::LuauState::FromContext(LuauContext::Game);
}

// The host's reset of one context, in its order: subscribers, thread data, VM state.
void ResetContext(LuauContext context) {
  // Subscribers come first so that bindings unhook and the emit thread slot is emptied before the
  // VM state goes. With the order turned round, a firing in between could be written onto a thread
  // of the dropped state.
  LuauCore::onResetInstance.Raise(context);
  core::ThreadDataManager::ResetContext(context);
  core::LuauState::FromContext(context).Reset();
}

// Finds out by trying: unpinning a thread that has no pin throws LuauException, which means false.
// If it succeeds, the pin just taken is put back, so the probe leaves the thread as it was.
bool IsPinned(void* thread) {
  try {
    LuauPlugin::UnpinThread(thread);
  } catch (const core::LuauException&) {
    return false;
  }
  LuauPlugin::PinThread(thread);
  return true;
}

// Each test gets fresh objects and permissive services on the shared plugin, and ends with a check
// that neither context still has a binding.
class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    StartHost();
    g_prints.clear();
    BridgeServices& s = BridgeServices::Get();
    // These answers let everything through, so a read that fails in a test was refused by the
    // signal layer and not by an access rule.
    s.isMemberAllowed = [](const object::Type&, const object::Member&, LuauContext) { return true; };
    s.isAllowed = [](const object::Type&, LuauContext) { return true; };
    s.isAccessBlocked = [](LuauContext, const Value&, std::string&) { return false; };
    // Beacon is a class scripts name (its static event).
    static CustomTypeAPI beaconApi(object::TypeOf<Beacon>());
    // The lambda returns the address of beaconApi, which must therefore outlive SetUp. A static
    // local gives that and needs no capture.
    ApiObjects::Get().forClassName = [](std::string_view name) -> core::BaseLuaAPIClass* {
      return name == "Beacon" ? &beaconApi : nullptr;
    };
    ApiObjects::Get().forType = [](const object::Type&) -> core::BaseLuaAPIClass* { return nullptr; };
    Fixtures::beacon = object::MakeRef<Beacon>();
    // All three components share one scene object, so destroying holder ends the sensor, the
    // button and the slider together, while the beacon is unaffected.
    holder = engine::SceneObject::Create("holder");
    Fixtures::sensor = Ref<Sensor>(holder->AddComponent<Sensor>());
    Fixtures::button = Ref<engine::Button>(holder->AddComponent<engine::Button>());
    Fixtures::slider = Ref<engine::Slider>(holder->AddComponent<engine::Slider>());
  }
  void TearDown() override {
    // The resets come before the counts below because bindings of plain objects and static events
    // have no scene object to end them. Without this step their counts would not fall to 0.
    ResetContext(LuauContext::Game);
    ResetContext(LuauContext::Protected);
    // Several tests destroy holder themselves, so it is destroyed here only if it is still alive.
    if (engine::EngineObject::IsAlive(holder.get())) engine::EngineObject::DestroyImmediate(holder.get());
    Fixtures::beacon = nullptr;
    Fixtures::sensor = nullptr;
    Fixtures::button = nullptr;
    Fixtures::slider = nullptr;
    BridgeServices::Reset();
    ApiObjects::Reset();
    EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Game), 0u);
    EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Protected), 0u);
  }

  // Runs `source` on a new thread to its end (or first wait); answers the thread.
  void* Run(std::string_view source, LuauContext context = LuauContext::Game) {
    const ::CompilationResult* result = LuauPlugin::CompileCode(source, "signals.lua", core::LuauOptimizationLevel::Baseline);
    if (result == nullptr) throw std::runtime_error("no compile record");
    // The compile record's data is copied before it is looked at, because it has two meanings:
    // bytecode when Compiled is set, and the text of the compile error when it is 0.
    std::vector<uint8_t> bytes(result->Data, result->Data + result->DataSize);
    if (result->Compiled == 0) throw std::runtime_error("compile error: " + std::string(bytes.begin(), bytes.end()));
    void* thread = LuauPlugin::CreateThread(context, bytes, "signals", -1, false);
    if (thread == nullptr) throw std::runtime_error("no thread");
    EXPECT_EQ(LuauPlugin::RunThread(thread, 0), 0) << Printed();
    return thread;
  }
  static std::string Printed() {
    std::string s;
    for (const auto& p : g_prints) s += p + "\n";
    return s;
  }
  // Emptying the list after each look means an expectation covers just the lines printed since the
  // previous one.
  static std::string TakePrinted() {
    std::string s = Printed();
    g_prints.clear();
    return s;
  }
  // Rebuilds the key Bind stored: context, owner id and name hash. GetOrCreateId gives an unknown
  // owner a new id and table entry, so call this after a script has read the event, not to test
  // whether an owner is known.
  static std::shared_ptr<LuauSignalWrapper> BindingOf(LuauContext context, const Value& owner, std::string_view name) {
    return LuauSignalWrapper::Find(context, LuauSignalWrapper::GetOrCreateId(owner), core::StringPool::MakeHash(name));
  }

  Ref<engine::SceneObject> holder;
};

TEST_F(Signals, FiringsReachListenersWithArgumentsOfEveryKind) {
  Beacon& b = *Fixtures::beacon;
  Run(R"(
    local b = Fixtures:Beacon()
    b.Report:Connect(function(n, text, flag, mood) print("report", n, text, flag, mood) end)
    b.Moved:Connect(function(to, other, speed) print("moved", to.x, to.y, to.z, other, speed) end)
    b.Pinged:Connect(function(...) print("pinged", select("#", ...)) end)
    -- the same event read again is the same signal
    b.Report:Connect(function(n) print("again", n) end)
  )");
  // Report was read twice by the script, but the second read finds the binding through Find and
  // returns the same signal. Both listeners hang on that signal, so the host event has one
  // handler.
  EXPECT_EQ(b.Report.HandlerCount(), 1u) << "a second read must not bind again";
  b.Report.Raise(-7, "seven", true, Mood::Angry);
  b.Moved.Raise({1.5f, -2, 3}, nullptr, 0.25);
  b.Moved.Raise({0, 0, 0}, Fixtures::beacon, -1);
  b.Pinged.Raise();
  // This is the object id that OnToString prints, not the owner's signal id. The two come from
  // different counters and need not be equal.
  const std::string id = std::to_string(core::ThreadDataManager::GetOrCreateObjectId(Value(Fixtures::beacon)));
  EXPECT_EQ(TakePrinted(), "report -7 seven true 1\nagain -7\nmoved 1.5 -2 3 nil 0.25\nmoved 0 0 0 object " + id +
                               " -1\npinged 0\n");
}

TEST_F(Signals, FiringsDoNotNeedTheThreadThatReadTheEvent) {
  // The reading thread may be lent to other runs or destroyed (a component's thread goes
  // with its component) while other scripts still listen.
  void* reader = Run("Fixtures:Beacon().Pinged:Connect(function() print('pinged') end)");
  LuauPlugin::DestroyThread(reader);
  // HandleEvent writes the arguments onto the context's own emit thread, so the firing arrives
  // although the thread stored in the binding has been destroyed.
  Fixtures::beacon->Pinged.Raise();
  EXPECT_EQ(TakePrinted(), "pinged\n");
}

TEST_F(Signals, AKeptSignalHearsListenersConnectedAfterItsLastOneLeft) {
  // The script holds the signal: a later Connect reads nothing, so the host is never
  // told of it, and the binding must still be hooked then.
  struct Case {
    const char* signal;  // how the script reads it
    bool watched;        // the owner has a scene object, whose destruction ends the binding
    std::function<void(int32_t)> fire;
    std::function<size_t()> handlers;
    std::function<void()> end;  // the owner's end: destroyed, or its context reset
  };
  // The two cases cover both ways a binding ends: through the watcher of a scene object and
  // through the reset subscription. The first destroys holder, which the second can do without
  // because the beacon is not on it.
  const Case cases[] = {
      {"Fixtures:Sensor().Hit", true, [](int32_t n) { Fixtures::sensor->Hit.Raise(n); },
       [] { return Fixtures::sensor->Hit.HandlerCount(); },
       [this] { engine::EngineObject::DestroyImmediate(holder.get()); }},
      {"Fixtures:Beacon().Report", false, [](int32_t n) { Fixtures::beacon->Report.Raise(n, "", false, Mood::Calm); },
       [] { return Fixtures::beacon->Report.HandlerCount(); }, [] { ResetContext(LuauContext::Game); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    // The signal is kept in a global so that the second script, on a thread of its own, can
    // connect to it without reading the event again.
    void* thread = Run("kept = " + std::string(c.signal) + R"(
      local first = kept:Connect(function(n) print("first", n) end)
      first:Disconnect()
    )");
    c.fire(1);  // no listener left
    Run(R"(
      kept:Connect(function(n) print("second", n) end)
      kept:Once(function(n) print("once", n) end)
    )");
    // Firing 2 reaches both listeners and uses up the Once connection, so firing 3 reaches
    // "second" alone.
    c.fire(2);
    c.fire(3);
    EXPECT_EQ(TakePrinted(), "second 2\nonce 2\nsecond 3\n");
    EXPECT_EQ(c.handlers(), 1u) << "one binding, however often it found no listener";

    c.end();
    EXPECT_EQ(c.handlers(), 0u);
    EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Game), 0u);
    // A reset clean-up makes no plugin calls, since the threads go with the state, so there is no
    // pin to ask about in the unwatched case.
    if (c.watched) {
      EXPECT_FALSE(IsPinned(thread)) << "the pin is released";
    }
    c.fire(4);
    EXPECT_EQ(TakePrinted(), "");
  }
}

TEST_F(Signals, DestroyingTheOwnerCleansUpEveryBindingOfIt) {
  Sensor& s = *Fixtures::sensor;
  void* thread = Run(R"(
    local s = Fixtures:Sensor()
    s.Hit:Connect(function(n) print("hit", n) end)
    s.Tripped:Connect(function(why) print("tripped", why) end)
  )");
  // Holding these pointers keeps both wrappers alive after the registry lets go of them. The
  // handler counts of 0 further down therefore come from Cleanup unhooking the events, not from
  // the wrappers being freed.
  const auto hit = BindingOf(LuauContext::Game, Value(Fixtures::sensor), "Hit");
  const auto tripped = BindingOf(LuauContext::Game, Value(Fixtures::sensor), "Tripped");
  ASSERT_NE(hit, nullptr);
  ASSERT_NE(tripped, nullptr);
  EXPECT_EQ(hit->instanceId(), tripped->instanceId()) << "one id per owner";
  EXPECT_EQ(holder->GetComponents<LuauSignalWrapper::LuauSignalDestroyWatcher>().size(), 1u)
      << "one watcher per object and context";
  s.Hit.Raise(4);
  EXPECT_EQ(TakePrinted(), "hit 4\n");

  // The watcher's OnDestroy raises its callbacks, one for each binding, and each runs
  // Cleanup(false): the signals are destroyed in the plugin, the pin is released and the host
  // event is unhooked. The reading thread was pinned twice, once for Hit and once for Tripped.
  engine::EngineObject::DestroyImmediate(holder.get());
  EXPECT_EQ(s.Hit.HandlerCount(), 0u);
  EXPECT_EQ(s.Tripped.HandlerCount(), 0u);
  EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Game), 0u);
  EXPECT_FALSE(IsPinned(thread)) << "each binding's pin is released";
  s.Hit.Raise(5);
  EXPECT_EQ(TakePrinted(), "");
}

TEST_F(Signals, ACopyOfAWatchedObjectBindsAndCleansUpOnItsOwn) {
  // Binding first puts a watcher on holder, so the copy made below has one to deal with.
  Run("Fixtures:Sensor().Hit:Connect(function(n) print('original', n) end)");
  std::vector<std::string> errors;
  engine::Debug::SetSink([&](engine::LogType type, const std::string& line) {
    if (type != engine::LogType::Log) errors.push_back(line);
  });
  engine::SceneObject* copy = engine::Instantiate(holder.get());
  // The sink refers to the local errors list, so it is taken out as soon as the copying is done.
  engine::Debug::SetSink(nullptr);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // From here the same script expression, Fixtures:Sensor(), reaches the copy's sensor.
  Fixtures::sensor = Ref<Sensor>(copy->GetComponent<Sensor>());
  Run("Fixtures:Sensor().Hit:Connect(function(n) print('copy', n) end)");
  Sensor& copied = *Fixtures::sensor;
  copied.Hit.Raise(1);
  EXPECT_EQ(TakePrinted(), "copy 1\n");
  engine::EngineObject::DestroyImmediate(copy);
  EXPECT_EQ(copied.Hit.HandlerCount(), 0u);
  EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Game), 1u) << "the original's binding stays";
}

TEST_F(Signals, AWatcherOnAnObjectThatNeverWokeStillCleansUp) {
  auto panel = engine::SceneObject::Create("panel");
  // The object is made inactive before the component is added, so nothing on it wakes and the
  // watcher gets no OnDestroy. Its destructor has to run the clean-up instead.
  panel->SetActive(false);
  Fixtures::sensor = Ref<Sensor>(panel->AddComponent<Sensor>());
  Sensor& s = *Fixtures::sensor;
  void* thread = Run("Fixtures:Sensor().Hit:Connect(function(n) print('hit', n) end)");
  engine::EngineObject::DestroyImmediate(panel.get());
  // The test's own reference has to go first, since the watcher's destructor runs when the
  // destroyed object is really released by the call below.
  panel = nullptr;
  engine::detail::ReleaseDestroyedObjects();  // the end of the frame
  EXPECT_EQ(s.Hit.HandlerCount(), 0u);
  EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Game), 0u);
  EXPECT_FALSE(IsPinned(thread));
}

TEST_F(Signals, AResetOfOneContextLeavesTheOthersBindings) {
  Sensor& s = *Fixtures::sensor;
  const std::string script = R"(
    local s = Fixtures:Sensor()
    s.Hit:Connect(function(n) print("%s", n) end)
  )";
  auto with = [&](const char* who) {
    std::string out = script;
    out.replace(out.find("%s"), 2, who);
    return out;
  };
  Run(with("game"), LuauContext::Game);
  Run(with("protected"), LuauContext::Protected);
  EXPECT_EQ(s.Hit.HandlerCount(), 2u);
  const int32_t id = BindingOf(LuauContext::Protected, Value(Fixtures::sensor), "Hit")->instanceId();

  ResetContext(LuauContext::Game);
  EXPECT_EQ(s.Hit.HandlerCount(), 1u);
  EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Game), 0u);
  s.Hit.Raise(1);
  EXPECT_EQ(TakePrinted(), "protected 1\n");
  // Two bindings used this owner, so the reset took its user count from 2 to 1 and the entry
  // stayed. Had the entry been dropped, GetOrCreateId would have returned a new number.
  EXPECT_EQ(LuauSignalWrapper::GetOrCreateId(Value(Fixtures::sensor)), id)
      << "the other context's binding still uses the owner's id";

  // After the reset the same object binds again for Game, and its destruction still
  // cleans up both contexts.
  void* gameThread = Run(with("game again"), LuauContext::Game);
  // Game's handler was added again after the reset, behind the one for Protected, which is why
  // "protected" is printed first.
  s.Hit.Raise(2);
  EXPECT_EQ(TakePrinted(), "protected 2\ngame again 2\n");
  engine::EngineObject::DestroyImmediate(holder.get());
  EXPECT_EQ(s.Hit.HandlerCount(), 0u);
  EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Game), 0u);
  EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Protected), 0u);
  EXPECT_FALSE(IsPinned(gameThread));
}

TEST_F(Signals, AnEventCarryingItsContextReachesOnlyThatContextsListeners) {
  Sensor& s = *Fixtures::sensor;
  Run(R"(Fixtures:Sensor().Said:Connect(function(c, text) print("game", text) end))", LuauContext::Game);
  Run(R"(Fixtures:Sensor().Said:Connect(function(c, text) print("protected", text) end))", LuauContext::Protected);
  // Both contexts have a handler on Said and both are called. The one for Protected sees Game as
  // the first argument and returns before anything is written to a thread.
  s.Said.Raise(Value(LuauContext::Game), "a");
  EXPECT_EQ(TakePrinted(), "game a\n");
  s.Said.Raise(Value(LuauContext::Protected), "b");
  EXPECT_EQ(TakePrinted(), "protected b\n");
}

TEST_F(Signals, StaticAndPlainObjectEventsLastUntilTheirContextIsReset) {
  Run(R"(
    Beacon.Broadcast:Connect(function(text) print("broadcast", text) end)
    Fixtures:Beacon().Pinged:Connect(function() print("pinged") end)
  )");
  // Neither owner has a scene object, so this must change nothing for them: both firings below
  // still arrive.
  engine::EngineObject::DestroyImmediate(holder.get());
  Beacon::Broadcast.Raise("hello");
  Fixtures::beacon->Pinged.Raise();
  EXPECT_EQ(TakePrinted(), "broadcast hello\npinged\n");

  ResetContext(LuauContext::Protected);
  EXPECT_EQ(Beacon::Broadcast.HandlerCount(), 1u) << "a reset of the other context leaves it";
  ResetContext(LuauContext::Game);
  EXPECT_EQ(Beacon::Broadcast.HandlerCount(), 0u);
  EXPECT_EQ(Fixtures::beacon->Pinged.HandlerCount(), 0u);
  Beacon::Broadcast.Raise("gone");
  EXPECT_EQ(TakePrinted(), "");
}

TEST_F(Signals, UIEventsOfControlsBindByTheirArgumentTypes) {
  engine::Button& button = *Fixtures::button;
  engine::Slider& slider = *Fixtures::slider;
  Run(R"(
    local b = Fixtures:Button()
    local c = b.onClick:Connect(function(...) print("click", select("#", ...)) end)
    Fixtures:Slider().onValueChanged:Connect(function(v) print("value", v) end)
    b.onClick:Connect(function() print("also") end)
  )");
  // Two Connect calls on onClick share one signal, so the control carries a single listener and
  // one click prints both lines.
  EXPECT_EQ(button.onClick->listenerCount(), 1);
  button.onClick->Invoke();
  slider.onValueChanged->Invoke(0.5f);
  EXPECT_EQ(TakePrinted(), "click 0\nalso\nvalue 0.5\n");

  engine::EngineObject::DestroyImmediate(holder.get());
  EXPECT_EQ(button.onClick->listenerCount(), 0) << "the listener is removed by an equal action";
  EXPECT_EQ(slider.onValueChanged->listenerCount(), 0);
}

TEST_F(Signals, ReadsThatCannotBindAnswerAnErrorAndLeaveNothingBehind) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"Fixtures:Beacon().TooMany:Connect(print)",
       "Error: event TooMany has 5 parameters; scripts can read events of at most 4"},
      {"Beacon.Report:Connect(print)", "Error: Report is not a static event"},
      {"local s = Fixtures:Slider() Fixtures:DestroySlider() s.onValueChanged:Connect(print)",
       "cannot be read: the object was destroyed"},
  };
  // Each script is refused at a different point: the parameter count, the static check for an
  // event read through its class, and the destroyed-owner check in Bind. Run is not used here
  // because it expects the script to succeed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    g_prints.clear();
    const ::CompilationResult* r = LuauPlugin::CompileCode(c.script, "bad.lua", core::LuauOptimizationLevel::Baseline);
    std::vector<uint8_t> bytes(r->Data, r->Data + r->DataSize);
    void* thread = LuauPlugin::CreateThread(LuauContext::Game, bytes, "bad", -1, false);
    EXPECT_NE(LuauPlugin::RunThread(thread, 0), 0);
    EXPECT_NE(Printed().find(c.error), std::string::npos) << Printed();
    // All of these refusals come before PinThread, so the thread must be unpinned and no binding
    // registered.
    EXPECT_FALSE(IsPinned(thread));
    EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Game), 0u);
  }
  EXPECT_EQ(Fixtures::beacon->TooMany.HandlerCount(), 0u);
}

}  // namespace corvend::bridge::signaltest
