// The character movement tick of one character walking a circle over a small level (a
// step, a ramp, a wall), the physics step left out of the figure: with the default
// settings, and with slope handling and wall-clipping prevention on.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics_scene.h"
#include "platform/physics/rigidbody.h"
#include "simulation/character/character_movement.h"

namespace {

namespace engine = corvend::engine;
namespace physics = corvend::physics;
using corvend::simulation::CharacterInputData;
using corvend::simulation::CharacterMovement;
using corvend::simulation::CharacterMovementSettings;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;

// Serves as both the engine's fixed delta and the length of each Simulate call, so that movement
// and physics advance by the same time.
constexpr float kStep = 0.02f;
// In radians: a full turn takes about 2π / 0.03 ≈ 209 ticks, or 4.2 s at kStep.
constexpr float kTurnPerTick = 0.03f;  // a circle of about 3 m

// The engine is started and shut down with this object, so each Walk gets a fresh world and two
// Levels must not overlap.
struct Level {
  explicit Level(bool extras) {
    engine::Engine::Initialize();
    engine::Time::SetFixedDeltaTime(kStep);
    scene = engine::SceneManager::CreateScene("bench", engine::LocalPhysicsMode::Physics3D);
    world = physics::PhysicsScene::Of(scene);
    // One unit thick and centred at -0.5, which puts the top of the floor at y = 0.
    Box({0, -0.5f, 0}, {100, 1, 100}, 0);
    Box({3, 0.15f, 0}, {2, 0.3f, 4}, 0);      // a 0.3 m step on the circle
    Box({-2, 0, 5}, {4, 0.5f, 4}, 20);        // a ramp
    Box({0, 2, 7.5f}, {3, 4, 0.5f}, 0);       // a wall beside it
    character = SceneObject::Create("character");
    // Walk simulates only the physics world of `scene`, so the character has to be moved there, as
    // Box does for the level's pieces.
    engine::Scene::MoveSceneObjectToScene(character.get(), scene);
    character->SetLayer(3);
    body = character->AddComponent<physics::Rigidbody>();
    // With gravity off and rotation frozen, the physics step neither pulls the body down nor tips
    // it over.
    body->SetUseGravity(false);
    body->SetConstraints(physics::RigidbodyConstraints::FreezeRotation);
    Ref<SceneObject> collider = SceneObject::Create("collider");
    collider->SetLayer(3);
    collider->transform()->SetParent(character->transform(), false);
    auto* box = collider->AddComponent<physics::BoxCollider>();
    // The settings are filled in before the movement component is added, so they are in place
    // whenever it first looks for them.
    auto* settings = character->AddComponent<CharacterMovementSettings>();
    settings->detectSlopes = extras;
    settings->preventWallClipping = extras;
    movement = character->AddComponent<CharacterMovement>();
    movement->mainCollider = Ref<physics::BoxCollider>(box);
  }
  // Members are destroyed only after this body has run, so the references are dropped by hand
  // here. Otherwise they would be released after the engine has shut down.
  ~Level() {
    keep.clear();
    character = nullptr;
    engine::Engine::Shutdown();
  }
  void Box(Vector3 at, Vector3 size, float roll) {
    Ref<SceneObject> o = SceneObject::Create("box");
    engine::Scene::MoveSceneObjectToScene(o.get(), scene);
    o->transform()->SetPosition(at);
    if (roll != 0) o->transform()->SetRotation(engine::Quaternion::Euler(0, 0, roll));
    o->AddComponent<physics::BoxCollider>()->SetSize(size);
    keep.push_back(o);
  }

  engine::Scene scene;
  physics::PhysicsScene world;
  Ref<SceneObject> character;
  physics::Rigidbody* body = nullptr;
  CharacterMovement* movement = nullptr;
  std::vector<Ref<SceneObject>> keep;
};

void Walk(benchmark::State& state, bool extras) {
  Level level(extras);
  CharacterInputData command;
  std::int32_t tick = 0;
  for (auto _ : state) {
    const float turn = static_cast<float>(tick) * kTurnPerTick;
    // A unit direction that turns with the tick: (1, 0, 0) at tick 0, and close to (0, 0, 1) at
    // tick 52, where the angle is 1.56.
    command.moveDir = Vector3(std::cos(turn), 0, std::sin(turn));
    command.commandNumber = tick;
    command.tick = tick;
    // Only Tick lies between the two clock readings. The physics step and the state capture still
    // run each iteration, so the next tick starts from where the character has got to.
    const auto start = std::chrono::steady_clock::now();
    level.movement->Tick(&command, tick, 0, false);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    level.world.Simulate(kStep);
    // Called for its work alone, after the physics step; the result is dropped.
    level.movement->GetCurrentState(tick, tick, 0);
    ++tick;
  }
}

void BM_MovementTick(benchmark::State& state) { Walk(state, false); }
// Manual time makes the library use the value given to SetIterationTime. Without it the figure
// would take in the whole loop body, physics included.
BENCHMARK(BM_MovementTick)->UseManualTime();

void BM_MovementTickSlopesAndWalls(benchmark::State& state) { Walk(state, true); }
BENCHMARK(BM_MovementTickSlopesAndWalls)->UseManualTime();

}  // namespace
