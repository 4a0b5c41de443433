// `corvend account` in-process against a real saved session in throw-away folders.
#include "apps/corvend/account_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/corvend/commands.h"
#include "platform/engine/application.h"
#include "services/auth_manager.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

struct Output {
  int code;
  std::string out, err;
};
// Runs the command in this process and returns its exit code with both captured streams. The
// braces fix the order: the code is already known when the captures are ended.
Output RunAccount(std::vector<std::string_view> args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = AccountMain(args);
  Output o{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return o;
}

TEST(AccountCommand, StatusAndLogoutNeverPrintTheToken) {
  const fs::path root = fs::temp_directory_path() / ("corvend-account-cli-" + std::to_string(::getpid()));
  // Clears leftovers of an earlier run with the same process id, so the first status starts with
  // no session.
  fs::remove_all(root);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the file store
  const std::string data = (root / "data").string();

  Output none = RunAccount({"status", "--data", data});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.out.find("not signed in"), std::string::npos) << none.out;

  // The save below is made by the test itself, so it must use the same data folder that the
  // commands are given.
  engine::Application::SetPersistentDataPath(data);
  services::AuthManager::SaveAuthAccount("cli-secret-token");
  Output in = RunAccount({"status", "--data", data});
  EXPECT_EQ(in.code, 0) << in.err;
  // The "20" is the start of the year in the printed UTC time, so the check holds without knowing
  // the exact moment.
  EXPECT_NE(in.out.find("signed in: session saved 20"), std::string::npos) << in.out;

  Output out = RunAccount({"logout", "--data", data});
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_FALSE(fs::exists(root / "data" / "account.json"));
  EXPECT_EQ(RunAccount({"status", "--data", data}).code, 1);
  // All three captured runs are searched on both streams, including the status that had a token to
  // leak.
  for (const Output& o : {none, in, out})
    EXPECT_EQ((o.out + o.err).find("cli-secret-token"), std::string::npos) << o.out << o.err;

  // Covers no sub-command, an unknown option for login and for status, and --data without its
  // value.
  for (std::vector<std::string_view> bad : {std::vector<std::string_view>{}, {"login", "--token"}, {"status", "--data"},
                                            {"status", "--token"}})
    EXPECT_EQ(RunAccount(bad).code, kExitUsage);
  engine::Application::Reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace corvend::cli
