// Physics: a ray against a static world of 1,000 colliders (bare world and scene
// components); one step of 500 boxes settling on a plane, ordinary and canonical (the
// simulation manager's worlds: the ratio of the two decides whether replays get them).
#include <benchmark/benchmark.h>

#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics_world.h"

namespace {

using corvend::physics::BodyDesc;
using corvend::physics::ColliderDesc;
using corvend::physics::ColliderShape;
using corvend::physics::PhysicsWorld;
using corvend::physics::HitInfo;
using corvend::physics::Vector3;

void AddGround(PhysicsWorld& world) {
  ColliderDesc g;
  g.shape = ColliderShape::Box(Vector3(400, 1, 400));
  g.pose.position = Vector3(0, -0.5f, 0);
  world.CreateCollider(g);
}

void BM_RaycastStaticWorld(benchmark::State& state) {
  PhysicsWorld world;
  // A 10 x 10 x 10 lattice of boxes and spheres, 4 m apart.
  for (int i = 0; i < 1000; ++i) {
    ColliderDesc d;
    d.shape = (i % 2) ? ColliderShape::Box(Vector3(1, 1, 1)) : ColliderShape::Sphere(0.5f);
    d.pose.position = Vector3(4.0f * (i % 10), 4.0f * ((i / 10) % 10) + 1, 4.0f * (i / 100));
    world.CreateCollider(d);
  }
  // Rays through the lattice in varied directions, each hitting or missing something.
  const Vector3 origins[] = {Vector3(-5, 20, 18), Vector3(18, 50, 18), Vector3(18, 19, -10), Vector3(-10, 1, 0.3f)};
  const Vector3 dirs[] = {Vector3(1, 0.01f, 0.02f), Vector3(0.01f, -1, 0), Vector3(0.05f, 0.02f, 1),
                          Vector3(1, 0.3f, 0.2f)};
  HitInfo hit;
  std::size_t i = 0;
  for (auto _ : state) {
    const bool found = world.Raycast(origins[i % 4], dirs[i % 4], &hit);
    benchmark::DoNotOptimize(found);
    ++i;
  }
}
BENCHMARK(BM_RaycastStaticWorld);

void BM_Step500Boxes(benchmark::State& state) {
  PhysicsWorld world;
  world.SetCanonicalSteps(state.range(0) != 0);
  AddGround(world);
  for (int i = 0; i < 500; ++i) {
    BodyDesc b;
    b.position = Vector3(1.5f * (i % 25) - 18, 0.5f + 1.2f * (i / 250), 1.5f * ((i / 25) % 10) - 7);
    const auto body = world.CreateBody(b);
    ColliderDesc c;
    c.shape = ColliderShape::Box(Vector3(1, 1, 1));
    c.pose.position = b.position;
    c.body = body;
    world.CreateCollider(c);
  }
  // Let them land so the measured steps carry the resting contacts.
  for (int i = 0; i < 30; ++i) world.Step(0.02f);
  for (auto _ : state) world.Step(0.02f);
}
BENCHMARK(BM_Step500Boxes)->ArgName("canonical")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same ray through scene objects: the query first checks every collider's transform.
void BM_RaycastStaticScene(benchmark::State& state) {
  corvend::engine::Engine::Initialize();
  std::vector<corvend::engine::Ref<corvend::engine::SceneObject>> objects;
  for (int i = 0; i < 1000; ++i) {
    auto o = corvend::engine::SceneObject::Create("box");
    o->transform()->SetPosition(Vector3(4.0f * (i % 10), 4.0f * ((i / 10) % 10) + 1, 4.0f * (i / 100)));
    o->AddComponent<corvend::physics::BoxCollider>();
    objects.push_back(o);
  }
  corvend::physics::RaycastHit hit;
  for (auto _ : state) {
    const bool found = corvend::physics::Physics::Raycast(Vector3(-5, 20, 18), Vector3(1, 0.01f, 0.02f), &hit);
    benchmark::DoNotOptimize(found);
  }
  objects.clear();
  corvend::engine::Engine::Shutdown();
}
BENCHMARK(BM_RaycastStaticScene);

}  // namespace
