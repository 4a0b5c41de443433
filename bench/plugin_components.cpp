// UpdateAllCorvendComponents over 10,000 script components whose Update does nothing,
// with the Game state's time limit on as in a real server. Goal: at most 2 ms per call.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/plugin_library.h"
#include "plugin/compiler/compiler.h"
#include "plugin/luau_plugin.h"

namespace {

constexpr int kComponents = 10000;

using Plugin = corvend::bench::PluginLibrary;
Plugin g_plugin;

void Check(PluginException* e) {
    if (e != nullptr) throw std::runtime_error(std::string(e->Data, static_cast<size_t>(e->Len)));
}

// A script error would make the loop measure error reporting instead.
void OnPrint(int32_t, void*, int32_t style, int32_t, const char* text, int32_t len) {
    if (style == 2) throw std::runtime_error(std::string(text, static_cast<size_t>(len)));
}

void Setup() {
    static bool done = false;
    if (done) return;
    g_plugin = Plugin::Open();
    g_plugin.SubsystemRegistration();
    g_plugin.InitializePrintCallback(OnPrint);
    LuauPluginStartup s{};
    g_plugin.Startup(s);
    g_plugin.SetScriptTimeoutDuration(std::getenv("BENCH_NO_LIMIT") ? 0 : 10);
    g_plugin.OpenState(LuauContext_Game);
    corvend::luau::TranslateResult compiled = corvend::luau::Compile(
        "local C = {}\nC.__index = C\nfunction C:Update(dt) end\nreturn C\n", "empty.luau",
        corvend::luau::OptimizationLevel::Normal);
    if (!compiled.ok) throw std::runtime_error(compiled.error);
    const std::string& bytecode = compiled.source;
    // As the host does: the first component loads the script, the others run its cached
    // module on threads of their own.
    for (int i = 0; i < kComponents; ++i) {
        void* t = i == 0 ? g_plugin.CreateThread(LuauContext_Game, bytecode.data(),
                                                 static_cast<int32_t>(bytecode.size()), "empty.luau", 10, i, 0)
                         : g_plugin.CreateThreadWithCachedModule(LuauContext_Game, "empty.luau", i);
        // A thread of a cached module already holds the module's value: it is not run.
        if (i == 0) {
            int32_t result = -1;
            Check(g_plugin.RunThread(t, 0, &result));
            if (result != 0) throw std::runtime_error("component module failed");
            Check(g_plugin.CacheModuleOnThread(t, "empty.luau"));
        }
        const int32_t sid = i / 2 + 1, cid = 10000000 + i;
        Check(g_plugin.PrewarmCorvendComponent(LuauContext_Game, t, sid, cid, -1));
        Check(g_plugin.InitializeCorvendComponent(LuauContext_Game, t, sid, cid, nullptr, 0));
        Check(g_plugin.SetCorvendComponentEnabled(LuauContext_Game, t, sid, cid, 1));
    }
    done = true;
}

void BM_UpdateAllEmptyComponents(benchmark::State& state) {
    Setup();
    for (auto _ : state) Check(g_plugin.UpdateAllCorvendComponents(LuauContext_Game, CorvendUpdate, 0.016f));
    state.SetItemsProcessed(state.iterations() * kComponents);
}
BENCHMARK(BM_UpdateAllEmptyComponents)->Unit(benchmark::kMillisecond);

}  // namespace
