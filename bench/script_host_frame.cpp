// What one frame of the script host costs with scripts waiting in both contexts: the
// begin/end-of-frame logic, the task scheduler and component updates of two VM states.

#include <benchmark/benchmark.h>

#include <string>

#include "core/corvend_script.h"
#include "core/luau_compiler.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"

namespace {

using namespace corvend;

void BM_ScriptHostFrame(benchmark::State& state) {
  core::LuauPluginNative::SetLibraryPath(LUAU_PLUGIN_PATH);
  engine::Engine::Initialize();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  if (!core::LuauCore::IsReady()) {
    state.SkipWithError("the script host did not start");
    return;
  }
  // Threads that each wake every 0.05 s of script time and do a little work.
  auto script = object::MakeRef<core::CorvendScript>();
  core::LuauCompiler::RuntimeCompile(
      "assets/waiter.lua", "local n = 0\nwhile true do\n  n += 1\n  task.wait(0.05)\nend\n", *script, false);
  const int threads = static_cast<int>(state.range(0));
  for (int i = 0; i < threads; ++i) {
    auto holder = engine::SceneObject::Create("waiter");
    core::LuauScript::Create(holder.get(), script.get(),
                             i % 2 ? core::LuauContext::Game : core::LuauContext::Protected, true);
  }
  engine::ManualClock clock;
  for (auto _ : state) clock.StepFrame(1.0 / 60.0);
  state.SetItemsProcessed(state.iterations());
  engine::Engine::Shutdown();
}
BENCHMARK(BM_ScriptHostFrame)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
