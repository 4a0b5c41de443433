/*
 * Drives the manager through scene changes, connections and refusals on an in-memory transport,
 * with the engine's clock stepped by hand. Most client tests join the manager to a bare server and
 * send a scene message with a kick message right behind it; the second one's arrival shows that
 * the client is no longer holding messages. Fakes for the scene's parts write into one shared
 * journal, so the order of calls across them can be compared. Scenes, bundles, transports, the
 * process role and the last client error belong to the process, so the fixture resets them after
 * each test.
 */
#include "net/network_manager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/bridge_utility.h"
#include "bridge/luau_protection.h"
#include "core/run_core.h"
#include "net/network_codecs.h"
#include "net/network_interfaces.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace corvend::net {
namespace {

using engine::LogType;
using engine::Scene;
using engine::SceneManager;
using netfw::SceneMessage;
using netfw::SceneOperation;

// The name goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string SceneJson(const std::string& name) {
  return R"({"format": "corvend-scene", "version": 1, "name": ")" + name + R"(", "objects": []})";
}

// Loads a bundle holding empty scenes at these paths.
object::Ref<engine::AssetBundle> LoadBundle(const std::string& name, const std::vector<std::string>& scenePaths) {
  engine::BundleWriter writer(name);
  for (const std::string& path : scenePaths) {
    // For "assets/game/scenes/arena.scene" this takes "arena.scene", drops the six characters of
    // ".scene" and capitalises the rest to "Arena". The path stays in lower case, so finding it by
    // scene name depends on the lookup ignoring case. Each path must end in ".scene" with a name
    // before it; without a slash, npos + 1 is 0 and the whole string is used.
    std::string name = path.substr(path.rfind('/') + 1);
    name = name.substr(0, name.size() - 6);
    // std::toupper is undefined for negative values, hence the cast to unsigned char.
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    writer.AddScene(path, SceneJson(name));
  }
  return engine::AssetBundle::LoadFromMemory(writer.WriteMemory());
}

// Records the calls the manager makes into the scene's parts, in order.
struct Journal {
  std::vector<std::string> calls;
};

struct FakeConsole final : IServerConsole {
  explicit FakeConsole(Journal& j) : journal(j) {}
  // Held by reference, so the journal must outlive the fake; the fakes share one journal to give a
  // single sequence.
  Journal& journal;
  void OnStartServer() override { journal.calls.push_back("console.OnStartServer"); }
  void OnClientConnectedToServer() override { journal.calls.push_back("console.OnClientConnectedToServer"); }
  void OnStopClient() override { journal.calls.push_back("console.OnStopClient"); }
};

struct FakeLoader final : IClientBundleLoader {
  explicit FakeLoader(Journal& j) : journal(j) {}
  Journal& journal;
  // True by default, so scene messages are handled without a wait. A test sets it to false to keep
  // the client's routine polling, and back to true to let it go on.
  bool finished = true;
  void SetupServer() override { journal.calls.push_back("loader.SetupServer"); }
  void SetupClient() override { journal.calls.push_back("loader.SetupClient"); }
  void CleanupClient() override { journal.calls.push_back("loader.CleanupClient"); }
  void CleanupServer() override { journal.calls.push_back("loader.CleanupServer"); }
  bool isFinishedPreparing() const override { return finished; }
};

// Derives from both bases because the connector is looked up among the active objects of the
// loaded scenes; a plain object would not be found.
class FakeConnector final : public engine::Behaviour, public IClientNetworkConnector {
  CORVEND_OBJECT(FakeConnector)

 public:
  // A pointer, not a reference, because AddComponent creates the object without arguments. Calls
  // made before it is set are not recorded.
  Journal* journal = nullptr;
  void NetworkClient_OnConnected() override {
    // The counter is written into the entry, so the journal also shows whether it was reset before
    // this call or after it.
    if (journal) journal->calls.push_back("connector.OnConnected " + std::to_string(reconnectAttempt));
  }
  void NetworkClient_OnDisconnected() override {
    if (journal) journal->calls.push_back("connector.OnDisconnected");
  }
};

class NetworkManagerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    NetworkCodecs::InitReadWriters();
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    manager = object::MakeRef<CorvendNetworkManager>();  // after start-up, which forgets the process's manager
  }
  void TearDown() override {
    // The client reference and the manager go first: the manager's destructor stops its routines
    // while the scenes and bundles they may be waiting on still exist. The server is optional,
    // since several tests never create it.
    client.reset();
    manager.reset();
    if (server) server->Shutdown();
    server.reset();
    engine::AssetBundle::UnloadAllAssetBundles(true);
    SceneManager::Reset();
    bridge::LuauProtection::ResetOnReload();
    netfw::ResetMemoryTransports();
    CorvendNetworkManager::lastClientError.reset();
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    EngineTest::TearDown();
  }

  int Count(LogType type, const std::string& part) const {
    int n = 0;
    // The comparison yields 0 or 1, which is added to the count. The part may stand anywhere in
    // the line, and lines logged earlier in the same test count too.
    for (const auto& [t, line] : logged) n += t == type && line.find(part) != std::string::npos;
    return n;
  }
  // Bundle scenes are read on a worker thread, which frames alone can outrun in an
  // optimised build: past the frame budget the wait goes on in real time (a frame each
  // millisecond), up to 10 s.
  bool FramesUntil(const std::function<bool()>& done, int frames = 200) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before each frame, so one that already holds costs no frame. The
    // deadline runs from the call but is looked at only once the frame budget is used up.
    for (int i = 0; !done(); ++i) {
      if (i >= frames) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Each step moves the engine's clock by 1/60 s however long it really took, so the default
      // 200 frames are about 3.3 s of engine time.
      clock.StepFrame(1.0 / 60.0);
    }
    return true;
  }
  std::vector<std::string> LoadedNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < SceneManager::sceneCount(); ++i) names.push_back(SceneManager::GetSceneAt(i).name());
    return names;
  }

  // "CoreScene" (the platform's, protected) made active, and the game's bundle.
  void CoreSceneAndGameBundle() {
    SceneManager::RegisterBuiltInScene(CorvendNetworkManager::kCoreSceneName);
    // Set up before the load, so that the listener is in place when "CoreScene" arrives.
    bridge::LuauProtection::SetupProtectedSceneHandleListener();
    // A failed ASSERT leaves only this helper; the calling test goes on and may report further
    // failures that follow from this one.
    ASSERT_TRUE(SceneManager::LoadScene(CorvendNetworkManager::kCoreSceneName).IsValid());
    ASSERT_TRUE(LoadBundle("game", {"assets/game/scenes/arena.scene", "assets/game/scenes/lobby.scene"}));
  }

  // A bare server on the in-memory transport and the program's manager as its client.
  void Connect() {
    manager->makeClientTransport = [](const netfw::TransportSettings& s) {
      return netfw::MakeMemoryClientTransport(s);
    };
    manager->clientBundleLoader = &loader;
    server = object::MakeRef<netfw::NetworkServer>(netfw::NetworkSettings{},
                                                   netfw::MakeMemoryServerTransport(netfw::TransportSettings{}));
    // The bare server has no manager behind it to answer the client's ready message. Without this
    // handler the connection would never become ready and the wait below would time out.
    server->RegisterHandler<netfw::ReadyMessage>(
        [](netfw::NetworkConnectionToClient& c, const netfw::ReadyMessage&) { c.SetReady(true); });
    // Port 0 leaves the choice to the transport, so the address for the client is built from
    // server->port() afterwards.
    ASSERT_TRUE(server->Listen(0));
    manager->StartClient("kcp://127.0.0.1:" + std::to_string(server->port()));
    // The emptiness test must come first, because Conn() dereferences the first connection without
    // checking.
    ASSERT_TRUE(FramesUntil([&] { return !server->connections().empty() && Conn()->isReady(); }));
    client = object::Ref<netfw::NetworkClient>(manager->client());
    // A kick without a reason is stored as an empty string, so it still counts as a message
    // received.
    client->RegisterHandler<KickMessage>(
        [this](netfw::NetworkConnectionToServer&, const KickMessage& m) { received.push_back(m.reason.value_or("")); });
  }
  // Needs at least one connection. The tests that use it join a single client, so the first entry
  // is the one meant.
  netfw::NetworkConnectionToClient* Conn() const { return server->connections().begin()->second.get(); }
  // Sends the scene message and a message behind it that the client holds while it loads.
  void SendScene(SceneMessage message) {
    // The order matters: the scene message has to arrive first, so that the kick message is the
    // one held back.
    Conn()->Send(message);
    Conn()->Send(KickMessage{"behind " + message.sceneName});
  }
  // The client processes messages again (it reports ready only after a load or unload).
  bool Settled() { return !client->isLoadingScene() && received.size() == 1; }

  // Declared before loader, which takes a reference to it; members are initialised in the order of
  // declaration.
  Journal journal;
  FakeLoader loader{journal};
  object::Ref<CorvendNetworkManager> manager;
  object::Ref<netfw::NetworkServer> server;
  object::Ref<netfw::NetworkClient> client;
  std::vector<std::string> received;
};

TEST_F(NetworkManagerTest, ScenePathLookupMatchesWholeNamesInBundleOrder) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> bundles;
    const char* query;
    const char* expected;
  };
  // In the folder case the suffix is "scenes/arena.scene", which
  // "assets/game/myscenes/arena.scene" does end with, but the character before it is "y" and not
  // "/", so the query comes back unchanged. The whole-path case matches from position 0, where no
  // character precedes it.
  const Case cases[] = {
      {"no bundle loaded", {}, "Arena", "Arena"},
      {"a longer name does not match", {{"assets/game/scenes/bigarena.scene"}}, "Arena", "Arena"},
      {"the whole name after a folder",
       {{"assets/game/scenes/bigarena.scene", "assets/game/scenes/arena.scene"}},
       "Arena",
       "assets/game/scenes/arena.scene"},
      {"a name with its folder",
       {{"assets/game/scenes/arena.scene"}},
       "scenes/Arena",
       "assets/game/scenes/arena.scene"},
      {"a folder name is no match", {{"assets/game/myscenes/arena.scene"}}, "scenes/Arena", "scenes/Arena"},
      {"letter case is ignored", {{"assets/game/scenes/arena.scene"}}, "ARENA", "assets/game/scenes/arena.scene"},
      {"the whole path", {{"assets/game/scenes/arena.scene"}}, "assets/game/scenes/arena",
       "assets/game/scenes/arena.scene"},
      {"the first bundle wins",
       {{"assets/first/arena.scene"}, {"assets/second/arena.scene"}},
       "Arena",
       "assets/first/arena.scene"},
      {"the bundle's first scene wins",
       {{"assets/b/arena.scene", "assets/a/arena.scene"}},
       "Arena",
       "assets/b/arena.scene"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.bundles.size(); ++i) ASSERT_TRUE(LoadBundle("bundle" + std::to_string(i), c.bundles[i]));
    EXPECT_EQ(CorvendNetworkManager::GetAssetBundleScenePathFromName(c.query), c.expected);
    // A bundle left loaded would come before those of the next case and could answer its query.
    engine::AssetBundle::UnloadAllAssetBundles(true);
  }
}

TEST_F(NetworkManagerTest, ADedicatedServerRunsAtItsFixedStepTruncated) {
  struct Case {
    bool isClient;
    float step;
    int expected;
  };
  // 1 / 0.02 gives 50 and 1 / 0.025 gives 40. The client row has a valid step too, so its 144 can
  // only mean that the rate was left alone.
  const Case cases[] = {{false, 0.02f, 50}, {false, 1.0f / 60.0f, 59}, {false, 0.025f, 40}, {true, 0.02f, 144}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + (c.isClient ? " client" : " server"));
    // Set again for each case, so that a result left by the previous one cannot pass for this
    // one's.
    engine::Application::SetTargetFrameRate(144);
    core::RunCore::SetProcessRole(c.isClient ? core::RunCore::Role::Client : core::RunCore::Role::DedicatedServer);
    engine::Time::SetFixedDeltaTime(c.step);
    manager->ConfigureHeadlessFrameRate();
    EXPECT_EQ(engine::Application::targetFrameRate(), c.expected);
  }
  // Starting a server applies it too, over the rate start-up set.
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  engine::Time::SetFixedDeltaTime(0.02f);
  engine::Application::SetTargetFrameRate(144);
  manager->makeServerTransport = &netfw::MakeMemoryServerTransport;
  manager->port = 0;
  // The rate is still 144 here, so the 50 expected below must come from the server's start.
  ASSERT_TRUE(manager->StartServer());
  EXPECT_EQ(engine::Application::targetFrameRate(), 50);
  manager->StopServer();
}

TEST_F(NetworkManagerTest, ServerSceneChangesRefusedWithTheirErrorsChangeNothing) {
  CoreSceneAndGameBundle();
  // Not active (the offline scene is none): refused.
  manager->ServerChangeScene("Arena");
  EXPECT_EQ(Count(LogType::Error, CorvendNetworkManager::kInactiveServerError), 1);

  manager->makeServerTransport = &netfw::MakeMemoryServerTransport;
  manager->port = 0;
  ASSERT_TRUE(manager->StartServer());
  // An empty string, spaces alone, and a mix of space, tab and newline are each refused with their
  // own log line, which makes three.
  for (const char* blank : {"", "   ", " \t\n"}) manager->ServerChangeScene(blank);
  EXPECT_EQ(Count(LogType::Error, CorvendNetworkManager::kEmptySceneNameError), 3);
  // Still empty after four refused calls: the inactive server's and the three blank names.
  EXPECT_TRUE(manager->networkSceneName.empty());
  EXPECT_FALSE(manager->serverLoadingScene);

  // The scene change: additive, by its bundle path, the name kept, made active once loaded.
  manager->ServerChangeScene("Arena");
  EXPECT_EQ(manager->networkSceneName, "Arena");
  // Checked before any frame has run, so the flag is set within the call itself and a second
  // request for the same scene can already be refused.
  EXPECT_TRUE(manager->serverLoadingScene);
  EXPECT_TRUE(api::Bridge::IsSceneLoading());
  manager->ServerChangeScene("Arena");
  EXPECT_EQ(Count(LogType::Error, std::string(CorvendNetworkManager::kChangeInProgressError) + "Arena"), 1);
  ASSERT_TRUE(FramesUntil([&] { return !manager->serverLoadingScene; }));
  EXPECT_FALSE(api::Bridge::IsSceneLoading());
  // No further frame is stepped after the flag clears, so the activation must be done by then too.
  EXPECT_EQ(SceneManager::GetActiveScene().name(), "Arena");
  // "CoreScene" is still listed, which shows that the load was additive.
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CoreScene", "Arena"}));

  // A name the loaded scene does not answer to: loaded, but it cannot be made active.
  manager->ServerChangeScene("scenes/Lobby");
  ASSERT_TRUE(FramesUntil([&] { return !manager->serverLoadingScene; }));
  // The bundle lookup matches "scenes/lobby.scene" after a slash, so the scene does load, but as
  // "Lobby". Neither its name nor its full path equals "scenes/Lobby", so the activation finds
  // nothing and Arena stays active.
  EXPECT_EQ(Count(LogType::Warning, "SetSceneActiveOnceLoaded \"scenes/Lobby\" failed to be set as active scene"), 1);
  EXPECT_EQ(SceneManager::GetActiveScene().name(), "Arena");
  manager->StopServer();
}

TEST_F(NetworkManagerTest, StartConnectAndStopCallThePartsInOrder) {
  FakeConsole console(journal);
  manager->serverConsole = &console;
  manager->clientBundleLoader = &loader;
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Connector");
  FakeConnector* connector = holder->AddComponent<FakeConnector>();
  connector->journal = &journal;
  // Any value but 0 would do; it makes the reset on connecting visible.
  connector->reconnectAttempt = 4;
  manager->makeServerTransport = &netfw::MakeMemoryServerTransport;
  manager->makeClientTransport = [](const netfw::TransportSettings& s) { return netfw::MakeMemoryClientTransport(s); };
  manager->port = 0;

  netfw::NetworkAuthenticator login;  // accepts everyone, as the framework's default does
  manager->SetAuthenticator(&login);
  ASSERT_TRUE(manager->StartServer());
  EXPECT_EQ(manager->server()->authenticator(), &login);
  // A second manager stands in for the client's process, while the console, the loader and the
  // connector are shared, so one journal covers both sides. The first manager runs only the
  // server.
  CorvendNetworkManager other;  // the client of another process
  other.serverConsole = &console;
  other.clientBundleLoader = &loader;
  other.makeClientTransport = manager->makeClientTransport;
  other.StartClient("kcp://127.0.0.1:" + std::to_string(manager->server()->port()));
  netfw::NetworkAuthenticator clientLogin;
  // Set after StartClient on purpose, to reach a client that exists already; the server's
  // authenticator was set before its start.
  other.SetAuthenticator(&clientLogin);  // installed on the running client too
  EXPECT_EQ(clientLogin.client, other.client());
  ASSERT_TRUE(FramesUntil([&] { return other.client() && other.client()->isConnected(); }));
  EXPECT_EQ(connector->reconnectAttempt, 0);
  // The client stops while the server is still running, so its stop entries come before the
  // server's clean-up in the journal.
  other.StopClient();
  manager->StopServer();
  // The whole list is compared, so a missing call, a repeated one or a changed order fails.
  // "OnConnected 0" also shows that the count of 4 was reset before the connector was called.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{
                               "console.OnStartServer", "loader.SetupServer", "loader.SetupClient",
                               "console.OnClientConnectedToServer", "connector.OnConnected 0", "loader.CleanupClient",
                               "console.OnStopClient", "connector.OnDisconnected", "loader.CleanupServer"}));
}

TEST_F(NetworkManagerTest, TheLastClientErrorStaysUntilTheNextClientStarts) {
  manager->makeClientTransport = [](const netfw::TransportSettings& s) { return netfw::MakeMemoryClientTransport(s); };
  manager->StartClient("kcp://127.0.0.1:9");  // nothing listens there
  // The error comes through the transport while frames run, so it has to be waited for.
  ASSERT_TRUE(FramesUntil([&] { return CorvendNetworkManager::lastClientError.has_value(); }));
  EXPECT_EQ(*CorvendNetworkManager::lastClientError, "Refused: nothing listens on kcp://127.0.0.1:9 (in-memory)");
  // The result is not checked; the wait only gives the manager time to drop the failed client
  // before the scene load.
  FramesUntil([&] { return !manager->client(); });
  // Scene loads keep it.
  SceneManager::RegisterBuiltInScene("Disconnected");
  SceneManager::LoadScene("Disconnected");
  clock.StepFrame(1.0 / 60.0);
  EXPECT_TRUE(CorvendNetworkManager::lastClientError.has_value());
  // A new client starts without it.
  manager->StopClient();
  server = object::MakeRef<netfw::NetworkServer>(netfw::NetworkSettings{},
                                                 netfw::MakeMemoryServerTransport(netfw::TransportSettings{}));
  ASSERT_TRUE(server->Listen(0));
  manager->StartClient("kcp://127.0.0.1:" + std::to_string(server->port()));
  // Read with no frame stepped since StartClient, so the error is cleared by the start itself and
  // not by the later connection.
  EXPECT_FALSE(CorvendNetworkManager::lastClientError.has_value());
  ASSERT_TRUE(FramesUntil([&] { return manager->client() && manager->client()->isConnected(); }));
  EXPECT_FALSE(CorvendNetworkManager::lastClientError.has_value());
  manager->StopClient();
}

TEST_F(NetworkManagerTest, ClientLoadsTheGameSceneAdditivelyOncePreparedAndMakesItActive) {
  CoreSceneAndGameBundle();
  // Set before the scene message is sent, so that the client's routine finds the loader unprepared
  // and waits.
  loader.finished = false;
  Connect();
  api::Bridge::LoadSceneForConnection(Conn(), "Arena", true);
  Conn()->Send(KickMessage{"behind Arena"});
  // Waits frame by frame while the game is still being prepared, holding later messages.
  ASSERT_TRUE(FramesUntil([&] { return client->isLoadingScene(); }));
  // Five frames give the routine several chances to go on too early; the checks below show that it
  // neither loaded the scene nor let the later message through.
  for (int i = 0; i < 5; ++i) clock.StepFrame(1.0 / 60.0);
  EXPECT_FALSE(SceneManager::GetSceneByName("Arena").IsValid());
  EXPECT_TRUE(received.empty());
  // While the routine waits for the loader there is no load operation yet, so the bridge reports
  // no scene load, although the client is holding its messages.
  EXPECT_FALSE(api::Bridge::IsSceneLoading());

  loader.finished = true;
  // Readiness is awaited as well, because the client reports it again only after the load has
  // finished.
  ASSERT_TRUE(FramesUntil([&] { return Settled() && Conn()->isReady(); }));
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CoreScene", "Arena"}));
  EXPECT_EQ(SceneManager::GetActiveScene().name(), "Arena");
  EXPECT_EQ(received, (std::vector<std::string>{"behind Arena"}));

  // Loaded already: nothing loads, nothing is logged, and messages flow again at once.
  received.clear();
  // The fields are the scene's name, the operation and custom handling, which is what sends the
  // message to the manager's routine.
  SendScene({"Arena", SceneOperation::LoadAdditive, true});
  ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
  // A second load would have listed Arena twice.
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CoreScene", "Arena"}));
  EXPECT_EQ(Count(LogType::Warning, "Arena"), 0);
}

TEST_F(NetworkManagerTest, ASceneMessageForAPlayerWhoLeftTheJoinLoadsNothing) {
  CoreSceneAndGameBundle();
  loader.finished = false;
  Connect();
  SendScene({"Arena", SceneOperation::LoadAdditive, true});
  ASSERT_TRUE(FramesUntil([&] { return client->isLoadingScene(); }));
  SceneManager::RegisterBuiltInScene("MainMenu");
  SceneManager::LoadScene("MainMenu", engine::LoadSceneMode::Additive);
  // Another active scene than "CoreScene" is the routine's sign that the join is over. It sees it
  // after its next frame, clears the flag and ends.
  SceneManager::SetActiveScene(SceneManager::GetSceneByName("MainMenu"));
  ASSERT_TRUE(FramesUntil([&] { return !client->isLoadingScene(); }));
  // Turned on only after the flag has cleared: a routine still polling would now go on and load
  // Arena within the five frames.
  loader.finished = true;
  for (int i = 0; i < 5; ++i) clock.StepFrame(1.0 / 60.0);
  EXPECT_FALSE(SceneManager::GetSceneByName("Arena").IsValid());
}

TEST_F(NetworkManagerTest, ClientUnloadsReplaceTheActiveSceneOrFailWithoutHoldingMessages) {
  CoreSceneAndGameBundle();
  Connect();
  // Not loaded: a warning, and messages flow.
  SendScene({"Arena", SceneOperation::UnloadAdditive, true});
  ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
  // The warning comes from the branch that finds no such scene, which also clears the flag;
  // without that the wait above would time out.
  EXPECT_EQ(Count(LogType::Warning, "Cannot unload Arena with UnloadAdditive operation"), 1);

  // The active scene with no scene to take its place (the core scene is the platform's):
  // nothing is unloaded, the failure is logged, and the client does not hang.
  received.clear();
  SendScene({"Arena", SceneOperation::LoadAdditive, true});
  ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
  // A precondition for the next step: only unloading the active scene makes the routine look for a
  // replacement.
  ASSERT_EQ(SceneManager::GetActiveScene().name(), "Arena");
  received.clear();
  SendScene({"Arena", SceneOperation::UnloadAdditive, true});
  ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
  // The error thrown in the routine reaches the log as an exception entry. The flag was cleared
  // before the throw, which is why the client settled.
  EXPECT_EQ(Count(LogType::Exception, CorvendNetworkManager::kNoReplacementError), 1);
  // Arena is still loaded because the throw comes before the unload is asked for.
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CoreScene", "Arena"}));

  // With another game scene loaded, it becomes the active scene and Arena goes.
  received.clear();
  SendScene({"Lobby", SceneOperation::LoadAdditive, true});
  ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
  // Loading Lobby made it the active scene, so Arena is activated again to make its unload need a
  // replacement. The search then passes over CoreScene and Arena and takes Lobby.
  SceneManager::SetActiveScene(SceneManager::GetSceneByName("Arena"));
  received.clear();
  SendScene({"Arena", SceneOperation::UnloadAdditive, true});
  ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CoreScene", "Lobby"}));
  EXPECT_EQ(SceneManager::GetActiveScene().name(), "Lobby");

  // Without custom handling the framework unloads it.
  received.clear();
  // Lobby is the active scene and has no replacement, yet this succeeds: the manager's routine,
  // which would have failed here, is not started without custom handling.
  api::Bridge::UnloadSceneForConnection(Conn(), "Lobby");
  Conn()->Send(KickMessage{"behind Lobby"});
  ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CoreScene"}));
  EXPECT_THROW(api::Bridge::UnloadSceneForConnection(nullptr, "Lobby"), std::invalid_argument);
}

TEST_F(NetworkManagerTest, ASingleLoadReplacesTheScenes) {
  CoreSceneAndGameBundle();
  Connect();
  SendScene({"Lobby", SceneOperation::Normal, true});
  ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
  // Unlike the additive loads, this one leaves "CoreScene" out of the list.
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"Lobby"}));
}

TEST_F(NetworkManagerTest, SceneMessagesNamingThePlatformsScenesAreRefused) {
  CoreSceneAndGameBundle();
  Connect();
  struct Case {
    const char* name;
    SceneOperation op;
    bool custom;
  };
  // The rows mix the three operations and both values of custom handling, since the refusal must
  // not depend on either. "corescene" differs from the real name only in letter case. "MainMenu"
  // and "Disconnected" are not loaded, so their names alone must be enough.
  const Case cases[] = {{"CoreScene", SceneOperation::UnloadAdditive, false},
                        {"corescene", SceneOperation::UnloadAdditive, true},
                        {"MainMenu", SceneOperation::LoadAdditive, true},
                        {"Disconnected", SceneOperation::Normal, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    SendScene({c.name, c.op, c.custom});
    ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
    // The search is case-sensitive, so the lines for "CoreScene" and "corescene" are counted apart
    // and each case finds one.
    EXPECT_EQ(Count(LogType::Warning, std::string("Refused a scene message for the platform's scene ") + c.name), 1);
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CoreScene"}));
  }
  // A platform scene named by its path.
  bridge::LuauProtection::AddPlatformBundle("core");
  // The bundle carries the name just registered as the platform's. Its scene is called "Mainmenu",
  // after the lower-case file name.
  ASSERT_TRUE(LoadBundle("core", {"assets/core/scenes/mainmenu.scene"}));
  ASSERT_TRUE(SceneManager::LoadScene("assets/core/scenes/mainmenu.scene", engine::LoadSceneMode::Additive).IsValid());
  received.clear();
  // The name given is a path, so the refusal relies on finding the loaded scene by that path and
  // asking whether it is protected. Custom handling is off, yet the scene must stay loaded.
  SendScene({"assets/core/scenes/mainmenu.scene", SceneOperation::UnloadAdditive, false});
  ASSERT_TRUE(FramesUntil([&] { return Settled(); }));
  EXPECT_EQ(Count(LogType::Warning, "platform's scene assets/core/scenes/mainmenu.scene"), 1);
  EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CoreScene", "Mainmenu"}));
}

}  // namespace
}  // namespace corvend::net
