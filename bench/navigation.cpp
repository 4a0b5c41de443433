// What navigation and wheel physics cost per call: navmesh queries on a built mesh of a
// few hundred polygons (a grid of pillars on a floor), and one world step of a body on
// four wheels over flat ground.

#include <benchmark/benchmark.h>

#include <vector>

#include "platform/physics/nav_mesh.h"
#include "platform/physics/physics_world.h"

namespace {

using corvend::physics::BodyDesc;
using corvend::physics::ColliderDesc;
using corvend::physics::ColliderShape;
using corvend::physics::NavMesh;
using corvend::physics::NavMeshBuildSource;
using corvend::physics::NavMeshData;
using corvend::physics::NavMeshHit;
using corvend::physics::PhysicsWorld;
using corvend::physics::Vector3;
using corvend::physics::WheelDesc;

void AddBox(NavMeshBuildSource& s, Vector3 mn, Vector3 mx) {
  const int base = static_cast<int>(s.vertices.size());
  for (int i = 0; i < 8; ++i)
    s.vertices.push_back({(i & 1) ? mx.x : mn.x, (i & 2) ? mx.y : mn.y, (i & 4) ? mx.z : mn.z});
  // Only the top and the four sides matter to the walkable surface; wound outward.
  const int faces[5][6] = {{2, 6, 3, 3, 6, 7}, {0, 1, 4, 1, 5, 4}, {0, 2, 1, 1, 2, 3},
                           {4, 5, 6, 5, 7, 6}, {0, 4, 2, 2, 4, 6}};
  for (const auto& f : faces)
    for (int k : f) s.indices.push_back(base + k);
  for (int k : {1, 3, 5, 3, 7, 5}) s.indices.push_back(base + k);
}

corvend::engine::Ref<NavMeshData> PillarField() {
  NavMeshBuildSource s;
  AddBox(s, {-40, -1, -40}, {40, 0, 40});
  for (int x = -30; x <= 30; x += 6)
    for (int z = -30; z <= 30; z += 6) AddBox(s, {x - 1.0f, 0, z - 1.0f}, {x + 1.0f, 3, z + 1.0f});
  return NavMeshData::Build({s});
}

class NavField {
 public:
  NavField() : data_(PillarField()) { NavMesh::AddNavMeshData(data_.get()); }
  ~NavField() { NavMesh::RemoveAllNavMeshData(); }
  int polygons() const { return data_->polygonCount(); }

 private:
  corvend::engine::Ref<NavMeshData> data_;
};

void BM_NavMeshSamplePosition(benchmark::State& state) {
  NavField field;
  const Vector3 points[] = {{3.1f, 1, 2.7f}, {-17, 0.5f, 22}, {29, 2, -4}, {0.5f, 0.2f, 0.5f}};
  NavMeshHit hit;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(NavMesh::SamplePosition(points[i++ % 4], hit, 2, NavMesh::AllAreas));
  state.counters["polygons"] = field.polygons();
}
BENCHMARK(BM_NavMeshSamplePosition);

void BM_NavMeshRaycastAcrossTheField(benchmark::State& state) {
  NavField field;
  NavMeshHit hit;
  for (auto _ : state)
    benchmark::DoNotOptimize(NavMesh::Raycast({-35, 0, 3}, {35, 0, 3}, hit, NavMesh::AllAreas));
}
BENCHMARK(BM_NavMeshRaycastAcrossTheField);

void BM_NavMeshFindClosestEdge(benchmark::State& state) {
  NavField field;
  NavMeshHit hit;
  for (auto _ : state) benchmark::DoNotOptimize(NavMesh::FindClosestEdge({3, 0, 3}, hit, NavMesh::AllAreas));
}
BENCHMARK(BM_NavMeshFindClosestEdge);

// A 1000 kg body rolling on four driven wheels; one 20 ms step each iteration.
void BM_WheelVehicleStep(benchmark::State& state) {
  PhysicsWorld world;
  ColliderDesc ground;
  ground.shape = ColliderShape::Box({2000, 1, 2000});
  ground.pose.position = {0, -0.5f, 0};
  world.CreateCollider(ground);
  BodyDesc body;
  body.mass = 1000;
  body.position = {0, 0.45f, 0};
  const auto id = world.CreateBody(body);
  ColliderDesc chassis;
  chassis.shape = ColliderShape::Box({2, 0.5f, 4});
  chassis.body = id;
  chassis.pose.position = body.position;
  world.CreateCollider(chassis);
  for (Vector3 at : {Vector3{-0.9f, 0, 1.5f}, {0.9f, 0, 1.5f}, {-0.9f, 0, -1.5f}, {0.9f, 0, -1.5f}}) {
    WheelDesc w;
    w.position = at;
    w.radius = 0.35f;
    w.motorTorque = 50;
    world.CreateWheel(id, w);
  }
  for (auto _ : state) world.Step(0.02f);
}
BENCHMARK(BM_WheelVehicleStep);

}  // namespace
