// One-shot zstd of about 50 KB of compiled scripts: content::Zstd against raw libzstd with
// contexts reused across calls, at the same level. Goal: the wrapper within 5% of raw.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/zstd/zstd.h"
#include "plugin/compiler/compiler.h"

namespace {

using corvend::content::Zstd;

// 50 * 1024 = 51200 bytes, the exact length of the payload that each benchmark compresses or
// restores.
constexpr size_t kTargetSize = 50 * 1024;
constexpr int kLevel = 3;  // the library's default, which Zstd uses when none is given

// Reads in binary mode so the bytes arrive unchanged, and throws when the file cannot be opened,
// so a wrong script directory stops the run instead of yielding an empty source.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Containers of the benchmark scripts, compiled once each and repeated up to the target size
// (each repeat under another chunk name, so the data is not one block copied verbatim).
const std::vector<uint8_t>& Payload() {
  // Built on the first call and shared afterwards. Each benchmark reaches it before its timed
  // loop, so compiling the scripts is not part of a measurement.
  static const std::vector<uint8_t> payload = [] {
    const char* names[] = {"coroutine_sieve", "fannkuch", "matrix_norm", "nbody", "quicksort"};
    std::vector<std::string> sources;
    for (const char* n : names) sources.push_back(ReadFile(std::string(CORVEND_BENCH_LUAU_DIR "/") + n + ".lua"));
    std::vector<uint8_t> out;
    // Both loops test the size, so filling stops partway through a round once the target is
    // reached.
    for (int round = 0; out.size() < kTargetSize; ++round) {
      for (size_t i = 0; i < sources.size() && out.size() < kTargetSize; ++i) {
        // The round number ends the chunk name: "@nbody0" in the first round, "@nbody1" in the
        // second.
        const auto r = corvend::luau::Compile(sources[i], "@" + std::string(names[i]) + std::to_string(round));
        if (!r.ok) throw std::runtime_error(r.error);
        out.insert(out.end(), r.source.begin(), r.source.end());
      }
    }
    // The last container may run past the target and is cut here. A truncated container does no
    // harm, since the bytes are only compressed and never loaded.
    out.resize(kTargetSize);
    return out;
  }();
  return payload;
}

// Counts uncompressed bytes in both directions, so compression and decompression rates share one
// scale. Call it after the timed loop, when the iteration count is final.
void Bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Payload().size()));
}

void BM_CompressZstdVector(benchmark::State& state) {
  Zstd z;
  const auto& data = Payload();
  for (auto _ : state) benchmark::DoNotOptimize(z.Compress(data, kLevel));
  Bytes(state);
  // One more compression outside the timing; input over output, so 51200 bytes packed into 12800
  // would show 4.
  state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(z.Compress(data, kLevel).size());
}
BENCHMARK(BM_CompressZstdVector)->Unit(benchmark::kMicrosecond);

void BM_CompressZstdSpan(benchmark::State& state) {
  Zstd z;
  const auto& data = Payload();
  // Sized once for the worst case, which keeps allocating the output out of the loop.
  std::vector<uint8_t> dst(Zstd::GetCompressionBound(data.size()));
  for (auto _ : state) benchmark::DoNotOptimize(z.Compress(data, dst, kLevel));
  Bytes(state);
}
BENCHMARK(BM_CompressZstdSpan)->Unit(benchmark::kMicrosecond);

void BM_CompressRaw(benchmark::State& state) {
  // One context serves all iterations, so its creation is not timed.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  const auto& data = Payload();
  std::vector<uint8_t> dst(ZSTD_compressBound(data.size()));
  for (auto _ : state) {
    const size_t n = ZSTD_compressCCtx(cctx, dst.data(), dst.size(), data.data(), data.size(), kLevel);
    if (ZSTD_isError(n)) state.SkipWithError(ZSTD_getErrorName(n));
    benchmark::DoNotOptimize(n);
  }
  ZSTD_freeCCtx(cctx);
  Bytes(state);
}
BENCHMARK(BM_CompressRaw)->Unit(benchmark::kMicrosecond);

// The three decompression benchmarks take their frame from here, so they decode equivalent input.
std::vector<uint8_t> Compressed() {
  Zstd z;
  return z.Compress(Payload(), kLevel);
}

void BM_DecompressZstdVector(benchmark::State& state) {
  Zstd z;
  const auto frame = Compressed();
  // Checks the round trip once, ahead of the timing.
  if (z.Decompress(frame) != Payload()) state.SkipWithError("round trip differs");
  for (auto _ : state) benchmark::DoNotOptimize(z.Decompress(frame));
  Bytes(state);
}
BENCHMARK(BM_DecompressZstdVector)->Unit(benchmark::kMicrosecond);

void BM_DecompressZstdSpan(benchmark::State& state) {
  Zstd z;
  const auto frame = Compressed();
  std::vector<uint8_t> dst(Payload().size());
  for (auto _ : state) benchmark::DoNotOptimize(z.Decompress(frame, dst));
  Bytes(state);
}
BENCHMARK(BM_DecompressZstdSpan)->Unit(benchmark::kMicrosecond);

void BM_DecompressRaw(benchmark::State& state) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  const auto frame = Compressed();
  std::vector<uint8_t> dst(Payload().size());
  for (auto _ : state) {
    const size_t n = ZSTD_decompressDCtx(dctx, dst.data(), dst.size(), frame.data(), frame.size());
    if (ZSTD_isError(n)) state.SkipWithError(ZSTD_getErrorName(n));
    benchmark::DoNotOptimize(n);
  }
  ZSTD_freeDCtx(dctx);
  Bytes(state);
}
BENCHMARK(BM_DecompressRaw)->Unit(benchmark::kMicrosecond);

}  // namespace
