// Media data: image codecs on a 512 x 512 texture, mesh normal and tangent computation on
// a 100 x 100 grid, and one frame of 100 animators.
#include <benchmark/benchmark.h>

#include "platform/engine/media/animator.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene_object.h"

namespace corvend::engine {
namespace {

// Builds the source image for both codec benchmarks. The casts keep the low eight bits, so the
// pixel at x = 300, y = 5 gets red 44, green 5 and blue 41 (300 ^ 5 = 297), and the pattern
// repeats every 256 pixels in both directions.
Ref<Texture2D> Picture() {
  auto t = MakeRef<Texture2D>(512, 512, TextureFormat::RGBA32, false);
  std::vector<Color32> pixels(512 * 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x)
      pixels[y * 512 + x] = Color32(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                    static_cast<std::uint8_t>(x ^ y), 255);
  t->SetPixels32(pixels);
  return t;
}

void BM_Texture2DLoadPng512(benchmark::State& state) {
  // Encoded once outside the timed loop, so only decoding is measured. The throughput below counts
  // these compressed bytes, not the decoded pixels.
  const auto png = Picture()->EncodeToPNG();
  auto target = MakeRef<Texture2D>(1, 1);
  for (auto _ : state) benchmark::DoNotOptimize(target->LoadImage(png));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(png.size()));
}
BENCHMARK(BM_Texture2DLoadPng512);

void BM_Texture2DEncodeJpg512(benchmark::State& state) {
  const auto picture = Picture();
  for (auto _ : state) benchmark::DoNotOptimize(picture->EncodeToJPG());
}
BENCHMARK(BM_Texture2DEncodeJpg512);

void BM_MeshNormalsAndTangents100x100(benchmark::State& state) {
  constexpr int n = 100;
  auto mesh = MakeRef<Mesh>("grid");
  std::vector<Vector3> v;
  std::vector<Vector2> uv;
  std::vector<int> tris;
  // Bounds are inclusive: 100 cells a side need 101 x 101 = 10,201 vertices.
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) {
      v.emplace_back(static_cast<float>(x), std::sin(x * 0.3f) * std::cos(z * 0.2f), static_cast<float>(z));
      uv.emplace_back(x / static_cast<float>(n), z / static_cast<float>(n));
    }
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      // A row holds n + 1 vertices, so i + n + 1 is the same x one row on. For x = 2, z = 1, i is
      // 103 and the triangles are (103, 204, 104) and (104, 204, 205). The last cell ends at index
      // 10,200, the last vertex.
      const int i = z * (n + 1) + x;
      tris.insert(tris.end(), {i, i + n + 1, i + 1, i + 1, i + n + 1, i + n + 2});
    }
  mesh->SetVertices(v);
  mesh->SetUVs(0, std::span<const Vector2>(uv));
  mesh->SetTriangles(std::span<const int>(tris));
  for (auto _ : state) {
    // Normals go first because tangents are computed against them.
    mesh->RecalculateNormals();
    mesh->RecalculateTangents();
  }
}
BENCHMARK(BM_MeshNormalsAndTangents100x100);

void BM_HundredAnimatorsOneFrame(benchmark::State& state) {
  auto idle = MakeRef<AnimationClip>("Idle", 2.0f, true);
  auto run = MakeRef<AnimationClip>("Run", 0.7f, true);
  auto controller = MakeRef<AnimatorController>();
  controller->AddParameter("Speed", AnimatorControllerParameterType::Float);
  // The reference is finished with before the second AddLayer call, so nothing here depends on it
  // surviving a change to the layer list.
  auto& base = controller->AddLayer("Base Layer");
  base.states.push_back({"Idle", idle, 1.0f, "", {}});
  base.states.push_back({"Run", run, 1.0f, "", {}});
  base.states[0].transitions.push_back({"Run", {{AnimatorConditionMode::Greater, "Speed", 0.5f}}, false, 1, 0.1f, true, 0});
  base.states[1].transitions.push_back({"Idle", {{AnimatorConditionMode::Less, "Speed", 0.5f}}, false, 1, 0.1f, true, 0});
  controller->AddLayer("Upper Body", 1.0f).states.push_back({"Wave", idle, 1.0f, "", {}});
  std::vector<Ref<SceneObject>> objects;
  std::vector<Animator*> animators;
  for (int i = 0; i < 100; ++i) {
    objects.push_back(SceneObject::Create("character"));
    animators.push_back(objects.back()->AddComponent<Animator>());
    animators.back()->SetRuntimeAnimatorController(controller);
  }
  int frame = 0;
  for (auto _ : state) {
    // Frames 0 to 29 give speed 0, frames 30 to 59 give 1, then it repeats. Each flip crosses the
    // 0.5 threshold, so the run includes transitions as well as steady playback.
    const float speed = (frame++ / 30) % 2 ? 1.0f : 0.0f;
    for (Animator* a : animators) a->SetFloat("Speed", speed);
    Animator::UpdateAll(1.0f / 60, 1.0f / 60);
  }
  for (auto& o : objects) EngineObject::DestroyImmediate(o.get());
}
BENCHMARK(BM_HundredAnimatorsOneFrame);

}  // namespace
}  // namespace corvend::engine
