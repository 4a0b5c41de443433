// Script member access end to end (script, plugin, bridge, member, value): a number
// property read through its typed getter and a 3-vector property written through its
// typed setter.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/bridge_test_host.h"
#include "bridge/reflection_list.h"
#include "platform/engine/vector.h"
#include "platform/object/registration.h"

namespace {

using corvend::bridge::calltest::BridgeTestHost;
using namespace corvend;

constexpr int kAccessesPerRun = 10000;

class Part final : public object::Object {
  CORVEND_OBJECT(Part)

 public:
  float GetSpeed() const { return speed; }
  engine::Vector3 GetPosition() const { return position; }
  void SetPosition(const engine::Vector3& p) { position = p; }
  float speed = 1.5f;
  engine::Vector3 position;
};

object::Ref<Part> MakePart() { return object::MakeRef<Part>(); }

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  BridgeTestHost::Get();
  bridge::calltest::AllowTestTypes();
  object::Module& m = object::DefineModule("Corvend.BridgePropertyBench");
  object::Register<Part>(m, "PropertyBench", "Part")
      .Attribute(object::LuauAPIAttribute())
      .Property<&Part::GetSpeed>("speed")
      .Property<&Part::GetPosition, &Part::SetPosition>("position");
  object::Extend<bridge::calltest::Counter>().Method<&MakePart>("Part");
  bridge::ReflectionList::AddToReflectionList(object::TypeOf<Part>(), 3);
}

void RunScript(benchmark::State& state, const std::string& body) {
  Setup();
  BridgeTestHost& host = BridgeTestHost::Get();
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

BENCHMARK(BM_ScriptReadsNumberProperty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptWritesVector3Property)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptLoopOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
