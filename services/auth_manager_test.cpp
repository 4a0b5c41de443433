// The saved session on real files in both key stores, and the refresh exchange against
// an identity-service stand-in on loopback.
#include "services/auth_manager.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/engine/detail/engine_test_support.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/saved_session.h"

namespace corvend::services {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
unsigned Mode(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A fresh installation per test: its own data and config folders. Without the keyring
// session (below) there is no session bus, so the key goes to the file store.
class SessionTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    static int counter = 0;
    root = fs::temp_directory_path() / ("corvend-auth-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root);
    fs::create_directories(root / "run");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    if (!UnderKeyring()) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::unsetenv("DISPLAY");
      ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    }
    engine::Application::SetPersistentDataPath((root / "data").string());
    InternalHttpManager::ResetForTesting();
  }
  void TearDown() override {
    InternalHttpManager::ResetForTesting();
    SetSettingsForTesting(PlatformSettings());
    EngineTest::TearDown();
    fs::remove_all(root);
  }
  static bool UnderKeyring() {
    const char* v = std::getenv("CORVEND_KEYRING_SESSION");
    return v && std::string(v) == "1";
  }
  fs::path Account() const { return root / "data" / "account.json"; }
  fs::path KeyFile() const { return root / "config" / "corvend" / "account.key"; }
  bool LoggedAnything() const { return !logged.empty(); }
  bool AnyLogHolds(const std::string& text) const {
    for (const auto& [type, line] : logged)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  fs::path root;
};

TEST_F(SessionTest, FileStoreWithoutASessionBus) {
  // Nothing saved: nothing, silently; an empty file reads the same.
  EXPECT_FALSE(AuthManager::GetSavedAccount());
  fs::create_directories(root / "data");
  WriteAll(Account(), "");
  EXPECT_FALSE(AuthManager::GetSavedAccount());
  EXPECT_FALSE(LoggedAnything());

  const std::string token = "AMf-vBx/refresh=token,with+odd~chars";
  const std::int64_t before = std::time(nullptr);
  AuthManager::SaveAuthAccount(token);
  const std::int64_t after = std::time(nullptr);
  EXPECT_FALSE(SessionKeyStore::KeyringAnswered());

  const std::string bytes = ReadAll(Account());
  EXPECT_TRUE(bytes.starts_with(kSealedMagic));
  EXPECT_EQ(bytes.find(token), std::string::npos);
  EXPECT_EQ(bytes.find("refreshToken"), std::string::npos);
  EXPECT_EQ(Mode(Account()), 0600u);
  ASSERT_TRUE(fs::exists(KeyFile()));
  EXPECT_EQ(Mode(KeyFile()), 0600u);
  EXPECT_EQ(ReadAll(KeyFile()).find(token), std::string::npos);
  for (const auto& e : fs::directory_iterator(root / "data"))  // no temporary left behind
    EXPECT_EQ(e.path().filename(), "account.json");

  const auto save = AuthManager::GetSavedAccount();
  ASSERT_TRUE(save);
  EXPECT_EQ(save->refreshToken, token);
  EXPECT_GE(save->time, before);
  EXPECT_LE(save->time, after);

  // A second save replaces the first under the same key.
  const std::string key = ReadAll(KeyFile());
  AuthManager::SaveAuthAccount("second");
  EXPECT_EQ(AuthManager::GetSavedAccount()->refreshToken, "second");
  EXPECT_EQ(ReadAll(KeyFile()), key);

  // Sign-out: an empty bearer, the gate left open, the file gone; twice is fine.
  InternalHttpManager::SetAuthToken("id-token");
  AuthManager::ClearSavedAccount();
  AuthManager::ClearSavedAccount();
  EXPECT_EQ(InternalHttpManager::AuthToken(), "");
  EXPECT_TRUE(InternalHttpManager::GateOpen());
  EXPECT_FALSE(fs::exists(Account()));
  EXPECT_FALSE(AuthManager::GetSavedAccount());
  EXPECT_FALSE(AnyLogHolds(token));
  EXPECT_FALSE(AnyLogHolds("second"));
}

TEST_F(SessionTest, AnAlteredOrForeignFileReadsAsNoSession) {
  AuthManager::SaveAuthAccount("tok-123");
  const std::string good = ReadAll(Account());
  const std::size_t nonce = kSealedMagic.size(), body = nonce + 12, tag = good.size() - 16;
  struct Case {
    const char* name;
    std::string bytes;
  };
  auto flipped = [&](std::size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  std::vector<Case> cases = {
      {"nonce", flipped(nonce)},
      {"ciphertext", flipped(body)},
      {"tag", flipped(tag)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"only the header", good.substr(0, body)},
      {"appended byte", good + "x"},
      {"not a session", "garbage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    WriteAll(Account(), c.bytes);
    EXPECT_FALSE(AuthManager::GetSavedAccount());
    EXPECT_TRUE(Logged(engine::LogType::Error, "Saved session"));
    EXPECT_FALSE(AnyLogHolds("tok-123"));
  }
  // A file sealed by another installation (another key) does not open here either.
  WriteAll(Account(), good);
  ASSERT_TRUE(AuthManager::GetSavedAccount());
  fs::remove(KeyFile());
  fs::remove(root / "config" / "corvend" / "account.sealed");
  AuthManager::SaveAuthAccount("other");  // a new key
  const std::string otherKeyFile = ReadAll(KeyFile());
  WriteAll(Account(), good);
  logged.clear();
  EXPECT_FALSE(AuthManager::GetSavedAccount());
  EXPECT_TRUE(Logged(engine::LogType::Error, "does not open"));
  // A link in its place is not followed.
  fs::remove(Account());
  WriteAll(root / "elsewhere.json", R"({"refreshToken":"planted","time":1})");
  fs::create_symlink(root / "elsewhere.json", Account());
  EXPECT_FALSE(AuthManager::GetSavedAccount());
  EXPECT_EQ(ReadAll(KeyFile()), otherKeyFile);
}

TEST_F(SessionTest, PlainFileIsMigratedOnceAndRefusedAfterwards) {
  fs::create_directories(root / "data");
  WriteAll(Account(), R"({"refreshToken":"legacy-token","time":1700000000})");
  const auto migrated = AuthManager::GetSavedAccount();
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->refreshToken, "legacy-token");
  EXPECT_EQ(migrated->time, 1700000000);
  // Sealed at once, keeping the record.
  const std::string bytes = ReadAll(Account());
  EXPECT_TRUE(bytes.starts_with(kSealedMagic));
  EXPECT_EQ(bytes.find("legacy-token"), std::string::npos);
  EXPECT_EQ(Mode(Account()), 0600u);
  const auto again = AuthManager::GetSavedAccount();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->refreshToken, "legacy-token");
  EXPECT_EQ(again->time, 1700000000);

  // A plain file planted later is no session, and stays as it was.
  const std::string planted = R"({"refreshToken":"planted-token","time":1})";
  WriteAll(Account(), planted);
  logged.clear();
  EXPECT_FALSE(AuthManager::GetSavedAccount());
  EXPECT_TRUE(Logged(engine::LogType::Error, "plain saved session is refused"));
  EXPECT_EQ(ReadAll(Account()), planted);
  // Even after sign-out removed the sealed file.
  AuthManager::ClearSavedAccount();
  WriteAll(Account(), planted);
  EXPECT_FALSE(AuthManager::GetSavedAccount());
  EXPECT_FALSE(AnyLogHolds("planted-token"));
  EXPECT_FALSE(AnyLogHolds("legacy-token"));
}

TEST_F(SessionTest, PlainRecordsOfTheWrongFormAreNotMigrated) {
  fs::create_directories(root / "data");
  for (const char* text : {R"({"refreshToken":5})", R"({"refreshToken":"a","time":"now"})", "{", "[1]"}) {
    SCOPED_TRACE(text);
    logged.clear();
    WriteAll(Account(), text);
    EXPECT_FALSE(AuthManager::GetSavedAccount());
    EXPECT_TRUE(Logged(engine::LogType::Error, "Saved session"));
    EXPECT_EQ(ReadAll(Account()), text);
  }
  // None of those sealed anything: a good plain file still migrates.
  WriteAll(Account(), R"({"refreshToken":"ok","time":2})");
  EXPECT_EQ(AuthManager::GetSavedAccount()->refreshToken, "ok");
}

// Run by services/testing/keyring_session.sh inside a private dbus-run-session with an
// unlocked gnome-keyring (ctest: corvend_services_keyring).
TEST_F(SessionTest, KeyringStoreUnderAPrivateSession) {
  const char* mode = std::getenv("CORVEND_KEYRING_SESSION");
  if (!mode) GTEST_SKIP() << "runs inside the keyring session (ctest corvend_services_keyring)";
  if (std::string(mode) != "1") GTEST_SKIP() << "the keyring session could not start: " << mode;
  AuthManager::SaveAuthAccount("keyring-token");
  EXPECT_TRUE(SessionKeyStore::KeyringAnswered());
  EXPECT_FALSE(fs::exists(KeyFile())) << "the key went to the file store although the keyring answered";
  EXPECT_TRUE(fs::exists(root / "config" / "corvend" / "account.sealed"));
  EXPECT_EQ(ReadAll(Account()).find("keyring-token"), std::string::npos);
  const auto save = AuthManager::GetSavedAccount();
  ASSERT_TRUE(save);
  EXPECT_EQ(save->refreshToken, "keyring-token");
  // The keyring's key is the one that opens it.
  SessionKeyStore::ForgetKeyringKeyForTesting();
  logged.clear();
  EXPECT_FALSE(AuthManager::GetSavedAccount());
  EXPECT_TRUE(Logged(engine::LogType::Error, "no key of this installation"));
  EXPECT_FALSE(AnyLogHolds("keyring-token"));
}

// The identity service's token endpoint: records each request and answers by the token.
struct Seen {
  std::string method, path, target, body, contentType;
};

class AuthExchangeTest : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    server = new httplib::Server();
    server->Post(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen.push_back({req.method, req.path, req.target, req.body, req.get_header_value("Content-Type")});
      }
      const std::string token = req.get_param_value("refresh_token");
      if (req.path != "/v1/token" || req.get_param_value("grant_type") != "refresh_token") {
        res.status = 400;
        res.set_content(R"({"error":{"message":"MISSING_GRANT_TYPE"}})", "application/json");
      } else if (token.starts_with("refused")) {  // echoes the token back, as a careless service might
        res.status = 400;
        res.set_content(R"({"error":{"message":"INVALID_REFRESH_TOKEN )" + token + R"("}})", "application/json");
      } else if (token.starts_with("garbled")) {
        res.set_content("not json", "text/plain");
      } else {
        res.set_content(R"({"id_token":"id-for-)" + token + R"(","user_id":"u-1","expires_in":"3600"})",
                        "application/json");
      }
    });
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    server->stop();
    thread.join();
    delete server;
  }
  void SetUp() override {
    SessionTest::SetUp();
    {
      std::lock_guard lock(mutex);
      seen.clear();
    }
    PlatformSettings s;
    s.identityTokenService = "http://127.0.0.1:" + std::to_string(port);
    s.firebaseApiKey = "AIzaTestKey_0123456789abcdefghijklmnopq";
    s.gameCoordinator = "https://coordinator.example/api";
    SetSettingsForTesting(s);
  }
  template <class Done>
  void RunUntil(Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(done());
  }
  Ref<TokenTask> Exchange(const std::string& token) {
    Ref<TokenTask> task = AuthManager::LoginWithRefreshToken(token);
    RunUntil([&] { return task->IsCompleted(); });
    return task;
  }
  static std::vector<Seen> Received() {
    std::lock_guard lock(mutex);
    return seen;
  }

  static inline httplib::Server* server = nullptr;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::mutex mutex;
  static inline std::vector<Seen> seen;
};

TEST_F(AuthExchangeTest, TheTokenTravelsInTheFormBodyOnly) {
  const std::string token = "AMf/r+t=k&x y";
  const Ref<TokenTask> task = Exchange(token);
  ASSERT_EQ(task->Status(), object::TaskStatus::Completed) << task->ErrorMessage();
  const Ref<FirebaseTokenResponseObject> reply = task->Result();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id_token(), "id-for-" + token);
  EXPECT_EQ(reply->user_id(), "u-1");
  const auto requests = Received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/token");
  EXPECT_EQ(requests[0].target, "/v1/token?key=AIzaTestKey_0123456789abcdefghijklmnopq");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=AMf%2Fr%2Bt%3Dk%26x%20y");
  // Nothing was stored: the caller decides.
  EXPECT_EQ(InternalHttpManager::AuthToken(), "");
  EXPECT_FALSE(fs::exists(Account()));
  EXPECT_FALSE(AnyLogHolds(token));
}

TEST_F(AuthExchangeTest, RefusalsAndBadRepliesAreNothingOrAFault) {
  AuthManager::SaveAuthAccount("refused-abc");
  const std::string savedBytes = ReadAll(Account());
  // Refused: nothing, the service's text logged without the token, the session kept.
  const Ref<TokenTask> refused = Exchange("refused-abc");
  ASSERT_EQ(refused->Status(), object::TaskStatus::Completed);
  EXPECT_FALSE(refused->Result());
  EXPECT_TRUE(Logged(engine::LogType::Error, "INVALID_REFRESH_TOKEN"));
  EXPECT_TRUE(Logged(engine::LogType::Error, "HTTP 400"));
  EXPECT_EQ(ReadAll(Account()), savedBytes);
  // An unreadable reply fails the task.
  const Ref<TokenTask> garbled = Exchange("garbled-1");
  EXPECT_EQ(garbled->Status(), object::TaskStatus::Faulted);
  // No answer at all: nothing.
  PlatformSettings s = *CurrentSettings();
  s.identityTokenService = "http://127.0.0.1:1";
  SetSettingsForTesting(s);
  const Ref<TokenTask> dead = Exchange("dead-1");
  ASSERT_EQ(dead->Status(), object::TaskStatus::Completed);
  EXPECT_FALSE(dead->Result());
  // Unset settings: nothing sent, the setting named.
  const std::size_t before = Received().size();
  s.identityTokenService.clear();
  SetSettingsForTesting(s);
  const Ref<TokenTask> unset = Exchange("unset-1");
  ASSERT_EQ(unset->Status(), object::TaskStatus::Completed);
  EXPECT_FALSE(unset->Result());
  EXPECT_TRUE(Logged(engine::LogType::Error, "identityTokenService"));
  EXPECT_EQ(Received().size(), before);
  for (const char* t : {"refused-abc", "garbled-1", "dead-1", "unset-1"}) EXPECT_FALSE(AnyLogHolds(t)) << t;
}

TEST_F(AuthExchangeTest, TheLoginHandshakeGetsTheSavedTokenAndANewIdentityToken) {
  EXPECT_FALSE(AuthManager::SavedRefreshToken());
  AuthManager::SaveAuthAccount("seam-token");
  EXPECT_EQ(AuthManager::SavedRefreshToken(), "seam-token");
  Ref<object::TaskOf<std::string>> ok = AuthManager::ExchangeForIdentityToken("seam-token");
  RunUntil([&] { return ok->IsCompleted(); });
  ASSERT_EQ(ok->Status(), object::TaskStatus::Completed);
  EXPECT_EQ(ok->Result(), "id-for-seam-token");
  // A refusal is no token: the handshake goes on without one.
  Ref<object::TaskOf<std::string>> refused = AuthManager::ExchangeForIdentityToken("refused-2");
  RunUntil([&] { return refused->IsCompleted(); });
  EXPECT_NE(refused->Status(), object::TaskStatus::Completed);
  EXPECT_FALSE(AnyLogHolds("seam-token"));
}

}  // namespace
}  // namespace corvend::services
