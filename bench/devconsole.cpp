// Developer console: one engine log line queued from worker threads, the late-frame flush
// of five queued lines into log fields, and the suggestions for one keystroke among 300
// commands.
#include <benchmark/benchmark.h>

#include "devconsole/dev_console.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::devconsole {
namespace {

// One engine and console shared by all the benchmarks here, so what one of them leaves in the
// console is there for the next.
struct ConsoleScene {
  ConsoleScene() {
    engine::RegisterUITypes();
    engine::Engine::Initialize();
    engine::SceneObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    console = DevConsole::console();
    console->Enable();
    for (int i = 0; i < 300 - static_cast<int>(console->Commands().size()); ++i)
      DevConsole::AddCommand(Command::Create("cmd" + std::to_string(i), "", "", nullptr));
  }
  // Runs at process exit, since the scene is a function-local static; the console is reset while
  // the engine is still up.
  ~ConsoleScene() {
    DevConsole::Reset();
    engine::Engine::Shutdown();
  }
  // Borrowed from DevConsole and not deleted here.
  DevConsoleComponent* console = nullptr;
};

// Built on the first call. When several benchmark threads arrive together, one constructs the
// scene and the others wait for it.
ConsoleScene& Scene() {
  static ConsoleScene scene;
  return scene;
}

void BM_WorkerLogLine(benchmark::State& state) {
  DevConsoleComponent* console = Scene().console;
  for (auto _ : state)
    console->OnLogMessageReceived("a line from a worker thread", "", engine::LogType::Log, LogContext::Client,
                                  "12:00:00");
}
// One thread gives the uncontended cost; four run the loop at once on the same console.
BENCHMARK(BM_WorkerLogLine)->Threads(1)->Threads(4);

void BM_FlushFiveLines(benchmark::State& state) {
  DevConsoleComponent* console = Scene().console;
  console->Open();
  engine::ManualClock clock;
  for (auto _ : state) {
    // Clearing and queueing stay off the clock, so only the frame that flushes the lines is timed.
    // Clearing each round keeps earlier rounds' lines from piling up.
    state.PauseTiming();
    console->ClearConsole(LogContext::Client);
    for (int i = 0; i < 5; ++i) console->Log("line " + std::to_string(i));
    state.ResumeTiming();
    clock.StepFrame(1.0 / 60);
  }
  console->Close();
}
BENCHMARK(BM_FlushFiveLines);

// The same frame with nothing to flush: what the open window costs by itself.
void BM_OpenWindowFrame(benchmark::State& state) {
  DevConsoleComponent* console = Scene().console;
  console->Open();
  engine::ManualClock clock;
  // Subtract this time from BM_FlushFiveLines to get the cost of the five lines.
  for (auto _ : state) clock.StepFrame(1.0 / 60);
  console->Close();
}
BENCHMARK(BM_OpenWindowFrame);

void BM_SuggestionsForOneKeystroke(benchmark::State& state) {
  DevConsoleComponent* console = Scene().console;
  std::vector<std::shared_ptr<Command>> commands;
  // Every command the scene adds is named "cmd" plus a number, so "cm" begins all of them.
  for (auto _ : state) benchmark::DoNotOptimize(console->GetCommandSuggestions("cm", commands));
}
BENCHMARK(BM_SuggestionsForOneKeystroke);

}  // namespace
}  // namespace corvend::devconsole
