// The API class table end to end through `corvend run`: a Game script reaches served types
// by their short names and the overriding classes answer it; the Protected-only classes
// are refused to it and open to a Protected script.
#include "tests/corvend_run_fixture.h"

namespace {

using corvend::e2e::Outcome;
using corvend::e2e::RunCommand;

// Clamp(5, 0, 3) gives 3 and Lerp(0, 10, 0.5) gives 5, so the first printed line is known exactly.
// The helper try prints true when a call succeeds, whatever the call returned, and the error text
// when pcall catches one, so a refused call does not stop the lines after it. LoadScene is called
// bare because its refusal is expected on stderr and not as a raised error; select counts the
// values it returned.
constexpr const char* kScript = R"(
print("mathf", Mathf:Clamp(5, 0, 3), Mathf:Lerp(0, 10, 0.5))
print("keys", #Gradient:CreateColorKeyArray(3), #Gradient:CreateAlphaKeyArray(0))
print("timings", #FrameTimingManager:GetLatestTimings(2))
print("quality", QualitySettings:GetQualityLevel() >= 0)
local function try(label, f)
  local ok, err = pcall(f)
  print(label, ok or err)
end
try("directory", function() return Directory:Exists(".") end)
try("resources", function() return Resources:Load("nothing", nil) end)
try("file browser", function() return FileBrowser:OpenFilePanel("Open", ".", "txt", false) end)
try("quality set", function() return QualitySettings:SetQualityLevel(0, true) end)
print("menu", select("#", SceneManager:LoadScene("MainMenu", 1)))
)";

TEST_F(RunCommand, GameReachesTheTableAndIsRefusedTheProtectedClasses) {
  Write("table.luau", kScript);
  const Outcome game = Run("'" + (dir_ / "table.luau").string() + "' --frames 1");
  EXPECT_EQ(game.code, 0) << game.err;
  const std::string denied = "is not allowed in this context (Game)";
  // Searching for the four lines as one string checks their order and adjacency as well as their
  // text.
  EXPECT_NE(game.out.find("mathf\t3\t5\nkeys\t3\t0\ntimings\t2\nquality\ttrue\n"), std::string::npos) << game.out;
  EXPECT_NE(game.out.find("directory\tError: Method Exists on Directory " + denied), std::string::npos) << game.out;
  EXPECT_NE(game.out.find("resources\tError: Method Load on Resources " + denied), std::string::npos) << game.out;
  EXPECT_NE(game.out.find("file browser\tError: Method OpenFilePanel on FileBrowser " + denied), std::string::npos)
      << game.out;
  EXPECT_NE(game.out.find("quality set\tError: Method SetQualityLevel on QualitySettings " + denied),
            std::string::npos)
      << game.out;
  EXPECT_NE(game.out.find("menu\t0\n"), std::string::npos) << game.out;
  // The whole of stderr is compared, so a single extra warning in the Game run fails the test.
  EXPECT_EQ(game.err, "[Corvend] Access denied when trying to load protected scene \"MainMenu\" from context Game\n");

  const Outcome prot = Run("'" + (dir_ / "table.luau").string() + "' --frames 1 --context protected");
  EXPECT_EQ(prot.out.find("not allowed in this context"), std::string::npos) << prot.out;
  // The file browser line falls between these two and the quality set line, and its result is not
  // pinned, hence the separate search for the latter.
  EXPECT_NE(prot.out.find("directory\ttrue\nresources\ttrue\n"), std::string::npos) << prot.out;
  EXPECT_NE(prot.out.find("quality set\ttrue\n"), std::string::npos) << prot.out;
  EXPECT_EQ(prot.err.find("Access denied"), std::string::npos) << prot.err;
}

}  // namespace
