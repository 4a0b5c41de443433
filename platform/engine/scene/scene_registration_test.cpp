/*
 * Uses a bundle's text asset, a scene and the scene manager through reflection alone. A bundle
 * built in memory is loaded by a direct C++ call; after that, types are looked up by name, an
 * overload is chosen and invoked with Values. The results are checked against the native API or
 * against each other.
 */
#include "platform/engine/scene/scene_registration.h"

#include <gtest/gtest.h>

#include "platform/engine/scene/scene_test_support.h"
#include "platform/object/member.h"

namespace corvend::engine {
namespace {

using namespace testing_support;
using object::Value;

class SceneRegistrationTest : public EngineTest {};

// Picks an overload by the exact type of its first parameter. Later parameters are not compared,
// so the first match wins; null means there is no such overload.
const object::Method* MethodTaking(const object::Type& type, std::string_view name, const object::Type& first) {
    for (const object::Method* m : type.GetMethods(name))
        if (!m->Parameters().empty() && m->Parameters()[0].type == &first) return m;
    return nullptr;
}

TEST_F(SceneRegistrationTest, BundlesScenesAndResourcesAreReachableByReflection) {
    BundleContent content;
    content.assets = {{"assets/readme.txt", "TextAsset", "hello"}};
    content.scenes = {{"assets/lobby.scene", R"({"format": "corvend-scene", "version": 1, "objects": [{"id": 1}]})"}};
    Ref<AssetBundle> bundle = AssetBundle::LoadFromMemory(MakeBundle(content));
    ASSERT_TRUE(bundle);

    const object::Type* bundleType = object::FindType("Corvend.Engine.AssetBundle");
    const object::Type* textType = object::FindType("Corvend.Engine.TextAsset");
    const object::Type* managerType = object::FindType("Corvend.Engine.SceneManager");
    ASSERT_TRUE(bundleType && textType && managerType);

    const object::Method* loadAsset = MethodTaking(*bundleType, "LoadAsset", object::TypeOf<std::string>());
    ASSERT_NE(loadAsset, nullptr);
    std::vector<Value> args{Value("assets/readme.txt"), Value(textType)};
    const Value asset = loadAsset->Invoke(Value(bundle), args);
    EXPECT_EQ(textType->FindProperty("text")->GetValue(asset).StringOr(""), "hello");
    // The short name without a type has to give the very same object as the full path with one,
    // not just equal text.
    std::vector<Value> nameOnly{Value("readme")};
    EXPECT_EQ(loadAsset->Invoke(Value(bundle), nameOnly).AsObject(), asset.AsObject()) << "the type is optional";

    const object::Method* load = MethodTaking(*managerType, "LoadScene", object::TypeOf<std::string>());
    ASSERT_NE(load, nullptr);
    std::vector<Value> sceneArgs{Value("lobby"), Value(LoadSceneMode::Additive)};
    const Scene scene = load->InvokeStatic(sceneArgs).Get<Scene>();
    EXPECT_TRUE(scene.IsValid());
    // The property is read with an empty Value because there is no instance to pass.
    EXPECT_EQ(managerType->FindProperty("sceneCount")->GetValue(Value()).Get<int32_t>(), SceneManager::sceneCount());
}

}  // namespace
}  // namespace corvend::engine
