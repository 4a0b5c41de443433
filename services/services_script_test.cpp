// What scripts of each context see of the back-end services, on the real plugin.
#include <gtest/gtest.h>

#include "api/testing/scene_api_test_fixture.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <chrono>
#include <thread>

#include "core/main_thread_dispatcher.h"
#include "platform/engine/application.h"
#include "platform/engine/extras/directory.h"
#include "platform/engine/media/texture2d.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/socket_manager.h"
#include "services/testing/socketio_peer.h"

namespace corvend::services {
namespace {

// Gives each test known settings and a reset InternalHttpManager, since both are process-wide and
// would otherwise carry over from one test to the next. Most tests run the same kind of script
// twice: as Game, where pcall must report failure, and as Protected, where the calls must work.
class ServicesScriptTest : public api::testing::SceneApiTest {
 protected:
  void SetUp() override {
    SceneApiTest::SetUp();
    // Only two settings are filled in. The others stay empty, which several tests rely on:
    // contentService reads as '' and Google sign-in counts as unconfigured.
    PlatformSettings s;
    s.gameCoordinator = "https://api.example/game-coordinator";
    s.firebaseApiKey = "AIzaKeyThatScriptsMustNotSee";
    SetSettingsForTesting(s);
    InternalHttpManager::ResetForTesting();
  }
  void TearDown() override {
    // Default settings replace the test's own before the base fixture is torn down, so neither the
    // example URL nor a token reaches a later test.
    SetSettingsForTesting(PlatformSettings());
    InternalHttpManager::ResetForTesting();
    SceneApiTest::TearDown();
  }
};

// Checks the settings from the script side in both contexts: URLs can be read but not assigned,
// and the key is not there at all, even for Protected scripts.
TEST_F(ServicesScriptTest, BaseUrlsAreReadOnlyAndTheKeyIsHidden) {
  for (core::LuauContext context : {core::LuauContext::Game, core::LuauContext::Protected}) {
    SCOPED_TRACE(core::ContextName(context));
    EXPECT_EQ(RunAndPrint("print(CorvendPlatformUrl.gameCoordinator, CorvendPlatformUrl.contentService == '')", context),
              "https://api.example/game-coordinator true\n");
    const std::string printed = RunAndPrint(R"(
      print(pcall(function() return CorvendPlatformUrl.firebaseApiKey end))
      print(pcall(function() CorvendPlatformUrl.gameCoordinator = "https://evil.example" end))
      print(CorvendPlatformUrl.gameCoordinator)
    )", context);
    // The key's opening characters are searched for in the whole output, so a leak through an
    // error message would fail as well as a successful read.
    EXPECT_EQ(printed.find("AIza"), std::string::npos) << printed;
    EXPECT_NE(printed.find("false"), std::string::npos) << printed;
    // The newlines on both sides demand a line holding just the URL, which is the final print; it
    // shows that the refused assignment changed nothing.
    EXPECT_NE(printed.find("\nhttps://api.example/game-coordinator\n"), std::string::npos) << printed;
    // pcall prints true when its function succeeds, so no "true" anywhere means that both attempts
    // failed.
    EXPECT_EQ(printed.find("true"), std::string::npos) << printed;
  }
}

TEST_F(ServicesScriptTest, OnlyProtectedScriptsReachTheTokenTheVerbsAndTheLogSwitch) {
  const std::string game = RunAndPrint(R"(
    print(pcall(function() InternalHttpManager:SetAuthToken("stolen") end))
    print(pcall(function() return InternalHttpManager:GetAsync("https://api.example/game-coordinator/x") end))
    print(pcall(function() HttpManager:SetLoggingEnabled(true) end))
  )");
  // One search covers all three lines: a single call that got through would print true.
  EXPECT_EQ(game.find("true"), std::string::npos) << game;
  // The script's error alone would not prove that nothing happened, so the C++ state is checked
  // too: the gate is still shut, no token is stored and logging is still off.
  EXPECT_FALSE(InternalHttpManager::GateOpen());
  EXPECT_EQ(InternalHttpManager::AuthToken(), "");
  EXPECT_FALSE(HttpManager::loggingEnabled);

  // The same call as Protected both stores the token and opens the gate, which shows that the
  // earlier refusal came from the context.
  RunAndPrint(R"(InternalHttpManager:SetAuthToken("fresh"))", core::LuauContext::Protected);
  EXPECT_TRUE(InternalHttpManager::GateOpen());
  EXPECT_EQ(InternalHttpManager::AuthToken(), "fresh");
}

TEST_F(ServicesScriptTest, OnlyProtectedScriptsReachTheDisk) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run side by side out of each other's
  // folder.
  const fs::path data = fs::temp_directory_path() / ("corvend-disk-script-" + std::to_string(::getpid()));
  fs::remove_all(data);
  fs::create_directories(data);
  // The data path is global to the process, so the old one is kept and put back at the end.
  const std::string saved = engine::Application::persistentDataPath();
  engine::Application::SetPersistentDataPath(data.string());

  const std::string game = RunAndPrint(R"(
    print(pcall(function() return DiskManager:WriteFileAsync("planted.txt", "x") end))
    print(pcall(function() return DiskManager:ReadFileAsync("planted.txt") end))
    print(pcall(function() DiskManager:EnsureDirectory("planted") end))
  )");
  EXPECT_EQ(game.find("true"), std::string::npos) << game;
  // The folder was created empty, so any refused call that still wrote a file or made a directory
  // would show here.
  EXPECT_TRUE(fs::is_empty(data));

  const std::string platform = RunAndPrint(R"(
    DiskManager:EnsureDirectory("prefs")
    print(DiskManager:WriteFileAsync("prefs/volume.json", '{"v":3}'))
    print(DiskManager:ReadFileAsync("prefs/volume.json"))
    print(DiskManager:WriteFileAsync("../escape.txt", "x"), DiskManager:ReadFileAsync("../escape.txt") == "")
  )", core::LuauContext::Protected);
  // Scripts see the results of the tasks, not the tasks. The write gives true and the read returns
  // the same text; for the path outside the folder, the write gives false and the read gives '',
  // so the comparison prints true.
  EXPECT_EQ(platform, "true\n{\"v\":3}\nfalse true\n");
  EXPECT_FALSE(fs::exists(data.parent_path() / "escape.txt"));

  engine::Application::SetPersistentDataPath(saved);
  fs::remove_all(data);
}

TEST_F(ServicesScriptTest, OnlyProtectedScriptsReachTheSavedSession) {
  namespace fs = std::filesystem;
  // Config and data folders both move under one temporary root, so the key file and account.json
  // of the user running the test are left alone and a single remove_all clears everything.
  const fs::path root = fs::temp_directory_path() / ("corvend-auth-script-" + std::to_string(::getpid()));
  fs::remove_all(root);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the file store
  const std::string saved = engine::Application::persistentDataPath();
  engine::Application::SetPersistentDataPath((root / "data").string());

  const std::string game = RunAndPrint(R"(
    print(pcall(function() AuthManager:SaveAuthAccount("planted") end))
    print(pcall(function() return AuthManager:GetSavedAccount() end))
    print(pcall(function() AuthManager:ClearSavedAccount() end))
    print(pcall(function() return AuthManager:LoginWithRefreshToken("x") end))
  )");
  EXPECT_EQ(game.find("true"), std::string::npos) << game;
  // The refused SaveAuthAccount must not have left a session on disk either.
  EXPECT_FALSE(fs::exists(root / "data" / "account.json"));

  const std::string platform = RunAndPrint(R"(
    print(AuthManager:GetSavedAccount() == nil)
    AuthManager:SaveAuthAccount("refresh-1")
    local s = AuthManager:GetSavedAccount()
    print(s.refreshToken, s.time > 1600000000)
    AuthManager:ClearSavedAccount()
    print(AuthManager:GetSavedAccount() == nil)
  )", core::LuauContext::Protected);
  // The first line is the nil check before anything is saved, the second the token with its time
  // check, and the third shows that clearing brings nil back.
  EXPECT_EQ(platform, "true\nrefresh-1 true\ntrue\n");

  engine::Application::SetPersistentDataPath(saved);
  fs::remove_all(root);
}

TEST_F(ServicesScriptTest, OnlyProtectedScriptsReachGoogleSignInAndTheStoreBridge) {
  // Instance and Window are plain property reads, so this also covers access that involves no
  // method call.
  const std::string game = RunAndPrint(R"(
    print(pcall(function() return AuthManager:AuthWithGoogle() end))
    print(pcall(function() return SteamLuauAPI:IsSteamInitialized() end))
    print(pcall(function() return SteamLuauAPI.Instance end))
    print(pcall(function() return WindowCore.Window end))
  )");
  EXPECT_EQ(game.find("true"), std::string::npos) << game;
  // Unconfigured here: the sign-in answers at once with the setting to fill in.
  const std::string platform = RunAndPrint(R"(
    local r = AuthManager:AuthWithGoogle()
    print(r.Item1, string.find(r.Item2, "googleClientId", 1, true) ~= nil)
    print(SteamLuauAPI:IsSteamInitialized(), SteamLuauAPI:SetRichPresence("status", "x"))
    print(SteamLuauAPI.Instance:GetSteamTokenAsync() == "")
    SteamLuauAPI:ProcessPendingJoinRequests()
  )", core::LuauContext::Protected);
  // Line by line: sign-in fails and its text names googleClientId; the store is not initialized,
  // yet SetRichPresence returns true; the store token is empty. ProcessPendingJoinRequests prints
  // nothing and only has to run without an error.
  EXPECT_EQ(platform, "false true\nfalse true\ntrue\n");
}

// One script serves both contexts, so any difference in the output comes from access rights. The
// extra parentheses around pcall keep its first result and drop the error text.
TEST_F(ServicesScriptTest, CloudImagesServeBothContextsButOnlyThePlatformClearsTheCache) {
  const char* script = R"(
    local o = SceneObject:Create("Picture")
    local c = o:AddComponent("CloudImage")
    c.downloadOnStart = false
    c.url = ""
    c:StartDownload()
    print(c.loadedUrl == "", (pcall(function() c.loadedUrl = "x" end)))
    print((pcall(function() CloudImage:CleanseCache() end)))
    print((pcall(function() CloudImage:ClearCache() end)), (pcall(function() CloudImage:PrintCache() end)))
  )";
  // As Game, loadedUrl is empty and refuses assignment, CleanseCache works, and ClearCache and
  // PrintCache are both refused.
  EXPECT_EQ(RunAndPrint(script), "true false\ntrue\nfalse false\n");
  const std::string platform = RunAndPrint(script, core::LuauContext::Protected);
  // PrintCache logs its listing while the arguments of the last print are still being evaluated,
  // so the listing comes before "true true". Its content is not fixed, hence the checks on the
  // start and end only.
  EXPECT_TRUE(platform.starts_with("true false\ntrue\nCLOUD IMAGE CACHE --- ")) << platform;
  EXPECT_TRUE(platform.ends_with("\ntrue true\n")) << platform;
}

TEST_F(ServicesScriptTest, OnlyProtectedScriptsReachTheBrokerLink) {
  const std::string game = RunAndPrint(R"(
    print(pcall(function() return MessagingManager:IsConnected() end))
    print((pcall(function() return MessagingManager:ConnectAsyncInternal() end)))
    print((pcall(function() return MessagingManager:PublishAsync(Scope.Game, "a", "b", "x") end)))
  )");
  EXPECT_EQ(game.find("true"), std::string::npos) << game;
  // The full message is compared because a bare failure could also come from the missing
  // connection; this text shows that the context was the reason.
  EXPECT_NE(game.find("[Corvend] Access denied when trying to call MessagingManager.IsConnected from context Game"),
            std::string::npos)
      << game;
  // Not connected (and no server here): false, nothing thrown.
  const std::string platform = RunAndPrint(R"(
    print(MessagingManager:IsConnected())
    print(MessagingManager:ParseMqttTopic("org//game//a/b").isValid)
  )", core::LuauContext::Protected);
  // Parsing a topic needs no connection, so it succeeds while IsConnected is false.
  EXPECT_EQ(platform, "false\ntrue\n");
}

TEST_F(ServicesScriptTest, AProtectedScriptPreviewsTheChosenPictureAndResizesIt) {
  namespace fs = std::filesystem;
  const fs::path picture = fs::temp_directory_path() / ("corvend-profile-script-" + std::to_string(::getpid()) + ".png");
  // Wider than high on purpose: the preview has to come out as a square on the shorter side, so
  // 300 by 200 becomes 200 by 200.
  engine::Texture2D source(300, 200, engine::TextureFormat::RGBA32, false);
  const std::vector<std::uint8_t> png = source.EncodeToPNG();
  std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                  static_cast<std::streamsize>(png.size()));
  // Stands in for the file dialog and answers with the picture at once. It captures the local path
  // by reference, so it has to be unset before the test returns.
  engine::FileBrowser::SetOpenFileHookForTesting(
      [&](const engine::OpenFileRequest&) { return std::vector<std::string>{picture.string()}; });
  // No content service is set: the upload ends false once the preview shows the square.
  const std::string platform = RunAndPrint(R"(
    local image = SceneObject:Create("Preview"):AddComponent("RawImage")
    print(ProfileManager:UploadProfilePictureYielding(image, "u-1"), image.texture.width, image.texture.height)
    print(ProfileManager:UploadProfilePictureMobileYielding(nil, "u-1"))
    local small = ProfileManager:ResizeTexture2D(image.texture, 20, 10)
    print(small.width, small.height)
    print(pcall(function() return ProfileManager:ResizeTexture2D(image.texture, 0, 10) end))
  )", core::LuauContext::Protected);
  engine::FileBrowser::SetOpenFileHookForTesting(nullptr);
  fs::remove(picture);
  // In order: the upload fails for want of a content service but the preview is 200 by 200, the
  // mobile variant without an image gives false, the resize gives 20 by 10, and a width of 0
  // raises an error.
  EXPECT_NE(platform.find("\nfalse 200 200\nfalse\n20 10\nfalse Error"), std::string::npos) << platform;
}

TEST_F(ServicesScriptTest, ProtectedScriptsDriveTheCoordinatorSocket) {
  CORVEND_NEED_SOCKETIO_PEER();
  testing::SocketIoPeer peer;
  ASSERT_TRUE(peer.Start({})) << peer.error();
  PlatformSettings s;
  // These settings replace the fixture's as a whole, leaving only the socket address set. Address
  // and token are in place before the reset and before the script connects.
  s.gameCoordinatorSocket = peer.origin();
  SetSettingsForTesting(s);
  InternalHttpManager::SetAuthToken("good-token");
  SocketManager::Reset();

  const std::string game = RunAndPrint(R"(
    print(pcall(function() return SocketManager:IsConnected() end))
    print((pcall(function() return SocketManager:EmitAsync("x", "{}") end)))
    print((pcall(function() return SocketManager.Instance end)))
  )");
  EXPECT_EQ(game.find("true"), std::string::npos) << game;
  // A refused EmitAsync must not leave its event in the queue, or it would go out with the next
  // connection.
  EXPECT_EQ(SocketManager::QueuedOutgoingCount(), 0u);

  ClearLog();
  // "queued" is sent before there is a connection and has to wait for it. The payload "[1]" is an
  // array and raises an error. Luau evaluates arguments from left to right, so IsConnected is
  // asked after the connection attempt has finished.
  Run(R"(
    local m = SocketManager.Instance
    m.OnEvent:Connect(function(name, data) print("event", name, data) end)
    SocketManager:EmitAsync("queued", '{"early":true}')
    print("bad", (pcall(function() SocketManager:EmitAsync("bad", "[1]") end)))
    print("connected", SocketManager:ConnectAsyncInternal(), SocketManager:IsConnected())
    SocketManager:SetScriptListening(true)
    SocketManager:EmitAsync("echo", '{"from":"script"}')
  )", core::LuauContext::Protected);
  // The reply arrives over a real socket, so frames are stepped until it is logged, with short
  // sleeps to give the peer time. The 60 seconds are an upper limit; if it is reached, the
  // comparison below fails and shows the log.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Logged().find("event echo") == std::string::npos && std::chrono::steady_clock::now() < until) {
    clock_.StepFrame(0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The script sent compact JSON and gets it back indented by two spaces, so the expected text
  // follows the format that handlers receive.
  EXPECT_EQ(Logged(), "bad false\nconnected true true\nevent echo {\n  \"from\": \"script\"\n}\n") << Errors();
  const nlohmann::json events = peer.Command({{"cmd", "events"}})["events"];
  // Asserted, not just expected, because the lines below index three entries. The peer's own
  // record shows the session start first, then the event held back until the connection, then the
  // live one; "bad" never left.
  ASSERT_EQ(events.size(), 3u) << events.dump();
  EXPECT_EQ(events[0]["name"], "start-session");
  EXPECT_EQ(events[1]["name"], "queued");
  EXPECT_EQ(events[2]["name"], "echo");
  // Closes the connection and drops callbacks still waiting for the main thread, so none of them
  // runs during a later test.
  SocketManager::Reset();
  core::MainThreadDispatcher::Clear();
}

}  // namespace
}  // namespace corvend::services
