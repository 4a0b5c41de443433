/*
 * Feeds allocation records to a ServerBootstrap and checks what it takes from them: start-up
 * config, packages, token, ids and bundle addresses, as well as the shutdown and exit paths.
 * Allocation builds the annotations, Record wraps them in a GameServer, and OnGameServerChange is
 * the way in, called directly or through the SDK's watch. The fixture's hooks capture what the
 * bootstrap hands on, so the checks read counters and stored values. The hooks are static, so
 * SetUp sets them and TearDown clears them for the next test. Once a record is taken
 * allocatedByAgones stays set, so loops that reuse one bootstrap reset it by hand.
 */
#include "content/server_bootstrap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "content/server_context.h"
#include "content/web_request_proxy_helper.h"
#include "platform/agones/sdk_client.h"
#include "standins/orchestrator_agent.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/application.h"
#include "platform/engine/scene_object.h"

namespace corvend::content {
namespace {

using Annotations = std::map<std::string, std::string>;

// A complete allocation that the tests then spoil one annotation at a time. The bundle keys are
// built from the game id, so a test that changes GameId also changes which "_code", "_resources"
// and "_scenes" keys are looked up.
Annotations Allocation() {
  // The token holds a quote and a backslash to show that it is passed on unaltered. Of the three
  // packages the middle one has asset version 0 and is left out; the last has an unknown key and
  // no packetVersionId, and is still accepted.
  return {{"GameId", "game1"},
          {"JWT", "tok\"en\\"},
          {"RequiredPackages",
           R"([{"packageSlug":"@Vorn/Core","packetVersionId":"p1","assetVersionNumber":12,"codeVersionNumber":3,"publishVersionNumber":4},
               {"packageSlug":"@a/skipped","assetVersionNumber":0,"codeVersionNumber":1,"publishVersionNumber":1},
               {"packageSlug":"@a/lib","assetVersionNumber":2,"codeVersionNumber":5,"publishVersionNumber":6,"extra":true}])"},
          {"ServerId", "srv-9"},
          {"GameAssetVersion", "21"},
          {"GameCodeVersion", "22"},
          {"GamePublishVersion", "23"},
          {"GameSceneId", "Arena"},
          {"ShareCode", "JOIN1"},
          {"OrganizationId", "org-7"},
          {"game1_code", "https://cdn.example/code.zip"},
          {"game1_resources", "https://cdn.example/res"},
          {"game1_scenes", "https://cdn.example/scenes"}};
}

// Takes its map by value, so a caller can change its own copy afterwards without touching the
// record.
agones::GameServer Record(Annotations annotations) {
  agones::GameServer gs;
  gs.objectMeta.annotations = std::move(annotations);
  return gs;
}

class ServerBootstrapIntake : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    bootstrap = engine::SceneObject::Create("Bootstrap")->AddComponent<ServerBootstrap>();
    // Stands at the point where the bootstrap hands over its bundles, so a test can tell from
    // loads whether a start was reached. It captures this, which is why it must not outlive the
    // fixture.
    ServerBootstrap::hooks.load = [this](ServerBootstrap&, const std::vector<RemoteBundleFile>& files,
                                         const std::string& code) {
      ++loads;
      loadedFiles = files;
      loadedCode = code;
    };
    ServerBootstrap::hooks.tokenSet = [this](const std::string& token) { tokens.push_back(token); };
  }
  void TearDown() override {
    // Hooks go first because they point into this fixture. The proxy credentials are static too,
    // and a token left there would show up in the next test.
    ServerBootstrap::hooks = {};
    WebRequestProxyHelper::ProxyAuthCredentials.clear();
    EngineTest::TearDown();
  }
  ServerBootstrap* bootstrap = nullptr;
  int loads = 0;
  std::vector<RemoteBundleFile> loadedFiles;
  std::string loadedCode;
  std::vector<std::string> tokens;
};

// RequiredPackages decides whether a record counts as an allocation: without it the record is
// stored and nothing more happens. A record that has it but lacks, say, GameSceneId is taken and
// then fails, as the next test shows.
TEST_F(ServerBootstrapIntake, TakesTheAllocationOnceFromTheFirstRecordThatHasIt) {
  Annotations partial = Allocation();
  partial.erase("RequiredPackages");
  agones::GameServer first = Record(partial);
  bootstrap->OnGameServerChange(&first);
  EXPECT_FALSE(bootstrap->allocatedByAgones);
  EXPECT_EQ(loads, 0);
  ASSERT_NE(bootstrap->GetGameServer(), nullptr);  // stored all the same

  agones::GameServer full = Record(Allocation());
  bootstrap->OnGameServerChange(&full);
  ASSERT_TRUE(bootstrap->allocatedByAgones);
  const StartupConfig& c = bootstrap->startupConfig;
  EXPECT_EQ(c.GameBundleId, "game1");
  EXPECT_EQ(c.GameAssetVersion, "21");
  EXPECT_EQ(c.GameCodeVersion, "22");
  EXPECT_EQ(c.GamePublishVersion, "23");
  EXPECT_EQ(c.StartingSceneName, "Arena");
  ASSERT_EQ(c.packages.size(), 2u);  // the entry with asset version 0 is skipped
  EXPECT_EQ(c.packages[0].id, "@Vorn/Core");
  EXPECT_EQ(c.packages[0].assetVersion, "12");
  EXPECT_EQ(c.packages[0].codeVersion, "3");
  EXPECT_EQ(c.packages[0].publishVersionNumber, "4");
  // The first package is marked as a default one although the annotation has no such field, so the
  // bootstrap derives the flag itself.
  EXPECT_TRUE(c.packages[0].defaultPackage);
  EXPECT_FALSE(c.packages[0].game || c.packages[0].forceLatestVersion || c.packages[0].disabled);
  EXPECT_EQ(c.packages[1].id, "@a/lib");
  EXPECT_EQ(bootstrap->GetJoinCode(), "JOIN1");
  EXPECT_EQ(bootstrap->corvendJWT, "tok\"en\\");
  EXPECT_EQ(WebRequestProxyHelper::ProxyAuthCredentials, "tok\"en\\");
  // One entry shows that the token hook ran a single time, with the same text as corvendJWT and
  // the proxy credentials.
  EXPECT_EQ(tokens, std::vector<std::string>{"tok\"en\\"});
  EXPECT_EQ(bootstrap->gameId, "game1");
  EXPECT_EQ(bootstrap->serverId, "srv-9");
  EXPECT_EQ(bootstrap->organizationId, "org-7");
  ASSERT_EQ(loads, 1);
  EXPECT_EQ(loadedCode, "https://cdn.example/code.zip");
  ASSERT_EQ(loadedFiles.size(), 2u);
  // Order matters here: resources come before scenes, and both carry the game id and the asset
  // version, 21, rather than the code version, 22.
  EXPECT_EQ(loadedFiles[0].fileName(), "server/resources");
  EXPECT_EQ(loadedFiles[0].Url(), "https://cdn.example/res");
  EXPECT_EQ(loadedFiles[1].fileName(), "server/scenes");
  EXPECT_EQ(loadedFiles[1].Url(), "https://cdn.example/scenes");
  EXPECT_EQ(loadedFiles[1].BundleId(), "game1");
  EXPECT_EQ(loadedFiles[1].BundleVersion(), "21");
  EXPECT_TRUE(Logged(engine::LogType::Log,
                     "[Agones]: Server srv-9 will run game game1 with (Assets v21) and (Code v22)"));
  EXPECT_TRUE(Logged(engine::LogType::Log, "RequiredPackages: {\"packages\":[{"));

  // A later record for another game replaces the stored GameServer but not the running allocation:
  // gameId stays "game1" and loads stays 1.
  Annotations other = Allocation();
  other["GameId"] = "game2";
  agones::GameServer later = Record(other);
  bootstrap->OnGameServerChange(&later);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(bootstrap->gameId, "game1");
  EXPECT_EQ(bootstrap->GetGameServer()->objectMeta.annotations.at("GameId"), "game2");
}

TEST_F(ServerBootstrapIntake, NullRecordsMissingAnnotationsAndBadPackageListsStopWithALine) {
  bootstrap->OnGameServerChange(nullptr);
  EXPECT_TRUE(Logged(engine::LogType::Log, ServerBootstrap::kNullRecordLine));
  EXPECT_EQ(bootstrap->GetGameServer(), nullptr);

  // One spoiled annotation per case. The key is erased when value is null and overwritten
  // otherwise; error is a piece of the error line that must appear.
  struct Case {
    const char* what;
    const char* key;
    const char* value;  // null: removed
    const char* error;
  } cases[] = {
      {"no scene", "GameSceneId", nullptr, "\"GameSceneId\""},
      {"no code archive", "game1_code", nullptr, "\"game1_code\""},
      {"no scenes bundle", "game1_scenes", nullptr, "\"game1_scenes\""},
      {"no organisation", "OrganizationId", nullptr, "\"OrganizationId\""},
      {"packages not JSON", "RequiredPackages", "[{", "not JSON"},
      {"packages not an array", "RequiredPackages", "{\"a\":1}", "packages"},
      {"entry not an object", "RequiredPackages", "[1]", "RequiredPackageDto"},
      {"slug not a string", "RequiredPackages", "[{\"packageSlug\":5}]", "packageSlug"},
      {"version too large", "RequiredPackages", "[{\"assetVersionNumber\":4294967296}]", "assetVersionNumber"},
      {"injection attempt", "RequiredPackages", "[]}, \"x\": {", "not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same bootstrap serves each case, so the latch is reopened, or the record would be
    // ignored. The log and the counter are emptied so that an earlier case cannot satisfy this
    // one's checks.
    bootstrap->allocatedByAgones = false;
    logged.clear();
    loads = 0;
    Annotations a = Allocation();
    if (c.value == nullptr)
      a.erase(c.key);
    else
      a[c.key] = c.value;
    agones::GameServer gs = Record(a);
    bootstrap->OnGameServerChange(&gs);
    EXPECT_TRUE(bootstrap->allocatedByAgones);  // taken once, even when it cannot start
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(Logged(engine::LogType::Error, c.error));
  }

  bootstrap->allocatedByAgones = false;
  logged.clear();
  Annotations noServerId = Allocation();
  noServerId.erase("ServerId");
  agones::GameServer gs = Record(noServerId);
  bootstrap->OnGameServerChange(&gs);
  EXPECT_TRUE(Logged(engine::LogType::Error, ServerBootstrap::kServerIdMissing));
  EXPECT_EQ(loads, 1);  // optional: the game still starts
}

TEST_F(ServerBootstrapIntake, TheLabelHookSeesEveryRecordFirst) {
  int seen = 0;
  // Returning true claims the record: the marked one carries a full allocation and is still not
  // taken. The plain one gets false and goes on to the intake. The count of 2 shows that the hook
  // saw both.
  ServerBootstrap::hooks.label = [&](ServerBootstrap&, const agones::GameServer& gs) {
    ++seen;
    return gs.objectMeta.labels.count("MarkedForShutdown") > 0;
  };
  agones::GameServer marked = Record(Allocation());
  marked.objectMeta.labels["MarkedForShutdown"] = "true";
  bootstrap->OnGameServerChange(&marked);
  EXPECT_FALSE(bootstrap->allocatedByAgones);
  agones::GameServer plain = Record(Allocation());
  bootstrap->OnGameServerChange(&plain);
  EXPECT_TRUE(bootstrap->allocatedByAgones);
  EXPECT_EQ(seen, 2);
}

TEST_F(ServerBootstrapIntake, AnAllocationThatCannotStartTakesTheFailurePath) {
  std::vector<std::string> failures;
  // Collects the reasons handed to the failure path, so that the test can check both how often it
  // runs and what it names.
  ServerBootstrap::hooks.startFailed = [&](ServerBootstrap&, const std::string& why) { failures.push_back(why); };
  // A null value removes the annotation. The others are present but unacceptable: a slash in the
  // game id, or further text after the digits of the asset version.
  const std::pair<const char*, const char*> cases[] = {
      {"GameSceneId", nullptr}, {"GameId", "../escape"}, {"GameId", "a/b"}, {"GameAssetVersion", "1; rm"}};
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    bootstrap->allocatedByAgones = false;
    failures.clear();
    Annotations a = Allocation();
    if (value == nullptr)
      a.erase(key);
    else
      a[key] = value;
    // The code archive key follows the game id, so it is added under the altered id as well.
    // Otherwise a missing archive could end the case before the id itself is judged.
    if (std::string(key) == "GameId") a[std::string(value) + "_code"] = "https://cdn.example/code.zip";
    agones::GameServer gs = Record(a);
    bootstrap->OnGameServerChange(&gs);
    // One failure for each record, and its text must name the annotation at fault, so a failure
    // for some other reason does not pass.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(key), std::string::npos) << failures[0];
    EXPECT_EQ(loads, 0);
  }
}

TEST_F(ServerBootstrapIntake, TheShutdownLabelStartsTheExitHandlersOnce) {
  int handled = 0;
  bootstrap->onProcessExit.Add([&] { ++handled; });
  agones::GameServer marked = Record(Allocation());
  // The value is empty on purpose: the label's presence is what counts, not its text.
  marked.objectMeta.labels["MarkedForShutdown"] = "";
  bootstrap->OnGameServerChange(&marked);
  // The repeated record and the direct call below both ask for the exit again, yet the handler
  // count stays at 1.
  bootstrap->OnGameServerChange(&marked);
  bootstrap->InvokeOnProcessExit();  // a script asking again
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(bootstrap->processedMarkedForDeletion && bootstrap->isShutdownEventTriggered);
  EXPECT_FALSE(engine::Application::isQuitRequested());  // the handlers finish with Shutdown
  bootstrap->Shutdown();
  EXPECT_TRUE(engine::Application::isQuitRequested());
  EXPECT_EQ(engine::Application::exitCode(), 0);
  EXPECT_TRUE(Logged(engine::LogType::Log, ServerBootstrap::kInvokingHandlersLine));
  EXPECT_FALSE(Logged(engine::LogType::Warning, ServerBootstrap::kShutdownEarlyLine));
}

TEST_F(ServerBootstrapIntake, ExitHandlersThatNeverFinishEndAfterAnHour) {
  bootstrap->onProcessExit.Add([] {});
  clock.StepFrame(1.0 / 60);
  bootstrap->InvokeOnProcessExit();
  // Ten seconds short of the limit nothing may happen; the further 20 seconds put the clock ten
  // past it. A frame is stepped after each advance so that the waiting code gets to look at the
  // clock.
  clock.AdvanceRealtime(ServerBootstrap::kExitLimitSeconds - 10);
  clock.StepFrame(1.0 / 60);
  EXPECT_FALSE(engine::Application::isQuitRequested());
  clock.AdvanceRealtime(20);
  clock.StepFrame(1.0 / 60);
  EXPECT_TRUE(engine::Application::isQuitRequested());
  EXPECT_TRUE(Logged(engine::LogType::Log, ServerBootstrap::kExitLimitLine));
}

TEST_F(ServerBootstrapIntake, ExitWithoutHandlersOrBeforeThemQuitsAtOnce) {
  bootstrap->InvokeOnProcessExit();
  EXPECT_TRUE(engine::Application::isQuitRequested());
  // Clears the quit request made above, so the check after Shutdown cannot pass on the old one.
  engine::Application::Reset();
  ServerBootstrap* other = engine::SceneObject::Create("Other")->AddComponent<ServerBootstrap>();
  other->Shutdown();
  EXPECT_TRUE(Logged(engine::LogType::Warning, ServerBootstrap::kShutdownStartedLine));
  EXPECT_TRUE(Logged(engine::LogType::Warning, ServerBootstrap::kShutdownEarlyLine));
  EXPECT_TRUE(engine::Application::isQuitRequested());
  // After the notice went to the orchestrator the handlers are never started.
  ServerBootstrap* late = engine::SceneObject::Create("Late")->AddComponent<ServerBootstrap>();
  int handled = 0;
  late->onProcessExit.Add([&] { ++handled; });
  // Set by hand to imitate a shutdown notice that has already gone out. The handler is registered,
  // so a count of 0 comes from this flag and not from an empty list.
  late->isAgonesShutdownTriggered = true;
  late->InvokeOnProcessExit();
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(Logged(engine::LogType::Log, ServerBootstrap::kAlreadyShutDownLine));
}

TEST_F(ServerBootstrapIntake, TheAllocationsIdsReachTheServerContextAsOnlyTheirChanges) {
  ServerContext* context = engine::SceneObject::Create("Context")->AddComponent<ServerContext>();
  bootstrap->serverContext = context;
  agones::GameServer gs = Record(Allocation());
  bootstrap->OnGameServerChange(&gs);
  // All three ids start out empty, so taking the allocation marks 1, 2 and 4, a mask of 7.
  EXPECT_EQ(context->syncVarDirtyBits(),
            ServerContext::kServerIdBit | ServerContext::kGameIdBit | ServerContext::kOrganizationIdBit);
  // Serialises the context to bytes: the full state when initial is true, otherwise the dirty mask
  // and the changed strings.
  auto sync = [](ServerContext& c, bool initial) {
    netfw::NetworkWriter w;
    c.OnSerialize(w, initial);
    return std::vector<std::uint8_t>(w.data().begin(), w.data().end());
  };
  const std::vector<std::uint8_t> full = sync(*context, true);
  ServerContext* mirror = engine::SceneObject::Create("Mirror")->AddComponent<ServerContext>();
  netfw::NetworkReader fr(full);
  mirror->OnDeserialize(fr, true);
  // Nothing left over means that reader and writer agree on the fields and their order.
  EXPECT_EQ(fr.remaining(), 0u);
  EXPECT_EQ(mirror->serverId(), "srv-9");
  EXPECT_EQ(mirror->gameId(), "game1");
  EXPECT_EQ(mirror->organizationId(), "org-7");
  // Without this the three bits from the allocation would still be set and the next message would
  // carry all the ids.
  context->ClearAllDirtyBits();
  context->SetGameId("game1");  // unchanged: nothing marked
  context->SetOrganizationId("org-8");
  // The first eight bytes are the mask, low byte first: 4 for the organisation id. The next two
  // hold 6, the five characters of "org-8" plus one, and then comes the text.
  EXPECT_EQ(sync(*context, false),
            (std::vector<std::uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 6, 0, 'o', 'r', 'g', '-', '8'}));
}

TEST(RequiredPackages, ReadsTheWrappedArray) {
  std::string wrapped;
  auto list = ServerBootstrap::ParseRequiredPackages(
      R"([{"packageSlug":"@x/y","packetVersionId":"v","assetVersionNumber":1,"codeVersionNumber":2,"publishVersionNumber":3}])",
      &wrapped);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].packageSlug, "@x/y");
  EXPECT_EQ(list[0].packetVersionId, "v");
  EXPECT_EQ(list[0].publishVersionNumber, 3);
  EXPECT_EQ(wrapped.rfind("{\"packages\":[", 0), 0u);
  // JSON null is read as no packages, the same as an empty array.
  EXPECT_TRUE(ServerBootstrap::ParseRequiredPackages("null").empty());
  EXPECT_TRUE(ServerBootstrap::ParseRequiredPackages("[]").empty());
  EXPECT_THROW(ServerBootstrap::ParseRequiredPackages(""), std::invalid_argument);
  // Wrapped unchecked, this would become {"packages":[], "x": 1}, which is valid JSON with a
  // second key. The throw shows that the text must be valid on its own before it is wrapped.
  EXPECT_THROW(ServerBootstrap::ParseRequiredPackages("[], \"x\": 1"), std::invalid_argument);
}

// The intake fed by the SDK's watch from a fake agent, as the start-up wires it.
TEST_F(ServerBootstrapIntake, AllocationArrivesThroughTheWatch) {
  standins::OrchestratorAgent sidecar;
  sidecar.Start();
  agones::SdkOptions options;
  options.port = sidecar.portText();
  options.redialDelay = std::chrono::milliseconds(100);
  agones::SdkClient client(options);
  client.WatchGameServer([this](const agones::GameServer& gs) { bootstrap->OnGameServerChange(&gs); });
  // Delivers pending records until the condition holds. 15000 rounds of 2 ms give it at least 30
  // seconds before it gives up, and the last call tells the caller which of the two happened.
  auto until = [&](auto done) {
    for (int i = 0; i < 15000 && !done(); ++i) {
      client.Deliver();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  // The stream must be open before the first push, so that the watch is there to receive it.
  ASSERT_TRUE(until([&] { return sidecar.openStreams() == 1; }));
  sidecar.PushRecord();  // not allocated yet
  // The annotations are set one by one but pushed together, so the watch sees the finished
  // allocation.
  for (const auto& [k, v] : Allocation()) sidecar.SetAnnotation(k, v);
  sidecar.PushRecord();
  ASSERT_TRUE(until([&] { return loads == 1; }));
  EXPECT_EQ(bootstrap->startupConfig.GameBundleId, "game1");
}

}  // namespace
}  // namespace corvend::content
