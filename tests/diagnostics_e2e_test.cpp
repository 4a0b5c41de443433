// Profile capture and the log upload from the command line of `corvend run`.

#include "tests/corvend_run_fixture.h"

namespace {

using corvend::e2e::Outcome;
using corvend::e2e::RunCommand;
namespace fs = std::filesystem;

TEST_F(RunCommand, ProfileClientCapturesIntoTheProfilesFolder) {
  Write("ok.luau", "print('started')\n");
  const std::string ok = "'" + (dir_ / "ok.luau").string() + "'";
  // Zero seconds is an accepted length, while 9 is over the limit of 5 and must be refused, so at
  // most one of the two lines can produce a capture.
  const Outcome o = Run(ok + " --frames 40 --console 'profile client 0' --console 'profile client 9'");
  EXPECT_EQ(o.code, 0) << o.err;
  const std::string all = o.out + o.err;
  // The search is recursive and checks only the parent folder, the name prefix and the extension,
  // so the ClientProfiles folder may sit at any depth under the data folder.
  int captures = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "data"))
    if (e.path().extension() == ".raw" && e.path().parent_path().filename() == "ClientProfiles" &&
        e.path().filename().string().rfind("Client-Profile-", 0) == 0)
      ++captures;
  // The length limit is expected in both build types, so it must be reported even where debug mode
  // is missing.
  EXPECT_NE(all.find("You can only profile for a max of 5s."), std::string::npos) << all;
#ifdef NDEBUG
  // A release build has no debug mode: the command says so and captures nothing.
  EXPECT_NE(all.find("Cannot capture a client profile: debug mode is not enabled."), std::string::npos) << all;
  EXPECT_EQ(captures, 0);
#else
  EXPECT_NE(all.find("Starting profiler for 0 seconds. Callstacks = False"), std::string::npos) << all;
  EXPECT_NE(all.find("Profiling completed. Retrieving upload URL..."), std::string::npos) << all;
  // No server to ask for an upload URL: the capture stays on disk.
  EXPECT_NE(all.find("not connected to a server"), std::string::npos) << all;
  EXPECT_EQ(captures, 1);
#endif
}

TEST_F(RunCommand, OnlyPlatformScriptsReachTheLogUploadButton) {
  // pcall turns a refusal into a printed "false" instead of a script error. It covers both the
  // lookup and the click, so the test does not fix which of the two is refused.
  Write("upload.luau", R"(
local ok, err = pcall(function()
  local found = SceneObject:FindObjectsByType("ClientFolderUploader", 0)
  found[1]:ButtonClick()
end)
print("clicked", ok)
)");
  const std::string file = "'" + (dir_ / "upload.luau").string() + "'";
  const Outcome mine = Run(file + " --frames 30 --context protected");
  EXPECT_EQ(mine.code, 0) << mine.err;
  const std::string all = mine.out + mine.err;
  EXPECT_NE(all.find("clicked\ttrue"), std::string::npos) << all;
  EXPECT_NE(all.find("[ClientFolderUploader] Creating zip archive"), std::string::npos) << all;
  const Outcome game = Run(file + " --frames 5 --context game");
  EXPECT_NE((game.out + game.err).find("clicked\tfalse"), std::string::npos) << game.out << game.err;
  // The uploader's log tag must be absent as well: a click that started the archive and failed
  // later would also print "false", but would leave this line behind.
  EXPECT_EQ((game.out + game.err).find("[ClientFolderUploader]"), std::string::npos) << game.out << game.err;
}

}  // namespace
