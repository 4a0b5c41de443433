/*
 * Runs Luau scripts against the real plugin, with the bridge answering their calls. The single
 * host starts the plugin in its constructor and hands it wrappers that count or record before
 * passing on to the bridge. Run compiles a source, makes a thread in the chosen context and starts
 * it; member accesses the flat callbacks do not handle come back through the wrappers. Counter's
 * asynchronous methods finish on worker threads held at a shared gate, so a test decides when a
 * waiting script may go on: ReleaseWorkers, WaitForWorkers, then Frame.
 */
#include "bridge/testing/bridge_test_host.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bridge/async_tasks.h"
#include "bridge/constructors.h"
#include "bridge/direct_call_table.h"
#include "bridge/method_calls.h"
#include "bridge/property_reads.h"
#include "bridge/property_writes.h"
#include "bridge/reflection_list.h"
#include "core/luau_plugin.h"
#include "core/testing/plugin_startup.h"
#include "core/thread_data_manager.h"

namespace corvend::bridge::calltest {

using core::LuauContext;
using core::LuauPlugin;
using namespace object;

namespace {

// The callbacks are plain functions with no pointer to the host among their arguments, so they
// reach it through this. It is null until the host's constructor runs.
BridgeTestHost* g_host = nullptr;

std::mutex g_gateMutex;
std::condition_variable g_gate;
bool g_released = false;
// Not covered by the gate's mutex, so starting workers and waiting for them belong on one thread.
std::vector<std::thread> g_workers;

// Starts a thread that holds f back until the gate opens. If the gate is already open, the
// predicate is true at once and f runs without waiting.
template <class F>
void OnWorker(F f) {
  g_workers.emplace_back([f = std::move(f)] {
    {
      std::unique_lock lock(g_gateMutex);
      g_gate.wait(lock, [] { return g_released; });
    }
    // Runs after the lock's scope has ended, so completing a task does not hold up the other
    // workers at the gate.
    f();
  });
}

int32_t OnCallMethod(int32_t context, void* thread, int32_t instanceId, const char* cls, int32_t clsLen,
                     const char* method, int32_t methodLen, int32_t, int32_t n, const int32_t* kinds,
                     const void* const* data, const int32_t* sizes, const int32_t* isTable,
                     int32_t* shouldYield) {
  ++g_host->methodCallbackCalls;
  return MethodCalls::Answer(static_cast<LuauContext>(context), thread, instanceId, cls, clsLen, method,
                             methodLen, n, kinds, data, sizes, isTable, shouldYield);
}
int32_t OnConstructor(int32_t context, void* thread, const char* cls, int32_t clsLen, int32_t, int32_t n,
                      const int32_t* kinds, const void* const* data, const int32_t* sizes,
                      const int32_t* isTable) {
  return Constructors::Answer(static_cast<LuauContext>(context), thread, cls, clsLen, n, kinds, data, sizes,
                              isTable);
}
// The text comes with a length, which is used instead of looking for a terminator. Style 1 with
// "hi" is recorded as "1:hi".
void OnPrint(int32_t, void*, int32_t style, int32_t, const char* buffer, int32_t length) {
  g_host->prints.push_back(std::to_string(style) + ":" + std::string(buffer, static_cast<size_t>(length)));
}
int32_t OnGetProperty(int32_t context, void* thread, int32_t instanceId, const char* cls, int32_t clsLen,
                      const char* prop, int32_t propLen, int32_t atom) {
  ++g_host->getterCallbackReads;
  return PropertyReads::GetPropertySafeCallback(context, thread, instanceId, cls, clsLen, prop, propLen, atom);
}
int32_t OnSetProperty(int32_t context, void* thread, int32_t instanceId, const char* cls, int32_t clsLen,
                      const char* prop, int32_t propLen, int32_t atom, int32_t type, const void* data,
                      uint64_t size, uint8_t isTable) {
  return PropertyWrites::SetPropertySafeCallback(context, thread, instanceId, cls, clsLen, prop, propLen, atom,
                                                 type, data, size, isTable);
}

}  // namespace

// The value is read after the id's references are deleted, so the object must be kept alive by
// something other than that entry, such as the call in progress.
int32_t Counter::PurgeOwnId() {
  const int32_t ids[] = {core::ThreadDataManager::GetOrCreateObjectId(Value(this))};
  core::ThreadDataManager::DeleteObjectReferencesList(ids);
  return value;
}

// Returns a task that is still pending while the gate is shut. The worker captures the task and x
// but not this, so it depends neither on the Counter nor on the caller keeping the task.
// DoubleLater(21) later yields 42.
Ref<TaskOf<int32_t>> Counter::DoubleLater(int32_t x) const {
  auto task = MakeRef<TaskOf<int32_t>>();
  OnWorker([task, x] { task->SetResult(2 * x); });
  return task;
}
// The result is set before the return, which covers the case of a caller that receives a finished
// task and has nothing to wait for.
Ref<TaskOf<int32_t>> Counter::DoubleNow(int32_t x) const {
  auto task = MakeRef<TaskOf<int32_t>>();
  task->SetResult(2 * x);
  return task;
}
Ref<Task> Counter::FailLater() const {
  auto task = MakeRef<Task>();
  OnWorker([task] { task->SetFaulted("disk full"); });
  return task;
}
Ref<Task> Counter::CancelLater() const {
  auto task = MakeRef<Task>();
  OnWorker([task] { task->SetCancelled(); });
  return task;
}

void ReleaseWorkers() {
  std::lock_guard lock(g_gateMutex);
  // Set under the mutex: otherwise a worker could find it false, miss the notification and then
  // sleep for good. The gate stays open until WaitForWorkers shuts it.
  g_released = true;
  g_gate.notify_all();
}

// Call ReleaseWorkers first whenever workers are waiting, or the join blocks forever.
void WaitForWorkers() {
  for (std::thread& t : g_workers) t.join();
  // A joined thread cannot be joined again, so the list has to be empty before the next round.
  g_workers.clear();
  std::lock_guard lock(g_gateMutex);
  // Shut after the joins, so no worker of this round can find the gate closed again; the next
  // round starts out held.
  g_released = false;
}

void RegisterTestModule() {
  static bool done = false;
  if (done) return;
  done = true;
  Module& m = DefineModule("Corvend.BridgeTest");
  Register<Shade>(m, "BridgeTest", "Shade")
      .EnumValue("Red", Shade::Red)
      .EnumValue("Green", Shade::Green)
      .EnumValue("Blue", Shade::Blue);
  // No constructor is registered, and b is left out, so field a is the one member scripts can
  // reach by name.
  Register<Pair>(m, "BridgeTest", "Pair").Attribute(LuauAPIAttribute()).Field<&Pair::a>("a");
  Register<Vault>(m, "BridgeTest", "Vault")
      .Attribute(LuauAPIAttribute(2))
      .Constructor<>()
      .Method<&Vault::Open>("Open");
  // Overload picks one C++ function where the bare name would be ambiguous. Feed's overloads
  // differ by argument type and count, Weigh's by int against float alone. A MemberAttribute
  // belongs to the method before it. Greet's second argument defaults to 2, so Greet("x") gives
  // "hi x;hi x;".
  Register<Counter>(m, "BridgeTest", "Counter")
      .Attribute(LuauAPIAttribute())
      .Constructor<>()
      .Constructor<int32_t>({"start"})
      .Method<&Counter::Add>("Add", {"n"})
      .Method<&Counter::Scale>("Scale", {"f"})
      .Method<&Counter::Blend>("Blend", {"a", "b"})
      .Method<&Counter::Negate>("Negate", {"b"})
      .Method<&Counter::Offset>("Offset", {"v"})
      .Method<&Counter::Describe>("Describe", {"prefix"})
      .Method<Overload<std::string(int32_t) const>(&Counter::Feed)>("Feed", {"n"})
      .Method<Overload<std::string(const std::string&) const>(&Counter::Feed)>("Feed", {"s"})
      .Method<Overload<std::string(int32_t, int32_t) const>(&Counter::Feed)>("Feed", {"a", "b"})
      .Method<Overload<std::string(int32_t) const>(&Counter::Weigh)>("Weigh", {"n"})
      .Method<Overload<std::string(float) const>(&Counter::Weigh)>("Weigh", {"f"})
      .Method<&Counter::Greet>("Greet", {object::Arg("who"), object::Arg("times", 2)})
      .Method<&Counter::Sum>("Sum", {"xs"})
      .Method<&Counter::SumList>("SumList", {"xs"})
      .Method<&Counter::Pick>("Pick", {"s"})
      .Method<&Counter::Low>("Low", {"b"})
      .Method<&Counter::Split>("Split", {"total", "half", "rest"})
      .Method<&Counter::Same>("Same", {"other"})
      .Method<&Counter::SetParent>("SetParent", {"parent"})
      .Method<&Counter::Secret>("Secret")
      .MemberAttribute(LuauAPIAttribute(2))
      .Method<&Counter::Whisper>("Whisper", {"s"})
      .MemberAttribute(LuauAPIAttribute(2))
      .Method<&Counter::WhoCalls>("WhoCalls", {"context", "x"})
      .MemberAttribute(AttachContext())
      .Method<&Counter::DoubleLater>("DoubleLater", {"x"})
      .Method<&Counter::DoubleNow>("DoubleNow", {"x"})
      .Method<&Counter::FailLater>("FailLater")
      .Method<&Counter::CancelLater>("CancelLater")
      .Method<&Counter::Throw>("Throw")
      .Method<&Counter::PurgeOwnId>("PurgeOwnId")
      .Method<&Counter::Fire>("Fire", {"n"})
      .Method<&Counter::Twice>("Twice", {"x"})
      .Method<&Counter::Half>("Half", {"x"})
      .Field<&Counter::value>("value")
      .Event<&Counter::Changed>("Changed", {"value"});
}

// Enters the masks by hand instead of through the registration scan: 3 opens a type to Game and
// Protected, 2 to Protected alone. The host's constructor registers the types but does not do this
// step.
void AllowTestTypes() {
  RegisterTestModule();
  ReflectionList::AddToReflectionList(TypeOf<Counter>(), 3);
  ReflectionList::AddToReflectionList(TypeOf<Pair>(), 3);
  ReflectionList::AddToReflectionList(TypeOf<Vault>(), 2);
  // Index 0 suffices because each of the two names has a single overload.
  for (const char* name : {"Secret", "Whisper"})
    ReflectionList::RegisterMemberInfoContextMask(*TypeOf<Counter>().GetMethods(name)[0], 2);
}

// Built on the first call and kept for the rest of the process. Prints and counters therefore add
// up across tests unless a test resets them.
BridgeTestHost& BridgeTestHost::Get() {
  static BridgeTestHost host;
  return host;
}

BridgeTestHost::BridgeTestHost() {
  // Set before anything else because the callbacks handed over below dereference it.
  g_host = this;
  RegisterTestModule();
  DirectCallTable::Get().Clear();
  // Has to follow RegisterTestModule, so that the test types are there to be found.
  DirectCallTable::Get().RegisterScriptVisibleTypes();
#ifdef CORVEND_TEST_PLUGIN_PATH
  core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
#endif
  LuauPlugin::SubsystemRegistration();
  LuauPlugin::InitializePrintCallback(&OnPrint);
  LuauPlugin::InitializeComponentCallbacks(&core::testing::IgnoreComponentEnabled);
  LuauPlugin::InitializeFlatReadCallback(&PropertyReads::GetFlatPropertyCallback);
  LuauPlugin::InitializeFlatCallCallback(&MethodCalls::CallFlatMethodCallback);
  // The two arrays run in parallel, and each length must equal its name's character count, such as
  // 7 for "Counter". Being static, they outlive this constructor should the plugin keep the
  // pointers.
  static const char* const names[] = {"Counter", "Pair", "Vault"};
  static const int32_t lengths[] = {7, 4, 5};
  ::LuauPluginStartup startup = core::testing::TestPluginStartup(names, lengths);
  // These four replace whatever the shared test startup put there, and must be set before Startup
  // receives the record.
  startup.getPropertyCallback = &OnGetProperty;
  startup.setPropertyCallback = &OnSetProperty;
  startup.callMethodCallback = &OnCallMethod;
  startup.constructorCallback = &OnConstructor;
  LuauPlugin::Startup(startup);
  // Both states are opened so that Run can be given either context.
  LuauPlugin::OpenState(LuauContext::Protected);
  LuauPlugin::OpenState(LuauContext::Game);
}

int32_t BridgeTestHost::Run(std::string_view source, LuauContext context) {
  const ::CompilationResult* result =
      LuauPlugin::CompileCode(source, "test.lua", core::LuauOptimizationLevel::Baseline);
  if (result == nullptr) throw std::runtime_error("no compile record");
  // Copied out of the compile record before further plugin calls. The same bytes hold bytecode on
  // success and the error text on failure, which is why the check comes after the copy.
  std::vector<uint8_t> bytes(result->Data, result->Data + result->DataSize);
  if (result->Compiled == 0) throw std::runtime_error("compile error: " + std::string(bytes.begin(), bytes.end()));
  void* thread = LuauPlugin::CreateThread(context, bytes, "test", -1, false);
  // The recorded prints go into the exception, since they may hold the plugin's own account of the
  // failure.
  if (thread == nullptr) throw std::runtime_error("no thread: " + Printed());
  // Stored before the run, so it is already valid for anything called while the script executes.
  lastThread = thread;
  return LuauPlugin::RunThread(thread, 0);
}

// Makes one pass over the waiting threads. A script waiting on DoubleLater needs its worker
// released and joined first, so that the task is finished when the pass looks at it.
void BridgeTestHost::Frame() { AsyncTasks::TryResumeAsyncTasks(); }

}  // namespace corvend::bridge::calltest
