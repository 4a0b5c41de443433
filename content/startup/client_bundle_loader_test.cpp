#include "content/startup/client_bundle_loader.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bridge/luau_protection.h"
#include "content/asset_bridge_injector.h"
#include "content/bundle_downloader.h"
#include "content/system_root.h"
#include "core/corvend_script.h"
#include "core/cross_scene_state.h"
#include "core/run_core.h"
#include "devconsole/analytics_recorder.h"
#include "net/network_codecs.h"
#include "net/network_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/object/registration.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using engine::LogType;
using engine::SceneManager;
using Serializer = LuauScriptsDtoSerializer;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Accepts a connection's login only when the test says so.
class HeldAuthenticator final : public netfw::NetworkAuthenticator {
 public:
  bool hold = false;
  void OnServerAuthenticate(netfw::NetworkConnectionToClient& conn) override {
    if (!hold) ServerAccept(conn);
  }
};

// A server (the loader's server side on a bare framework server) and a client (the
// program's network manager with the loader's client side), both on netfw's in-memory
// transport in this process. The package loader's tables are the process's: the server
// cuts its bundles from them and they are emptied before the client files what it gets.
class ClientBundleLoaderTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    AssetBridgeInjector::Register();
    net::NetworkCodecs::InitReadWriters();
    Serializer::Register();
    Serializer::ClearCache();
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    core::CrossSceneState::Reset();
    dir_ = fs::temp_directory_path() / ("corvend-bundleloader-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    engine::Application::SetPersistentDataPath(dir_.string());
    SceneManager::RegisterBuiltInScene(net::CorvendNetworkManager::kCoreSceneName);
    bridge::LuauProtection::SetupProtectedSceneHandleListener();
    ASSERT_TRUE(SceneManager::LoadScene(net::CorvendNetworkManager::kCoreSceneName).IsValid());
    root = SystemRoot::Instance();
    ASSERT_NE(root, nullptr);
    root->codeZipCacheEnabled = true;

    serverObject = engine::SceneObject::Create("server");
    bootstrap = serverObject->AddComponent<ServerBootstrap>();
    bootstrap->startupConfig.StartingSceneName = "Arena";
    bootstrap->isServerReady = true;
    serverLoader = serverObject->AddComponent<ClientBundleLoader>();
    serverLoader->serverBootstrap = bootstrap;
    server = object::MakeRef<netfw::NetworkServer>(
        netfw::NetworkSettings{}, udp ? netfw::MakeEnetServerTransport(netfw::TransportSettings{})
                                      : netfw::MakeMemoryServerTransport(netfw::TransportSettings{}));
    server->SetAuthenticator(&auth);
    server->RegisterHandler<netfw::ReadyMessage>(
        [](netfw::NetworkConnectionToClient& c, const netfw::ReadyMessage&) { c.SetReady(true); });
    ASSERT_TRUE(server->Listen(0));
    serverLoader->server = server;
    serverLoader->SetupServer();
  }
  void TearDown() override {
    if (manager) manager->StopClient();
    manager.reset();
    bare.reset();
    if (server) server->Shutdown();
    server.reset();
    SceneManager::Reset();
    bridge::LuauProtection::ResetOnReload();
    netfw::ResetMemoryTransports();
    core::CrossSceneState::Reset();
    devconsole::AnalyticsRecorder::Reset();
    fs::remove_all(dir_);
    EngineTest::TearDown();
  }

  void AddScript(InsertionOrderedMap<ScriptTable>& table, const std::string& key, const std::string& path,
                 std::vector<uint8_t> bytes, bool component = false) {
    auto script = object::MakeRef<core::CorvendScript>();
    script->m_path = path;
    script->m_bytes = std::move(bytes);
    script->m_compiled = true;
    script->corvendBehaviour = component;
    table[key][path] = script;
  }
  // The game's scripts: three bundles (50,000 bytes close one), client scripts joining
  // the shared list of their package.
  void ThreeBundleGame() {
    AddScript(root->luauFiles, "@Vorn/Core", "assets/core/a.lua", Pattern(50000, 1));
    AddScript(root->luauFiles, "Game", "assets/game/b.lua", Pattern(50000, 2), true);
    AddScript(root->clientLuauFiles, "Game", "assets/game/c.lua", Pattern(300, 3));
    AddScript(root->serverLuauFiles, "Game", "assets/game/server.lua", Pattern(40, 4));
  }
  // Cuts the bundles, then empties the shared and client tables for the client to fill.
  void Generate() {
    serverLoader->GenerateScriptsDto();
    expected = Serializer::Merge([&] {
      std::vector<LuauScriptsDto> v;
      for (const LuauScriptsDtoRef& b : serverLoader->scriptsDtos) v.push_back(*b);
      return v;
    }());
    root->luauFiles = {};
    root->clientLuauFiles = {};
  }

  bool FramesUntil(const std::function<bool()>& done, int frames = 300) {
    if (udp) {
      // Real packets take real time: the deadline only stops a hung join on a loaded machine.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        clock.StepFrame(1.0 / 60.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return done();
    }
    for (int i = 0; i < frames && !done(); ++i) clock.StepFrame(1.0 / 60.0);
    return done();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      clock.StepFrame(1.0 / 60.0);
      if (udp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int Count(LogType type, const std::string& part) const {
    int n = 0;
    for (const auto& [t, line] : logged) n += t == type && line.find(part) != std::string::npos;
    return n;
  }

  // The program's client with the loader's client side (through the manager's hooks).
  void StartClient() {
    clientObject = engine::SceneObject::Create("client");
    clientLoader = clientObject->AddComponent<ClientBundleLoader>();
    clientLoader->onJoinFailed = [this](const std::string& reason) { joinFailures.push_back(reason); };
    manager = object::MakeRef<net::CorvendNetworkManager>();
    manager->makeClientTransport = [this](const netfw::TransportSettings& s) {
      return udp ? netfw::MakeEnetClientTransport(s) : netfw::MakeMemoryClientTransport(s);
    };
    manager->clientBundleLoader = clientLoader;
    manager->StartClient("kcp://127.0.0.1:" + std::to_string(server->port()));
  }
  // A bare framework client that records what the server sends it.
  void StartBareClient() {
    bare = object::MakeRef<netfw::NetworkClient>(
        netfw::NetworkSettings{}, udp ? netfw::MakeEnetClientTransport(netfw::TransportSettings{})
                                      : netfw::MakeMemoryClientTransport(netfw::TransportSettings{}));
    bare->RegisterHandler<net::InitializeGameMessage>(
        [this](netfw::NetworkConnectionToServer&, const net::InitializeGameMessage& m) { inits.push_back(m); },
        false);
    bare->RegisterHandler<net::LuauBytesMessage>(
        [this](netfw::NetworkConnectionToServer&, const net::LuauBytesMessage& m) { chunks.push_back(m); }, false);
    bare->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
    ASSERT_TRUE(FramesUntil([&] { return bare->isConnected() && !server->connections().empty(); }));
  }
  netfw::NetworkConnectionToClient* Conn() const { return server->connections().begin()->second.get(); }
  bool Joined() const { return clientLoader->isFinishedPreparing(); }
  void JoinThreeBundlesThenFromCache();
  fs::path CacheFile() const { return ScriptCacheFile::PathFor(serverLoader->scriptsHash); }
  // The client's shared tables hold exactly the set, in order.
  void ExpectFiled(const LuauScriptsDto& set) const {
    size_t packages = 0;
    for (const auto& [key, list] : set.files) {
      SCOPED_TRACE(key);
      if (list.empty()) continue;
      ++packages;
      const ScriptTable* table = root->luauFiles.Find(key);
      ASSERT_NE(table, nullptr);
      ASSERT_EQ(table->size(), list.size());
      size_t i = 0;
      for (const auto& [path, script] : *table) {
        EXPECT_EQ(path, list[i].path);
        EXPECT_EQ(script->m_bytes, list[i].bytes);
        EXPECT_EQ(script->corvendBehaviour, list[i].corvendBehaviour);
        EXPECT_TRUE(script->m_compiled);
        ++i;
      }
    }
    EXPECT_EQ(root->luauFiles.size(), packages);
  }

  bool udp = false;  // ENet on 127.0.0.1 in place of the in-memory transport
  fs::path dir_;
  SystemRoot* root = nullptr;
  HeldAuthenticator auth;
  object::Ref<engine::SceneObject> serverObject, clientObject;
  ServerBootstrap* bootstrap = nullptr;
  ClientBundleLoader* serverLoader = nullptr;
  ClientBundleLoader* clientLoader = nullptr;
  object::Ref<netfw::NetworkServer> server;
  object::Ref<net::CorvendNetworkManager> manager;
  object::Ref<netfw::NetworkClient> bare;
  LuauScriptsDto expected;
  std::vector<std::string> joinFailures;
  std::vector<net::InitializeGameMessage> inits;
  std::vector<net::LuauBytesMessage> chunks;
};

// Three bundles go out flagged (T,F) (F,F) (F,T); the client files the whole set and
// caches it; a second join to the same scripts is served from the cache and asks nothing.
void ClientBundleLoaderTest::JoinThreeBundlesThenFromCache() {
  ThreeBundleGame();
  Generate();
  ASSERT_EQ(serverLoader->scriptsDtos.size(), 3u);

  // What goes over the wire, seen by a bare client.
  StartBareClient();
  bare->Send(net::GreetingMessage{});
  bare->Send(net::RequestScriptsMessage{});
  ASSERT_TRUE(FramesUntil([&] { return chunks.size() == 3; }));
  const std::pair<bool, bool> flags[] = {{true, false}, {false, false}, {false, true}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::make_pair(chunks[i].first, chunks[i].final), flags[i]) << i;
    EXPECT_EQ(chunks[i].hash, serverLoader->scriptsHash);
  }
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].scriptsHash, serverLoader->scriptsHash);
  EXPECT_EQ(inits[0].startupConfig.StartingSceneName, "Arena");
  bare->Disconnect();
  ASSERT_TRUE(FramesUntil([&] { return server->connections().empty(); }));

  // The loader's client.
  StartClient();
  ASSERT_TRUE(FramesUntil([&] { return Joined(); }));
  EXPECT_TRUE(clientLoader->scriptsReady);
  EXPECT_TRUE(clientLoader->packagesReady);
  ExpectFiled(expected);
  EXPECT_EQ(expected.files.size(), 2u);  // the client script joined "Game"'s list
  EXPECT_EQ(root->luauFiles.Find("Game")->size(), 2u);
  EXPECT_EQ(Count(LogType::Log, "Sending 3 script dtos to "), 2);
  const std::optional<LuauScriptsDto> cached = ScriptCacheFile::Read(serverLoader->scriptsHash);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, expected);
  EXPECT_TRUE(joinFailures.empty());
  EXPECT_TRUE(devconsole::AnalyticsRecorder::hasGame());
  // The server answers the finished client with its starting scene.
  ASSERT_TRUE(FramesUntil([&] { return manager->networkSceneName == "Arena" && !Conn()->isReady(); }));

  // Again, now from the cache: no request, the same scripts.
  manager->StopClient();
  ASSERT_TRUE(FramesUntil([&] { return server->connections().empty(); }));
  root->luauFiles = {};
  manager->StartClient("kcp://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(FramesUntil([&] { return Joined(); }));
  EXPECT_EQ(Count(LogType::Log, "Sending 3 script dtos to "), 2);
  EXPECT_EQ(Count(LogType::Log, "Found code.zip cache! Unpacking.."), 1);
  ExpectFiled(expected);
}

TEST_F(ClientBundleLoaderTest, ThreeBundlesAreFiledAndCachedAndACachedJoinSendsNoRequest) {
  JoinThreeBundlesThenFromCache();
}

// The same over real UDP on the loopback.
class ClientBundleLoaderUdpTest : public ClientBundleLoaderTest {
 protected:
  void SetUp() override {
    udp = true;
    ClientBundleLoaderTest::SetUp();
  }
};

TEST_F(ClientBundleLoaderUdpTest, ThreeBundlesAreFiledAndCachedAndACachedJoinSendsNoRequest) {
  JoinThreeBundlesThenFromCache();
}

// A cache file counts only beside its marker and only while it hashes to its name; a
// miss asks the server. With the cache switch off the scripts are asked for and the
// cache is still written.
TEST_F(ClientBundleLoaderTest, CacheMissesAskTheServer) {
  ThreeBundleGame();
  Generate();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool cacheEnabled;
  };
  const Case cases[] = {
      {"no cache file", [] {}, true},
      {"a file without its marker",
       [&] {
         ASSERT_TRUE(ScriptCacheFile::Write(serverLoader->scriptsHash, expected));
         fs::remove(ScriptCacheFile::MarkerFor(CacheFile()));
       },
       true},
      {"a tampered file",
       [&] {
         LuauScriptsDto other = expected;
         other.files[0].second[0].bytes[10] ^= 1;
         netfw::NetworkWriter w;
         Serializer::WriteLuauScriptsDto(w, other);
         fs::create_directories(CacheFile().parent_path());
         std::ofstream(CacheFile(), std::ios::binary)
             .write(reinterpret_cast<const char*>(w.data().data()), static_cast<std::streamsize>(w.size()));
         std::ofstream(ScriptCacheFile::MarkerFor(CacheFile())).close();
       },
       true},
      {"a valid cache with the switch off",
       [&] { ASSERT_TRUE(ScriptCacheFile::Write(serverLoader->scriptsHash, expected)); }, false},
  };
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    c.prepare();
    root->codeZipCacheEnabled = c.cacheEnabled;
    root->luauFiles = {};
    if (!manager) {
      StartClient();
    } else {
      manager->StartClient("kcp://127.0.0.1:" + std::to_string(server->port()));
    }
    ASSERT_TRUE(FramesUntil([&] { return Joined(); }));
    EXPECT_EQ(Count(LogType::Log, "Sending 3 script dtos to "), ++requests);
    ExpectFiled(expected);
    const std::optional<LuauScriptsDto> cached = ScriptCacheFile::Read(serverLoader->scriptsHash);
    ASSERT_TRUE(cached);  // written after the scripts arrived, whatever the switch
    EXPECT_EQ(*cached, expected);
    manager->StopClient();
    Frames(3);
  }
  EXPECT_EQ(Count(LogType::Log, "Found code.zip cache! Unpacking.."), 0);
}

// A set that does not hash to the announced hash ends the join as a kick; nothing of it
// is filed or cached.
TEST_F(ClientBundleLoaderTest, ATamperedChunkEndsTheJoin) {
  ThreeBundleGame();
  Generate();
  LuauScriptsDto bad = *serverLoader->scriptsDtos[1];
  bad.files[0].second[0].bytes[7] ^= 0x40;
  serverLoader->scriptsDtos[1] = std::make_shared<const LuauScriptsDto>(std::move(bad));
  StartClient();
  ASSERT_TRUE(FramesUntil([&] { return !joinFailures.empty(); }));
  EXPECT_EQ(joinFailures, std::vector<std::string>{ClientBundleLoader::kNotIntactReason});
  Frames(10);
  EXPECT_FALSE(Joined());
  EXPECT_FALSE(clientLoader->scriptsReady);
  EXPECT_EQ(root->luauFiles.size(), 0u);
  EXPECT_FALSE(fs::exists(CacheFile()));
}

// Chunks count only after this set-up's request, from its first one on, under its hash.
TEST_F(ClientBundleLoaderTest, UnaskedAndForeignChunksAreDropped) {
  AddScript(root->luauFiles, "Game", "assets/game/a.lua", Pattern(100, 1));
  Generate();
  bootstrap->isServerReady = false;  // the client waits for its answer
  StartClient();
  ASSERT_TRUE(FramesUntil([&] { return !server->connections().empty() && Conn()->isAuthenticated(); }));
  Frames(3);
  auto chunk = [&](std::string hash, bool first, bool final) {
    Conn()->Send(net::LuauBytesMessage{std::move(hash), serverLoader->scriptsDtos[0], first, final});
  };
  chunk(serverLoader->scriptsHash, true, true);  // before the request
  Frames(3);
  EXPECT_FALSE(clientLoader->scriptsReady);
  EXPECT_EQ(Count(LogType::Warning, "not asked for"), 1);

  server->UnregisterHandler<net::RequestScriptsMessage>();  // the test answers instead
  bootstrap->isServerReady = true;
  ASSERT_TRUE(FramesUntil([&] { return clientLoader->initMessage.has_value(); }));
  // A local join loads its packages without downloading and without waiting for scripts.
  ASSERT_TRUE(FramesUntil([&] { return clientLoader->packagesReady; }));
  EXPECT_FALSE(clientLoader->scriptsReady);
  EXPECT_FALSE(Joined());
  chunk(std::string(59, 'A'), true, true);        // another hash
  chunk(serverLoader->scriptsHash, false, true);  // no first chunk yet
  Frames(3);
  EXPECT_FALSE(clientLoader->scriptsReady);
  EXPECT_EQ(Count(LogType::Warning, "another hash"), 1);
  EXPECT_EQ(Count(LogType::Warning, "before the first one"), 1);
  // A second InitializeGameMessage of this set-up changes nothing.
  net::InitializeGameMessage again = *clientLoader->initMessage;
  again.scriptsHash = std::string(59, 'B');
  Conn()->Send(again);
  Frames(3);
  EXPECT_EQ(Count(LogType::Warning, "Ignored a second InitializeGameMessage"), 1);
  EXPECT_EQ(clientLoader->scriptsHash, serverLoader->scriptsHash);
  chunk(serverLoader->scriptsHash, true, true);
  ASSERT_TRUE(FramesUntil([&] { return Joined(); }));
  ExpectFiled(expected);
  EXPECT_TRUE(joinFailures.empty());
}

// Sizes from a server are not trusted: chunks whose bytecode together passes the set
// limit end the join before they are merged.
TEST_F(ClientBundleLoaderTest, ASetOverTheSizeLimitEndsTheJoin) {
  AddScript(root->luauFiles, "Game", "assets/game/a.lua", Pattern(100, 1));
  Generate();
  struct Restore {
    Serializer::Limits saved = Serializer::limits();
    ~Restore() { Serializer::limits() = saved; }
  } restore;
  Serializer::limits().maxSetBytes = 150;
  server->UnregisterHandler<net::RequestScriptsMessage>();
  server->RegisterHandler<net::RequestScriptsMessage>(
      [&](netfw::NetworkConnectionToClient& c, const net::RequestScriptsMessage&) {
        for (int i = 0; i < 3; ++i)
          c.Send(net::LuauBytesMessage{serverLoader->scriptsHash, serverLoader->scriptsDtos[0], i == 0, i == 2});
      });
  StartClient();
  ASSERT_TRUE(FramesUntil([&] { return !joinFailures.empty(); }));
  EXPECT_EQ(joinFailures, std::vector<std::string>{ClientBundleLoader::kNotIntactReason});
  EXPECT_EQ(Count(LogType::Error, "over the size limit"), 1);
  EXPECT_TRUE(clientLoader->clientLuauScriptsDtos.empty());
  EXPECT_FALSE(clientLoader->scriptsReady);
}

// A game without shared or client scripts answers with one empty bundle, both flags set.
TEST_F(ClientBundleLoaderTest, AGameWithoutScriptsSendsOneEmptyBundle) {
  Generate();
  EXPECT_TRUE(serverLoader->scriptsDtos.empty());
  StartBareClient();
  bare->Send(net::RequestScriptsMessage{});
  ASSERT_TRUE(FramesUntil([&] { return chunks.size() == 1; }));
  EXPECT_TRUE(chunks[0].first);
  EXPECT_TRUE(chunks[0].final);
  EXPECT_TRUE(chunks[0].scriptsDto->files.empty());
  bare->Disconnect();
  Frames(3);
  StartClient();
  ASSERT_TRUE(FramesUntil([&] { return Joined(); }));
  EXPECT_TRUE(joinFailures.empty());
}

// The server: a greeting is taken before login but answered only once the connection is
// authenticated and the server ready; a script request needs a login and is answered
// once per connection.
TEST_F(ClientBundleLoaderTest, ServerAnswersOnlyAuthenticatedReadyConnectionsOnce) {
  AddScript(root->luauFiles, "Game", "assets/game/a.lua", Pattern(100, 1));
  Generate();
  auth.hold = true;
  bootstrap->isServerReady = false;
  StartBareClient();
  bare->Send(net::GreetingMessage{});
  bare->Send(net::RequestScriptsMessage{});
  Frames(10);
  EXPECT_TRUE(inits.empty());
  EXPECT_TRUE(chunks.empty());
  EXPECT_FALSE(Conn()->isAuthenticated());

  auth.ServerAccept(*Conn());
  Frames(10);
  EXPECT_TRUE(inits.empty());  // not ready yet
  bootstrap->isServerReady = true;
  ASSERT_TRUE(FramesUntil([&] { return inits.size() == 1; }));
  EXPECT_TRUE(chunks.empty());  // the early request was not kept

  bare->Send(net::GreetingMessage{});
  bare->Send(net::RequestScriptsMessage{});
  bare->Send(net::RequestScriptsMessage{});
  ASSERT_TRUE(FramesUntil([&] { return chunks.size() == 1; }));
  Frames(10);
  EXPECT_EQ(chunks.size(), 1u);
  EXPECT_EQ(inits.size(), 1u);
  EXPECT_EQ(Count(LogType::Warning, "Ignored a repeated script request"), 1);
  EXPECT_EQ(Count(LogType::Warning, "Ignored a repeated greeting"), 1);
}

// A greeting whose connection goes while it waits ends; a protected starting scene is
// refused with the report text and the connection dropped a second later.
TEST_F(ClientBundleLoaderTest, ProtectedStartingSceneIsKicked) {
  Generate();
  bootstrap->startupConfig.StartingSceneName = "coreSCENE";
  std::vector<std::string> kicks;
  StartBareClient();
  bare->RegisterHandler<net::KickMessage>(
      [&](netfw::NetworkConnectionToServer&, const net::KickMessage& m) { kicks.push_back(m.reason.value_or("")); },
      false);
  bare->Send(net::GreetingMessage{});
  ASSERT_TRUE(FramesUntil([&] { return kicks.size() == 1; }));
  EXPECT_EQ(kicks[0],
            "Invalid starting scene name: coreSCENE. The name of this scene is not allowed. Report this to the game "
            "developer.");
  EXPECT_TRUE(inits.empty());
  EXPECT_TRUE(bare->isConnected());
  ASSERT_TRUE(FramesUntil([&] { return !bare->isConnected(); }, 600));

  // A client that reports itself finished under a protected starting scene is dropped at
  // once, without a verdict.
  ASSERT_TRUE(FramesUntil([&] { return server->connections().empty(); }));
  StartBareClient();
  bare->Send(net::ClientFinishedPreparingMessage{});
  ASSERT_TRUE(FramesUntil([&] { return !bare->isConnected(); }, 30));
  EXPECT_EQ(kicks.size(), 1u);
  EXPECT_EQ(Count(LogType::Error, "Invalid starting scene name: coreSCENE"), 2);
}

// A greeting whose connection goes before its login is through ends with it.
TEST_F(ClientBundleLoaderTest, AGreetingEndsWhenItsConnectionGoes) {
  Generate();
  auth.hold = true;
  StartBareClient();
  bare->Send(net::GreetingMessage{});
  Frames(5);
  const int id = Conn()->connectionId();
  bare->Disconnect();
  ASSERT_TRUE(FramesUntil([&] { return server->connections().empty(); }));
  Frames(5);
  EXPECT_EQ(server->FindConnection(id), nullptr);
  // A new connection's greeting is answered as usual.
  auth.hold = false;
  StartBareClient();
  bare->Send(net::GreetingMessage{});
  ASSERT_TRUE(FramesUntil([&] { return inits.size() == 1; }));
}

// A reconnect mid-preparation: the older set-up's routines end, so it reports once.
TEST_F(ClientBundleLoaderTest, ANewSetupEndsTheOlderOnesRoutines) {
  AddScript(root->luauFiles, "Game", "assets/game/a.lua", Pattern(100, 1));
  Generate();
  int finished = 0;
  server->RegisterHandler<net::ClientFinishedPreparingMessage>(
      [&](netfw::NetworkConnectionToClient&, const net::ClientFinishedPreparingMessage&) { ++finished; });
  bootstrap->isServerReady = false;
  StartClient();
  ASSERT_TRUE(FramesUntil([&] { return !server->connections().empty() && Conn()->isAuthenticated(); }));
  bootstrap->isServerReady = true;
  ASSERT_TRUE(FramesUntil([&] { return clientLoader->initMessage.has_value(); }));
  manager->StopClient();
  Frames(3);
  manager->StartClient("kcp://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(FramesUntil([&] { return Joined(); }));
  Frames(20);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(clientLoader->setupClientSessionCounter, 2);
}

// A content server on 127.0.0.1 that answers the files it is given and `missing` for any
// other path, and counts the requests.
class TestContentServer {
 public:
  explicit TestContentServer(int missing = 500, std::map<std::string, std::string> files = {})
      : missing_(missing), files_(std::move(files)) {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = missing_;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestContentServer() {
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::map<std::string, int> hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  const int missing_;
  const std::map<std::string, std::string> files_;
  std::mutex mutex_;
  std::map<std::string, int> hits_;
};

class RecordingLoadingScreen final : public BundleLoadingScreen {
  CORVEND_OBJECT(RecordingLoadingScreen)

 public:
  void SetProgress(const std::string&, float) override {}
  void SetTotalDownloadSize(int64_t) override { BundleDownloader::Instance()->downloadAccepted = true; }
  void SetError(const std::string& message) override { errors.push_back(message); }
  std::vector<std::string> errors;
};

// A remote join downloads from the client's own content base URL (the server's is only
// warned about), never the core materials; a failed download shows its error and waits,
// and a retry starts the package routine again only once the last one has ended.
void RegisterRecordingLoadingScreen() {
  static const bool registered = [] {
    object::Module& m = object::DefineModule("Corvend.Content.Startup.Tests");
    object::Register<RecordingLoadingScreen>(m, "Corvend", "RecordingLoadingScreen")
        .Base<BundleLoadingScreen>()
        .Constructor<>();
    return true;
  }();
  (void)registered;
}

bool StepSlowly(engine::ManualClock& clock, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    clock.StepFrame(1.0 / 60.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

TEST_F(ClientBundleLoaderTest, ARemoteJoinDownloadsFromItsOwnContentUrlAndRetries) {
  RegisterRecordingLoadingScreen();
  TestContentServer content;
  auto* screen = serverObject->AddComponent<RecordingLoadingScreen>();
  core::CrossSceneState::serverTransferData->address = "127.0.0.1";  // not a local join
  bootstrap->startupConfig.CdnUrl = "http://127.0.0.2:9";
  bootstrap->startupConfig.packages = {
      {"@Vorn/CoreMaterials", "1", "1", "1", false, false, false, false, false},
      {"@Vorn/Lib", "3", "4", "1", false, false, false, false, false},
  };
  Generate();
  StartClient();
  clientLoader->contentBaseUrl = content.Base();
  const auto slowly = [&](const std::function<bool()>& done) { return StepSlowly(clock, done); };
  ASSERT_TRUE(slowly([&] { return screen->errors.size() == 1; }));
  EXPECT_EQ(screen->errors[0], ClientBundleLoader::kDownloadFailed);
  EXPECT_EQ(Count(LogType::Warning, "The server's content URL http://127.0.0.2:9 differs"), 1);
  if (HasFailure())
    for (const auto& [t, line] : logged) ADD_FAILURE() << line;
  const std::string lib = "/package/@vorn/lib/assets/3/Windows/shared/resources";
  std::map<std::string, int> hits = content.hits();
  EXPECT_EQ(hits[lib], 1);
  for (const auto& [path, n] : hits) EXPECT_EQ(path.find("corematerials"), std::string::npos) << path;
  // The scripts come all the same, over the server link: under load they can land after
  // the failed download.
  EXPECT_TRUE(slowly([&] { return clientLoader->scriptsReady; }));
  EXPECT_FALSE(clientLoader->packagesReady);
  Frames(10);
  EXPECT_FALSE(Joined());  // it waits for a retry

  clientLoader->RetryDownload();
  clientLoader->RetryDownload();  // the retried routine still runs: no second one
  ASSERT_TRUE(slowly([&] { return screen->errors.size() == 2; }));
  Frames(10);
  EXPECT_EQ(screen->errors.size(), 2u);
  EXPECT_EQ(content.hits()[lib], 2);
  EXPECT_FALSE(Joined());
}

// A remote join whose download succeeds loads the downloaded bundles once the scripts are
// in, then reports itself finished: the package's bundle is loaded and its asset found.
TEST_F(ClientBundleLoaderTest, ARemoteJoinLoadsWhatItDownloaded) {
  RegisterRecordingLoadingScreen();
  engine::BundleWriter bundle("@vorn/lib_shared_resources");
  bundle.AddAsset("assets/corvendpackages/@vorn/lib/shared/resources/hello.txt", "TextAsset",
                  std::string_view("hello from the content server"));
  const std::vector<uint8_t> bytes = bundle.WriteMemory();
  const std::string lib = "/package/@vorn/lib/assets/3/Windows/shared/resources";
  TestContentServer content(404, {{lib, std::string(bytes.begin(), bytes.end())}});
  auto* screen = serverObject->AddComponent<RecordingLoadingScreen>();
  core::CrossSceneState::serverTransferData->address = "127.0.0.1";  // not a local join
  bootstrap->startupConfig.packages = {{"@Vorn/Lib", "3", "4", "1", false, false, false, false, false}};
  AddScript(root->luauFiles, "@Vorn/Lib", "assets/lib/a.lua", Pattern(100, 1));
  Generate();
  StartClient();
  clientLoader->contentBaseUrl = content.Base();
  ASSERT_TRUE(StepSlowly(clock, [&] { return Joined(); }));
  EXPECT_TRUE(screen->errors.empty());
  EXPECT_EQ(content.hits()[lib], 1);
  ExpectFiled(expected);
  const LoadedAssetBundle* loaded =
      root->loadedAssetBundles.Find(SystemRoot::GetLoadedAssetBundleKey("@Vorn/Lib", SystemRoot::kSharedResourcesBundle));
  ASSERT_NE(loaded, nullptr) << [&] {
    std::string keys;
    for (const auto& [k, v] : root->loadedAssetBundles) keys += k + " ";
    return keys;
  }();
  ASSERT_TRUE(loaded->assetBundle);
  EXPECT_TRUE(loaded->assetBundle->Contains("assets/corvendpackages/@vorn/lib/shared/resources/hello.txt"));
  EXPECT_TRUE(joinFailures.empty());
}

}  // namespace
}  // namespace corvend::content
