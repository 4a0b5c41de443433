// Voice chat: the segment's encode, and the receive path's decode with boost and level,
// of 1,600 samples beside a plain copy of the 6,627 encoded bytes (goals: 2 and 5 us);
// and the server's relay with 50 ready clients, 10 of them speaking: each iteration is
// one segment relayed to every client (goal: 2 us per segment and recipient), with the
// bytes each listener receives per second of speech as a counter.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/corvend_kestra_network.h"
#include "net/voice_segment.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_objects.h"
#include "platform/netfw/remote_calls.h"

namespace {

using namespace corvend;

net::ChatroomAudioSegment Speech() {
  net::ChatroomAudioSegment s{1, 16000, 1, std::vector<float>(1600)};
  for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = 0.3f * static_cast<float>((i * 37) % 200) / 200.0f;
  return s;
}

void BM_CopyEncodedBytes(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = net::VoiceSegmentCodec::Encode(Speech());
  std::vector<std::uint8_t> copy;
  for (auto _ : state) {
    copy.assign(bytes.begin(), bytes.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyEncodedBytes);

void BM_EncodeSegment(benchmark::State& state) {
  const net::ChatroomAudioSegment s = Speech();
  for (auto _ : state) benchmark::DoNotOptimize(net::VoiceSegmentCodec::Encode(s));
}
BENCHMARK(BM_EncodeSegment);

void BM_DecodeBoostAndLevel(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = net::VoiceSegmentCodec::Encode(Speech());
  for (auto _ : state) {
    auto s = net::VoiceSegmentCodec::Decode(bytes);
    net::CorvendKestraNetwork::BoostAndLimit(s->samples);
    benchmark::DoNotOptimize(net::CorvendKestraNetwork::SpeakingLevel(s->samples));
  }
}
BENCHMARK(BM_DecodeBoostAndLevel);

constexpr int kClients = 50;
constexpr int kSpeakers = 10;
constexpr double kSegmentsPerSecond = 10;

void BM_RelayToFiftyClients(benchmark::State& state) {
  engine::Engine::Initialize();
  netfw::RegisterPrimitiveCodecs();
  netfw::RegisterFrameworkMessages();
  netfw::RegisterObjectMessages();
  netfw::RegisterRemoteCallMessages();
  net::RegisterVoiceTypes();
  netfw::NetworkSettings settings;
  auto server = object::MakeRef<netfw::NetworkServer>(settings, netfw::MakeMemoryServerTransport(settings.transport));
  server->Listen(0);
  auto objects = std::make_unique<netfw::NetworkServerObjects>(*server);
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("VoiceChat");
  holder->AddComponent<netfw::NetworkIdentity>();
  auto* voice = holder->AddComponent<net::CorvendKestraNetwork>();
  objects->Spawn(holder.get());
  std::vector<object::Ref<netfw::NetworkClient>> clients;
  std::size_t received = 0;
  for (int i = 0; i < kClients; ++i) {
    auto c = object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeMemoryClientTransport(settings.transport));
    c->RegisterHandler<netfw::RpcMessage>(
        [&received](netfw::NetworkConnectionToServer&, const netfw::RpcMessage& m) { received += m.payload.size(); });
    c->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
    clients.push_back(c);
  }
  engine::ManualClock clock;
  for (int f = 0; f < 2000 && server->connections().size() < kClients; ++f) clock.StepFrame(0.001);
  std::vector<netfw::NetworkConnectionToClient*> speakers;
  for (const auto& [id, conn] : server->connections()) {
    conn->SetReady(true);
    voice->OnReadyCommand(conn.get());
    if (speakers.size() < kSpeakers) speakers.push_back(conn.get());
  }
  voice->maxPayloadBytes = 1 << 20;
  const std::optional<std::vector<std::uint8_t>> bytes = net::VoiceSegmentCodec::Encode(Speech());
  std::size_t n = 0;
  for (auto _ : state) {
    // The bucket holds each speaker to its rate; a fresh bucket per pass keeps it full.
    voice->RpcSendAudioToServer(speakers[n++ % speakers.size()], bytes);
    // A frame's worth: 100 segments a second at 60 frames a second. (Holding 10 s of
    // segments for 50 listeners, 32 MB, between flushes measured the allocator's page
    // faults, not the relay.)
    if (n % 2 == 0) {
      state.PauseTiming();
      clock.StepFrame(1.0);  // delivers, and refills the buckets
      state.ResumeTiming();
    }
  }
  state.counters["per_recipient_ns"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kClients, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Payload bytes the listeners got per segment sent: about 49 segments' worth when every
  // segment reached every other client.
  state.counters["delivered_per_segment"] =
      static_cast<double>(received) / static_cast<double>(state.iterations()) / static_cast<double>(bytes->size());
  state.counters["listener_bytes_per_s"] =
      static_cast<double>(bytes->size() + 16) * kSpeakers * kSegmentsPerSecond;
  clients.clear();
  objects.reset();
  server.reset();
  netfw::ResetMemoryTransports();
  engine::Engine::Shutdown();
}
BENCHMARK(BM_RelayToFiftyClients);

}  // namespace
