// Script member access end to end (script, plugin, bridge, member, value): a number
// property read through its typed getter and a 3-vector property written through its
// typed setter.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/property_reads.h"
#include "bridge/property_writes.h"
#include "bridge/reflection_list.h"
#include "bridge/testing/bridge_test_host.h"
#include "core/luau_values.h"
#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/vector.h"
#include "platform/object/registration.h"

namespace {

using corvend::bridge::calltest::BridgeTestHost;
using namespace corvend;

// Used both as the script's loop bound and in the item count, so the two must stay tied for the
// rate to be per access.
constexpr int kAccessesPerRun = 10000;

class Part final : public object::Object {
  CORVEND_OBJECT(Part)

 public:
  float GetSpeed() const { return speed; }
  engine::Vector3 GetPosition() const { return position; }
  void SetPosition(const engine::Vector3& p) { position = p; }
  // HostAccess pushes this same 1.5 in its PushOnly case, so the number subtracted matches the
  // number read.
  float speed = 1.5f;
  engine::Vector3 position;
};

object::Ref<Part> MakePart() { return object::MakeRef<Part>(); }

// Every benchmark here calls this, and whichever runs first does the work. The flag keeps later
// calls from registering Part and extending Counter again.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  BridgeTestHost::Get();
  bridge::calltest::AllowTestTypes();
  object::Module& m = object::DefineModule("Corvend.BridgePropertyBench");
  const object::LuauAPIAttribute visible;
  // `speed` gets a getter alone, while `position` gets a getter and a setter, which the write
  // benchmarks need.
  object::Register<Part>(m, "PropertyBench", "Part")
      .Attribute(visible)
      .Property<&Part::GetSpeed>("speed")
      .Property<&Part::GetPosition, &Part::SetPosition>("position");
  // Gives scripts a way to obtain a Part: RunScript's `Counter:Part()` lands in MakePart.
  object::Extend<bridge::calltest::Counter>().Method<&MakePart>("Part");
  // AllowTestTypes ran before Part was registered, so Part is listed separately.
  bridge::ReflectionList::AddToReflectionList(object::TypeOf<Part>(), 3);
}

void RunScript(benchmark::State& state, const std::string& body) {
  Setup();
  BridgeTestHost& host = BridgeTestHost::Get();
  // The object and the vector are made once per run, ahead of the loop. All bodies share these
  // locals, so the scripts differ only in the loop body: "x = p.speed" becomes "for i = 1, 10000
  // do x = p.speed end".
  const std::string script = "local p = Counter:Part() local v = Vector3.new(1, 2, 3) local x = 0\n"
                             "for i = 1, " + std::to_string(kAccessesPerRun) + " do " + body + " end";
  for (auto _ : state) {
    if (host.Run(script) != 0) {
      state.SkipWithError(host.Printed().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kAccessesPerRun);
}

void BM_ScriptReadsNumberProperty(benchmark::State& state) { RunScript(state, "x = p.speed"); }
void BM_ScriptWritesVector3Property(benchmark::State& state) { RunScript(state, "p.position = v"); }
// The loop alone, to subtract from the two above.
void BM_ScriptLoopOnly(benchmark::State& state) { RunScript(state, "x = v"); }

// The host's half alone: the property callbacks as the plugin calls them (a real script
// thread for the value read), without the script and the plugin's own work. PushOnly is
// the plugin's push of the read's number alone, to subtract from the read.
enum class Access { Read, Write, PushOnly };

void HostAccess(benchmark::State& state, Access access) {
  Setup();
  BridgeTestHost& host = BridgeTestHost::Get();
  // A trivial script is run first so that lastThread is a real script thread for the callbacks to
  // use.
  if (host.Run("local x = 1") != 0) {
    state.SkipWithError(host.Printed().c_str());
    return;
  }
  void* thread = host.lastThread;
  const object::Value part(MakePart());
  // The id is resolved once, so the loop pays only for the callback.
  const int32_t id = core::ThreadDataManager::GetOrCreateObjectId(part);
  const float v[3] = {1, 2, 3};
  const auto game = static_cast<int32_t>(core::LuauContext::Game);
  const bool write = access == Access::Write;
  int32_t pushed = 0;
  for (auto _ : state) {
    // PushOnly leaves this 1 untouched and so passes the check below, which expects 1 from a read
    // and 0 from a write.
    int32_t r = 1;
    if (write)
      r = bridge::PropertyWrites::SetPropertySafeCallback(game, thread, id, nullptr, 0, "position", 8, 0, POD_VECTOR3,
                                                          v, sizeof v, 0);
    else if (access == Access::Read)
      r = bridge::PropertyReads::GetPropertySafeCallback(game, thread, id, nullptr, 0, "speed", 5, 0);
    else
      core::luau_values::WritePropertyToThreadDouble(thread, 1.5);
    if (r != (write ? 0 : 1)) {
      state.SkipWithError("the access failed");
      break;
    }
    // A read or a push leaves a value on the thread's stack, and a write leaves none. Popping in
    // batches of 1000 keeps the stack bounded while spreading the cost of the pop. With 2500
    // reads, the loop pops at 1000 and 2000, and the last 500 go after it.
    if (!write && ++pushed == 1000) {
      core::LuauPluginRaw::Pop(thread, pushed);
      pushed = 0;
    }
  }
  // Also reached after a failed access, which broke out before being counted.
  if (pushed > 0) core::LuauPluginRaw::Pop(thread, pushed);
}

void BM_HostReadsNumberProperty(benchmark::State& state) { HostAccess(state, Access::Read); }
void BM_HostPushesNumberOnly(benchmark::State& state) { HostAccess(state, Access::PushOnly); }
void BM_HostWritesVector3Property(benchmark::State& state) { HostAccess(state, Access::Write); }

BENCHMARK(BM_ScriptReadsNumberProperty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostReadsNumberProperty);
BENCHMARK(BM_HostPushesNumberOnly);
BENCHMARK(BM_HostWritesVector3Property);
BENCHMARK(BM_ScriptWritesVector3Property)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptLoopOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
