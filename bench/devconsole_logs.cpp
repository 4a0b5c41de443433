// Archiving a 50 MB player log for upload: the archive is built on a worker thread while
// the main thread runs frames. Each iteration is one click's frames until the archive is
// done; "longest_frame_ms" is the longest of them (the goal: never over 5 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "devconsole/client_folder_uploader.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

namespace corvend::devconsole {
namespace {

namespace fs = std::filesystem;

void BM_ArchiveFiftyMegabyteLog(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("corvend-bench-logs-" + std::to_string(getpid()));
  fs::create_directories(dir / "cache");
  {
    std::ofstream log(dir / "Player.log");
    const std::string line = "[12:00:00] a line of the player's log, as the engine writes it\n";
    for (std::size_t written = 0; written < (50u << 20); written += line.size()) log << line;
  }
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType, const std::string&) {});
  engine::Application::SetPersistentDataPath(dir.string());
  engine::Application::SetTemporaryCachePath((dir / "cache").string());
  engine::ManualClock clock;
  auto* uploader = engine::SceneObject::Create("ClientFolderUploader")->AddComponent<ClientFolderUploader>();
  double longest = 0;
  for (auto _ : state) {
    uploader->timeOfLastUpload = -100;
    uploader->ButtonClick();
    // No content service here: the upload ends right after the archive.
    while (uploader->uploading()) {
      const auto start = std::chrono::steady_clock::now();
      clock.StepFrame(1.0 / 60);
      longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  state.counters["longest_frame_ms"] = longest;
  engine::Engine::Shutdown();
  engine::Debug::Reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_ArchiveFiftyMegabyteLog)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvend::devconsole
