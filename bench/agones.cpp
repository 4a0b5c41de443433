// The orchestrator SDK: reading a game-server record with 50 annotations and two lists of
// 100 values (goal: 50 µs), and the main-thread cost of an idle SDK client per frame
// against a frame without one (goal: at most 5 µs).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/agones/game_server.h"
#include "platform/agones/sdk_client.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"

namespace {

using namespace corvend;

std::string Record() {
  std::string annotations, lists;
  for (int i = 0; i < 50; ++i)
    annotations += (i ? "," : "") + std::string("\"agones.dev/sdk-key") + std::to_string(i) + "\":\"value-" +
                   std::to_string(i) + "-" + std::string(24, 'x') + "\"";
  for (const char* name : {"players", "reservations"}) {
    std::string values;
    for (int i = 0; i < 100; ++i) values += (i ? "," : "") + std::string("\"user-") + std::to_string(i) + "\"";
    lists += (lists.empty() ? "" : ",") + std::string("\"") + name + "\":{\"capacity\":\"100\",\"values\":[" + values + "]}";
  }
  return "{\"object_meta\":{\"name\":\"gs-1\",\"namespace\":\"default\",\"uid\":\"u-1\",\"resource_version\":\"42\","
         "\"generation\":\"3\",\"creation_timestamp\":\"1700000000\",\"annotations\":{" +
         annotations + "},\"labels\":{\"agones.dev/sdk-MarkedForShutdown\":\"false\"}},"
         "\"status\":{\"state\":\"Allocated\",\"address\":\"10.0.0.4\",\"ports\":[{\"name\":\"default\",\"port\":7777}],"
         "\"lists\":{" + lists + "}}}";
}

void BM_ReadGameServerRecord(benchmark::State& state) {
  const std::string json = Record();
  for (auto _ : state) benchmark::DoNotOptimize(agones::ParseGameServer(json));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_ReadGameServerRecord)->Unit(benchmark::kMicrosecond);

// One engine frame; with range(0) an idle SDK client (nothing queued, never connected) is
// alive, so the difference between the two rows is its per-frame cost.
void BM_FrameWithIdleSdk(benchmark::State& state) {
  engine::Engine::Initialize();
  std::unique_ptr<agones::SdkClient> sdk;
  if (state.range(0) != 0) {
    agones::SdkOptions options;
    options.port = "9";  // nothing is sent: no operation is asked for
    sdk = std::make_unique<agones::SdkClient>(options);
  }
  for (auto _ : state) engine::PlayerLoop::RunFrame(0.016);
  sdk.reset();
  engine::Engine::Shutdown();
}
BENCHMARK(BM_FrameWithIdleSdk)->Arg(0)->Arg(1);

}  // namespace

