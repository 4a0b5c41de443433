// The platform settings: the file, the environment over it, and values of the wrong form.
#include "services/platform_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace corvend::services {
namespace {

// Matches a substring, so the tests pin the telling part of a message and not its full wording.
bool Named(const std::vector<std::string>& errors, const std::string& part) {
  return std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return e.find(part) != std::string::npos; });
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("corvend_settings_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "corvend");
    // Variables inherited from the shell would change the results. A test that sets another
    // variable must add it both here and in TearDown.
    for (const char* v : {"CORVEND_PLATFORM_CONFIG", "XDG_CONFIG_HOME", "CORVEND_GAME_COORDINATOR",
                          "CORVEND_MESSAGING_PORT", "CORVEND_FIREBASE_API_KEY", "CORVEND_MAX_BODY_BYTES"})
      ::unsetenv(v);
  }
  // The environment belongs to the whole process, so leftovers would leak into later tests.
  void TearDown() override {
    for (const char* v : {"CORVEND_PLATFORM_CONFIG", "XDG_CONFIG_HOME", "CORVEND_GAME_COORDINATOR",
                          "CORVEND_MESSAGING_PORT", "CORVEND_FIREBASE_API_KEY", "CORVEND_MAX_BODY_BYTES"})
      ::unsetenv(v);
    std::filesystem::remove_all(dir);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before a Load
  // that follows.
  void Write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::filesystem::path dir;
};

TEST_F(SettingsTest, NothingIsBuiltIn) {
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  std::vector<std::string> errors;
  // The folder exists but holds no platform.json, so this also shows that a missing file yields no
  // error.
  const PlatformSettings s = PlatformSettings::Load(&errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(s.gameCoordinator.empty());
  EXPECT_TRUE(s.firebaseApiKey.empty());
  EXPECT_TRUE(s.ServiceBaseUrls().empty());
  EXPECT_EQ(s.messagingPort, 1883);
  // 33554432 bytes, the default from the struct.
  EXPECT_EQ(s.maxBodyBytes, std::size_t{32} << 20);
  const std::string m = PlatformSettings::UnsetMessage("contentService");
  EXPECT_NE(m.find("contentService"), std::string::npos);
  EXPECT_NE(m.find("CORVEND_CONTENT_SERVICE"), std::string::npos);
}

TEST_F(SettingsTest, ReadsTheXdgFileThenTheNamedFileAndTheEnvironmentWins) {
  Write(dir / "corvend" / "platform.json",
        R"({"gameCoordinator":"https://api.example/game-coordinator","contentService":"https://api.example/content",)"
        R"("firebaseApiKey":"k1","messagingPort":8883})");
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  PlatformSettings s = PlatformSettings::Load();
  EXPECT_EQ(s.gameCoordinator, "https://api.example/game-coordinator");
  EXPECT_EQ(s.messagingPort, 8883);
  // Two of the six service URLs are in the file; the empty ones are not returned.
  EXPECT_EQ(s.ServiceBaseUrls().size(), 2u);

  // The XDG file is still in place, so this shows that CORVEND_PLATFORM_CONFIG comes first.
  Write(dir / "other.json", R"({"gameCoordinator":"https://other.example/gc"})");
  ::setenv("CORVEND_PLATFORM_CONFIG", (dir / "other.json").c_str(), 1);
  ::setenv("CORVEND_FIREBASE_API_KEY", "from-env", 1);
  ::setenv("CORVEND_MESSAGING_PORT", "1999", 1);
  s = PlatformSettings::Load();
  EXPECT_EQ(s.gameCoordinator, "https://other.example/gc");
  // The named file replaces the XDG file as a whole. The two are not merged, so contentService
  // from the first is gone.
  EXPECT_TRUE(s.contentService.empty());
  EXPECT_EQ(s.firebaseApiKey, "from-env");
  // The second file has no port, so 1999 overrides the default 1883 and not the earlier 8883.
  EXPECT_EQ(s.messagingPort, 1999);
}

// Each row breaks one rule of Parse and gives the part of the message that must name it.
TEST_F(SettingsTest, ValuesOfTheWrongFormAreNamedAndLeftUnset) {
  struct Case {
    const char* json;
    const char* named;
  } cases[] = {
      {"[1,2]", "not a JSON object"},
      {"{broken", "not a JSON object"},
      {R"({"gameCoordinator":5})", "gameCoordinator is not a string"},
      {R"({"gameCoordinator":"https://api.example/gc/"})", "gameCoordinator ends with"},
      {R"({"contentService":"ftp://api.example/content"})", "contentService is not an http(s) URL"},
      {R"({"contentService":"https://api.example/content?x=1"})", "contentService holds a query"},
      {R"({"messaging":"https://broker"})", "messaging is not a bare host name"},
      {R"({"certificatePath":"../../etc/passwd"})", "certificatePath is not a relative path"},
      {R"({"messagingPort":70000})", "messagingPort is not an integer"},
      {R"({"maxBodyBytes":"big"})", "maxBodyBytes is not an integer"},
      {R"({"gameCordinator":"https://x"})", "unknown setting 'gameCordinator'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors;
    const PlatformSettings s = PlatformSettings::Parse(c.json, &errors);
    EXPECT_TRUE(Named(errors, c.named)) << c.json;
    // The string checks matter for the rows that set one of these three fields; the others must
    // leave them empty anyway.
    EXPECT_TRUE(s.gameCoordinator.empty() && s.contentService.empty() && s.messaging.empty()) << c.json;
    // For the 70000 row this shows that a port out of range leaves the default alone.
    EXPECT_EQ(s.messagingPort, 1883);
  }
  ::setenv("CORVEND_MESSAGING_PORT", "12ab", 1);
  ::setenv("CORVEND_GAME_COORDINATOR", "javascript:alert(1)", 1);
  std::vector<std::string> errors;
  // Starts from defaults with no file, so the messages can come only from the environment.
  PlatformSettings s;
  PlatformSettings::ApplyEnvironment(s, &errors);
  EXPECT_TRUE(Named(errors, "CORVEND_MESSAGING_PORT"));
  // The prefix is the variable's name and the field follows, which tells an environment error from
  // one in the file.
  EXPECT_TRUE(Named(errors, "CORVEND_GAME_COORDINATOR: gameCoordinator"));
  EXPECT_TRUE(s.gameCoordinator.empty());
}

}  // namespace
}  // namespace corvend::services
