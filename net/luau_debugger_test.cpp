// The script diagnostics in one process with the real plugin: the object listing over
// ids of the host's object table, the server's request limits and refusals on a spawned
// component, and what a client's copy takes from the synchronised state.
#include "net/luau_debugger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/luau_object_listing.h"
#include "core/luau_plugin.h"
#include "core/testing/plugin_startup.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/netfw/network_manager.h"

namespace corvend::net {
namespace {

using core::LuauContext;

void StartPlugin() {
  static bool started = false;
  if (started) return;
  started = true;
  core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
  static const char* const kNoTypes[] = {""};
  static const int32_t kNoLengths[] = {0};
  ASSERT_TRUE(core::LuauPlugin::Startup(core::testing::TestPluginStartup({kNoTypes, 0}, {kNoLengths, 0})));
  ASSERT_TRUE(core::LuauPlugin::OpenState(LuauContext::Game));
  ASSERT_TRUE(core::LuauPlugin::OpenState(LuauContext::Protected));
}

class LuauDebuggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartPlugin();
    engine::Engine::Initialize();
    netfw::RegisterNetfwTypes();
    netfw::RegisterObjectMessages();
    NetworkCodecs::InitReadWriters();
    RegisterLuauDebugger();
    engine::Debug::SetSink([this](engine::LogType, const std::string& line) { log.push_back(line); });
  }
  void TearDown() override {
    engine::PlayerLoop::RemoveExternalHooks();
    engine::Debug::Reset();
    netfw::ResetMemoryTransports();
  }
  int Logged(const std::string& text) const {
    int n = 0;
    for (const auto& l : log) n += l == text;
    return n;
  }
  // Frames of 0.125 s of unscaled time (exact in binary, so a second is a second).
  static void Advance(double seconds) {
    for (double t = 0; t < seconds; t += 0.125) engine::PlayerLoop::RunFrame(0.125);
  }

  std::vector<std::string> log;
};

// Ids in the host's object table for `objects`, in order, `repeat` times each.
std::vector<int32_t> IdsOf(const std::vector<std::pair<object::Ref<engine::SceneObject>, int>>& objects) {
  std::vector<int32_t> ids;
  for (const auto& [obj, repeat] : objects) {
    const int32_t id = core::ThreadDataManager::AddObjectReference(nullptr, object::Value(obj.get()));
    for (int i = 0; i < repeat; ++i) ids.push_back(id);
  }
  return ids;
}

TEST_F(LuauDebuggerTest, ListingKeepsTheTwentyMostFrequentKeysTiesInFirstSeenOrder) {
  // 25 names; name k is seen (k % 5) + 1 times, so counts 1..5 repeat and ties abound.
  std::vector<std::pair<object::Ref<engine::SceneObject>, int>> objects;
  for (int k = 0; k < 25; ++k) objects.emplace_back(engine::SceneObject::Create("o" + std::to_string(k)), k % 5 + 1);
  const std::string text = core::LuauObjectListing::Describe(IdsOf(objects));
  std::string expected = "OBJECTS:\n";
  for (int count = 5; count >= 1; --count)
    for (int k = 0; k < 25; ++k)
      if (k % 5 + 1 == count && (count > 1))  // the five names seen once are the ones left out
        expected += "[SceneObject] o" + std::to_string(k) + ": " + std::to_string(count) + "\n";
  EXPECT_EQ(text, expected);
}

TEST_F(LuauDebuggerTest, ListingKeysDestroyedSkippedAndLongNames) {
  struct Case {
    const char* what;
    std::function<std::vector<int32_t>()> ids;
    std::string expected;
  };
  const std::string longName(250, 'x');
  // The key's 200th character is a 3-byte one: the cut keeps it whole.
  const std::string wide = std::string(185, 'w') + "\xE2\x9C\x93" + "tail";
  const Case cases[] = {
      {"a destroyed object counts under its type and (Destroyed)",
       [] {
         auto a = engine::SceneObject::Create("Gone");
         auto b = engine::SceneObject::Create("Gone too");
         auto ids = IdsOf({{a, 2}, {b, 1}});
         engine::EngineObject::DestroyImmediate(a.get());
         engine::EngineObject::DestroyImmediate(b.get());
         return ids;
       },
       "OBJECTS:\n[SceneObject] (Destroyed): 3\n"},
      {"ids of nothing and of objects that are not engine objects are skipped",
       [] {
         auto keep = engine::SceneObject::Create("Kept");
         auto ids = IdsOf({{keep, 1}});
         ids.push_back(core::ThreadDataManager::AddObjectReference(nullptr, object::Value(std::string("text"))));
         ids.push_back(987654321);
         return ids;
       },
       "OBJECTS:\n[SceneObject] Kept: 1\n"},
      {"keys are cut at 200 characters, so names that differ later count together",
       [longName] {
         return IdsOf({{engine::SceneObject::Create(longName + "a"), 1}, {engine::SceneObject::Create(longName + "b"), 2}});
       },
       "OBJECTS:\n[SceneObject] " + std::string(200 - 14, 'x') + ": 3\n"},
      {"the cut never splits a character",
       [wide] { return IdsOf({{engine::SceneObject::Create(wide), 1}}); },
       "OBJECTS:\n[SceneObject] " + wide.substr(0, 188) + ": 1\n"},
      {"nothing tracked", [] { return std::vector<int32_t>{}; }, "OBJECTS:\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::LuauObjectListing::Describe(c.ids()), c.expected) << c.what;
}

TEST_F(LuauDebuggerTest, ListingOfManyIdsCountsEachKeyOnce) {
  // Thousands of ids in a scattered order, with ids of nothing between them: every key's
  // count and the first-seen order of ties hold however far the walk reads ahead.
  std::vector<object::Ref<engine::SceneObject>> objects;
  std::vector<int32_t> ids;
  std::vector<int> counts(700, 0);
  std::vector<int> firstSeen;
  for (int k = 0; k < 2100; ++k) {
    const int name = (k * 37) % 700;  // 700 keys: the key table grows several times
    objects.push_back(engine::SceneObject::Create("n" + std::to_string(name)));
    const int32_t id = core::ThreadDataManager::AddObjectReference(nullptr, object::Value(objects.back().get()));
    for (int r = 0; r <= name % 3; ++r) {
      ids.push_back(id);
      if (counts[name]++ == 0) firstSeen.push_back(name);
    }
    if (k % 7 == 0) ids.push_back(900000000 + k);
  }
  std::vector<int> order = firstSeen;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] > counts[b]; });
  std::string expected = "OBJECTS:\n";
  for (int i = 0; i < 20; ++i)
    expected += "[SceneObject] n" + std::to_string(order[i]) + ": " + std::to_string(counts[order[i]]) + "\n";
  EXPECT_EQ(core::LuauObjectListing::Describe(ids), expected);
}

// A server on the in-memory transport with the component spawned on it.
struct ServedDebugger {
  ServedDebugger() {
    netfw::NetworkSettings settings;
    server = object::MakeRef<netfw::NetworkServer>(settings, netfw::MakeMemoryServerTransport(settings.transport));
    EXPECT_TRUE(server->Listen(0));
    objects = std::make_unique<netfw::NetworkServerObjects>(*server);
    debugger = CorvendLuauDebugger::CreateInScene();
    EXPECT_TRUE(objects->Spawn(debugger->sceneObject()));
  }
  ~ServedDebugger() { server->Shutdown(); }
  object::Ref<netfw::NetworkConnectionToClient> Connection(int id, bool authenticated) const {
    auto c = object::MakeRef<netfw::NetworkConnectionToClient>(*server, id, id, "test");
    c->SetAuthenticated(authenticated);
    return c;
  }
  object::Ref<netfw::NetworkServer> server;
  std::unique_ptr<netfw::NetworkServerObjects> objects;
  CorvendLuauDebugger* debugger = nullptr;
};

TEST_F(LuauDebuggerTest, BreakdownsAreLimitedPerContextWhoeverAsks) {
  ServedDebugger served;
  CorvendLuauDebugger& d = *served.debugger;
  auto a = served.Connection(1, true), b = served.Connection(2, true), stranger = served.Connection(3, false);
  Advance(1.0);  // past the first second of the server's life
  struct Step {
    const char* what;
    double advance;
    netfw::NetworkConnectionToClient* sender;
    std::int32_t context;
    bool gameStored, protectedStored;  // a breakdown was stored since the last step
  };
  const std::int32_t game = core::ToInt(LuauContext::Game), prot = core::ToInt(LuauContext::Protected);
  const Step steps[] = {
      {"first Game breakdown", 0, a.get(), game, true, false},
      {"another client 0.5 s later: the same context is limited", 0.5, b.get(), game, false, false},
      {"Protected in between is served", 0, b.get(), prot, false, true},
      {"a second after the first Game breakdown", 0.5, a.get(), game, true, false},
      {"an unauthenticated connection is ignored", 1.0, stranger.get(), prot, false, false},
      {"an unknown context is ignored", 0, a.get(), 3, false, false},
      {"the server's own request", 0, nullptr, prot, false, true},
  };
  for (const Step& s : steps) {
    Advance(s.advance);
    d.ServerMemDump.Clear();
    d.CmdFetchServerMemoryDump(s.sender, s.context);
    EXPECT_EQ(d.ServerMemDump.ContainsKey(LuauContext::Game), s.gameStored) << s.what;
    EXPECT_EQ(d.ServerMemDump.ContainsKey(LuauContext::Protected), s.protectedStored) << s.what;
  }
  // What was stored is the plugin's breakdown of that state.
  d.CmdFetchServerMemoryDump(nullptr, game);
  Advance(1.0);
  d.CmdFetchServerMemoryDump(nullptr, game);
  const MemoryDumpItemList* list = d.ServerMemDump.Find(LuauContext::Game);
  ASSERT_TRUE(list && *list && !(*list)->empty());
  EXPECT_EQ((*list)->front()->Name, "lua/game/heap");
  EXPECT_GT((*list)->front()->Bytes, 0u);
}

// Applies a change that empties the listing, as a server's state would.
void ClearListing(CorvendLuauDebugger& d) {
  netfw::NetworkWriter w;
  w.WriteString("");
  netfw::NetworkReader r(w.data());
  netfw::SyncReader s(r, false, CorvendLuauDebugger::kObjectsDebugStringBit);
  d.DeserializeSyncVars(s);
}

TEST_F(LuauDebuggerTest, ListingsAreLimitedPerConnectionAndContext) {
  ServedDebugger served;
  CorvendLuauDebugger& d = *served.debugger;
  auto a = served.Connection(1, true), b = served.Connection(2, true), stranger = served.Connection(3, false);
  // Each step clears the listing first: whether one is set again shows whether it ran.
  struct Step {
    const char* what;
    double advance;
    netfw::NetworkConnectionToClient* sender;
    std::int32_t context;
    bool listed;
  };
  const std::int32_t game = core::ToInt(LuauContext::Game), prot = core::ToInt(LuauContext::Protected);
  const Step steps[] = {
      {"first listing of a connection", 0, a.get(), game, true},
      {"the same connection and context at once", 0, a.get(), game, false},
      {"the same connection, the other context", 0, a.get(), prot, true},
      {"another connection", 0, b.get(), game, true},
      {"the first connection 0.5 s later", 0.5, a.get(), game, false},
      {"and a second after its first", 0.5, a.get(), game, true},
      {"an unauthenticated connection", 0, stranger.get(), game, false},
      {"an unknown context", 0, b.get(), 0, false},
  };
  for (const Step& s : steps) {
    Advance(s.advance);
    ClearListing(d);
    d.CmdFetchServerLuauInstanceIds(s.sender, s.context);
    EXPECT_EQ(d.luauObjectsDebugString(), s.listed ? "SERVER OBJECTS:\n" : "") << s.what;
  }
}

TEST_F(LuauDebuggerTest, AClientCopyTakesTheServersValuesAndLogsEachNewListingOnce) {
  ServedDebugger served;
  CorvendLuauDebugger& server = *served.debugger;
  CorvendLuauDebugger::versionHash = [] { return "build-7"; };
  server.OnStartServer();
  Advance(1.0);
  server.CmdFetchServerMemoryDump(nullptr, core::ToInt(LuauContext::Protected));
  server.CmdFetchServerLuauInstanceIds(nullptr, core::ToInt(LuauContext::Game));
  CorvendLuauDebugger::versionHash = nullptr;

  // A late joiner: everything arrives with the initial state, the dictionary included.
  auto clientObject = engine::SceneObject::Create("ClientCopy");
  auto* clientId = clientObject->AddComponent<netfw::NetworkIdentity>();
  auto* client = clientObject->AddComponent<CorvendLuauDebugger>();
  EXPECT_EQ(client->serverPlayerVersion(), "");  // nothing of the server's yet
  netfw::NetworkWriter full;
  server.netIdentity()->SerializeState(full, true);
  log.clear();
  netfw::NetworkReader fullReader(full.data());
  clientId->DeserializeState(fullReader, true);
  EXPECT_EQ(client->serverPlayerVersion(), "build-7");
  EXPECT_EQ(client->luauPluginVersion(), core::LuauPlugin::GetLuauPluginVersion());
  EXPECT_EQ(client->bytecodeVersion().Target, core::LuauPlugin::GetBytecodeVersion().Target);
  EXPECT_EQ(client->ServerEngineObjects(), server.ServerEngineObjects());
  ASSERT_NE(client->ServerMemDump.Find(LuauContext::Protected), nullptr);
  EXPECT_EQ(*client->ServerMemDump.Find(LuauContext::Protected), *server.ServerMemDump.Find(LuauContext::Protected));
  EXPECT_EQ(Logged("SERVER OBJECTS:\n"), 1);

  // A change carries only the dirty parts: the listing alone is mask 8 and the text.
  server.netIdentity()->ClearAllDirtyBits();
  ClearListing(server);  // (its own copy; the server would send it too)
  server.netIdentity()->ClearAllDirtyBits();
  server.CmdFetchServerLuauInstanceIds(nullptr, core::ToInt(LuauContext::Protected));
  EXPECT_EQ(server.syncVarDirtyBits(), CorvendLuauDebugger::kObjectsDebugStringBit);
  netfw::NetworkWriter change;
  server.netIdentity()->SerializeState(change, false);
  const std::string text = "SERVER OBJECTS:\n";
  std::vector<std::uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 0};  // behaviours
  const std::uint32_t part = 8 + 2 + static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(part >> (8 * i)));
  for (std::uint8_t b : {8, 0, 0, 0, 0, 0, 0, 0}) expected.push_back(b);
  expected.push_back(static_cast<std::uint8_t>(text.size() + 1));
  expected.push_back(0);
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(std::vector<std::uint8_t>(change.data().begin(), change.data().end()), expected);
  // The listing is the same text the client holds: applying it logs nothing new.
  netfw::NetworkReader changeReader(change.data());
  clientId->DeserializeState(changeReader, false);
  EXPECT_EQ(Logged("SERVER OBJECTS:\n"), 1);

  // A breakdown reaches the client as a dictionary change it hears about.
  std::vector<LuauContext> heard;
  client->ServerMemDump.onChange += [&](netfw::SyncDictionaryOp, const LuauContext& c, const MemoryDumpItemList&) {
    heard.push_back(c);
  };
  server.netIdentity()->ClearAllDirtyBits();
  server.CmdFetchServerMemoryDump(nullptr, core::ToInt(LuauContext::Game));
  netfw::NetworkWriter dump;
  server.netIdentity()->SerializeState(dump, false);
  netfw::NetworkReader dumpReader(dump.data());
  clientId->DeserializeState(dumpReader, false);
  EXPECT_EQ(heard, std::vector<LuauContext>{LuauContext::Game});

  // The requests' bodies refuse to run where no server is.
  log.clear();
  client->CmdFetchServerMemoryDump(nullptr, core::ToInt(LuauContext::Game));
  client->CmdFetchServerLuauInstanceIds(nullptr, core::ToInt(LuauContext::Game));
  EXPECT_EQ(Logged("Command FetchServerMemoryDump called on client."), 1);
  EXPECT_EQ(Logged("Command FetchServerLuauInstanceIds called on client."), 1);
}

}  // namespace
}  // namespace corvend::net
