// The presentation components end to end through `corvend run`: a Game script puts
// watchers and creator components on its objects, hears a real collision, draws debug
// shapes with hostile segment counts without stalling, and is refused the screenshot
// recorder; a Protected script takes a screenshot into the user's pictures folder.
#include <fstream>
#include <iterator>

#include "tests/corvend_run_fixture.h"

namespace {

using corvend::e2e::Outcome;
using corvend::e2e::RunCommand;
namespace fs = std::filesystem;

// The ground box is 1 high and centred at -0.5, so its top lies at y = 0, below the crate that
// starts at 3. 2147483647 is the largest signed 32-bit integer, so a loop over every segment would
// take far too long and adding one would overflow. For the layers, 12 is binary 1100, whose
// highest set bit is 3; mask 2 holds layer 1, and 33 counts as a match because it wraps to 1
// modulo 32.
constexpr const char* kGameScript = R"(
local ground = SceneObject:Create("Ground")
ground.transform.position = Vector3.new(0, -0.5, 0)
ground:AddComponent("BoxCollider").size = Vector3.new(50, 1, 50)
local crate = SceneObject:Create("Crate")
crate.transform.position = Vector3.new(0, 3, 0)
crate:AddComponent("Rigidbody")
crate:AddComponent("BoxCollider")
crate:AddComponent("CollisionWatcher").OnCollide:Connect(function(collision)
  print("collide", collision.collider.sceneObject.name)
end)
local t = os.clock()
GizmoUtils:DrawCircle(Vector3.zero, Quaternion.identity, 1, 2147483647, Color.red, 60)
GizmoUtils:DrawSphere(Vector3.zero, 1, Color.red, 2147483647, 60)
GizmoUtils:DrawArc(0, 90, Vector3.zero, Quaternion.identity, 1, Color.red, true, true, 2147483647, 60)
print("drawn", os.clock() - t < 20)
print("layer", LayerUtil:LayerValueToLayerNumber(12), LayerUtil:ContainsLayer(2, 33))
SceneObject:Create("Shaker"):AddComponent("VornShake"):ShakeForever()
local graph = SceneObject:Create("Graph"):AddComponent("VisualGraphComponent")
graph.dataResolution = 2147483647
graph:AddValue(5)
print("graph", graph.maxValue)
print("recorder", pcall(function() return InternalCameraScreenshotRecorder:TakeScreenshot("x", 1, true) end))
)";

TEST_F(RunCommand, GameScriptsUseThePresentationComponents) {
  Write("game.luau", kGameScript);
  // HOME points into the test folder so that the Pictures check below looks where a screenshot
  // would land. The timeout ends a stalled run with a non-zero code instead of hanging the test.
  const Outcome o = Run("'" + (dir_ / "game.luau").string() + "' --frames 120 --context game",
                        "HOME='" + dir_.string() + "' timeout 120");
  EXPECT_EQ(o.code, 0) << o.err;
  // One search string for three lines also requires them to be adjacent and in order. The
  // collision is checked separately, since it is printed only once the crate has fallen.
  EXPECT_NE(o.out.find("drawn\ttrue\nlayer\t3\ttrue\ngraph\t5\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("recorder\tfalse\tError: Method TakeScreenshot on InternalCameraScreenshotRecorder is not "
                       "allowed in this context (Game)"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("collide\tGround\n"), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(dir_ / "Pictures"));
}

TEST_F(RunCommand, PlatformScriptsTakeScreenshotsIntoThePicturesFolder) {
  // A name that would climb out of the folder gives an empty string, not an error, so the script
  // compares against "".
  Write("shot.luau", R"(
InternalCameraScreenshotRecorder:TakeScreenshot("shot", 2, true)
local recorder = InternalCameraScreenshotRecorder:GetInstance()
print("refused", recorder:ScreenShotName("../x", true) == "")
)");
  // XDG_CONFIG_HOME names a folder this test does not create, so no desktop setting of the real
  // user can move the pictures folder away from HOME.
  const Outcome o = Run("'" + (dir_ / "shot.luau").string() + "' --frames 3 --context protected",
                        "HOME='" + dir_.string() + "' XDG_CONFIG_HOME='" + (dir_ / "none").string() + "'");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("refused\ttrue\n"), std::string::npos) << o.out;
  const fs::path shot = dir_ / "Pictures/Corvend/shot.png";
  // This has to stop the test, because the bytes read below mean nothing without the file.
  ASSERT_TRUE(fs::exists(shot)) << o.out << o.err;
  std::ifstream in(shot, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These eight bytes are the PNG signature. An empty file yields an empty substr and fails the
  // comparison without throwing.
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
