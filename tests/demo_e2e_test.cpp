// The demo's packed content (bin/demo) served by the content server stand-in: `corvend
// fetch` downloads the demo game and its core as a player does, a second fetch finds them
// cached, and `corvend run --package` plays the fetched game's starting scene.
#include <string>

#include "standins/standins.h"
#include "tests/corvend_run_fixture.h"

namespace corvend::e2e {
namespace {

class Demo : public RunCommand {
 protected:
  Outcome Fetch(const std::string& cdn) {
    const std::string cmd = "LSAN_OPTIONS=use_tls=0:print_suppressions=0 '" CORVEND_EXE "' fetch --cdn " + cdn +
                            " --data '" + (dir_ / "data").string() + "' --game-code " + cdn +
                            "/private/corvend-demo/1/code.zip @Vorn/Core:1:1 corvend-demo:1:1 > '" +
                            (dir_ / "out.txt").string() + "' 2> '" + (dir_ / "err.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "out.txt"), Slurp(dir_ / "err.txt")};
  }
  static size_t Count(const std::vector<standins::RecordedRequest>& got, const std::string& method,
                      const std::string& path, int status) {
    size_t n = 0;
    for (const standins::RecordedRequest& r : got) n += r.method == method && r.path == path && r.status == status;
    return n;
  }
};

TEST_F(Demo, FetchDownloadsTheDemoFromTheContentServerAndRunPlaysIt) {
  standins::ContentServer cdn(CORVEND_DEMO_DIR);
  ASSERT_TRUE(cdn.Start());

  const Outcome fetched = Fetch(cdn.url());
  ASSERT_EQ(fetched.code, 0) << fetched.out << fetched.err;
  EXPECT_NE(fetched.out.find("corvend-demo 1 code 1: "), std::string::npos) << fetched.out;
  EXPECT_NE(fetched.out.find("@Vorn/Core 1 code 1: "), std::string::npos) << fetched.out;
  const std::vector<standins::RecordedRequest> got = cdn.requests();
  const std::string game = "/game/corvend-demo/assets/1/Windows/shared/";
  const std::string core = "/package/@vorn/core/assets/1/Windows/shared/";
  for (const std::string& bundle : {game + "resources", game + "scenes", core + "resources"})
    EXPECT_EQ(Count(got, "GET", bundle, 200), 1u) << bundle;
  EXPECT_EQ(Count(got, "GET", core + "scenes", 404), 1u);  // the core has no scenes
  EXPECT_EQ(Count(got, "GET", "/package/@vorn/core/code/1/code.zip", 200), 1u);
  EXPECT_EQ(Count(got, "GET", "/private/corvend-demo/1/code.zip", 200), 1u);
  EXPECT_TRUE(cdn.RequestsTo("/private/corvend-demo/1/server/").empty());  // a player never asks for server files
  const fs::path folder = dir_ / "data" / "Games" / "corvend-demo_v1";
  EXPECT_TRUE(fs::exists(folder / "Linux" / "shared" / "scenes"));
  EXPECT_TRUE(fs::exists(dir_ / "data" / "Packages" / "@Vorn" / "Core_v1" / "code.zip"));

  cdn.ClearRequests();
  const Outcome again = Fetch(cdn.url());
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  for (const standins::RecordedRequest& r : cdn.requests())
    EXPECT_FALSE(r.method == "GET" && r.path.find("/assets/") != std::string::npos) << "downloaded again: " << r.path;

  const Outcome ran = Run("--package '" + folder.string() + "' --scene Arena --frames 10");
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  // The shared, client-only and server-only scripts all compile; the scene's two run.
  EXPECT_NE(ran.out.find("Compiled 4 Luau scripts"), std::string::npos) << ran.out;
  for (const char* line : {"[demo] Corvend demo awake\n", "[demo] starting scene running\n", "[demo] fixed step 0.0167\n",
                           "[demo] spinner at 90 degrees a second\n", "[demo] 3 frames\n"})
    EXPECT_NE(ran.out.find(line), std::string::npos) << line << "\n" << ran.out << ran.err;
  EXPECT_EQ(ran.err.find("rror"), std::string::npos) << ran.err;

  // The core has no scene of its own (its scripts run from the program's scenes), but its
  // three scripts compile when it loads.
  const fs::path coreFolder = dir_ / "data" / "Packages" / "@Vorn" / "Core_v1";
  const Outcome coreRun = Run("--package '" + coreFolder.string() + "' --scene None --frames 1");
  EXPECT_NE(coreRun.out.find("Compiled 3 Luau scripts"), std::string::npos) << coreRun.out << coreRun.err;
  EXPECT_EQ(coreRun.err.find("ompil"), std::string::npos) << coreRun.err;
}

}  // namespace
}  // namespace corvend::e2e
