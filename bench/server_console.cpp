// The server log relay: one live line to 20 members of the game's organisation, on the
// server's side (goal: at most 20 us), over the in-memory transport.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/run_core.h"
#include "net/network_codecs.h"
#include "net/network_manager.h"
#include "net/player_info.h"
#include "net/server_console.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_identity.h"
#include "platform/netfw/transport.h"

namespace corvend::net {
namespace {

constexpr int kMembers = 20;

struct RelayScene {
  RelayScene() {
    core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
    RegisterPlayerTypes();
    engine::Engine::Initialize();
    engine::Debug::SetSink([](engine::LogType, const std::string&) {});
    NetworkCodecs::InitReadWriters();
    manager = object::MakeRef<CorvendNetworkManager>();
    manager->makeServerTransport = &netfw::MakeMemoryServerTransport;
    manager->port = 0;
    manager->SetAuthenticator(&login);
    console = ServerConsole::CreateSceneObject();
    manager->serverConsole = console;
    manager->StartServer();
    for (int i = 0; i < kMembers; ++i) {
      auto c = object::MakeRef<netfw::NetworkClient>(netfw::NetworkSettings{},
                                                     netfw::MakeMemoryClientTransport(netfw::TransportSettings{}));
      c->Connect("kcp://127.0.0.1:" + std::to_string(manager->server()->port()));
      clients.push_back(c);
    }
    for (int i = 0; i < 600 && manager->server()->connections().size() < kMembers; ++i) clock.StepFrame(1.0 / 60);
    // The members' records, held asleep so that nothing else adds them to the list.
    PlayerManagerBridge* list = PlayerManagerBridge::Instance();
    for (const auto& [id, connection] : manager->server()->connections()) {
      object::Ref<engine::SceneObject> o = engine::SceneObject::Create("Member");
      o->SetActive(false);
      o->AddComponent<netfw::NetworkIdentity>();
      PlayerInfo* info = o->AddComponent<PlayerInfo>();
      info->SetConnectionId(id);
      info->SetOrgRoleName("Admin");
      list->players.emplace_back(info);
      holders.push_back(o);
    }
    // Past the kept start-up lines: from here a line is only relayed.
    for (size_t i = 0; i < ServerConsole::maxStartupMessages; ++i) console->SendServerLogMessage("start-up line");
  }
  ~RelayScene() {
    for (auto& c : clients) c->Disconnect();
    manager->StopHost();
    manager->serverConsole = nullptr;
    engine::Engine::Shutdown();
  }
  netfw::NetworkAuthenticator login;
  object::Ref<CorvendNetworkManager> manager;
  ServerConsole* console = nullptr;
  std::vector<object::Ref<netfw::NetworkClient>> clients;
  std::vector<object::Ref<engine::SceneObject>> holders;
  engine::ManualClock clock;
};

RelayScene& Scene() {
  static RelayScene scene;
  return scene;
}

void BM_RelayOneLineTo20Members(benchmark::State& state) {
  RelayScene& scene = Scene();
  int sinceFrame = 0;
  for (auto _ : state) {
    scene.console->SendServerLogMessage("[Player] someone picked up the lantern (id 1842)");
    if (++sinceFrame == 256) {
      // The transport's queues go out and are read between batches, untimed.
      state.PauseTiming();
      scene.clock.StepFrame(1.0 / 60);
      sinceFrame = 0;
      state.ResumeTiming();
    }
  }
  state.counters["members"] = static_cast<double>(scene.manager->server()->connections().size());
}
BENCHMARK(BM_RelayOneLineTo20Members)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvend::net
