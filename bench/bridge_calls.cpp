// Script method calls end to end (script, plugin, bridge, member, result): a host method
// with two number arguments served by its direct-call stub, and the same call forced
// through overload matching and reflection.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/bridge_services.h"
#include "bridge/direct_call_table.h"
#include "bridge/method_calls.h"
#include "bridge/testing/bridge_test_host.h"
#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"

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

// The host's half alone: the method callback as the plugin calls it (same arrays, a real
// script thread for the result), without the script and the plugin's own work.
void HostCalls(benchmark::State& state, bool stubs) {
  using namespace corvend;
  BridgeTestHost& host = BridgeTestHost::Get();
  bridge::calltest::AllowTestTypes();
  DirectCallTable::Get().Clear();
  if (stubs) DirectCallTable::Get().RegisterScriptVisibleTypes();
  if (host.Run("local x = 1") != 0) {
    state.SkipWithError(host.Printed().c_str());
    return;
  }
  void* thread = host.lastThread;
  const object::Value counter(object::MakeRef<bridge::calltest::Counter>(1));
  const int32_t id = core::ThreadDataManager::GetOrCreateObjectId(counter);
  const int32_t kinds[] = {POD_DOUBLE, POD_DOUBLE};
  const double a = 3, b = 2;
  const void* const data[] = {&a, &b};
  const int32_t sizes[] = {8, 8};
  const int32_t isTable[] = {0, 0};
  int32_t pushed = 0;
  for (auto _ : state) {
    int32_t yield = 0;
    if (bridge::MethodCalls::Answer(core::LuauContext::Game, thread, id, nullptr, 0, "Blend", 5, 2, kinds, data,
                                    sizes, isTable, &yield) != 1) {
      state.SkipWithError("the call failed");
      break;
    }
    if (++pushed == 1000) {
      core::LuauPluginRaw::Pop(thread, pushed);
      pushed = 0;
    }
  }
  if (pushed > 0) core::LuauPluginRaw::Pop(thread, pushed);
  DirectCallTable::Get().Clear();
  DirectCallTable::Get().RegisterScriptVisibleTypes();
}

void BM_HostCallThroughStub(benchmark::State& state) { HostCalls(state, true); }
void BM_HostCallThroughReflection(benchmark::State& state) { HostCalls(state, false); }

BENCHMARK(BM_ScriptCallThroughStub)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptCallThroughReflection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostCallThroughStub);
BENCHMARK(BM_HostCallThroughReflection);

}  // namespace
