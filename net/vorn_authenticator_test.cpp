// The login's client side and host mode in one process, on the framework's in-memory
// transport; the server side is covered end to end between processes.

#include "net/vorn_authenticator.h"

#include <gtest/gtest.h>

#include "net/login_services.h"
#include "net/state_manager.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/resources.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/netfw/network_manager.h"

namespace corvend::net {
namespace {

class VornAuthenticatorTest : public engine::testing::EngineTest {
 protected:
  // The messages and their codecs are registered before a test creates any server or client, since
  // both ends need them to exchange logins and verdicts.
  void SetUp() override {
    EngineTest::SetUp();
    netfw::RegisterFrameworkMessages();
    NetworkCodecs::InitReadWriters();
    RegisterStateManager();
    RegisterVornAuthenticator();
    // Longer than any test here runs in simulated time (at most 200 frames of 1/60 s, about 3.3
    // s), so a silent peer is not what ends a connection.
    settings.transport.deadPeerTimeoutMs = 5000;
  }
  void TearDown() override {
    // The services are global and the stubs hold references to a test's local variables, so they
    // are cleared before another test could call them.
    GetLoginServices() = {};
    netfw::ResetMemoryTransports();
    engine::SceneManager::Reset();
    EngineTest::TearDown();
  }
  netfw::NetworkSettings settings;
};

TEST_F(VornAuthenticatorTest, WithoutAStoredTokenTheSavedAccountIsExchangedForOne) {
  std::string exchanged;
  GetLoginServices().savedRefreshToken = [] { return std::optional<std::string>("refresh-1"); };
  GetLoginServices().exchangeRefreshToken = [&](const std::string& refresh) {
    exchanged = refresh;
    // The task is completed before it is returned, so the exchange itself adds no wait to the
    // login.
    auto task = object::MakeRef<object::TaskOf<std::string>>();
    task->SetResult("fresh-id");
    return task;
  };
  // A server without an authenticator records what the client sends.
  auto server = object::MakeRef<netfw::NetworkServer>(settings, netfw::MakeMemoryServerTransport(settings.transport));
  std::vector<LoginMessage> logins;
  server->RegisterHandler<LoginMessage>(
      [&](netfw::NetworkConnectionToClient&, const LoginMessage& m) { logins.push_back(m); }, false);
  // Port 0 lets the transport choose; the client's address below is built from the port it
  // reports.
  ASSERT_TRUE(server->Listen(0));
  auto auth = object::MakeRef<VornAuthenticator>();  // outlives the client that uses it
  auto client = object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeMemoryClientTransport(settings.transport));
  client->SetAuthenticator(auth.get());
  client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
  // Time moves only when the clock is stepped. The loop ends at the first login and otherwise
  // gives up after 200 frames.
  for (int i = 0; i < 200 && logins.empty(); ++i) clock.StepFrame(1.0 / 60);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(exchanged, "refresh-1");
  EXPECT_EQ(logins[0].authToken, "fresh-id");
  EXPECT_EQ(logins[0].playerVersion, VornAuthenticator::kPlayerVersion);
  EXPECT_EQ(logins[0].passkey, auth->passkey());
  EXPECT_FALSE(logins[0].editorUserId || logins[0].editorUsername || logins[0].editorProfileImageId);
  EXPECT_TRUE(Logged(engine::LogType::Log, "[Authenticator] StateManager is missing firebase_idToken. Refreshing..."));
  EXPECT_TRUE(Logged(engine::LogType::Log, "[Authenticator] Fetched auth token in "));
  // The fetched token is not written back to the store.
  EXPECT_EQ(StateManager::GetString(StateManager::kIdTokenKey), std::nullopt);
  client->Disconnect();
  server->Shutdown();
}

TEST_F(VornAuthenticatorTest, ARefusalSendsItsVerdictIgnoresFurtherLoginsAndDropsOneSecondLater) {
  auto auth = object::MakeRef<VornAuthenticator>();
  auto server = object::MakeRef<netfw::NetworkServer>(settings, netfw::MakeMemoryServerTransport(settings.transport));
  server->SetAuthenticator(auth.get());
  ASSERT_TRUE(server->Listen(0));
  // A bare client that reads verdicts and sends logins of its own.
  auto client = object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeMemoryClientTransport(settings.transport));
  std::vector<LoginResponseMessage> verdicts;
  client->RegisterHandler<LoginResponseMessage>(
      [&](netfw::NetworkConnectionToServer&, const LoginResponseMessage& m) { verdicts.push_back(m); }, false);
  client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
  for (int i = 0; i < 100 && !client->isConnected(); ++i) clock.StepFrame(1.0 / 60);
  ASSERT_TRUE(client->isConnected());
  LoginMessage wrong = auth->MakeLoginMessage("tok");
  // Everything else in the message is what this build would send, so the passkey is the only
  // possible reason for the refusal.
  wrong.passkey = auth->passkey() + "x";
  client->Send(wrong);
  // Sent straight after the first, so the server meets it when that connection already has its
  // verdict. One verdict in total shows it was ignored.
  client->Send(wrong);
  clock.Step(30, 1.0 / 60);  // half a second
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_FALSE(verdicts[0].passed);
  EXPECT_EQ(verdicts[0].disconnectMessage, VornAuthenticator::kInvalidPasskey);
  // A wrong passkey is reported to the client as needing an update, not just as a refusal.
  EXPECT_TRUE(verdicts[0].updateRequried);
  ASSERT_EQ(server->connections().size(), 1u);
  const int id = server->connections().begin()->first;
  EXPECT_TRUE(auth->IsPendingDisconnect(id));
  client->Send(wrong);  // still within the second: ignored
  // Together with the 30 frames above this makes 72 frames, or 1.2 s since the logins were sent,
  // which is past the 1 s of kRefusalDropDelay. At 0.5 s the connection was still open.
  clock.Step(42, 1.0 / 60);
  EXPECT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(server->connections().empty());
  EXPECT_FALSE(client->isConnected());
  // The id may outlast the connection by a moment, so two more frames pass before it must be gone
  // from the pending set.
  clock.Step(2, 1.0 / 60);
  EXPECT_FALSE(auth->IsPendingDisconnect(id));
  server->Shutdown();
}

TEST_F(VornAuthenticatorTest, PasskeyIsTheKeyResourceElseTheBuildsDefault) {
  engine::Resources::SetKeySetting(VornAuthenticator::kPasskeyResource, std::nullopt);
  // This variable can replace the passkey, as the WrongPasskey case between processes does, so the
  // comparison is skipped when the surrounding environment sets it.
  if (std::getenv("CORVEND_CONNECT_PASSKEY") == nullptr) {
    EXPECT_EQ(VornAuthenticator().passkey(), VornAuthenticator::DefaultPasskey());
  }
  engine::Resources::SetKeySetting(VornAuthenticator::kPasskeyResource, "Shared Key");
  EXPECT_EQ(VornAuthenticator().passkey(), "Shared Key");
  engine::Resources::SetKeySetting(VornAuthenticator::kPasskeyResource, std::nullopt);
  const std::string fallback = VornAuthenticator::DefaultPasskey();
  EXPECT_FALSE(fallback.empty());
  // The search finds no character outside a to z, so the default consists of lower-case letters
  // only.
  EXPECT_EQ(fallback.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST_F(VornAuthenticatorTest, AHostsOwnClientIsAcceptedWithoutALogin) {
  auto auth = object::MakeRef<VornAuthenticator>();
  netfw::NetworkManager manager;
  manager.settings = settings;
  manager.port = 0;
  manager.authenticator = auth.get();
  manager.makeServerTransport = &netfw::MakeMemoryServerTransport;
  manager.makeClientTransport = [](const netfw::TransportSettings& s) { return netfw::MakeMemoryClientTransport(s); };
  ASSERT_TRUE(manager.StartHost());
  clock.Step(3, 1.0 / 60);
  // The host's own client is looked up by its fixed connection id. It must already be
  // authenticated after three frames, although the test supplied no token.
  netfw::NetworkConnectionToClient* local = manager.server()->FindConnection(netfw::kLocalConnectionId);
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->isAuthenticated());
  manager.StopHost();
}

}  // namespace
}  // namespace corvend::net
