// A game server sending its compiled scripts: 5 MB of bytecode in 100 scripts, cut into
// bundles and written as the script messages' bundles are. The first send compresses every
// script; later sends take the frames from compressedFileCache (each still checked against
// its bytecode). Goal: later sends at least 20 times faster than the first; the first
// send's counters give the wire bytes against the raw bytecode.
//
// A player's cached join of that set: the cache file read, its SHA-1 checked, every script
// decompressed and filed in the package loader. Goal: at most 40 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "content/asset_bridge_injector.h"
#include "content/luau_scripts_dto.h"
#include "content/startup/client_bundle_loader.h"
#include "content/system_root.h"
#include "net/network_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_manager.h"

namespace {

using corvend::content::LuauFileDto;
using corvend::content::LuauScriptsDto;
using corvend::content::LuauScriptsDtoSerializer;

constexpr size_t kScripts = 100;
constexpr size_t kScriptBytes = 50000;

// Script-like text (the plugin's bytecode is checked source): varied identifiers and
// numbers, so it compresses as real scripts do rather than as one repeated block.
std::vector<uint8_t> ScriptText(size_t index) {
  std::string s;
  uint32_t x = static_cast<uint32_t>(index) * 2654435761u + 7;
  while (s.size() < kScriptBytes) {
    x = x * 1103515245u + 12345u;
    s += "local v" + std::to_string(x % 997) + " = self.items[" + std::to_string((x >> 10) % 64) +
         "] or " + std::to_string((x >> 4) % 10000) + "\nif v then total += v * 0.5 end\n";
  }
  s.resize(kScriptBytes);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The server's bundles for the set: whole scripts, each bundle closing at 50,000 bytes.
const std::vector<LuauScriptsDto>& Bundles() {
  static const std::vector<LuauScriptsDto> bundles = [] {
    std::vector<LuauScriptsDto> out;
    size_t total = 0;
    bool open = false;
    for (size_t i = 0; i < kScripts; ++i) {
      if (!open) out.emplace_back(), open = true;
      out.back().ListFor("GAME").push_back(LuauFileDto{"scripts/s" + std::to_string(i) + ".lua", ScriptText(i), i % 3 == 0});
      total += kScriptBytes;
      if (total >= LuauScriptsDtoSerializer::kBundleTargetBytes) open = false, total = 0;
    }
    return out;
  }();
  return bundles;
}

size_t SendAll() {
  size_t bytes = 0;
  for (const LuauScriptsDto& bundle : Bundles()) {
    corvend::netfw::NetworkWriter w;
    LuauScriptsDtoSerializer::WriteLuauScriptsDto(w, bundle);
    bytes += w.size();
  }
  return bytes;
}

void BM_FirstSend(benchmark::State& state) {
  size_t wire = 0;
  for (auto _ : state) {
    LuauScriptsDtoSerializer::ClearCache();
    wire = SendAll();
    benchmark::DoNotOptimize(wire);
  }
  state.counters["wire_bytes"] = static_cast<double>(wire);
  state.counters["raw_bytes"] = static_cast<double>(kScripts * kScriptBytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kScripts * kScriptBytes));
}
BENCHMARK(BM_FirstSend)->Unit(benchmark::kMillisecond);

void BM_LaterSend(benchmark::State& state) {
  LuauScriptsDtoSerializer::ClearCache();
  SendAll();
  for (auto _ : state) benchmark::DoNotOptimize(SendAll());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kScripts * kScriptBytes));
}
BENCHMARK(BM_LaterSend)->Unit(benchmark::kMillisecond);

void BM_CachedJoin(benchmark::State& state) {
  namespace fs = std::filesystem;
  using corvend::engine::Application;
  using corvend::engine::SceneManager;
  const fs::path dir = fs::temp_directory_path() / ("corvend-bench-cache-" + std::to_string(::getpid()));
  corvend::engine::Engine::Initialize();
  corvend::content::AssetBridgeInjector::Register();
  Application::SetPersistentDataPath(dir.string());
  SceneManager::RegisterBuiltInScene(corvend::net::CorvendNetworkManager::kCoreSceneName);
  SceneManager::LoadScene(corvend::net::CorvendNetworkManager::kCoreSceneName);
  corvend::content::SystemRoot* root = corvend::content::SystemRoot::Instance();
  const LuauScriptsDto set = LuauScriptsDtoSerializer::Merge(Bundles());
  const std::string hash = LuauScriptsDtoSerializer::ComputeScriptsHash(set);
  if (root == nullptr || !corvend::content::ScriptCacheFile::Write(hash, set)) {
    state.SkipWithError("no package loader or no cache file");
  } else {
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(corvend::content::ScriptCacheFile::PathFor(hash)));
    for (auto _ : state) {
      std::optional<LuauScriptsDto> cached = corvend::content::ScriptCacheFile::Read(hash);
      if (!cached) {
        state.SkipWithError("the cache file did not read back");
        break;
      }
      corvend::content::ClientBundleLoader::FileScripts(*cached);
    }
  }
  SceneManager::Reset();
  corvend::engine::Engine::Shutdown();
  fs::remove_all(dir);
}
BENCHMARK(BM_CachedJoin)->Unit(benchmark::kMillisecond);

}  // namespace
