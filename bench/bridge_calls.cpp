// Script method calls end to end (script, plugin, bridge, member, result): a host method
// with two number arguments served by its direct-call stub, and the same call forced
// through overload matching and reflection.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/bridge_services.h"
#include "bridge/bridge_test_host.h"
#include "bridge/direct_call_table.h"

namespace {

using corvend::bridge::DirectCallTable;
using corvend::bridge::calltest::BridgeTestHost;

constexpr int kCallsPerRun = 10000;

const std::string& Script() {
  static const std::string s = "local c = Counter.new(1) for i = 1, " + std::to_string(kCallsPerRun) +
                               " do c:Blend(i, 2) end";
  return s;
}

void RunCalls(benchmark::State& state, bool stubs) {
  BridgeTestHost& host = BridgeTestHost::Get();
  corvend::bridge::calltest::AllowTestTypes();
  DirectCallTable::Get().Clear();
  if (stubs) DirectCallTable::Get().RegisterScriptVisibleTypes();
  for (auto _ : state) {
    if (host.Run(Script()) != 0) {
      state.SkipWithError(host.Printed().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRun);
  DirectCallTable::Get().Clear();
  DirectCallTable::Get().RegisterScriptVisibleTypes();
}

void BM_ScriptCallThroughStub(benchmark::State& state) { RunCalls(state, true); }
void BM_ScriptCallThroughReflection(benchmark::State& state) { RunCalls(state, false); }

BENCHMARK(BM_ScriptCallThroughStub)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptCallThroughReflection)->Unit(benchmark::kMicrosecond);

}  // namespace
