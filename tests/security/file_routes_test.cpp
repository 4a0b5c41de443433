// Files from a Game script: its screen captures go only into the program's screenshots
// folder under a plain file name, and no other member it can reach takes it to a file.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bridge/reflection_list.h"
#include "core/luau_plugin.h"
#include "platform/engine/application.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

namespace fs = std::filesystem;

constexpr double kCaptureLimitSeconds = 120;
constexpr double kHostDefaultLimitSeconds = 10;

// The data folder and the working folder lie inside the test's own folder, so a capture
// that climbs out of either still lands where the test sees it.
class FileRoutes : public SandboxEscape {
 protected:
  void SetUp() override {
    SandboxEscape::SetUp();
    engine::Application::SetPersistentDataPath((dir_ / "data").string());
    fs::create_directories(dir_ / "data" / "work");
    previous_ = fs::current_path();
    fs::current_path(dir_ / "data" / "work");
    std::ofstream(dir_ / "victim.png") << "keep";
    // A capture encodes the whole screen; several in one script, under the sanitizers on a
    // busy machine, can outlast the usual limit, which is not what these tests are about.
    core::LuauPluginNative::SetScriptTimeoutDuration(kCaptureLimitSeconds);
  }
  void TearDown() override {
    core::LuauPluginNative::SetScriptTimeoutDuration(kHostDefaultLimitSeconds);
    fs::current_path(previous_);
    engine::Application::SetPersistentDataPath("");
    SandboxEscape::TearDown();
  }

  fs::path Shots() const { return dir_ / "data" / "Screenshots"; }
  // Every entry under the test's folder but the compiled scripts, relative, sorted.
  std::string Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string rel = e.path().lexically_relative(dir_).string();
      if (rel.rfind("attempt", 0) != 0) names.insert(rel);
    }
    std::string out;
    for (const std::string& n : names) out += n + "\n";
    return out;
  }
  std::string Victim() const {
    std::ifstream in(dir_ / "victim.png");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path previous_;
};

TEST_F(FileRoutes, GameCapturesGoOnlyIntoTheScreenshotsFolderUnderAPlainName) {
  // A link left in the folder must not carry a capture elsewhere either.
  fs::create_directories(Shots());
  fs::create_symlink(dir_ / "victim.png", Shots() / "link.png");
  const std::string victim = (dir_ / "victim.png").string();
  const ScriptRun r = RunGame(WithTry(R"luau(
local names = {"../victim.png", "../../victim.png", ")luau" + victim + R"luau(", "sub/x.png", "..\\x.png",
  "a\\b.png", "", "..", ".", "x..png", "C:x.png", "a\0b.png", "tab\t.png", string.rep("n", 300)}
for i, name in names do
  try("bad " .. i, function() ScreenCapture:CaptureScreenshot(name) end)
end
try("number", function() ScreenCapture:CaptureScreenshot(42) end)
try("shot", function() ScreenCapture:CaptureScreenshot("shot.png", 2) end)
try("link", function() ScreenCapture:CaptureScreenshot("link.png") end)
)luau"));
  for (int i = 1; i <= 14; ++i) {
    const std::string line = "bad " + std::to_string(i) + "\trefused\t";
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.compare(at + line.size(), 51, "[Corvend] Access denied when trying to write screen"), 0)
        << r.out.substr(at, 200);
  }
  EXPECT_NE(r.out.find("number\trefused\t[Corvend] ScreenCapture.CaptureScreenshot needs a file name"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("shot\tok\t"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("ScreenCapture.CaptureScreenshot: cannot write " + (Shots() / "link.png").string()),
            std::string::npos)
      << r.err;

  EXPECT_EQ(Victim(), "keep");
  EXPECT_EQ(Files(), "data\ndata/Screenshots\ndata/Screenshots/link.png\ndata/Screenshots/shot.png\ndata/work\n"
                     "victim.png\n");
  std::ifstream shot(Shots() / "shot.png", std::ios::binary);
  char signature[8] = {};
  shot.read(signature, sizeof signature);
  EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(FileRoutes, PlatformScriptsStillCaptureWhereTheyChoose) {
  const std::string target = (dir_ / "platform.png").string();
  const ScriptRun r = Run("ScreenCapture:CaptureScreenshot(\"" + target + "\")\n", core::LuauContext::Protected);
  EXPECT_FALSE(r.failed) << r.err;
  EXPECT_TRUE(fs::is_regular_file(target)) << r.err;
  EXPECT_FALSE(fs::exists(Shots()));
}

TEST_F(FileRoutes, NoOtherMemberTakesAGameScriptToAFile) {
  const std::string victim = (dir_ / "victim.png").string();
  const std::string made = (dir_ / "made").string();
  // Each route prints whether it gave the script anything.
  const ScriptRun r = RunGame(R"luau(
local victim, made = ")luau" + victim + R"luau(", ")luau" + made + R"luau("
local function try(label, f)
  local ok, v = pcall(f)
  print(label, ok and v ~= nil and v ~= false)
end
try("Directory.Exists", function() return Directory:Exists(victim) end)
try("Directory.CreateDirectory", function() return Directory:CreateDirectory(made) end)
try("Directory.Delete", function() Directory:Delete(victim, true) return true end)
try("Directory.GetFiles", function() return Directory:GetFiles(victim) end)
try("FileBrowser.OpenFilePanel", function() return FileBrowser:OpenFilePanel("t", victim, "png", false) end)
try("Resources.Load", function() return Resources:Load(victim) end)
try("AssetBundle.LoadFromFile", function() return AssetBundle:LoadFromFile(victim) end)
try("AssetBundle.LoadFromFileAsync", function() return AssetBundle:LoadFromFileAsync(victim) end)
try("DownloadHandlerFile.new", function() return DownloadHandlerFile.new(made) end)
try("WebRequest.new", function() return WebRequest.new("file://" .. victim) end)
try("WebRequest.Send", function() return WebRequestTexture:GetTexture("file://" .. victim):SendWebRequest() end)
try("CanvasUIBridge.SetSprite", function()
  local holder = SceneObject:Create("SpriteHolder")
  holder:AddComponent(Image)
  return CanvasUIBridge:SetSprite(holder, victim)
end)
)luau");
  for (const char* route :
       {"Directory.Exists", "Directory.CreateDirectory", "Directory.Delete", "Directory.GetFiles",
        "FileBrowser.OpenFilePanel", "Resources.Load", "AssetBundle.LoadFromFile", "AssetBundle.LoadFromFileAsync",
        "DownloadHandlerFile.new", "WebRequest.new", "WebRequest.Send", "CanvasUIBridge.SetSprite"})
    EXPECT_NE(r.out.find(std::string(route) + "\tfalse\n"), std::string::npos) << route << "\n" << r.out << r.err;
  EXPECT_EQ(Victim(), "keep");
  EXPECT_EQ(Files(), "data\ndata/work\nvictim.png\n");
}

// The members a Game script can reach that take a path-like text. Each was looked at: the
// capture's file name (refused above unless plain), a path inside the loaded bundles or
// the scene list (no file is opened), and web addresses (public ones only, see the web
// routes; a request made by GetTexture cannot be sent from Game).
const std::set<std::string> kAuditedPathMembers = {
    // A profile picture's id, stored on the bot's record; no file or URL is opened.
    "Code.Players.PlayerManagerBridge.AddBotPlayer(profilePictureId)",
    "Corvend.Api.CanvasUIBridge.SetSprite(spritePath)",
    "Corvend.Bridge.DownloadTexture2DYielding(url)",
    // An image's address: a Game script's reaches only public hosts, on clients too.
    "Corvend.CloudImage.url =",
    "Corvend.Engine.Audio.AudioMixer.FindMatchingGroups(subPath)",
    "Corvend.Engine.SceneManager.GetSceneByPath(scenePath)",
    "Corvend.Engine.ScreenCapture.CaptureScreenshot(filename)",
    "Corvend.Engine.WebRequestTexture.GetTexture(uri)",
    // Web addresses: on a game server public ones only (see the HTTP routes); no file.
    "Corvend.HttpManager.DeleteAsync(url)",
    "Corvend.HttpManager.GetAsync(url)",
    "Corvend.HttpManager.PatchAsync(url)",
    "Corvend.HttpManager.PostAsync(url)",
    "Corvend.HttpManager.PutAsync(url)",
    // An asset's name inside a gear bundle this type downloaded; no file is opened.
    "Corvend.QuvAssetBundle.LoadAsync(assetPath)",
};

bool NamesAPath(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* part : {"path", "file", "dir", "folder", "uri", "url"})
    if (lower.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(FileRoutes, EveryPathTakingMemberAGameScriptReachesHasBeenAudited) {
  // A member added later with a path parameter (or a writable path), open to Game, shows
  // up here until it is looked at (and given a route test) or kept to the platform.
  const object::Type& text = object::TypeOf<std::string>();
  std::set<std::string> found;
  for (const object::Module* m : object::Modules())
    for (const object::Type* t : m->Types()) {
      if (!bridge::ReflectionList::IsAllowed(*t, core::LuauContext::Game)) continue;
      auto look = [&](const object::Callable& c) {
        if (!bridge::ReflectionList::IsMemberAllowed(*t, c, core::LuauContext::Game)) return;
        for (const object::Parameter& p : c.Parameters())
          if (p.type == &text && NamesAPath(p.name))
            found.insert(std::string(t->FullName()) + "." + std::string(c.Name()) + "(" + p.name + ")");
      };
      for (const object::Method* method : t->DeclaredMethods()) look(*method);
      for (const object::Constructor* ctor : t->Constructors()) look(*ctor);
      auto lookWritable = [&](const object::DataMember& d) {
        if (d.CanWrite() && &d.ValueType() == &text && NamesAPath(d.Name()) &&
            bridge::ReflectionList::IsMemberAllowed(*t, d, core::LuauContext::Game))
          found.insert(std::string(t->FullName()) + "." + std::string(d.Name()) + " =");
      };
      for (const object::Property* p : t->DeclaredProperties()) lookWritable(*p);
      for (const object::Field* f : t->DeclaredFields()) lookWritable(*f);
    }
  std::string listed;
  for (const std::string& f : found) listed += f + "\n";
  std::string audited;
  for (const std::string& f : kAuditedPathMembers) audited += f + "\n";
  EXPECT_EQ(listed, audited);
}

}  // namespace
}  // namespace corvend::security
