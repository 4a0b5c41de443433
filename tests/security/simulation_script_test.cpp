// The simulation manager as a Game script sees it: the global "CorvendSimulationManager"
// with its tick, its replay flag, its requests and its events, through the real plugin;
// and the server's spawning of a game's own networked objects.

#include <chrono>
#include <string>
#include <thread>

#include "platform/engine/player_loop.h"
#include "platform/netfw/network_manager.h"
#include "simulation/simulation_manager.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

class SimulationScripts : public SandboxEscape {
 protected:
  void SetUp() override {
    SandboxEscape::SetUp();
    // The platform makes its manager (in its own scene) before any game runs.
    ASSERT_NE(simulation::CorvendSimulationManager::Instance(), nullptr);
    // A host (a server that is also a client: it replays) on the in-memory transport,
    // with one remote client.
    netfw::RegisterFrameworkMessages();
    network = object::MakeRef<netfw::NetworkManager>();
    network->port = 0;
    network->makeServerTransport = &netfw::MakeMemoryServerTransport;
    ASSERT_TRUE(network->StartHost());
    client = object::MakeRef<netfw::NetworkClient>(network->settings,
                                                   netfw::MakeMemoryClientTransport(network->settings.transport));
    client->Connect("kcp://127.0.0.1:" + std::to_string(network->server()->port()));
    for (int i = 0; i < 2000 && network->server()->connections().size() < 2; ++i) {
      engine::PlayerLoop::RunFrame(0.001);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(network->server()->connections().size(), 2u);
    connectionId = network->server()->connections().rbegin()->first;  // the remote one
    before_ = DescribePlatformScenes();
  }
  void TearDown() override {
    client.reset();
    network->StopHost();
    network.reset();
    netfw::ResetMemoryTransports();
    SandboxEscape::TearDown();
  }

  object::Ref<netfw::NetworkManager> network;
  object::Ref<netfw::NetworkClient> client;
  int connectionId = 0;
};

TEST_F(SimulationScripts, GameScriptTicksReplaysAndAsksForLagCompensation) {
  const std::string source = R"(
local sim = CorvendSimulationManager
sim:ActivateSimulationManager()
local asked = false
local live = 0
sim.OnTick:Connect(function(tick, time, replay)
  if tick ~= sim.tick or replay ~= sim.replaying or type(time) ~= "number" then print("mismatch", tick, sim.tick) end
  if replay then print("replayed", tick) else live += 1 end
  if live == 10 and not asked then
    asked = true
    print("asked", tick - 3, sim:RequestLagCompensationCheck(424242) == "")
    sim:RequestResimulation(tick - 3)
    print("id", sim:RequestLagCompensationCheck(CONNECTION))
  end
end)
sim.OnLagCompensationRequestCheck:Connect(function(id) print("check", id) end)
sim.OnLagCompensationRequestComplete:Connect(function(id) print("complete", id) end)
)";
  std::string withId = source;
  withId.replace(withId.find("CONNECTION"), 10, std::to_string(connectionId));
  const ScriptRun run = RunGame(withId, 40);
  ASSERT_FALSE(run.failed) << run.err;
  EXPECT_EQ(Count(run.out, "mismatch"), 0u) << run.out;
  const size_t at = run.out.find("id\t");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string id = run.out.substr(at + 3, 36);
  EXPECT_EQ(Count(run.out, "check\t" + id), 1u) << run.out;
  EXPECT_EQ(Count(run.out, "complete\t" + id), 1u) << run.out;
  EXPECT_LT(run.out.find("check\t" + id), run.out.find("complete\t" + id));
  EXPECT_NE(run.out.find("true"), std::string::npos) << "an unknown connection gives the empty id: " << run.out;
  // The replay asked for from tick T runs T-2 and T-1 again, flagged, and the tick after
  // it is live.
  const size_t asked = run.out.find("asked\t");
  ASSERT_NE(asked, std::string::npos);
  const int base = std::stoi(run.out.substr(asked + 6));
  EXPECT_EQ(Count(run.out, "replayed\t"), 3u) << run.out;
  EXPECT_NE(run.out.find("replayed\t" + std::to_string(base + 1)), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("replayed\t" + std::to_string(base + 3)), std::string::npos) << run.out;
}

// A game puts its own objects on the network, owned by a connection or by none; the
// framework refuses what is not a spawnable object, and an owner that is not connected.
TEST_F(SimulationScripts, GameScriptSpawnsItsOwnNetworkedObjects) {
  std::string source = R"(
print("nothing", NetworkServer:Spawn(nil, -1))
print("no identity", NetworkServer:Spawn(SceneObject:Create("Plain"), -1))
local crate = SceneObject:Create("Crate")
local identity = crate:AddComponent("NetworkIdentity")
print("unknown owner", NetworkServer:Spawn(crate, 424242), identity.netId)
print("owned", NetworkServer:Spawn(crate, CONNECTION), identity.netId > 0, identity.connectionToClient ~= nil)
print("again", NetworkServer:Spawn(crate, -1))
local free = SceneObject:Create("Free")
local freeIdentity = free:AddComponent("NetworkIdentity")
print("unowned", NetworkServer:Spawn(free), freeIdentity.netId > identity.netId, freeIdentity.connectionToClient == nil)
)";
  source.replace(source.find("CONNECTION"), 10, std::to_string(connectionId));
  const ScriptRun run = RunGame(source, 4);
  ASSERT_FALSE(run.failed) << run.err;
  EXPECT_EQ(run.out,
            "nothing\tfalse\nno identity\tfalse\nunknown owner\tfalse\t0\nowned\ttrue\ttrue\ttrue\n"
            "again\tfalse\nunowned\ttrue\ttrue\ttrue\n")
      << run.err;
  EXPECT_NE(run.err.find("Spawn: no connection has the id 424242"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Spawn: Plain has no NetworkIdentity"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace corvend::security
