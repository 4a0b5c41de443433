/*
 * Runs a server and its clients in one process on a manual clock, with link faults drawn from a
 * seed. The server and each added client get their own physics scene, simulation manager and
 * ground, and talk through memory transports. A client must be added before an object it owns is
 * spawned; the frame calls then move everything on. Callbacks on each peer's simulation hand out
 * scripted inputs, count replays and append the state of each live tick to one shared trace. The
 * oracle at the end computes the sample movement in a scene of its own, without a network.
 */
#include "tests/simulation/rollback_harness.h"

#include <fmt/format.h>

#include <cstring>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/netfw/messages.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/remote_calls.h"
#include "platform/engine/media/animator.h"
#include "platform/physics/collider.h"
#include "platform/physics/physic_material.h"
#include "platform/physics/physics_scene.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"
#include "simulation/character/character_animation.h"
#include "simulation/simulation_registration.h"

namespace corvend::simulation::testing {

namespace {

using engine::SceneObject;

// Scene names stay unique for the process (several harnesses run one after another).
int NextSceneNumber() {
  static int n = 0;
  return ++n;
}

// A fixed scrambling of the 64 bits with no stored state, so a given harness seed yields the same
// link seeds on each run, while nearby inputs give unrelated ones.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// "latency ± jitter" as the conditioner's base delay and uniform extra delay.
std::optional<netfw::LinkConditionerSettings> Conditioner(const Direction& d, std::uint64_t seed) {
  netfw::LinkConditionerSettings s;
  // A link of 50 ± 10 ms becomes 40 ms plus 0 to 20 ms. The base cannot go below zero, so 5 ± 10
  // becomes 0 to 20 ms, not -5 to 15.
  s.latencyMs = std::max(0.0, d.latencyMs - d.jitterMs);
  s.jitterMs = 2 * d.jitterMs;
  s.loss = d.loss;
  s.burstLength = d.burstLength;
  s.duplicate = d.duplicate;
  s.reorder = d.reorder;
  s.outages = d.outages;
  s.calmFrom = d.calmFrom;
  s.seed = seed;
  return s;
}

// Serves as the key of the template and as the source of its asset id, so spawns with the same
// path share one template. A sample body with serverAuth, no commands of the server's own,
// catch-up 1 and prediction 2 gives assets/tests/samplebody_1_0_1_2.prefab.
std::string TemplatePath(const SpawnOptions& s) {
  return fmt::format("assets/tests/{}{}_{}_{}_{}_{}.prefab", s.character ? "character" : "samplebody",
                     s.animated ? "_animated" : "",
                     s.serverAuth ? 1 : 0, s.serverGeneratesCommands ? 1 : 0, s.maxServerCommandCatchup,
                     s.maxServerCommandPrediction);
}

// One material for the process, made on first use. Minimum takes the lower friction of the two
// surfaces in contact, and 0 is the lowest, so the ground's own friction does not count.
physics::PhysicMaterial* Frictionless() {
  static object::Ref<physics::PhysicMaterial> m = [] {
    object::Ref<physics::PhysicMaterial> r(new physics::PhysicMaterial("frictionless"));
    r->SetDynamicFriction(0);
    r->SetStaticFriction(0);
    r->SetFrictionCombine(physics::PhysicMaterialCombine::Minimum);
    return r;
  }();
  return m.get();
}

// The character template: layer 3, a body without engine gravity and with rotation
// frozen, a frictionless box collider on its own child, the visual root holding the model.
void AddCharacter(SceneObject* obj, const SpawnOptions& setup) {
  obj->SetLayer(3);
  obj->AddComponent<netfw::NetworkIdentity>();
  auto* body = obj->AddComponent<physics::Rigidbody>();
  body->SetUseGravity(false);
  body->SetConstraints(physics::RigidbodyConstraints::FreezeRotation);
  object::Ref<SceneObject> collider = SceneObject::Create("collider");
  collider->SetLayer(3);
  collider->transform()->SetParent(obj->transform(), false);
  auto* box = collider->AddComponent<physics::BoxCollider>();
  box->SetSharedMaterial(Frictionless());
  object::Ref<SceneObject> visual = SceneObject::Create("visual");
  visual->transform()->SetParent(obj->transform(), false);
  object::Ref<SceneObject> graphic = SceneObject::Create("graphic");
  graphic->transform()->SetParent(visual->transform(), false);
  obj->AddComponent<CharacterMovementSettings>();
  auto* c = obj->AddComponent<CharacterMovement>();
  c->mainCollider = object::Ref<physics::BoxCollider>(box);
  c->corvendTransform = object::Ref<engine::Transform>(visual->transform());
  c->graphicTransform = object::Ref<engine::Transform>(graphic->transform());
  c->startingLookVector = setup.startingLookVector;
  auto* m = obj->AddComponent<CharacterNetworkedStateManager>();
  if (setup.animated) {
    obj->AddComponent<engine::Animator>();
    // The animator follows whichever side has authority over the movement, hence the opposite of
    // serverAuth.
    obj->AddComponent<NetworkAnimator>()->clientAuthority = !setup.serverAuth;
  }
  m->serverAuth = setup.serverAuth;
  m->serverGeneratesCommands = setup.serverGeneratesCommands;
  m->maxServerCommandCatchup = setup.maxServerCommandCatchup;
  m->maxServerCommandPrediction = setup.maxServerCommandPrediction;
}

// The sample body's components, as a template and as the server's object have them.
void AddBody(SceneObject* obj, const SpawnOptions& setup) {
  if (setup.character) {
    AddCharacter(obj, setup);
    return;
  }
  obj->AddComponent<netfw::NetworkIdentity>();
  obj->AddComponent<physics::Rigidbody>();
  obj->AddComponent<physics::BoxCollider>();
  obj->AddComponent<TestMovement>();
  auto* m = obj->AddComponent<TestNetworkedStateManager>();
  m->serverAuth = setup.serverAuth;
  m->serverGeneratesCommands = setup.serverGeneratesCommands;
  m->maxServerCommandCatchup = setup.maxServerCommandCatchup;
  m->maxServerCommandPrediction = setup.maxServerCommandPrediction;
}

}  // namespace

// The floor is 1 m thick and centred at y = -0.5, so the walking surface is y = 0. The reference
// in keep holds the object for the caller.
void MakeGround(engine::Scene scene, std::vector<object::Ref<SceneObject>>& keep) {
  object::Ref<SceneObject> floor = SceneObject::Create("Ground");
  engine::Scene::MoveSceneObjectToScene(floor.get(), scene);
  floor->transform()->SetPosition(engine::Vector3(0, -0.5f, 0));
  floor->AddComponent<physics::BoxCollider>()->SetSize(engine::Vector3(50, 1, 50));
  keep.push_back(floor);
}

void MakeLevel(engine::Scene scene, std::vector<object::Ref<SceneObject>>& keep) {
  auto box = [&](const char* name, engine::Vector3 at, engine::Vector3 size, engine::Quaternion rotation) {
    object::Ref<SceneObject> o = SceneObject::Create(name);
    engine::Scene::MoveSceneObjectToScene(o.get(), scene);
    o->transform()->SetPosition(at);
    o->transform()->SetRotation(rotation);
    o->AddComponent<physics::BoxCollider>()->SetSize(size);
    keep.push_back(o);
  };
  const engine::Quaternion none = engine::Quaternion::identity;
  // Its top is at 0.15 + 0.3 / 2 = 0.3 m, and it covers x from 2 to 4 and z from -1 to 1.
  box("Step", {3, 0.15f, 0}, {2, 0.3f, 2}, none);
  // Pitched about x: the top leaves the floor near z = 4.5 and climbs toward +z to about
  // 1 m, over a drop.
  box("Ramp", {12.5f, 0, 5}, {9, 0.5f, 4}, engine::Quaternion::Euler(-25, 0, 0));
  // Higher than a jump reaches.
  box("Wall", {12.5f, 4, 10.5f}, {11, 8, 2}, none);
}

// Compares bytes and not values: 0 and -0 differ, and two equal nan patterns match, which == would
// judge the other way round. Tick and time are left out, so states from different peers or from
// the oracle can be compared by command.
bool SameBits(const TestMovementState& a, const TestMovementState& b) {
  auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };
  return same(a.position, b.position) && same(a.rotation, b.rotation) && same(a.velocity, b.velocity) &&
         same(a.angularVelocity, b.angularVelocity) && a.jumpTicksUntil == b.jumpTicksUntil &&
         a.lastProcessedCommand == b.lastProcessedCommand;
}

std::string Describe(const TestMovementState& s) {
  const auto v = [](const engine::Vector3& a) { return fmt::format("({:.9g} {:.9g} {:.9g})", a.x, a.y, a.z); };
  return fmt::format("cmd {} pos {} rot ({:.9g} {:.9g} {:.9g} {:.9g}) vel {} ang {} jump {}", s.lastProcessedCommand,
                     v(s.position), s.rotation.x, s.rotation.y, s.rotation.z, s.rotation.w, v(s.velocity),
                     v(s.angularVelocity), s.jumpTicksUntil);
}

// ---- harness

Harness::Harness(Options options) : options_(options) {
  engine::Engine::Initialize();
  engine::Debug::SetSink([this](engine::LogType type, const std::string& line) { logs_.push_back({type, line}); });
  netfw::RegisterNetfwTypes();
  netfw::RegisterObjectMessages();
  netfw::RegisterRemoteCallMessages();
  RegisterSimulationTypes();
  clock_ = std::make_unique<engine::ManualClock>(0.0);
  // The links time their delays by engine time, which the manual clock drives. With wall time a
  // latency of 50 ms would not match the number of frames stepped.
  netfw::SetMemoryTransportClock([] { return engine::Time::realtimeSinceStartupAsDouble(); });
  engine::Time::SetFixedDeltaTime(options_.step);
  if (options_.printSeed) fmt::print("rollback harness seed {}\n", options_.seed);

  settings_.sendRate = options_.sendRate;
  settings_.bufferTimeMultiplier = options_.bufferTimeMultiplier;
  server_ = object::MakeRef<netfw::NetworkServer>(settings_, netfw::MakeMemoryServerTransport(settings_.transport));
  server_->Listen(0);
  serverObjects_ = std::make_unique<netfw::NetworkServerObjects>(*server_);
  MakePeer(serverPeer_, "Server", kServer);
}

Harness::~Harness() {
  // Taken down from the users to the used: object tables before the client or server they refer
  // to, transports after the last endpoint, the engine after that and the global engine state at
  // the end.
  for (auto& c : clients_) {
    c->objects.reset();
    c->client = nullptr;
  }
  hostObjects_.reset();
  host_ = nullptr;
  serverObjects_.reset();
  if (server_) server_->Shutdown();
  server_ = nullptr;
  netfw::ResetMemoryTransports();
  netfw::NetworkTemplates::Clear();
  engine::Engine::Shutdown();
  engine::PlayerLoop::RemoveExternalHooks();
  engine::Debug::Reset();
  engine::Application::Reset();
  engine::Time::Reset();
}

void Harness::MakePeer(Peer& p, const std::string& name, int index) {
  // A scene with its own 3D physics keeps the copies of one object on different peers from
  // colliding, and lets one peer replay without stepping the others.
  p.scene = engine::SceneManager::CreateScene(fmt::format("{}-{}", name, NextSceneNumber()),
                                              engine::LocalPhysicsMode::Physics3D);
  MakeGround(p.scene, p.keep);
  if (options_.level) MakeLevel(p.scene, p.keep);
  CorvendSimulationManager* sim = CorvendSimulationManager::ForScene(p.scene);
  sim->ActivateSimulationManager();
  physics::PhysicsScene::Of(p.scene).world().SetCanonicalSteps(options_.canonicalSteps);
  p.sim = object::Ref<CorvendSimulationManager>(sim);
  // The callbacks keep this address, so a Peer must not move: the server's is a member of the
  // harness and a client's sits in a Client held by unique_ptr, which stays put when clients_
  // grows.
  Peer* peer = &p;
  sim->OnSetPaused.Add([peer](bool paused) {
    if (paused) ++peer->replays;
  });
  // Notes the tick a replay goes back to. The replaying check leaves out snapshots set at other
  // times, and the type check leaves out values that are not a plain tick.
  sim->OnSetSnapshot.Add([peer, sim](object::Value t) {
    if (sim->replaying && t.Is<std::int32_t>()) peer->bases.push_back(t.Get<std::int32_t>());
  });
  sim->OnTick.Add([this, peer, index](object::Value t, object::Value, object::Value replay) {
    // Replayed ticks repeat ticks that have already run live, so neither the input setup nor the
    // tick hooks may act on them a second time.
    if (replay.Get<bool>()) return;
    // Owners take their scripted inputs from their first tick on.
    for (std::size_t o = 0; o < inputs_.size(); ++o) {
      const bool mine = index == kServer ? inputs_[o].serverMakes : inputs_[o].owner == index;
      if (!mine) continue;
      // OnCreateCommand collects handlers, so without the fed flag each tick would add another.
      // The flag is set only once the character exists on this peer, which may be some ticks after
      // the spawn.
      if (inputs_[o].characterFn && !inputs_[o].fed[index]) {
        if (CharacterMovement* c = Character(index, static_cast<int>(o))) {
          inputs_[o].fed[index] = true;
          // Copied into the handler, because inputs_ grows with later spawns and may move its
          // elements.
          CharacterInputFunction fn = inputs_[o].characterFn;
          c->OnCreateCommand += [c, fn](std::int32_t n) {
            const CharacterCommandInput in = fn(n);
            c->SetMoveInput(in.move, in.jump, in.sprint, in.crouch, 0);
            c->SetLookVector(in.look);
          };
        }
      }
      if (!inputs_[o].fn) continue;
      TestNetworkedStateManager* m = Manager(index, static_cast<int>(o));
      if (m != nullptr && m->stateSystem != nullptr && !m->stateSystem->inputSource)
        m->stateSystem->inputSource = inputs_[o].fn;
    }
    auto it = peer->hooks.find(t.Get<std::int32_t>());
    if (it == peer->hooks.end()) return;
    // The list is taken out of the map before it runs, so a hook may call AtTick without
    // disturbing the loop, and each hook runs at most once.
    auto hooks = std::move(it->second);
    peer->hooks.erase(it);
    for (auto& f : hooks) f();
  });
  sim->OnCaptureSnapshot.Add([this, index](int tick, double, bool replay) {
    if (!replay) Record(index, tick);
  });
}

// Appends one block per peer and live tick: a byte for the peer, the tick, then the state of each
// object the peer has. Client 0 at tick 5 starts with byte 1 and number 5. Objects that have not
// arrived there are left out, so the tick of their arrival shows in the trace too.
void Harness::Record(int index, std::int32_t tick) {
  netfw::NetworkWriter w;
  w.WriteByte(static_cast<std::uint8_t>(index + 1));
  w.WriteInt32(tick);
  for (std::size_t o = 0; o < objects_.size(); ++o) {
    if (CharacterMovement* c = Character(index, static_cast<int>(o))) {
      // The record as it stands, without the capture hook (which scripts may watch).
      auto s = std::make_shared<CharacterSnapshotData>(c->currentMoveSnapshot);
      s->position = c->rb->position();
      s->velocity = c->rb->velocity();
      s->customData.reset();
      // As the sample's trace: the peer's tick and command count, not the record's stamps.
      s->tick = tick;
      s->time = 0;
      s->lastProcessedCommand = CharacterManager(index, static_cast<int>(o))->clientCommandNumber;
      CharacterSnapshotDataSerializer::WriteCharacterSnapshotData(w, s);
      continue;
    }
    TestNetworkedStateManager* m = Manager(index, static_cast<int>(o));
    if (m == nullptr || m->stateSystem == nullptr) continue;
    WriteTestMovementState(w, m->stateSystem->GetCurrentState(m->clientCommandNumber, tick, 0));
  }
  trace_.insert(trace_.end(), w.data().begin(), w.data().end());
}

int Harness::AddClient(const Link& link) {
  auto c = std::make_unique<Client>();
  const int index = static_cast<int>(clients_.size());
  netfw::MemoryLinkSettings ls;
  // Each direction of each link has its own seed. With harness seed 1, client 0 mixes 2 and 4,
  // client 1 mixes 7921 and 104733, so adding a client does not alter the seeds of earlier ones.
  ls.up = Conditioner(link.up, Mix(options_.seed * 2 + static_cast<std::uint64_t>(index) * 7919));
  ls.down = Conditioner(link.down, Mix(options_.seed * 3 + static_cast<std::uint64_t>(index) * 104729 + 1));
  c->stats = std::make_shared<netfw::MemoryLinkStats>();
  ls.stats = c->stats;
  c->client = object::MakeRef<netfw::NetworkClient>(settings_,
                                                    netfw::MakeMemoryClientTransport(settings_.transport, ls));
  c->objects = std::make_unique<netfw::NetworkClientObjects>(*c->client);
  Client* raw = c.get();
  clients_.push_back(std::move(c));
  MakePeer(raw->peer, fmt::format("Client{}", index), index);
  raw->objects->spawnScene = raw->peer.scene;
  // The new connection is recognised as the id the server did not have before, which relies on
  // clients being added one at a time.
  std::map<int, bool> before;
  for (const auto& [id, conn] : server_->connections()) before[id] = true;
  raw->client->Connect(fmt::format("kcp://127.0.0.1:{}", server_->port()));
  FramesUntil([raw] { return raw->client->isConnected(); });
  raw->client->Ready();
  FramesUntil([this, &before] {
    for (const auto& [id, conn] : server_->connections())
      if (!before.count(id) && conn->isReady()) return true;
    return false;
  });
  for (const auto& [id, conn] : server_->connections())
    if (!before.count(id)) raw->connectionId = id;
  return index;
}

// The host client works on the server's own objects, passed in as serverObjects_. It is not put in
// clients_, so it has no peer index and the client numbers do not shift.
void Harness::AddHostClient() {
  host_ = object::MakeRef<netfw::NetworkClient>(settings_, netfw::MakeMemoryClientTransport(settings_.transport));
  hostObjects_ = std::make_unique<netfw::NetworkClientObjects>(*host_, serverObjects_.get());
  host_->ConnectHost(*server_);
  FramesUntil([this] { return host_->isConnected(); });
  host_->Ready();
  Frames(2);
}

netfw::NetworkConnectionToClient* Harness::ConnectionOf(int c) const {
  return server_->FindConnection(clients_[static_cast<std::size_t>(c)]->connectionId);
}

int Harness::Spawn(const SpawnOptions& setup) {
  const std::string path = TemplatePath(setup);
  const std::uint32_t assetId = netfw::AssetIdOf(path);
  // A client builds its copy from the template found by asset id, so the template must be
  // registered before the first spawn of that kind. It stays inactive in the template scene and is
  // reused for later objects with the same path.
  if (!templates_.count(path)) {
    object::Ref<SceneObject> t = SceneObject::Create("SampleBody");
    t->SetActive(false);
    engine::Scene::MoveSceneObjectToScene(t.get(), engine::Templates::TemplateScene());
    AddBody(t.get(), setup);
    netfw::NetworkTemplates::Register(t.get(), path);
    templates_[path] = t;
  }
  const int index = static_cast<int>(objects_.size());
  object::Ref<SceneObject> obj = SceneObject::Create(fmt::format("SampleBody{}", index));
  obj->SetActive(false);
  engine::Scene::MoveSceneObjectToScene(obj.get(), serverPeer_.scene);
  obj->transform()->SetPosition(setup.position);
  AddBody(obj.get(), setup);
  obj->GetComponent<netfw::NetworkIdentity>()->SetAssetId(assetId);
  Object record;
  record.serverObject = obj;
  objects_.push_back(record);
  // Pushed together with the record, so one index serves objects_ and inputs_, and in place before
  // the spawn, as the tick callback may read both from the next frame on.
  inputs_.push_back(Inputs{setup.input, setup.characterInput, {}, setup.owner, setup.serverGeneratesCommands});
  // Attached before the spawn so that command 0 already uses it; other objects get theirs in the
  // tick callback.
  if (setup.serverGeneratesCommands && setup.input && !setup.character)
    obj->GetComponent<TestMovement>()->inputSource = setup.input;
  netfw::NetworkConnectionToClient* owner = setup.owner >= 0 ? ConnectionOf(setup.owner) : nullptr;
  serverObjects_->Spawn(obj.get(), owner);
  objects_.back().netId = obj->GetComponent<netfw::NetworkIdentity>()->netId();
  FramesUntil([this, index] {
    for (int c = 0; c < clientCount(); ++c)
      if (ObjectOn(c, index) == nullptr) return false;
    return true;
  });
  return index;
}

void Harness::Frames(int n) { clock_->Step(n, options_.frame); }

// Rounded and not cut off, so a quotient such as 28.9999 steps 29 frames.
void Harness::Seconds(double seconds) { Frames(static_cast<int>(std::lround(seconds / options_.frame))); }

// Tests before stepping, so a condition already met costs no frame, and once more after the last
// step. A false result means that maxFrames frames went by in vain.
bool Harness::FramesUntil(const std::function<bool()>& done, int maxFrames) {
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    Frames(1);
  }
  return done();
}

double Harness::now() const { return engine::Time::realtimeSinceStartupAsDouble(); }

Harness::Peer& Harness::PeerOf(int peer) {
  return peer == kServer ? serverPeer_ : clients_[static_cast<std::size_t>(peer)]->peer;
}
const Harness::Peer& Harness::PeerOf(int peer) const {
  return peer == kServer ? serverPeer_ : clients_[static_cast<std::size_t>(peer)]->peer;
}

TestNetworkedStateManager* Harness::Manager(int peer, int object) const {
  SceneObject* obj = ObjectOn(peer, object);
  return obj ? obj->GetComponent<TestNetworkedStateManager>() : nullptr;
}

CharacterNetworkedStateManager* Harness::CharacterManager(int peer, int object) const {
  SceneObject* obj = ObjectOn(peer, object);
  return obj ? obj->GetComponent<CharacterNetworkedStateManager>() : nullptr;
}

// Null covers three cases: no such index, a client that has not received the object or has lost
// it, and an object already destroyed. Each peer has its own instance, so clients search by net
// id.
SceneObject* Harness::ObjectOn(int peer, int object) const {
  if (object < 0 || static_cast<std::size_t>(object) >= objects_.size()) return nullptr;
  const Object& o = objects_[static_cast<std::size_t>(object)];
  SceneObject* obj = nullptr;
  if (peer == kServer) {
    obj = o.serverObject.get();
  } else {
    netfw::NetworkIdentity* id = clients_[static_cast<std::size_t>(peer)]->objects->Find(o.netId);
    if (id == nullptr || !engine::EngineObject::IsAlive(id)) return nullptr;
    obj = id->sceneObject();
  }
  if (obj == nullptr || !engine::EngineObject::IsAlive(obj)) return nullptr;
  return obj;
}

CorvendSimulationManager* Harness::Simulation(int peer) const { return PeerOf(peer).sim.get(); }
engine::Scene Harness::SceneOf(int peer) const { return PeerOf(peer).scene; }

// Hooks wait for the peer's own tick number and run in the order added. One set for a tick already
// past does not run.
void Harness::AtTick(int peer, std::int32_t tick, std::function<void()> f) {
  PeerOf(peer).hooks[tick].push_back(std::move(f));
}

int Harness::replays(int peer) const { return PeerOf(peer).replays; }

int Harness::LogsContaining(const std::string& part) const {
  int n = 0;
  for (const LogLine& l : logs_) n += l.text.find(part) != std::string::npos;
  return n;
}

// ---- oracle

Oracle::Oracle(float step) : step_(step) {
  scene_ = engine::SceneManager::CreateScene(fmt::format("Oracle-{}", NextSceneNumber()),
                                             engine::LocalPhysicsMode::Physics3D);
  std::vector<object::Ref<SceneObject>> keep;
  MakeGround(scene_, keep);
  ground_ = keep.front();
  body_ = SceneObject::Create("OracleBody");
  body_->SetActive(false);
  engine::Scene::MoveSceneObjectToScene(body_.get(), scene_);
  body_->AddComponent<physics::Rigidbody>();
  body_->AddComponent<physics::BoxCollider>();
  body_->AddComponent<TestMovement>();
  body_->SetActive(true);
  physics::PhysicsScene::Of(scene_).world().SetCanonicalSteps(true);
}

Oracle::~Oracle() {
  if (body_) engine::EngineObject::Destroy(body_.get());
  if (ground_) engine::EngineObject::Destroy(ground_.get());
}

// Entry i of the result is the state after input i; the starting state is not included. A null
// input still steps the physics, with command and tick stamped 0.
std::vector<TestMovementState> Oracle::Run(const TestMovementState& from,
                                           const std::vector<std::shared_ptr<TestMovementInput>>& inputs) {
  TestMovement* system = body_->GetComponent<TestMovement>();
  system->SetMode(NetworkedStateSystemMode::Input);
  system->SetCurrentState(from);
  std::vector<TestMovementState> out;
  const physics::PhysicsScene world = physics::PhysicsScene::Of(scene_);
  for (const auto& input : inputs) {
    system->Tick(input.get(), input ? input->tick : 0, 0, true);
    // Tick sets up the motion, Simulate carries it out, and only then is the state read; reading
    // sooner would give the state before the step.
    world.Simulate(step_);
    out.push_back(*system->GetCurrentState(input ? input->commandNumber : 0, input ? input->tick : 0, 0));
  }
  return out;
}

}  // namespace corvend::simulation::testing
