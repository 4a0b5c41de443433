// The server log relay: one live line to 20 members of the game's organisation, on the
// server's side (goal: at most 20 us), over the in-memory transport.
//
// The figure only counts if every timed line was encoded once and reached all 20 members:
// the line codec is wrapped to count encodings, the server's transport counts the relay's
// sends and the connections they went to, and the 20 clients count what they receive. A
// run whose counts are off ends with an error instead of a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/run_core.h"
#include "net/network_codecs.h"
#include "net/network_manager.h"
#include "net/player_info.h"
#include "net/server_console.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_identity.h"
#include "platform/netfw/transport.h"

namespace corvend::net {
namespace {

constexpr int kMembers = 20;
// Lines timed between two untimed frames (the frames deliver them and run the checks).
constexpr int kLinesPerFrame = 256;

using BroadcastCodec = netfw::Codec<ServerConsoleBroadcast>;

// Encodings of a relayed line, counted around the real codec.
std::uint64_t gEncodings = 0;
void (*gRealWrite)(netfw::NetworkWriter&, const ServerConsoleBroadcast&) = nullptr;
void CountingWrite(netfw::NetworkWriter& w, const ServerConsoleBroadcast& m) {
  ++gEncodings;
  gRealWrite(w, m);
}

// The memory transport, with the relay's sends recorded (the connection each went to).
class CountingServerTransport final : public netfw::ServerTransport {
 public:
  explicit CountingServerTransport(std::unique_ptr<netfw::ServerTransport> inner) : inner_(std::move(inner)) {
    inner_->events.connected = [this](int id) {
      if (events.connected) events.connected(id);
    };
    inner_->events.data = [this](int id, netfw::Channel c, std::span<const std::uint8_t> b) {
      if (events.data) events.data(id, c, b);
    };
    inner_->events.disconnected = [this](int id) {
      if (events.disconnected) events.disconnected(id);
    };
    inner_->events.error = [this](int id, netfw::TransportError e, const std::string& t) {
      if (events.error) events.error(id, e, t);
    };
    lineSends.reserve(kLinesPerFrame * kMembers * 2);
  }
  bool Start(std::uint16_t port, std::string* error) override { return inner_->Start(port, error); }
  std::uint16_t port() const override { return inner_->port(); }
  bool active() const override { return inner_->active(); }
  bool Send(int id, netfw::Channel channel, std::span<const std::uint8_t> bytes) override {
    std::uint16_t messageId = 0;
    if (bytes.size() >= sizeof messageId) std::memcpy(&messageId, bytes.data(), sizeof messageId);
    if (messageId == lineId) {
      lineSends.push_back(id);
      ++relaySends;
    }
    return inner_->Send(id, channel, bytes);
  }
  void Disconnect(int id) override { inner_->Disconnect(id); }
  std::string Address(int id) const override { return inner_->Address(id); }
  void Stop() override { inner_->Stop(); }
  void Poll() override { inner_->Poll(); }
  void Flush() override { inner_->Flush(); }

  // The first two bytes of an encoded line, as they are on the wire.
  std::uint16_t lineId = 0;
  // Transport ids of the relay's sends since the last check, and all of them counted.
  std::vector<int> lineSends;
  std::uint64_t relaySends = 0;

 private:
  std::unique_ptr<netfw::ServerTransport> inner_;
};

struct RelayScene {
  RelayScene() {
    core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
    RegisterPlayerTypes();
    engine::Engine::Initialize();
    // Whatever the run logs is counted: the relay itself must log nothing.
    engine::Debug::SetSink([this](engine::LogType, const std::string&) { ++logged; });
    NetworkCodecs::InitReadWriters();
    gRealWrite = BroadcastCodec::write;
    BroadcastCodec::write = &CountingWrite;
    // The links' clock is the manual one: a slow frame on a busy machine drops no one.
    netfw::SetMemoryTransportClock([this] { return clock.now(); });

    manager = object::MakeRef<CorvendNetworkManager>();
    manager->makeServerTransport = [this](const netfw::TransportSettings& s) {
      auto t = std::make_unique<CountingServerTransport>(netfw::MakeMemoryServerTransport(s));
      auto probe = netfw::NetworkWriterPool::Get();
      netfw::WriteMessage(*probe, ServerConsoleBroadcast{});
      std::memcpy(&t->lineId, probe->data().data(), sizeof t->lineId);
      transport = t.get();
      return t;
    };
    manager->port = 0;
    manager->SetAuthenticator(&login);
    console = ServerConsole::CreateSceneObject();
    manager->serverConsole = console;
    manager->StartServer();
    received.assign(kMembers, 0);
    for (int i = 0; i < kMembers; ++i) {
      auto c = object::MakeRef<netfw::NetworkClient>(netfw::NetworkSettings{},
                                                     netfw::MakeMemoryClientTransport(netfw::TransportSettings{}));
      // The member's client takes the line (a client without the handler would log each
      // one, and in this one process the relay would send that warning on again).
      c->RegisterHandler<ServerConsoleBroadcast>(
          [this, i](netfw::NetworkConnectionToServer&, const ServerConsoleBroadcast&) { ++received[i]; });
      c->Connect("kcp://127.0.0.1:" + std::to_string(manager->server()->port()));
      clients.push_back(c);
    }
    Frames([&] { return manager->server()->connections().size() == kMembers && AllClientsConnected(); });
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
      memberTransportIds.insert(connection->transportId());
    }
    // Past the kept start-up lines: from here a line is only relayed. Then the counts start.
    for (size_t i = 0; i < ServerConsole::maxStartupMessages; ++i) console->SendServerLogMessage("start-up line");
    Frames([&] { return AllReceived(ServerConsole::maxStartupMessages); });
    ok = console->startupMessages.size() == ServerConsole::maxStartupMessages &&
         AllReceived(ServerConsole::maxStartupMessages);
    received.assign(kMembers, 0);
    transport->lineSends.clear();
    transport->relaySends = 0;
    gEncodings = 0;
    logged = 0;
  }
  ~RelayScene() {
    for (auto& c : clients) c->Disconnect();
    Frames([&] { return manager->server()->connections().empty(); });
    clients.clear();
    if (PlayerManagerBridge* list = PlayerManagerBridge::Existing()) list->players.clear();
    holders.clear();
    manager->StopHost();
    manager->serverConsole = nullptr;
    manager.reset();
    BroadcastCodec::write = gRealWrite;
    engine::Engine::Shutdown();
    engine::PlayerLoop::RemoveExternalHooks();
    engine::Debug::Reset();
    engine::Application::Reset();
    engine::Time::Reset();
    netfw::ResetMemoryTransports();
  }

  template <class Done>
  void Frames(Done done) {
    for (int i = 0; i < 600 && !done(); ++i) clock.StepFrame(1.0 / 60);
  }
  bool AllClientsConnected() const {
    for (const auto& c : clients)
      if (!c->isConnected()) return false;
    return true;
  }
  bool AllReceived(std::uint64_t lines) const {
    for (std::uint64_t n : received)
      if (n != lines) return false;
    return true;
  }
  // Each of the `lines` lines since the last check went to the 20 members' connections,
  // one send each, and in order. False, with the reason, when not.
  bool CheckSends(std::uint64_t lines, std::string* why) {
    const std::vector<int>& sends = transport->lineSends;
    if (sends.size() != lines * kMembers) {
      *why = std::to_string(sends.size()) + " sends for " + std::to_string(lines) + " lines";
      return false;
    }
    std::set<int> once;
    for (std::size_t i = 0; i < sends.size(); i += kMembers) {
      once.clear();
      once.insert(sends.begin() + static_cast<std::ptrdiff_t>(i),
                  sends.begin() + static_cast<std::ptrdiff_t>(i + kMembers));
      if (once != memberTransportIds) {
        *why = "a line did not go to each member once";
        return false;
      }
    }
    transport->lineSends.clear();
    return true;
  }

  netfw::NetworkAuthenticator login;
  object::Ref<CorvendNetworkManager> manager;
  CountingServerTransport* transport = nullptr;
  ServerConsole* console = nullptr;
  std::vector<object::Ref<netfw::NetworkClient>> clients;
  std::vector<object::Ref<engine::SceneObject>> holders;
  std::set<int> memberTransportIds;
  std::vector<std::uint64_t> received;
  std::uint64_t logged = 0;
  bool ok = false;
  engine::ManualClock clock;
};

void BM_RelayOneLineTo20Members(benchmark::State& state) {
  RelayScene scene;
  if (!scene.ok || scene.memberTransportIds.size() != kMembers) {
    state.SkipWithError("the scene's 20 members did not all connect and take the start-up lines");
    return;
  }
  std::uint64_t lines = 0;
  std::uint64_t sinceCheck = 0;
  std::string why;
  bool sendsOk = true;
  for (auto _ : state) {
    scene.console->SendServerLogMessage("[Player] someone picked up the lantern (id 1842)");
    ++lines;
    if (++sinceCheck == kLinesPerFrame) {
      // The transport's queues go out and are read, and the sends checked, untimed.
      state.PauseTiming();
      sendsOk = sendsOk && scene.CheckSends(sinceCheck, &why);
      sinceCheck = 0;
      scene.clock.StepFrame(1.0 / 60);
      state.ResumeTiming();
    }
  }
  sendsOk = sendsOk && scene.CheckSends(sinceCheck, &why);
  // Deliver the rest: every client must have read every timed line.
  scene.Frames([&] { return scene.AllReceived(lines); });

  std::uint64_t delivered = 0;
  for (std::uint64_t n : scene.received) delivered += n;
  const auto perLine = [&](double n) { return lines > 0 ? n / static_cast<double>(lines) : 0.0; };
  state.counters["members"] = static_cast<double>(scene.manager->server()->connections().size());
  state.counters["encodes/line"] = perLine(static_cast<double>(gEncodings));
  state.counters["sends/line"] = perLine(static_cast<double>(scene.transport->relaySends));
  state.counters["delivered/line"] = perLine(static_cast<double>(delivered));
  state.counters["logged"] = static_cast<double>(scene.logged);
  if (!sendsOk) {
    state.SkipWithError(("the relay's sends were off: " + why).c_str());
  } else if (gEncodings != lines) {
    state.SkipWithError("a line was not encoded exactly once");
  } else if (!scene.AllReceived(lines)) {
    state.SkipWithError("a member's client did not receive every line");
  } else if (scene.logged != 0) {
    state.SkipWithError("the run logged lines");
  }
}
BENCHMARK(BM_RelayOneLineTo20Members)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvend::net
