// The object tests' other process: a game server on loopback that spawns the crate at
// start, a player for each ready connection, and follows the test's control messages.
// Prints "PORT <n>" once listening; exits when stdin closes, on "quit", or after 60 s.

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/transform.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/object_test_support.h"

using namespace corvend;
using namespace corvend::netfw;
using namespace corvend::netfw::testing;

namespace {
// The zero timeout keeps this from blocking, so it can run on every pass of the main loop. Once
// the other end closes stdin, read returns 0; an error counts as closed too. Bytes that do arrive
// are read and thrown away.
bool StdinClosed() {
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char buf[64];
  return read(0, buf, sizeof buf) <= 0;
}

Counter* CounterOf(NetworkIdentity* id) { return id ? id->GetComponent<Counter>() : nullptr; }
}  // namespace

int main() {
  engine::Engine::Initialize();
  RegisterNetfwTypes();
  RegisterControl();
  MakeTemplates();
  engine::Scene arena = MakeArena();
  (void)arena;

  NetworkSettings settings;
  settings.transport.deadPeerTimeoutMs = 3000;
  auto server = object::MakeRef<NetworkServer>(settings, MakeEnetServerTransport(settings.transport));
  // Port 0 lets the transport pick a port, so the number is known only after this call and is
  // printed further down.
  if (!server->Listen(0)) return 2;
  NetworkServerObjects objects(*server);
  objects.SpawnSceneObjects();

  // The crate exists and has changed before anyone joins.
  object::Ref<engine::SceneObject> crate(engine::detail::CopyTreeAsleep(NetworkTemplates::Find(AssetIdOf(kCratePath))));
  crate->transform()->SetPosition({1, 2, 3});
  // The score, label and tag are set after this call, so they are changes to a spawned object
  // rather than values it was spawned with.
  objects.Spawn(crate.get());
  crate->GetComponent<Counter>()->SetScore(7);
  crate->GetComponent<Counter>()->SetLabel("wood");
  crate->GetComponent<Tag>()->SetText("t0");

  server->onReady += [&](NetworkConnectionToClient* c) {
    // A connection that reports ready again keeps the player it has.
    if (objects.PlayerOf(*c)) return;
    engine::SceneObject* player = engine::detail::CopyTreeAsleep(NetworkTemplates::Find(AssetIdOf(kPlayerPath)));
    player->SetName(fmt::format("Player{}", c->connectionId()));
    objects.AddPlayerForConnection(*c, player);
  };
  bool quit = false;
  // The key picks the object: the sender's own player, the scene object, or the crate for any
  // other key. The op then acts on that object's Counter.
  server->RegisterHandler<Control>([&](NetworkConnectionToClient& c, const Control& m) {
    Counter* target = nullptr;
    if (m.key == "player") {
      target = CounterOf(objects.PlayerOf(c));
    } else if (m.key == "beacon") {
      // The loop has no break, so the last scene object visited is the one used.
      for (auto& [netId, id] : objects.spawned())
        if (id->sceneId() != 0) target = CounterOf(id);
    } else if (engine::EngineObject::IsAlive(crate.get())) {
      // An earlier "destroy" may have removed the crate; the target then stays null and the op is
      // dropped.
      target = crate->GetComponent<Counter>();
    }
    // Handled before the null check so that quitting works without a target.
    if (m.op == "quit") quit = true;
    if (!target) return;
    // The value is used as a number or as a suffix: with 5, "label" sets "l5" and "dict-set"
    // stores 5 under "k5". An unknown op does nothing.
    if (m.op == "score") target->SetScore(m.value);
    else if (m.op == "label") target->SetLabel(fmt::format("l{}", m.value));
    else if (m.op == "tag") target->GetComponent<Tag>()->SetText(fmt::format("t{}", m.value));
    else if (m.op == "dict-set") target->items.Set(fmt::format("k{}", m.value), m.value);
    else if (m.op == "dict-remove") target->items.Remove(fmt::format("k{}", m.value));
    else if (m.op == "dict-clear") target->items.Clear();
    else if (m.op == "destroy") objects.Destroy(target->sceneObject());
    else if (m.op == "target") Counter::kTargetHello.Send(*target, nullptr, fmt::format("t{}", m.value));
    else if (m.op == "rpc") Counter::kRpcPing.Send(*target, m.value);
    else if (m.op == "rpc-not-owner") Counter::kRpcNotOwner.Send(*target, m.value);

  });

  std::printf("PORT %u\n", server->port());
  // Stdout to a pipe is buffered, so without the flush a parent waiting for the port would not see
  // it.
  std::fflush(stdout);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!quit && !StdinClosed() && std::chrono::steady_clock::now() < end) {
    engine::PlayerLoop::RunFrame(0.001);
    // Gives up the processor between frames instead of spinning.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  server->Shutdown();
  return 0;
}
