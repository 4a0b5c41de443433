/*
 * Builds networked test objects and records what happens to them as text lines in one process-wide
 * list. Counter's lifecycle hooks, score callbacks and Rpc methods append to the list behind
 * Events(), and Count() tells how often a line occurs in it. MakeTemplates registers the component
 * types before it builds its templates; MakeArena loads a scene from an inline document and then
 * adds a Counter to it.
 */
#include "platform/netfw/object_test_support.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene/scene_document.h"
#include "platform/engine/scene/scene_file.h"
#include "platform/object/registration.h"

namespace corvend::netfw::testing {

// Created on first use and returned by reference, so lines pile up until a caller clears the list.
std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}
// Matches whole lines: with "Crate ping 3" in the list, Count("ping") is 0.
int Count(std::string_view event) {
  return static_cast<int>(std::count(Events().begin(), Events().end(), event));
}

namespace {
std::string Who(const Counter& c) { return c.sceneObject()->name(); }
}  // namespace

void Counter::SetScore(std::int32_t v) {
  // If Crate has score 5, CmdAdd(3) comes through here and the callback's line reads "Crate score
  // 5->8". DeserializeSyncVars words its line the same way.
  SetSyncVar(score, v, 1, [this](std::int32_t o, std::int32_t n) {
    Events().push_back(fmt::format("{} score {}->{}", Who(*this), o, n));
  });
}
void Counter::SerializeSyncVars(SyncWriter& s) {
  // DeserializeSyncVars visits the fields in this same order; a new field belongs at the same
  // place in both.
  s.Field(score);
  s.Field(label);
  SyncField(s, items);
}
void Counter::DeserializeSyncVars(SyncReader& s) {
  s.Field(score, [this](std::int32_t o, std::int32_t n) {
    Events().push_back(fmt::format("{} score {}->{}", Who(*this), o, n));
  });
  // No callback here, so a received label leaves no line of its own; OnStartClient is where it
  // gets logged.
  s.Field(label);
  SyncField(s, items);
}
void Counter::OnStartServer() { Events().push_back(Who(*this) + " start server"); }
void Counter::OnStopServer() { Events().push_back(Who(*this) + " stop server"); }
void Counter::OnStartClient() {
  Events().push_back(fmt::format("{} start client score {} label {}", Who(*this), score, label));
}
void Counter::OnStopClient() { Events().push_back(Who(*this) + " stop client"); }
void Counter::OnStartLocalPlayer() { Events().push_back(Who(*this) + " local player"); }
void Counter::OnStartAuthority() { Events().push_back(Who(*this) + " authority"); }

void RegisterTestTypes() {
  // Later calls return before DefineModule, so MakeTemplates can call this each time.
  static bool done = false;
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule("Tests.Netfw");
  object::Register<Counter>(m, "Tests.Netfw", "Counter").Base<NetworkBehaviour>().Constructor<>();
  object::Register<Tag>(m, "Tests.Netfw", "Tag").Base<NetworkBehaviour>().Constructor<>();
}

void Counter::CmdAnyone(NetworkConnectionToClient* sender, std::string text) {
  // A null sender is written as -1, so "hi" becomes "from -1 hi". The result goes into the synced
  // label, not into Events().
  SetLabel(fmt::format("from {} {}", sender ? sender->connectionId() : -1, text));
}
void Counter::TargetHello(std::string text) { Events().push_back(fmt::format("{} target {}", Who(*this), text)); }
void Counter::RpcPing(std::int32_t n) { Events().push_back(fmt::format("{} ping {}", Who(*this), n)); }
void Counter::RpcNotOwner(std::int32_t n) { Events().push_back(fmt::format("{} not owner {}", Who(*this), n)); }

const Command<Counter, std::int32_t> Counter::kCmdAdd{"Tests.Counter", "CmdAdd", &Counter::CmdAdd};
const Command<Counter, std::string> Counter::kCmdAnyone{"Tests.Counter", "CmdAnyone", &Counter::CmdAnyone, true};
const TargetRpc<Counter, std::string> Counter::kTargetHello{"Tests.Counter", "TargetHello", &Counter::TargetHello};
const ClientRpc<Counter, std::int32_t> Counter::kRpcPing{"Tests.Counter", "RpcPing", &Counter::RpcPing};
const ClientRpc<Counter, std::int32_t> Counter::kRpcNotOwner{"Tests.Counter", "RpcNotOwner", &Counter::RpcNotOwner,
                                                              false};

void MakeTemplates() {
  RegisterTestTypes();
  auto make = [](std::string name, bool tag) {
    auto obj = engine::SceneObject::Create(name);
    // Switched off before the components are added, so they are attached to an inactive object.
    obj->SetActive(false);
    engine::Scene::MoveSceneObjectToScene(obj.get(), engine::Templates::TemplateScene());
    obj->AddComponent<NetworkIdentity>();
    obj->AddComponent<Counter>();
    if (tag) obj->AddComponent<Tag>();
    return obj;
  };
  NetworkTemplates::Register(make("Crate", true).get(), kCratePath);
  NetworkTemplates::Register(make("Player", false).get(), kPlayerPath);
}

engine::Scene MakeArena() {
  engine::Scene scene = engine::Scene::Create("Arena", std::string(kArenaPath));
  // Doubled braces are fmt escapes for JSON braces; the single {} receives kBeaconFileId.
  auto doc = engine::SceneDocument::Parse(
      fmt::format(R"({{"format": "corvend-scene", "version": 1, "name": "Arena", "objects": [
        {{"id": {}, "name": "Beacon", "components": [{{"id": 43, "type": "Transform"}},
          {{"id": 44, "type": "Corvend.Netfw.NetworkIdentity"}}]}}]}})",
                  kBeaconFileId),
      "arena");
  auto result = engine::SceneFile::Instantiate(doc, scene, "arena", true);
  // Errors are printed, not thrown, and the scene is returned even then.
  for (auto& e : result.errors) fmt::print(stderr, "arena: {}\n", e);
  for (auto* root : result.roots)
    if (root->name() == "Beacon") root->AddComponent<Counter>();
  return scene;
}

void RegisterControl() {
  RegisterMessage<Control>(
      [](NetworkWriter& w, const Control& m) {
        // No field names are written, so the reader has to take op, key and value in this order.
        w.WriteString(m.op);
        w.WriteString(m.key);
        w.WriteInt32(m.value);
      },
      [](NetworkReader& r) {
        Control m;
        m.op = r.ReadString();
        m.key = r.ReadString();
        m.value = r.ReadInt32();
        return m;
      });
}

}  // namespace corvend::netfw::testing
