// Scene files and Instantiate: making a scene of many objects from its file, copying an
// object tree with internal references, reading a bundle payload.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/bundle_archive.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene/scene_file.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace {

using namespace corvend::engine;

void Start() {
    // Runs once per process: both scene benchmarks share one engine, and neither shuts it down.
    static const bool started = [] {
        Engine::Initialize();
        RegisterSceneTypes();
        // The empty sink drops the messages it is handed, so writing log output does not add to
        // the timings.
        Debug::SetSink([](LogType, const std::string&) {});
        return true;
    }();
    (void)started;
}

// `count` objects in chains of ten, each with a posed transform.
std::string SceneText(int count) {
    std::string text = R"({"format": "corvend-scene", "version": 1, "objects": [)";
    for (int i = 0; i < count; ++i) {
        // Each object uses two ids, an odd one for itself and the next even one for its Transform,
        // so none repeats: object 3 has 7 and 8.
        const int id = 2 * i + 1;
        if (i) text += ",";
        text += R"({"id": )" + std::to_string(id) + R"(, "name": "o)" + std::to_string(i) + "\"";
        // Every tenth object has no parent and starts a new chain; the others hang under the
        // object just before, whose id is 2 lower. Object 13 has id 27 and parent 25, which is
        // object 12. A parent is thus written before its children.
        if (i % 10) text += R"(, "parent": )" + std::to_string(id - 2);
        text += R"(, "components": [{"id": )" + std::to_string(id + 1) +
                R"(, "type": "Transform", "properties": {"localPosition": [1, 2, 3]}}]})";
    }
    return text + "]}";
}

void BM_SceneFromFile(benchmark::State& state) {
    Start();
    const std::string text = SceneText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        SceneDocument doc = SceneDocument::Parse(text, "bench.scene");
        Scene scene = Scene::Create("Bench");
        benchmark::DoNotOptimize(SceneFile::Instantiate(doc, scene, "bench.scene").roots.size());
        // The scene is unloaded and a frame run in every iteration so that scenes do not pile up;
        // both are part of the measured time, along with parsing.
        Scene::Unload(scene);
        PlayerLoop::RunFrame(1.0 / 60.0);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SceneFromFile)->Arg(1000);

void BM_InstantiateTree(benchmark::State& state) {
    Start();
    Ref<SceneObject> root = SceneObject::Create("Root");
    Transform* parent = root->transform();
    // The root counts as one of the objects, so an argument of 100 makes 99 children.
    for (int i = 0; i < state.range(0) - 1; ++i) {
        Ref<SceneObject> child = SceneObject::Create("Child");
        child->transform()->SetParent(parent, false);
        // After ten links the next child goes back under the root. With 99 children this gives
        // nine chains of ten and a last one of nine.
        if (i % 10 == 9) parent = root->transform();
        else parent = child->transform();
    }
    for (auto _ : state) {
        SceneObject* copy = Instantiate(root.get());
        benchmark::DoNotOptimize(copy);
        // Each copy is destroyed before the next is made, so the source tree is copied under the
        // same conditions; the cost of destroying is included.
        EngineObject::DestroyImmediate(copy);
        PlayerLoop::RunFrame(1.0 / 60.0);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InstantiateTree)->Arg(100);

void BM_ReadBundleEntry(benchmark::State& state) {
    BundleWriter writer("bench");
    writer.AddAsset("assets/blob.bytes", "TextAsset", std::string(static_cast<size_t>(state.range(0)), 'x'));
    // The archive is written and opened before the loop, so only the reads of the entry are timed.
    auto archive = BundleArchive::OpenMemory(writer.WriteMemory());
    for (auto _ : state) benchmark::DoNotOptimize(archive->Read("assets/blob.bytes").size());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadBundleEntry)->Arg(1 << 20);

}  // namespace
