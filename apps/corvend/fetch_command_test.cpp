// `corvend fetch` in-process against a content server on 127.0.0.1.
#include "apps/corvend/fetch_command.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/corvend/commands.h"
#include "core/run_core.h"
#include "platform/engine/application.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

// Runs FetchMain repeatedly in one process with a shared data folder, then checks the files that
// the first, successful case left there.
TEST(FetchCommand, FetchesPackagesIntoTheCacheAndFailsClearly) {
  httplib::Server server;
  server.Get(R"(/package/@vorn/core/(.*))", [](const httplib::Request& req, httplib::Response& res) {
    // A 404 for this one bundle must not fail the fetch: the first case still expects exit code 0.
    if (req.path.ends_with("server/resources")) {
      res.status = 404;
      return;
    }
    res.set_content(req.path.ends_with("code.zip") ? "ZIP" : "BUNDLE", "application/octet-stream");
  });
  // Binding before the thread starts makes the port known here, in time to build the CDN address.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string cdn = "http://127.0.0.1:" + std::to_string(port);
  // The process id keeps parallel test runs out of each other's folder.
  const fs::path data = fs::temp_directory_path() / ("corvend-fetch-" + std::to_string(::getpid()));
  fs::remove_all(data);

  struct Case {
    std::vector<std::string_view> args;
    int exitCode;
    const char* out;
  };
  // Case stores string views, so these strings need names and must outlive the table.
  const std::string dataArg = data.string();
  const std::string closed = "http://127.0.0.1:1";
  const Case cases[] = {
      {{"--cdn", cdn, "--data", dataArg, "--server", "@Vorn/Core:12:40"}, 0, "server/resources   not on the server"},
      {{"--cdn", cdn, "--data", dataArg, "@Vorn/../x:1:1"}, kExitUsage, ""},
      {{"--cdn", cdn, "@Vorn/Core:12"}, kExitUsage, ""},
      {{"@Vorn/Core:12:40"}, kExitUsage, ""},
      {{"--cdn", closed, "--data", dataArg, "@Other/Pkg:1:1"}, 1, ""},
      {{"--cdn", cdn, "--data", dataArg, "game1:1:1"}, 1, ""},  // a game needs --game-code
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = FetchMain(c.args);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.exitCode) << c.args.back() << "\n" << err;
    // An empty expected text is found at position 0, so those cases check the exit code alone.
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
    if (code == kExitUsage) {
      EXPECT_NE(err.find("usage: corvend fetch"), std::string::npos);
    }
  }
  // The asset version, 12, names the folder, while the code version, 40, appears in a marker file
  // inside it.
  const fs::path folder = data / "Packages" / "@Vorn" / "Core_v12";
  std::ifstream in(folder / "Linux" / "shared" / "resources");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, "BUNDLE");
  EXPECT_TRUE(fs::exists(folder / "code_version_40.txt"));
  // The marker is written despite the 404, which is what PrintFetched relies on to tell "not on
  // the server" from "missing".
  EXPECT_TRUE(fs::exists(folder / "Linux" / "server" / "resources_downloadSuccess.txt"));

  // FetchMain changes process-wide state, so it is put back for other tests in this binary.
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  engine::Application::Reset();
  // The thread is blocked in listen_after_bind until the server stops, so join must come second.
  server.stop();
  thread.join();
  fs::remove_all(data);
}

}  // namespace
}  // namespace corvend::cli
