// Scene files of untrusted origin, parsed and made into objects of a scene.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_file.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/scene_registration.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvend::engine::Engine::Initialize();
    corvend::engine::RegisterSceneTypes();
    corvend::engine::Debug::SetSink([](corvend::engine::LogType, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvend::engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SceneDocument document;
    try {
        document = SceneDocument::Parse(text, "fuzz.scene");
    } catch (const SceneFileError&) {
        return 0;
    }
    Scene scene = Scene::Create("Fuzz");
    SceneFile::Instantiate(document, scene, "fuzz.scene");
    (void)SceneFile::Save(scene).ToJson();
    Scene::Unload(scene);
    PlayerLoop::RunFrame(1.0 / 60.0);  // the end of the frame lets go of destroyed objects
    return 0;
}
