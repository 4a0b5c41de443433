/*
 * Loads assets out of bundles that MakeBundle builds from a BundleContent and checks what comes
 * back, what is logged and when objects die. The bundles go in as bytes, or as files under the
 * test temp directory where a path is needed. The fixture registers a JSON type first, so that
 * type's manifest entries find a loader. Failed loads give null and a logged error, which the
 * tests count with ErrorsContaining. Async operations finish only as frames are run, so those
 * tests step frames before they look at a result.
 */
#include "platform/engine/scene/asset_bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/engine/media/audio_clip.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene/scene_test_support.h"

namespace corvend::engine {
namespace {

using namespace testing_support;

// A serialized asset type of a later layer, registered through the registry.
class GameSettings final : public EngineObject {
    CORVEND_OBJECT(GameSettings)

public:
    std::string gameId;
    int maxPlayers = 0;
};

void RegisterSettings() {
    // Registered afresh by each SetUp, which works because a repeated name replaces the earlier
    // entry. A missing gameId makes at() throw, so the payload is refused, while a missing
    // maxPlayers becomes 8.
    RegisterJsonAssetType<GameSettings>(
        "GameSettings", {".settings"},
        [](const nlohmann::ordered_json& json) {
            auto s = MakeRef<GameSettings>();
            s->gameId = json.at("gameId").get<std::string>();
            s->maxPlayers = json.value("maxPlayers", 8);
            return s;
        },
        [](const GameSettings& s) { return nlohmann::ordered_json{{"gameId", s.gameId}, {"maxPlayers", s.maxPlayers}}; });
}

class AssetBundleTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        RegisterSettings();
        content_.name = "shared/resources";
        // Each entry is a path, the manifest type name and the payload. The type name picks the
        // loader, not the extension: GameSettings claims ".settings", yet these entries end in
        // ".asset". bad.asset is sound JSON without the required gameId, notjson.asset is cut off
        // inside an array, and odd.bin names a type nobody registers.
        content_.assets = {
            {"assets/readme.txt", "TextAsset", "hello"},
            {"assets/gameconfig.asset", "GameSettings", R"({"$type": "GameSettings", "gameId": "g1"})"},
            {"assets/bad.asset", "GameSettings", R"({"$type": "GameSettings"})"},
            {"assets/notjson.asset", "GameSettings", "[1, 2"},
            {"assets/odd.bin", "NoSuchType", "?"},
        };
        content_.scenes = {{"assets/scenes/main.scene", R"({"format": "corvend-scene", "version": 1})"}};
    }
    std::filesystem::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = std::filesystem::path(testing::TempDir()) / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to a reader. Binary mode keeps the bytes from being
        // translated.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    BundleContent content_;
};

TEST_F(AssetBundleTest, LoadsAssetsByPathAndTypeOnceEach) {
    Ref<AssetBundle> bundle = AssetBundle::LoadFromMemory(MakeBundle(content_));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->name(), "shared/resources");
    EXPECT_EQ(bundle->GetAllAssetNames().front(), "assets/readme.txt");
    EXPECT_EQ(bundle->GetAllScenePaths(), std::vector<std::string>{"assets/scenes/main.scene"});
    EXPECT_TRUE(bundle->Contains("Assets/ReadMe.txt"));
    EXPECT_TRUE(bundle->Contains("readme")) << "a unique file name is enough";
    EXPECT_FALSE(bundle->Contains("assets/missing.txt"));

    Ref<TextAsset> text = bundle->LoadAsset<TextAsset>("ASSETS/README.TXT");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "hello");
    EXPECT_EQ(text->name(), "readme");
    // Compares the references, not the text: the second load has to come from the bundle's cache.
    EXPECT_EQ(bundle->LoadAsset<TextAsset>("assets/readme.txt"), text) << "the same object each time";
    EXPECT_FALSE(bundle->LoadAsset<GameSettings>("assets/readme.txt")) << "a type mismatch answers none";
    EXPECT_EQ(bundle->LoadAsset("assets/readme.txt"), Ref<object::Object>(text)) << "any type";

    Ref<GameSettings> settings = bundle->LoadAsset<GameSettings>("assets/gameconfig.asset");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->gameId, "g1");
    // The payload has no maxPlayers, so this is the default given in RegisterSettings.
    EXPECT_EQ(settings->maxPlayers, 8);
    EXPECT_EQ(AssetBundle::PathOfLoadedAsset(*settings), "assets/gameconfig.asset");
    // The type mismatch above came back null without a log line; only payloads that fail to load
    // are reported.
    EXPECT_EQ(errors_.size(), 0u);

    // Payloads that are not what the manifest says are errors naming the asset.
    EXPECT_FALSE(bundle->LoadAsset<GameSettings>("assets/bad.asset"));
    // The JSON parses, so the failure comes from at("gameId") and is reported with the asset path,
    // the bundle name and the expected type.
    EXPECT_EQ(ErrorsContaining("'assets/bad.asset' of bundle 'shared/resources' is not a valid GameSettings"), 1);
    EXPECT_FALSE(bundle->LoadAsset<GameSettings>("assets/notjson.asset"));
    EXPECT_EQ(ErrorsContaining("is not a JSON object"), 1);
    EXPECT_FALSE(bundle->LoadAsset("assets/odd.bin"));
    EXPECT_EQ(ErrorsContaining("'NoSuchType', which no loader is registered for"), 1);

    EXPECT_EQ(bundle->LoadAllAssets(object::TypeOf<TextAsset>()).size(), 1u);
    // Three entries carry this type, but bad.asset and notjson.asset do not load and are left out,
    // which leaves one.
    EXPECT_EQ(bundle->LoadAllAssets(object::TypeOf<GameSettings>()).size(), 1u);

    bundle->Unload(true);
    // The local references keep the memory valid, so a destroyed object can still be asked about
    // its state.
    EXPECT_TRUE(text->IsDestroyed());
    EXPECT_TRUE(settings->IsDestroyed());
    EXPECT_FALSE(bundle->isLoaded());
    // A closed bundle answers null here, although this asset was loaded and cached before.
    EXPECT_FALSE(bundle->LoadAsset("assets/readme.txt"));
    EXPECT_TRUE(AssetBundle::GetAllLoadedAssetBundles().empty());
}

TEST_F(AssetBundleTest, ImagesAndSoundsLoadThroughTheMediaTypes) {
    // A 1x1 PNG and a 16-bit mono WAV of two samples.
    const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                                 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::string wav = "RIFF";
    // Appends integers in little-endian order, as WAV requires, whatever the host's byte order.
    // For example, u16(1000) appends 0xE8 and then 0x03.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>(v >> (8 * i)); };
    auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) wav += static_cast<char>(v >> (8 * i)); };
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the fmt chunk and 8
    // for the data header make 36, plus 4 bytes of samples.
    u32(36 + 4);
    wav += "WAVEfmt ";
    // Format 1 is PCM, with one channel at 8000 Hz. One 16-bit sample takes 2 bytes, so the byte
    // rate is 8000 * 2 = 16000 and the block size is 2.
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    wav += "data";
    u32(4), u16(0), u16(1000);
    BundleContent content;
    // The image holds zero bytes, so the string is built with an explicit length; without it the
    // payload would end at the first zero.
    content.assets = {{"assets/ui/dot.png", "Texture2D", std::string(reinterpret_cast<const char*>(png), sizeof png)},
                      {"assets/ui/broken.png", "Texture2D", "not a png"},
                      {"assets/sfx/beep.wav", "AudioClip", wav}};
    Ref<AssetBundle> bundle = AssetBundle::LoadFromMemory(MakeBundle(content));
    ASSERT_TRUE(bundle);
    Ref<Texture2D> dot = bundle->LoadAsset<Texture2D>("assets/ui/dot.png");
    ASSERT_TRUE(dot) << (errors_.empty() ? "" : errors_.front());
    EXPECT_EQ(dot->width(), 1);
    EXPECT_EQ(dot->name(), "dot");
    EXPECT_FALSE(bundle->LoadAsset<Texture2D>("assets/ui/broken.png"));
    EXPECT_EQ(ErrorsContaining("'assets/ui/broken.png' of bundle 'test' is not a valid Texture2D"), 1);
    Ref<AudioClip> beep = bundle->LoadAsset<AudioClip>("assets/sfx/beep.wav");
    // Shows the last error, because the first one logged is that of broken.png.
    ASSERT_TRUE(beep) << (errors_.empty() ? "" : errors_.back());
    EXPECT_EQ(beep->samples(), 2);
}

TEST_F(AssetBundleTest, UnusedAssetsAndLaterUnloads) {
    Ref<AssetBundle> bundle = AssetBundle::LoadFromMemory(MakeBundle(content_));
    Ref<TextAsset> text = bundle->LoadAsset<TextAsset>("assets/readme.txt");
    // The reference is a temporary that ends with this statement, so afterwards only the bundle
    // holds the settings object. Its id is kept instead of a pointer, since a new object could be
    // given the same address.
    const int settingsId = bundle->LoadAsset<GameSettings>("assets/gameconfig.asset")->GetInstanceID();

    Ref<AsyncOperation> unused = Resources::UnloadUnusedAssets();
    // The unload happens on a later frame, so the operation is still pending right after the call.
    EXPECT_FALSE(unused->isDone());
    Frames(1);
    EXPECT_TRUE(unused->isDone());
    EXPECT_EQ(bundle->LoadAsset<TextAsset>("assets/readme.txt"), text) << "a held asset stays loaded";
    EXPECT_NE(bundle->LoadAsset<GameSettings>("assets/gameconfig.asset")->GetInstanceID(), settingsId)
        << "an asset nothing held was dropped and loads anew";

    Ref<AsyncOperation> unload = bundle->UnloadAsync(false);
    // The bundle stays usable until the next frame, when the unload really takes place.
    EXPECT_TRUE(bundle->isLoaded());
    Frames(1);
    EXPECT_TRUE(unload->isDone());
    EXPECT_FALSE(bundle->isLoaded());
    EXPECT_TRUE(EngineObject::IsAlive(text.get())) << "Unload(false) keeps loaded objects";
    EXPECT_EQ(text->text(), "hello");
}

TEST_F(AssetBundleTest, AsyncLoadsCompleteOverFrames) {
    const auto path = WriteFile("async.bundle", MakeBundle(content_));
    Ref<AssetBundleCreateRequest> open = AssetBundle::LoadFromFileAsync(path.string());
    // Still pending even if the worker thread is quick, because the request is completed by a
    // frame.
    EXPECT_FALSE(open->isDone());
    // How many frames this takes depends on the worker thread, so the test waits for the condition
    // instead of running a fixed number.
    ASSERT_TRUE(FramesUntil([&] { return open->isDone(); }));
    ASSERT_TRUE(open->isDone());
    Ref<AssetBundle> bundle = open->assetBundle();
    ASSERT_TRUE(bundle);
    // Refused because a bundle of that name is already loaded, the one opened asynchronously
    // above.
    EXPECT_FALSE(AssetBundle::LoadFromFile(path.string())) << "the same file twice";

    Ref<AssetBundleRequest> load = bundle->LoadAssetAsync("assets/gameconfig.asset", object::TypeOf<GameSettings>());
    Ref<AssetBundleRequest> mismatch = bundle->LoadAssetAsync("assets/readme.txt", object::TypeOf<GameSettings>());
    EXPECT_FALSE(load->isDone());
    ASSERT_TRUE(FramesUntil([&] { return load->isDone() && mismatch->isDone(); }));
    ASSERT_TRUE(load->isDone() && mismatch->isDone());
    ASSERT_TRUE(load->asset());
    // The async load puts its result in the same cache, so a later synchronous load gives the same
    // object.
    EXPECT_EQ(load->asset(), Ref<object::Object>(bundle->LoadAsset<GameSettings>("assets/gameconfig.asset")));
    // A type mismatch still completes the request, just with no asset, so waiting on isDone does
    // not hang.
    EXPECT_FALSE(mismatch->asset());

    const auto junk = WriteFile("junk.bundle", std::vector<uint8_t>(100, 7));
    Ref<AssetBundleCreateRequest> bad = AssetBundle::LoadFromFileAsync(junk.string());
    ASSERT_TRUE(FramesUntil([&] { return bad->isDone(); }));
    ASSERT_TRUE(bad->isDone());
    EXPECT_FALSE(bad->assetBundle());
    EXPECT_EQ(ErrorsContaining("junk.bundle': is not a ZIP archive"), 1);
}

TEST_F(AssetBundleTest, ResourcesComeFromTheResourcesBundleAndKeysFromTheirSetting) {
    BundleContent resources;
    resources.name = "resources";
    resources.assets = {{"assets/githash.txt", "TextAsset", "abc123"},
                        {"assets/connectpasskey.txt", "TextAsset", "shipped"},
                        {"assets/prefabs/tag.txt", "TextAsset", "t"}};
    Resources::SetBundlePath(WriteFile("resources.bundle", MakeBundle(resources)).string());

    // The name leaves out "assets/" and the extension and ignores case, so this finds
    // assets/githash.txt.
    Ref<TextAsset> hash = Resources::Load<TextAsset>("GitHash");
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->text(), "abc123");
    EXPECT_FALSE(Resources::Load<GameSettings>("GitHash"));
    // A name has to match in full; being the start of "githash" is not enough.
    EXPECT_FALSE(Resources::Load<TextAsset>("Git"));
    EXPECT_EQ(Resources::LoadAll("Prefabs", object::TypeOf<TextAsset>()).size(), 1u);

    ::unsetenv("CORVEND_CONNECT_PASSKEY");
    EXPECT_EQ(Resources::Load<TextAsset>("ConnectPassKey")->text(), "shipped") << "the default";
    ::setenv("CORVEND_CONNECT_PASSKEY", "from-env", 1);
    // The environment is read again on each load, so the new value wins over the text packed in
    // the bundle.
    EXPECT_EQ(Resources::Load<TextAsset>("ConnectPassKey")->text(), "from-env");
    Resources::SetKeySetting("ConnectPassKey", "from-setting");
    // The variable is still set here, so this shows that a setting outranks the environment, which
    // in turn outranks the bundle.
    EXPECT_EQ(Resources::Load<TextAsset>("ConnectPassKey")->text(), "from-setting");
    // Passing nullopt removes the setting. The variable is cleared as well, so the bundle's text
    // shows through again.
    Resources::SetKeySetting("ConnectPassKey", std::nullopt);
    ::unsetenv("CORVEND_CONNECT_PASSKEY");
    EXPECT_EQ(Resources::Load<TextAsset>("ConnectPassKey")->text(), "shipped");
    // Only certain names accept a setting; an ordinary asset such as GitHash is rejected with an
    // exception.
    EXPECT_THROW(Resources::SetKeySetting("GitHash", "x"), std::invalid_argument);
}

}  // namespace
}  // namespace corvend::engine
