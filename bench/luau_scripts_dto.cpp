// A game server sending its compiled scripts: 5 MB of bytecode in 100 scripts, cut into
// bundles and written as the script messages' bundles are. The first send compresses every
// script; later sends take the frames from compressedFileCache (each still checked against
// its bytecode). Goal: later sends at least 20 times faster than the first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/luau_scripts_dto.h"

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

}  // namespace
