// The console's Memory tab: one refresh of 200 categories once its rows are pooled, per
// sort order, with the allocations it made (goal: at most 0.5 ms and none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "devconsole/dev_console.h"
#include "devconsole/memory_dev_console.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/ui_registration.h"

namespace {
std::atomic<long> g_allocations{0};
}

// The counting operator new takes its memory from malloc, so delete gives it back with
// free; GCC sees only the free at a delete expression and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvend::devconsole {
namespace {

using Item = core::LuauMemoryCategoryDumpItem;

constexpr int kCategories = 200;

struct MemoryScene {
  MemoryScene() {
    for (int i = 0; i < kCategories; ++i)
      dump.emplace_back("lua/game/scripts/module_" + std::to_string((i * 7919) % kCategories) + ".lua",
                        static_cast<uint64_t>((i * 104729) % 5000000));
    MemoryDevConsole::readClientDump = [this](core::LuauContext, std::vector<Item>& items) {
      for (size_t i = 0; i < dump.size(); ++i)
        if (i < items.size())
          items[i].Bytes = dump[i].Bytes;
        else
          items.push_back(dump[i]);
    };
    MemoryDevConsole::readEngineObjectCount = [] { return uint64_t{1234}; };
    engine::RegisterUITypes();
    engine::Engine::Initialize();
    engine::SceneObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    console = DevConsole::console();
    console->Enable();
    console->Open();
    console->OnMemoryTabClick();
    clock.StepFrame(1.0 / 60);  // the tab starts and makes its rows
    memory = console->memoryConsole;
  }
  ~MemoryScene() {
    DevConsole::Reset();
    engine::Engine::Shutdown();
    MemoryDevConsole::readClientDump = nullptr;
    MemoryDevConsole::readEngineObjectCount = nullptr;
  }
  std::vector<Item> dump;
  engine::ManualClock clock;
  DevConsoleComponent* console = nullptr;
  MemoryDevConsole* memory = nullptr;
};

MemoryScene& Scene() {
  static MemoryScene scene;
  return scene;
}

void BM_MemoryTabRefresh200(benchmark::State& state) {
  MemoryScene& scene = Scene();
  MemoryDevConsole* memory = scene.memory;
  while (memory->sort() != static_cast<MemorySort>(state.range(0))) memory->OnSortedButtonClicked();
  memory->Refresh();  // rows for every category, in this order's texts
  long allocations = 0;
  for (auto _ : state) {
    // The sizes move a little between refreshes, as a live VM's do.
    state.PauseTiming();
    for (Item& item : scene.dump) item.Bytes += 8;
    const long before = g_allocations.load(std::memory_order_relaxed);
    state.ResumeTiming();
    memory->Refresh();
    state.PauseTiming();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(memory->Rows().size());
  state.counters["allocations_per_refresh"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MemoryTabRefresh200)
    ->Arg(static_cast<int>(MemorySort::None))
    ->Arg(static_cast<int>(MemorySort::Bytes))
    ->Arg(static_cast<int>(MemorySort::Alphabetical))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvend::devconsole
