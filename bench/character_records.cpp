// A walking character's state records on the wire: the server's CreateDiff and write of
// one tick's diff, and the client's read, ApplyDiff and CRC check of it.

#include <benchmark/benchmark.h>

#include "simulation/character/character_records.h"

using namespace corvend;
using namespace corvend::simulation;

namespace {

CharacterSnapshotData Walking(std::int32_t tick) {
  CharacterSnapshotData s;
  s.tick = tick;
  s.lastProcessedCommand = tick - 3;
  s.time = tick * 0.025;
  s.isGrounded = true;
  s.position = {0.1f * static_cast<float>(tick), 0.5f, 2};
  s.velocity = {4, 0, 0};
  s.lookVector = {1, 0, 0};
  s.currentSpeed = 4;
  s.canJump = 255;
  s.state = CharacterState::Running;
  return s;
}

void BM_CreateDiffAndWrite(benchmark::State& state) {
  const CharacterSnapshotData base = Walking(100);
  netfw::NetworkWriter w;
  std::int32_t tick = 101;
  for (auto _ : state) {
    // A new state each round, as each tick captures one (its CRC not yet computed).
    auto next = std::make_shared<CharacterSnapshotData>(Walking(tick));
    auto diff = std::static_pointer_cast<CharacterStateDiff>(base.CreateDiff(*next));
    w.Reset();
    CharacterDiffDataSerializer::WriteCharacterStateDiff(w, diff);
    benchmark::DoNotOptimize(w.data().data());
    tick = tick == 160 ? 101 : tick + 1;
  }
}
BENCHMARK(BM_CreateDiffAndWrite);

void BM_ReadApplyDiffAndCheck(benchmark::State& state) {
  const CharacterSnapshotData base = Walking(100);
  netfw::NetworkWriter w;
  CharacterDiffDataSerializer::WriteCharacterStateDiff(
      w, std::static_pointer_cast<CharacterStateDiff>(base.CreateDiff(Walking(101))));
  for (auto _ : state) {
    netfw::NetworkReader r(w.data());
    auto diff = CharacterDiffDataSerializer::ReadCharacterStateDiff(r);
    auto rebuilt = base.ApplyDiff(*diff);
    if (!rebuilt) state.SkipWithError("the diff did not apply");
    benchmark::DoNotOptimize(rebuilt.get());
  }
}
BENCHMARK(BM_ReadApplyDiffAndCheck);

}  // namespace
