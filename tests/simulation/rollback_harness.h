#pragma once
// The rollback harness: a server and N clients in one process, each a scene with its own
// physics world and simulation manager, joined by in-memory links whose two directions
// each have seeded latency, jitter, loss (in bursts), duplication, reordering and
// outages, all timed by one manual clock. Objects are sample state systems
// (TestMovement): owned by a client and predicted, with commands the server makes, or
// client-authoritative. Inputs are functions of the command number.
//
// Probes per peer: replays, full-state requests, substituted and dropped commands,
// bytes per channel and direction, history and buffer sizes, log lines. A trace of every
// peer's object states per tick (their wire bytes) shows two runs of one seed equal.
// The oracle steps a world of the same static geometry with given inputs from a given
// state, for bit-exact comparison with a replayed history.
//
// One harness per test; it owns the engine for its life (Engine::Initialize .. Shutdown).

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/debug.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_objects.h"
#include "platform/netfw/transport.h"
#include "simulation/character/character_state_manager.h"
#include "simulation/simulation_manager.h"
#include "simulation/test_movement.h"

namespace corvend::simulation::testing {

// One direction of a client's link.
struct Direction {
  double latencyMs = 0;
  double jitterMs = 0;
  double loss = 0;
  int burstLength = 1;
  double duplicate = 0;
  double reorder = 0;
  std::vector<std::pair<double, double>> outages;  // seconds of the manual clock
  double calmFrom = std::numeric_limits<double>::infinity();

  static Direction Latency(double ms, double jitter = 0) {
    Direction d;
    d.latencyMs = ms;
    d.jitterMs = jitter;
    return d;
  }
};
struct Link {
  Direction up;    // client to server
  Direction down;  // server to client
  static Link Both(const Direction& d) { return Link{d, d}; }
};

struct Options {
  std::uint64_t seed = 1;
  float step = 0.025f;
  int sendRate = 30;
  double bufferTimeMultiplier = 2.0;
  double frame = 1.0 / 60.0;
  bool printSeed = true;
  // The character level (MakeLevel) on the floor of every peer.
  bool level = false;
  // Every peer's world steps canonically, so a replay gives its live ticks bit for bit
  // (what the agreement checks compare); off, the worlds step as games' do.
  bool canonicalSteps = true;
};

using InputFunction = std::function<TestMovementCommandInput(std::int32_t commandNumber)>;

// A character's scripted input for one command (fed through SetMoveInput from
// OnCreateCommand, as a script would).
struct CharacterCommandInput {
  engine::Vector3 move{0, 0, 0};
  bool jump = false;
  bool sprint = false;
  bool crouch = false;
  engine::Vector3 look{0, 0, 1};
};
using CharacterInputFunction = std::function<CharacterCommandInput(std::int32_t commandNumber)>;

struct SpawnOptions {
  int owner = -1;  // client index; -1: no owner
  bool serverAuth = true;
  bool serverGeneratesCommands = false;
  engine::Vector3 position{0, 0.5f, 0};
  InputFunction input = nullptr;  // for the owner's commands (the server's when it makes them)
  std::int32_t maxServerCommandCatchup = 1;
  std::uint32_t maxServerCommandPrediction = 1;
  // A networked character (CharacterMovement) instead of the sample body.
  bool character = false;
  CharacterInputFunction characterInput = nullptr;
  engine::Vector3 startingLookVector{0, 0, 0};
  // With an animator and a NetworkAnimator (clientAuthority = !serverAuth).
  bool animated = false;
};

struct LogLine {
  engine::LogType type;
  std::string text;
};

class Harness {
 public:
  static constexpr int kServer = -1;

  explicit Harness(Options options = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  const Options& options() const { return options_; }
  // A connected, ready client on `link`; its index.
  int AddClient(const Link& link);
  int clientCount() const { return static_cast<int>(clients_.size()); }
  // Makes the server a host as well: its own client shares the server's objects.
  void AddHostClient();
  // Spawns on the server and runs frames until every client holds it; its index.
  int Spawn(const SpawnOptions& setup);

  // Frames of options().frame on the manual clock.
  void Frames(int n);
  void Seconds(double seconds);
  // Frames until `done` (at most maxFrames); false if it never held.
  bool FramesUntil(const std::function<bool()>& done, int maxFrames = 2000);
  double now() const;

  // Where the peers stand. peer: kServer or a client index.
  TestNetworkedStateManager* Manager(int peer, int object) const;
  TestMovement* System(int peer, int object) const { return Manager(peer, object)->stateSystem; }
  CharacterNetworkedStateManager* CharacterManager(int peer, int object) const;
  CharacterMovement* Character(int peer, int object) const {
    CharacterNetworkedStateManager* m = CharacterManager(peer, object);
    return m ? m->stateSystem : nullptr;
  }
  CorvendSimulationManager* Simulation(int peer) const;
  engine::Scene SceneOf(int peer) const;
  netfw::NetworkServer& server() const { return *server_; }
  netfw::NetworkClient& client(int c) const { return *clients_[static_cast<std::size_t>(c)]->client; }
  // The server's connection of a client.
  netfw::NetworkConnectionToClient* ConnectionOf(int c) const;

  // At a peer's live tick, before its objects tick: runs f once.
  void AtTick(int peer, std::int32_t tick, std::function<void()> f);

  // Probes.
  int replays(int peer) const;  // replays the peer's simulation manager ran
  const std::vector<std::int32_t>& replayBases(int peer) const { return PeerOf(peer).bases; }
  netfw::NetworkServerObjects& serverObjects() const { return *serverObjects_; }
  const netfw::MemoryLinkStats& linkStats(int c) const { return *clients_[static_cast<std::size_t>(c)]->stats; }
  const std::vector<LogLine>& logs() const { return logs_; }
  int LogsContaining(const std::string& part) const;
  // Every live tick of every peer: peer, tick, then each object's state as its wire bytes.
  const std::vector<std::uint8_t>& trace() const { return trace_; }

 private:
  struct Peer {
    engine::Scene scene;
    object::Ref<CorvendSimulationManager> sim;
    int replays = 0;
    std::vector<std::int32_t> bases;
    std::map<std::int32_t, std::vector<std::function<void()>>> hooks;
    std::vector<object::Ref<engine::SceneObject>> keep;
  };
  struct Client {
    object::Ref<netfw::NetworkClient> client;
    std::unique_ptr<netfw::NetworkClientObjects> objects;
    std::shared_ptr<netfw::MemoryLinkStats> stats;
    Peer peer;
    int connectionId = 0;
  };
  struct Inputs {
    InputFunction fn;
    CharacterInputFunction characterFn;
    std::map<int, bool> fed;  // peers whose character takes the inputs
    int owner = -1;
    bool serverMakes = false;
  };
  struct Object {
    std::uint32_t netId = 0;
    object::Ref<engine::SceneObject> serverObject;
  };

  Peer& PeerOf(int peer);
  const Peer& PeerOf(int peer) const;
  void MakePeer(Peer& p, const std::string& name, int index);
  void Record(int index, std::int32_t tick);
  engine::SceneObject* ObjectOn(int peer, int object) const;

  Options options_;
  std::unique_ptr<engine::ManualClock> clock_;
  netfw::NetworkSettings settings_;
  object::Ref<netfw::NetworkServer> server_;
  std::unique_ptr<netfw::NetworkServerObjects> serverObjects_;
  object::Ref<netfw::NetworkClient> host_;
  std::unique_ptr<netfw::NetworkClientObjects> hostObjects_;
  Peer serverPeer_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<Object> objects_;
  std::vector<Inputs> inputs_;
  std::map<std::string, object::Ref<engine::SceneObject>> templates_;
  std::vector<LogLine> logs_;
  std::vector<std::uint8_t> trace_;
};

// A world of the harness's static geometry with one sample body, stepped as a manager
// steps it (canonical steps). Run applies `from`, then for each input ticks the system
// and steps once, recording the state after each step.
class Oracle {
 public:
  explicit Oracle(float step);
  ~Oracle();
  std::vector<TestMovementState> Run(const TestMovementState& from,
                                     const std::vector<std::shared_ptr<TestMovementInput>>& inputs);

 private:
  float step_;
  engine::Scene scene_;
  object::Ref<engine::SceneObject> ground_, body_;
};

// The static geometry every peer's scene holds: a floor 50 x 50 whose top is y = 0.
void MakeGround(engine::Scene scene, std::vector<object::Ref<engine::SceneObject>>& keep);
// The character's obstacles on that floor, on the routes the character cases walk from the
// origin: a 0.3 m step across x 2..4 (z -1..1), a walkable 25-degree ramp climbing +z
// across x 8..17 (from z 4.5 to about 1 m up at z 6.8, then a drop), and a wall whose
// face is z = 9.5 across x 7..18.
void MakeLevel(engine::Scene scene, std::vector<object::Ref<engine::SceneObject>>& keep);
// Bitwise equality of the recorded fields (pose, velocities, jump counter, command).
bool SameBits(const TestMovementState& a, const TestMovementState& b);
std::string Describe(const TestMovementState& s);

}  // namespace corvend::simulation::testing
