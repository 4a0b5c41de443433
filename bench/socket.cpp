// The coordinator socket against the Node socket.io peer on loopback (started here): one
// event's round trip (EmitAsync -> the server's echo -> OnEvent on the main thread, frames
// run back to back), and 10,000 events a second received with none lost. Goals: the
// round trip's median at most 2 ms; no loss.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "core/main_thread_dispatcher.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/services_registration.h"
#include "services/socket_manager.h"
#include "services/testing/socketio_peer.h"

namespace {

using namespace corvend;
using nlohmann::json;

struct Peer {
  services::testing::SocketIoPeer peer;
  bool ok = false;
  Peer() { ok = services::testing::SocketIoPeer::Missing().empty() && peer.Start({}); }
};
Peer& SharedPeer() {
  static Peer p;
  return p;
}

// The engine with the manager connected and scripts listening.
struct Connected {
  engine::ManualClock clock;
  bool ok = false;
  Connected() {
    Peer& p = SharedPeer();
    if (!p.ok) return;
    engine::Engine::Initialize();
    services::RegisterServices();
    services::PlatformSettings s;
    s.gameCoordinatorSocket = p.peer.origin();
    services::SetSettingsForTesting(s);
    services::InternalHttpManager::SetAuthToken("good-token");
    auto connect = services::SocketManager::ConnectAsyncInternal();
    ok = Until([&] { return connect->IsCompleted(); }) && connect->Result();
    services::SocketManager::SetScriptListening(true);
  }
  ~Connected() {
    services::SocketManager::Reset();
    core::MainThreadDispatcher::Clear();
    engine::Engine::Shutdown();
  }
  bool Until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit) clock.StepFrame(0.0);
    return done();
  }
};

void BM_SocketEventRoundTrip(benchmark::State& state) {
  Connected c;
  if (!c.ok) {
    state.SkipWithError("no socket.io peer or no connection");
    return;
  }
  std::size_t echoes = 0;
  services::SocketManager::Instance()->OnEvent.Add([&](std::string name, std::string) {
    if (name == "echo") ++echoes;
  });
  for (auto _ : state) {
    const std::size_t before = echoes;
    services::SocketManager::EmitAsync("echo", R"({"ping":1})");
    if (!c.Until([&] { return echoes > before; })) {
      state.SkipWithError("an echo was lost");
      return;
    }
  }
}
BENCHMARK(BM_SocketEventRoundTrip)->UseRealTime()->Repetitions(5);

// 10,000 events pushed by the server at once; the time until every one has reached
// OnEvent (the goal: within a second, none lost).
void BM_SocketReceive10000(benchmark::State& state) {
  Connected c;
  if (!c.ok) {
    state.SkipWithError("no socket.io peer or no connection");
    return;
  }
  constexpr int kEvents = 10000;
  std::size_t received = 0;
  services::SocketManager::Instance()->OnEvent.Add([&](std::string name, std::string) {
    if (name == "tick") ++received;
  });
  for (auto _ : state) {
    received = 0;
    SharedPeer().peer.Command({{"cmd", "burst"}, {"name", "tick"}, {"count", kEvents}});
    if (!c.Until([&] { return received >= kEvents; })) {
      state.SkipWithError("events were lost");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_SocketReceive10000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
