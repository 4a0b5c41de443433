// Per-frame handles and callback wrappers against the real plugin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/luau_values.h"
#include "core/testing/plugin_test_host.h"
#include "core/thread_data_manager.h"
#include "platform/engine/scene_object.h"

namespace corvend::core {
namespace {

using object::Value;
using testing::PluginTestHost;
using testing::RecordedCall;

// The plugin host and the manager are both process-wide, so they are reset on either side of a
// test. Records, ids and recorded calls left by one test would otherwise change the counts another
// expects.
class ThreadDataManagerRealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host().Clear();
    ThreadDataManager::OnStartup();
  }
  void TearDown() override {
    host().Clear();
    ThreadDataManager::OnStartup();
  }
  PluginTestHost& host() { return PluginTestHost::Get(); }

  // Runs a script whose rt.namecall(Probe, 'Register', fn) hands a function handle to `registered`.
  void* RunRegistering(const std::string& source, std::function<void(void*, int32_t)> registered) {
    // The handler is stored in the host and runs later, when the script calls Register, so it
    // takes its own copy of `registered`. Argument 0 arrives as raw bytes and is read back as the
    // int32 function handle.
    host().onCall = [registered](void* thread, RecordedCall& call) {
      if (call.methodName == "Register") {
        registered(thread, luau_values::GetParameterAsInt32(
                               0, static_cast<int32_t>(call.types.size()), call.types.data(),
                               call.rawData.data(), call.sizes.data()));
      }
      return 0;
    };
    void* thread = host().NewRawThread(source);
    // Running the script only hands the closure over; its body, and so any Tick, waits for the
    // manager to call it. EXPECT is used because gtest's ASSERT macros need a void function.
    EXPECT_EQ(LuauPlugin::RunThread(thread, 0), 0) << host().Printed();
    return thread;
  }

  size_t Ticks() {
    size_t n = 0;
    for (const auto& call : host().calls) n += call.methodName == "Tick";
    return n;
  }
};

// Follows one update handle through three states of its owner: active (called), inactive (kept but
// not called) and destroyed (handle set to 0). The Tick count stays at 1 after the first update.
TEST_F(ThreadDataManagerRealTest, UpdateHandlesFollowTheirSceneObject) {
  auto owner = engine::SceneObject::Create("owner");
  void* thread = RunRegistering("rt.namecall(Probe, 'Register', function() rt.namecall(Probe, 'Tick') end)",
                                [&](void* th, int32_t handle) {
                                  ThreadDataManager::SetOnUpdateHandle(LuauContext::Game, th,
                                                                       handle, owner);
                                });
  ThreadDataManager::InvokeUpdate();
  ThreadDataManager::InvokeLateUpdate();  // no late handle registered
  EXPECT_EQ(Ticks(), 1u);

  owner->SetActive(false);
  ThreadDataManager::InvokeUpdate();
  EXPECT_EQ(Ticks(), 1u);
  EXPECT_GT(ThreadDataManager::GetThreadDataByPointer(thread)->m_onUpdateHandle, 0);

  // Made active again first, so the missing Tick below can only come from the destruction and not
  // from the inactive state.
  owner->SetActive(true);
  engine::EngineObject::DestroyImmediate(owner.get());
  ThreadDataManager::InvokeUpdate();
  EXPECT_EQ(Ticks(), 1u);
  EXPECT_EQ(ThreadDataManager::GetThreadDataByPointer(thread)->m_onUpdateHandle, 0);

  ThreadDataManager::RunEndOfFrame();  // no live handle, no callbacks: the record goes
  EXPECT_EQ(ThreadDataManager::GetThreadDataByPointer(thread), nullptr);
}

TEST_F(ThreadDataManagerRealTest, ResettingOneContextLeavesTheOthersThreads) {
  auto owner = engine::SceneObject::Create("owner");
  RunRegistering("rt.namecall(Probe, 'Register', function() rt.namecall(Probe, 'Tick') end)", [&](void* th, int32_t handle) {
    ThreadDataManager::SetOnUpdateHandle(LuauContext::Game, th, handle, owner);
  });
  // A record of the other context, on a made-up thread that must never be called.
  ThreadDataManager::SetOnUpdateHandle(LuauContext::Protected, reinterpret_cast<void*>(0x10), 5,
                                       owner);
  // The reset has to come before InvokeUpdate, which would otherwise find the Protected record
  // with its live owner and call into the made-up thread. Of the two records one is left.
  ThreadDataManager::ResetContext(LuauContext::Protected);
  ThreadDataManager::InvokeUpdate();
  EXPECT_EQ(Ticks(), 1u);
  EXPECT_EQ(ThreadDataManager::ThreadDataCount(), 1u);
  engine::EngineObject::DestroyImmediate(owner.get());
}

TEST_F(ThreadDataManagerRealTest, CallbackWrappersPinTheirThreadAndCheckTheContext) {
  std::shared_ptr<CallbackWrapper> wrapper;
  void* thread = RunRegistering("rt.namecall(Probe, 'Register', function(a, b) rt.namecall(Probe, 'Tick', a, b) end)",
                                [&](void* th, int32_t handle) {
                                  wrapper = ThreadDataManager::RegisterCallback(
                                      LuauContext::Game, th, handle, "onChanged", true);
                                });
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(CallbackWrapper::PinCount(thread), 1);

  // The first argument names the context the event was raised for. The wrapper belongs to Game, so
  // the Protected event is dropped and the Game event produces the one Tick.
  wrapper->HandleEventDelayed2(Value(LuauContext::Protected), Value(int32_t{3}));
  EXPECT_EQ(Ticks(), 0u);  // raised for the other context
  wrapper->HandleEventDelayed2(Value(LuauContext::Game), Value(std::string("x")));
  ASSERT_EQ(Ticks(), 1u);
  const RecordedCall& tick = host().calls.back();
  ASSERT_EQ(tick.types.size(), 2u);
  EXPECT_EQ(luau_values::NewInt32FromPointer(tick.data[0].data()), 1);  // the context as a number
  EXPECT_EQ(std::string(tick.data[1].begin(), tick.data[1].end()), "x");

  ThreadDataManager::RunEndOfFrame();  // a record with callbacks stays
  EXPECT_NE(ThreadDataManager::GetThreadDataByPointer(thread), nullptr);
  EXPECT_TRUE(ThreadDataManager::UnregisterCallback(wrapper));
  EXPECT_FALSE(ThreadDataManager::UnregisterCallback(wrapper));
  // Unregistering and unpinning are separate steps: the pin count is checked after Destroy, and a
  // second Destroy must leave it at 0, not -1.
  wrapper->Destroy();
  wrapper->Destroy();  // once only
  EXPECT_EQ(CallbackWrapper::PinCount(thread), 0);
}

}  // namespace
}  // namespace corvend::core

namespace corvend::core {
namespace {

TEST_F(ThreadDataManagerRealTest, ResetOfOneStateKeepsObjectsTheOtherStillHolds) {
  auto shared = object::MakeRef<engine::SceneObject>("shared");
  auto own = object::MakeRef<engine::SceneObject>("own");
  // Runs a script that stores its arguments in the global `held`, so the given context's state
  // goes on referring to the objects after the thread ends. The arguments are pushed first and
  // their number is then passed to RunThread.
  auto keep = [&](LuauContext context, std::vector<Value> objects) {
    void* thread = host().NewRawThread("held = {...}", -1, context);
    for (const Value& o : objects) luau_values::WritePropertyToThreadObject(thread, o);
    EXPECT_EQ(LuauPlugin::RunThread(thread, static_cast<int32_t>(objects.size())), 0)
        << host().Printed();
  };
  keep(LuauContext::Game, {Value(shared), Value(own)});
  keep(LuauContext::Protected, {Value(shared)});
  const int32_t sharedId = ThreadDataManager::GetOrCreateObjectId(Value(shared));
  const int32_t ownId = ThreadDataManager::GetOrCreateObjectId(Value(own));

  const LuauContext others[] = {LuauContext::Protected};
  // Game holds both objects and Protected only `shared`. Dropping Game's references while sparing
  // those of `others` must therefore forget ownId and keep sharedId.
  ThreadDataManager::DeleteObjectReferencesOfContext(LuauContext::Game, others);
  EXPECT_TRUE(ThreadDataManager::IsKnownId(sharedId));
  EXPECT_FALSE(ThreadDataManager::IsKnownId(ownId));

  // The `held` tables live in the plugin's states, so both are reset before the objects in them
  // are destroyed.
  LuauPlugin::Reset(LuauContext::Game);
  LuauPlugin::Reset(LuauContext::Protected);
  engine::EngineObject::DestroyImmediate(shared.get());
  engine::EngineObject::DestroyImmediate(own.get());
}

}  // namespace
}  // namespace corvend::core
