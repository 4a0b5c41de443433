/*
 * Exercises loading, activation and unloading of scenes that come from an in-memory bundle and
 * from registered builders. The fixture records load and unload events as strings, which tests
 * compare as whole lists, so a missing, extra or reordered event fails. Polled operations move on
 * through Frames and FramesUntil; checks placed before those calls show what already holds when
 * the request returns.
 */
#include "platform/engine/scene/scene_manager.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/engine/scene/scene_test_support.h"

namespace corvend::engine {
namespace {

using namespace testing_support;

// Each object uses two ids, its own and its component's. {"Pillar", "Gate"} gives Pillar id 1 with
// a Mover id 2 at speed 1, and Gate id 3 with a Mover id 4 at speed 2. Names go in unescaped, so
// they must hold no quote or backslash.
std::string SceneText(const std::string& name, const std::vector<std::string>& objects) {
    std::string text = R"({"format": "corvend-scene", "version": 1, "name": ")" + name + R"(", "objects": [)";
    int id = 1;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (i) text += ",";
        text += R"({"id": )" + std::to_string(id) + R"(, "name": ")" + objects[i] + R"(", "components": [{"id": )" +
                std::to_string(id + 1) + R"(, "type": "Mover", "fields": {"speed": )" + std::to_string(i + 1) + "}}]}";
        id += 2;
    }
    return text + "]}";
}

class SceneManagerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        BundleContent content;
        content.name = "shared/scenes";
        // The third file is malformed on purpose. The bundle itself still loads, because a scene's
        // text is parsed when that scene is loaded.
        content.scenes = {{"assets/scenes/arena.scene", SceneText("Arena", {"Pillar", "Gate"})},
                          {"assets/scenes/lobby.scene", SceneText("Lobby", {"Desk"})},
                          {"assets/scenes/broken.scene", "{not json"}};
        bundle_ = AssetBundle::LoadFromMemory(MakeBundle(content));
        ASSERT_TRUE(bundle_);
        loadedToken_ = SceneManager::sceneLoaded().Add([this](Scene s, LoadSceneMode m) {
            // Kept by handle so that the unload handler need not ask a scene that is going away
            // for its name. A scene that was never announced as loaded shows up with an empty
            // name.
            names_[s.handle()] = s.name();
            events_.push_back("loaded " + s.name() + (m == LoadSceneMode::Additive ? " additive" : " single"));
        });
        unloadedToken_ =
            SceneManager::sceneUnloaded().Add([this](Scene s) { events_.push_back("unloaded " + names_[s.handle()]); });
    }
    // Both handlers capture this fixture, so they must be removed before it is destroyed; the
    // events themselves are reached through static functions and live on.
    void TearDown() override {
        SceneManager::sceneLoaded().Remove(loadedToken_);
        SceneManager::sceneUnloaded().Remove(unloadedToken_);
        EngineTest::TearDown();
    }
    EventToken loadedToken_ = 0, unloadedToken_ = 0;
    std::map<int, std::string> names_;
    std::vector<std::string> events_;
    Ref<AssetBundle> bundle_;
};

TEST_F(SceneManagerTest, AdditiveLoadThenUnloadDestroysExactlyThatScenesObjects) {
    Ref<SceneObject> keeper = SceneObject::Create("Keeper");
    const Scene before = SceneManager::GetActiveScene();
    // Counts are compared with this starting value, so the test does not depend on how many scenes
    // the base fixture sets up.
    const int count = SceneManager::sceneCount();

    Scene arena = SceneManager::LoadScene("Arena", LoadSceneMode::Additive);
    ASSERT_TRUE(arena.IsValid());
    EXPECT_EQ(arena.name(), "Arena");
    EXPECT_EQ(arena.path(), "assets/scenes/arena.scene");
    EXPECT_EQ(SceneManager::sceneCount(), count + 1);
    EXPECT_EQ(SceneManager::GetActiveScene(), before) << "an additive load keeps the active scene";
    // Differs from "Arena" in case, so it is found by the second, case-insensitive pass; the path
    // below is lowered before it is compared.
    EXPECT_EQ(SceneManager::GetSceneByName("arena"), arena);
    EXPECT_EQ(SceneManager::GetSceneByPath("Assets/Scenes/Arena.scene"), arena);
    EXPECT_EQ(SceneManager::GetSceneAt(SceneManager::sceneCount() - 1), arena);
    // Holding references lets IsDestroyed be asked after the unload.
    std::vector<Ref<SceneObject>> loaded;
    for (SceneObject* o : arena.GetRootSceneObjects()) loaded.emplace_back(o);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1]->GetComponent<Mover>()->speed, 2.0f);

    Ref<AsyncOperation> unload = SceneManager::UnloadSceneAsync(arena);
    ASSERT_TRUE(unload);
    // Until the next frame the scene is only marked, which is why the second request is refused
    // while the first is not done.
    EXPECT_FALSE(unload->isDone());
    EXPECT_FALSE(SceneManager::UnloadSceneAsync(arena)) << "already being unloaded";
    Frames(1);
    EXPECT_TRUE(unload->isDone());
    for (const Ref<SceneObject>& o : loaded) EXPECT_TRUE(o->IsDestroyed()) << "objects of the unloaded scene";
    EXPECT_TRUE(EngineObject::IsAlive(keeper.get())) << "objects of other scenes stay";
    EXPECT_FALSE(arena.IsValid());
    EXPECT_EQ(SceneManager::sceneCount(), count);
    EXPECT_EQ(events_, (std::vector<std::string>{"loaded Arena additive", "unloaded Arena"}));
    // Each object gets Awake and OnEnable before the next object starts, in the order of the file.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Awake Pillar speed=1", "OnEnable Pillar speed=1",
                                                   "Awake Gate speed=2", "OnEnable Gate speed=2",
                                                   "OnDestroy Pillar speed=1", "OnDestroy Gate speed=2"}));
}

TEST_F(SceneManagerTest, AsyncLoadCompletesOverFramesAndWaitsForActivation) {
    Ref<SceneLoadOperation> op = SceneManager::LoadSceneAsync("assets/scenes/lobby.scene", LoadSceneMode::Additive);
    ASSERT_TRUE(op);
    op->allowSceneActivation = false;
    EXPECT_FALSE(op->isDone());
    EXPECT_TRUE(events_.empty()) << "nothing is made inside the call";
    // The worker may need any number of frames, so this waits for the progress value and not for a
    // fixed count.
    ASSERT_TRUE(FramesUntil([&] { return op->progress() >= 0.9f; }));
    EXPECT_FLOAT_EQ(op->progress(), 0.9f);
    Frames(3);
    EXPECT_FALSE(op->isDone()) << "held at 0.9 until activation is allowed";
    EXPECT_FALSE(SceneManager::GetSceneByName("Lobby").IsValid());

    bool completed = false;
    op->completed.Add([&](AsyncOperation*) { completed = true; });
    op->allowSceneActivation = true;
    // One frame is enough here because reading has already finished; the next poll activates and
    // completes.
    Frames(1);
    EXPECT_TRUE(op->isDone());
    EXPECT_TRUE(completed);
    EXPECT_FLOAT_EQ(op->progress(), 1.0f);
    ASSERT_TRUE(op->scene().IsValid());
    EXPECT_EQ(op->scene().rootCount(), 1);
    EXPECT_EQ(events_, (std::vector<std::string>{"loaded Lobby additive"}));
}

TEST_F(SceneManagerTest, SingleLoadReplacesEveryOtherSceneButDontDestroyOnLoad) {
    Ref<SceneObject> plain = SceneObject::Create("Plain");
    Ref<SceneObject> kept = SceneObject::Create("Kept");
    EngineObject::DontDestroyOnLoad(kept.get());
    // Gives the Single load below two scenes to remove: the one holding Plain, and Lobby.
    Scene lobby = SceneManager::LoadScene("Lobby", LoadSceneMode::Additive);
    ASSERT_TRUE(lobby.IsValid());

    Scene arena = SceneManager::LoadScene("Arena");
    ASSERT_TRUE(arena.IsValid());
    EXPECT_EQ(SceneManager::GetActiveScene(), arena);
    EXPECT_EQ(SceneManager::sceneCount(), 1);
    EXPECT_TRUE(plain->IsDestroyed());
    EXPECT_FALSE(lobby.IsValid());
    EXPECT_TRUE(EngineObject::IsAlive(kept.get()));
    EXPECT_EQ(kept->scene(), Scene::DontDestroyOnLoadScene());
    // Arena is the one listed scene left, so the remaining count is 1 and the request is refused.
    EXPECT_FALSE(SceneManager::UnloadSceneAsync(arena)) << "the last loaded scene stays";
}

TEST_F(SceneManagerTest, BuiltInScenesByNameAndBuildIndex) {
    // Index 0 assumes an empty registry when the test starts. The builder ignores its argument,
    // and Network still lands in the new scene because that scene is active while the builder
    // runs.
    EXPECT_EQ(SceneManager::RegisterBuiltInScene("CoreScene", "", [](Scene) { SceneObject::Create("Network"); }), 0);
    EXPECT_EQ(SceneManager::RegisterBuiltInScene("MainMenu", "assets/scenes/lobby.scene"), 1);
    EXPECT_EQ(SceneManager::sceneCountInBuildSettings(), 2);

    Scene core = SceneManager::LoadScene("CoreScene");
    ASSERT_TRUE(core.IsValid());
    EXPECT_EQ(core.buildIndex(), 0);
    ASSERT_EQ(core.rootCount(), 1);
    EXPECT_EQ(core.GetRootSceneObjects()[0]->name(), "Network");

    // Index 1 leads to "MainMenu" and from there to the lobby file. That file calls itself
    // "Lobby", but a build index of 0 or more keeps the registered name.
    Scene menu = SceneManager::LoadScene(1, LoadSceneMode::Additive);
    ASSERT_TRUE(menu.IsValid());
    EXPECT_EQ(menu.name(), "MainMenu") << "a registered scene keeps its registered name";
    EXPECT_EQ(menu.buildIndex(), 1);
    EXPECT_EQ(SceneManager::GetSceneByBuildIndex(1), menu);
}

TEST_F(SceneManagerTest, FailedLoadsAreLoggedAndLoadNothing) {
    const int count = SceneManager::sceneCount();
    // Uses the default Single mode, so the count check at the end also shows that a failed load
    // unloads nothing.
    EXPECT_FALSE(SceneManager::LoadScene("Nowhere").IsValid());
    EXPECT_EQ(ErrorsContaining("'Nowhere' cannot be loaded"), 1);
    EXPECT_FALSE(SceneManager::LoadSceneAsync(7));
    EXPECT_FALSE(SceneManager::LoadScene("broken", LoadSceneMode::Additive).IsValid());
    EXPECT_EQ(ErrorsContaining("not valid JSON"), 1);

    // The name resolves by file stem, so an operation is returned and the parse failure appears
    // only when it completes.
    Ref<SceneLoadOperation> op = SceneManager::LoadSceneAsync("broken");
    ASSERT_TRUE(op);
    ASSERT_TRUE(FramesUntil([&] { return op->isDone(); }));
    EXPECT_TRUE(op->isDone());
    EXPECT_FALSE(op->scene().IsValid());
    // The count adds up: one error from the direct load and one from this operation.
    EXPECT_EQ(ErrorsContaining("not valid JSON"), 2);
    EXPECT_EQ(SceneManager::sceneCount(), count);
    EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace corvend::engine
