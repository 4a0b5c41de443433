// Hostile object traffic: spawns, destroys, state, calls and their batches with any
// payload, into a client's object table and a server's, over in-memory links. Nothing
// may crash, hang or leak; bad packets are dropped (a client's make the server drop it).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/debug.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/remote_calls.h"
#include "platform/object/registration.h"

using namespace corvend;
using namespace corvend::netfw;

namespace {

// A networked component with an integer, a string and a dictionary to sync, plus one command and
// one target call, so fuzzed bodies have both state and call arguments to aim at.
class FuzzCounter : public NetworkBehaviour {
  CORVEND_OBJECT(FuzzCounter)

 public:
  std::int32_t score = 0;
  std::string label;
  SyncDictionary<std::string, std::int32_t> items{this, 4};
  void Add(std::int32_t n) { SetSyncVar(score, score + n, 1); }
  void Hello(std::string) {}
  // Writes score, label, items in that order; DeserializeSyncVars must visit them in the same
  // order, since each read starts where the last one ended.
  void SerializeSyncVars(SyncWriter& s) override {
    s.Field(score);
    s.Field(label);
    SyncField(s, items);
  }
  void DeserializeSyncVars(SyncReader& s) override {
    s.Field(score, [](std::int32_t, std::int32_t) {});
    s.Field(label);
    SyncField(s, items);
  }
};
const Command<FuzzCounter, std::int32_t> kAdd{"Fuzz.Counter", "Add", &FuzzCounter::Add};
const TargetRpc<FuzzCounter, std::string> kHello{"Fuzz.Counter", "Hello", &FuzzCounter::Hello};

struct World {
  object::Ref<NetworkServer> server;
  object::Ref<NetworkClient> client;
  std::unique_ptr<NetworkServerObjects> so;
  std::unique_ptr<NetworkClientObjects> co;
  engine::SceneObject* tmpl = nullptr;

  void Pump(int frames) {
    for (int i = 0; i < frames; ++i) engine::PlayerLoop::RunFrame(0.001);
  }
  void Connect() {
    // The table was built on the old client, so it goes before that client is replaced.
    co.reset();
    client = object::MakeRef<NetworkClient>(NetworkSettings{}, MakeMemoryClientTransport(TransportSettings{}));
    co = std::make_unique<NetworkClientObjects>(*client);
    // The client stores this handler itself, so it captures a plain pointer; a Ref here would make
    // the client hold itself.
    client->onConnected += [c = client.get()] { c->Ready(); };
    client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
    Pump(4);
  }
  void Respawn() {
    // Destroy can change the table, so the loop walks a copy of it.
    for (auto& [netId, id] : std::map(so->spawned())) so->Destroy(id->sceneObject());
    // With no connection there is nobody to spawn for; the table stays empty and a later input
    // tries again.
    if (server->connections().empty()) return;
    auto* obj = engine::detail::CopyTreeAsleep(tmpl);
    so->Spawn(obj, server->connections().begin()->second.get());
    Pump(3);
  }
};

// Builds the world once, on the first input, and keeps it for the whole run. The order matters:
// types are registered before components use them, the server listens before Connect asks for its
// port, and Respawn needs the connection Connect makes.
World& Setup() {
  static World* w = [] {
    engine::Engine::Initialize();
    engine::Debug::SetSink([](engine::LogType, const std::string&) {});
    RegisterNetfwTypes();
    RegisterObjectMessages();
    RegisterRemoteCallMessages();
    object::Module& m = object::DefineModule("Fuzz.Netfw");
    object::Register<FuzzCounter>(m, "Fuzz.Netfw", "FuzzCounter").Base<NetworkBehaviour>().Constructor<>();
    auto* world = new World();
    auto t = engine::SceneObject::Create("Tmpl");
    t->SetActive(false);
    engine::Scene::MoveSceneObjectToScene(t.get(), engine::Templates::TemplateScene());
    t->AddComponent<NetworkIdentity>();
    t->AddComponent<FuzzCounter>();
    NetworkTemplates::Register(t.get(), "assets/fuzz.prefab");
    // A plain pointer that outlives the local t, so the template scene or the registration has to
    // keep the object.
    world->tmpl = t.get();
    world->server = object::MakeRef<NetworkServer>(NetworkSettings{}, MakeMemoryServerTransport(TransportSettings{}));
    world->server->Listen(0);
    world->so = std::make_unique<NetworkServerObjects>(*world->server);
    world->Connect();
    world->Respawn();
    return world;
  }();
  return *w;
}

// Folds any byte onto the seven ids: 9 gives 9 % 7 = 2, EntityStateMessage.
std::uint16_t PickId(std::uint8_t b) {
  const std::uint16_t ids[] = {MessageId<SpawnMessage>(),          MessageId<ObjectDestroyMessage>(),
                               MessageId<EntityStateMessage>(),    MessageId<ObjectSpawnStartedMessage>(),
                               MessageId<ObjectSpawnFinishedMessage>(), MessageId<CommandMessage>(),
                               MessageId<RpcMessage>()};
  return ids[b % (sizeof ids / sizeof ids[0])];
}

}  // namespace

// Bit 1 of the first byte picks the sender (set: client to server), bit 2 a known message id.
// Bytes 03 02 AA send an EntityStateMessage with body AA to the server.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World& w = Setup();
  // An earlier input may have cost the client its connection or emptied a table, so both are
  // restored first.
  if (!w.client->isConnected() || w.server->connections().empty()) w.Connect();
  if (w.co->spawned().empty() || w.so->spawned().empty()) w.Respawn();
  std::uint8_t mode = data[0];
  std::vector<std::uint8_t> packet;
  if (mode & 2) {
    // A framework object message with a fuzzed body.
    std::uint16_t id = PickId(data[1]);
    // The id goes low byte first: 0x1234 becomes 34 12.
    packet = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
    packet.insert(packet.end(), data + 2, data + size);
  } else {
    // Here the input supplies the id too, so unknown ids and cut-off headers are tried.
    packet.assign(data + 1, data + size);
  }
  if (mode & 1) {
    if (auto* conn = w.client->connection()) conn->SendRaw(packet, Channel::Reliable, 0);
  } else if (!w.server->connections().empty()) {
    w.server->connections().begin()->second->SendRaw(packet, Channel::Reliable, 0);
  }
  w.Pump(2);
  return 0;
}
