// `corvend account login` under a pseudo-terminal, against the sign-in stand-ins: the
// test reads the printed address, plays the browser, and types a username at the prompt.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/application.h"
#include "services/auth_manager.h"
#include "services/testing/sign_in_peers.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

// Runs a program under a pseudo-terminal and gathers everything it prints in output. Call WaitFor
// and Type while it runs, then Wait once for the exit code.
class PtyChild {
 public:
  // Argument and environment lists are built before forking: the child only execs.
  PtyChild(std::vector<std::string> args, std::vector<std::string> env) : args_(std::move(args)), env_(std::move(env)) {
    // The pointers refer to strings owned by args_ and env_, which must not change afterwards.
    // Both lists end in a null pointer, as execve requires.
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    // The child gets the terminal as its standard streams, so its isatty check succeeds. In the
    // parent a failed fork leaves -1, which started() reports.
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execve(argv_[0], argv_.data(), envp_.data());
      ::_exit(127);
    }
  }
  ~PtyChild() {
    // code_ is still -1 when an ASSERT leaves the test before Wait, so the child is killed and
    // reaped instead of being left running.
    if (pid_ > 0 && code_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Reads until `text` has appeared after `from` (or the child ends, or a minute).
  bool WaitFor(const std::string& text, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      // Waits in slices of 100 ms, so the deadline is checked even when the child prints nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return output.find(text, from) != std::string::npos;
      output.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void Type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Collects what was still buffered at exit, so later searches of output cover the last lines
    // too.
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code_;
  }
  std::string output;

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
  pid_t pid_ = -1;
  int master_ = -1;
  int code_ = -1;
};

TEST(AccountLogin, SignsInThroughTheBrowserAndChoosesAUsernameWithTheLiveCheck) {
  services::testing::SignInPeers peers;
  // An empty answer about the player leads to the username prompt instead of the main menu.
  peers.selfBody = "{}";
  peers.takenNames = {"taken"};
  const fs::path root = fs::temp_directory_path() / ("corvend-account-login-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "run");
  const services::PlatformSettings s = peers.Settings();
  const nlohmann::json config = {{"googleClientId", s.googleClientId},
                                 {"googleClientSecret", s.googleClientSecret},
                                 {"googleAuthEndpoint", s.googleAuthEndpoint},
                                 {"googleTokenEndpoint", s.googleTokenEndpoint},
                                 {"googleRedirectPort", 0},
                                 {"identityAccountService", s.identityAccountService},
                                 {"firebaseApiKey", s.firebaseApiKey},
                                 {"gameCoordinator", s.gameCoordinator}};
  // The child is a separate process, so the peers' settings reach it through this file. The
  // temporary stream closes at the end of the statement, before the child starts.
  std::ofstream(root / "platform.json") << config.dump();
  const std::string data = (root / "data").string();
  PtyChild child({CORVEND_EXE, "account", "login", "--data", data},
                 {"CORVEND_PLATFORM_CONFIG=" + (root / "platform.json").string(),
                  "XDG_CONFIG_HOME=" + (root / "config").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
                  "HOME=" + root.string(), "PATH=/usr/bin:/bin", "TERM=xterm", CORVEND_CHILD_LSAN});
  ASSERT_TRUE(child.started());

  ASSERT_TRUE(child.WaitFor("Waiting for the browser")) << child.output;
  const std::size_t at = child.output.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << child.output;
  // The address ends at the first space or line end. The terminal turns "\n" into "\r\n", so "\r"
  // has to be among the stops.
  const std::string url = child.output.substr(at, child.output.find_first_of(" \r\n", at) - at);
  peers.Browse(url);

  ASSERT_TRUE(child.WaitFor("Username: ")) << child.output;
  // Every key redraws the prompt, so searching from this mark ignores lines printed before the
  // typing.
  std::size_t mark = child.output.size();
  child.Type("taken");
  ASSERT_TRUE(child.WaitFor("Username: taken  (Username is unavailable.)", mark)) << child.output;
  child.Type("\r");  // refused: continue is off
  mark = child.output.size();
  // Five delete bytes remove the five letters of "taken", then the new name is typed on the
  // emptied line.
  child.Type(std::string(5, '\x7f') + "corvo");
  ASSERT_TRUE(child.WaitFor("Username: corvo  (available)", mark)) << child.output;
  child.Type("\r");
  ASSERT_TRUE(child.WaitFor("Account created: corvo")) << child.output;
  EXPECT_EQ(child.Wait(), 0) << child.output;

  std::vector<std::string> created;
  for (const auto& r : peers.Received("/users/self"))
    if (r.method == "POST") created.push_back(r.body);
  // Exactly one account request is expected, which also proves that Enter on the taken name sent
  // nothing.
  EXPECT_EQ(created, std::vector<std::string>{R"({"username":"corvo"})"});
  // The live check asked about each name once it settled, not about every key.
  EXPECT_LE(peers.Count("/users/availability"), 4u);
  // The terminal output holds both streams and the echoed input, so one search per secret is
  // enough.
  for (const char* secret : {"id-token-1", "refresh-token-1", "google-access-1", "auth-code-1",
                             services::testing::SignInPeers::kClientSecret})
    EXPECT_EQ(child.output.find(secret), std::string::npos) << secret;

  // The session is the one the player will start with.
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Points this process at the child's folders, so the session is read back from where the child
  // saved it.
  engine::Application::SetPersistentDataPath(data);
  const auto save = services::AuthManager::GetSavedAccount();
  ASSERT_TRUE(save);
  EXPECT_EQ(save->refreshToken, "refresh-token-1");
  engine::Application::Reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace corvend::cli
