// Script host foundations: name conversion through the string pool and blob diffs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/binary_blob.h"
#include "core/string_pool.h"
#include "platform/engine/debug.h"

using corvend::core::BinaryBlob;
using corvend::core::StringPool;

// A name seen before: one hash pass, a byte compare, no allocation.
static void BM_StringPoolHit(benchmark::State& state) {
  StringPool pool(StringPool::kDefaultBudget);
  const std::string name = "GetComponentInChildren";
  uint64_t hash = 0;
  pool.GetString(name, hash);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pool.GetString(name.data(), static_cast<int32_t>(name.size()), hash));
  }
}
BENCHMARK(BM_StringPoolHit);

// The one lookup that overflows a full pool of N distinct 32-byte texts and evicts a
// quarter of them: must stay near-linear in N (n log n), never quadratic.
static void BM_StringPoolOverflow(benchmark::State& state) {
  const auto entries = static_cast<int32_t>(state.range(0));
  std::vector<std::string> texts;
  for (int32_t i = 0; i <= entries; ++i) {
    std::string t = "text-" + std::to_string(i);
    t.resize(32, '.');
    texts.push_back(std::move(t));
  }
  corvend::engine::Debug::SetSink([](corvend::engine::LogType, const std::string&) {});
  for (auto _ : state) {
    state.PauseTiming();
    StringPool pool(entries * 32);
    uint64_t hash = 0;
    for (int32_t i = 0; i < entries; ++i) pool.GetString(texts[i], hash);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pool.GetString(texts[entries], hash));
  }
  corvend::engine::Debug::SetSink(nullptr);
}
BENCHMARK(BM_StringPoolOverflow)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);

static void BM_BlobDiffRoundTrip(benchmark::State& state) {
  std::vector<uint8_t> base(BinaryBlob::kMaxDiffableSize), target;
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(i * 7);
  target = base;
  for (size_t i = 0; i < target.size(); i += 37) target[i] ^= 0x5A;
  BinaryBlob a(base), b(target);
  for (auto _ : state) {
    auto diff = a.CreateDiff(b);
    benchmark::DoNotOptimize(a.ApplyDiff(*diff));
  }
}
BENCHMARK(BM_BlobDiffRoundTrip);
