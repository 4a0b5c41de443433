// A gear bundle of 5 MB already in the versioned bundle cache: from the versioned open to
// the gear of a class read from its manifest, as a fetch whose ETag is unchanged does
// once the HEAD is answered. Each iteration unloads the bundle again (untimed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "avatar/avatar_registration.h"
#include "avatar/gear_bundle.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/web/bundle_download.h"
#include "platform/engine/web/web_request.h"

namespace corvend::avatar {
namespace {

namespace fs = std::filesystem;
using object::Ref;

// A manifest and one gear class beside 5 MB of incompressible payload (meshes and
// textures as far as opening is concerned: it does not read them).
void WriteGearBundle(const fs::path& path) {
  engine::BundleWriter w("gear-bench");
  std::mt19937 random(7);
  for (int i = 0; i < 5; ++i) {
    std::vector<std::uint8_t> payload(std::size_t{1} << 20);
    for (std::uint8_t& b : payload) b = static_cast<std::uint8_t>(random());
    w.AddAsset("assets/gear-bench/payload" + std::to_string(i) + ".bytes", "TextAsset", std::move(payload));
  }
  w.AddAsset("assets/gear-bench/hat.asset", "PlatformGear", std::string_view(R"({"classId": "Hat"})"));
  w.AddAsset("assets/gear-bench/gear bundle manifest.asset", "PlatformGearBundleManifest",
             std::string_view(R"({"quvId": "gear-bench", "gearList": [{"$asset": "assets/gear-bench/hat.asset"}]})"));
  w.WriteFile(path);
}

template <class Op>
void PollUntilDone(const Ref<Op>& op) {
  while (!op->isDone()) engine::PolledOperation::PollAll();
}

void BM_OpenCachedGearBundle(benchmark::State& state) {
  engine::RegisterMediaTypes();
  engine::RegisterSceneTypes();
  engine::RegisterWebTypes();
  RegisterAvatarTypes();
  engine::Engine::Initialize();
  RegisterAvatar();
  const fs::path cache = fs::temp_directory_path() / ("corvend-bench-gear-" + std::to_string(::getpid()));
  fs::remove_all(cache);
  engine::Application::SetTemporaryCachePath(cache.string());
  {
    const std::string url = "https://cdn.example/quvassets/gear-bench/Linux";
    const engine::Hash128 version = engine::Hash128::FromETag("\"v1\"");
    const fs::path path = engine::BundleDownload::CachePath(url, version);
    fs::create_directories(path.parent_path());
    WriteGearBundle(path);
    std::size_t bytes = 0;
    for (auto _ : state) {
      Ref<engine::BundleDownload> open = engine::BundleDownload::Start(url, version);
      PollUntilDone(open);
      Ref<engine::AssetBundle> bundle = open->assetBundle();
      if (!bundle || !open->fromCache()) {
        state.SkipWithError("the cached bundle did not open");
        break;
      }
      Ref<engine::AssetBundleRequest> load =
          bundle->LoadAssetAsync(PlatformGearBundleManifest::kAssetName, object::TypeOf<PlatformGearBundleManifest>());
      PollUntilDone(load);
      auto* manifest = dynamic_cast<PlatformGearBundleManifest*>(load->asset().get());
      if (!manifest || !manifest->Find("Hat")) {
        state.SkipWithError("the manifest did not load");
        break;
      }
      state.PauseTiming();
      bytes = static_cast<std::size_t>(fs::file_size(path));
      load = nullptr;
      bundle->Unload(true);
      state.ResumeTiming();
    }
    state.counters["bundle_bytes"] = static_cast<double>(bytes);
  }
  engine::AssetBundle::UnloadAllAssetBundles(true);
  engine::Engine::Shutdown();
  fs::remove_all(cache);
}
BENCHMARK(BM_OpenCachedGearBundle)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvend::avatar
