// The character's script members, its correction easing and its facing, on a plane.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/engine/debug.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/physics/physics_scene.h"
#include "simulation/character/character_movement.h"

namespace corvend::simulation {
namespace {

using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using engine::testing::ExpectNear;

constexpr float kDt = 0.025f;

class CharacterScriptApiTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Time::SetFixedDeltaTime(kDt);
    engine::Debug::SetSink([this](engine::LogType type, const std::string& line) {
      if (type == engine::LogType::Warning) warnings_.push_back(line);
    });
    scene_ = engine::SceneManager::CreateScene("plane" + std::to_string(n_++), engine::LocalPhysicsMode::Physics3D);
    Ref<SceneObject> plane = SceneObject::Create("plane");
    engine::Scene::MoveSceneObjectToScene(plane.get(), scene_);
    plane->transform()->SetPosition({0, -0.5f, 0});
    plane->AddComponent<physics::BoxCollider>()->SetSize({100, 1, 100});
    character_ = SceneObject::Create("character");
    SceneObject* c = character_.get();
    engine::Scene::MoveSceneObjectToScene(c, scene_);
    c->SetLayer(3);
    body_ = c->AddComponent<physics::Rigidbody>();
    body_->SetUseGravity(false);
    body_->SetConstraints(physics::RigidbodyConstraints::FreezeRotation);
    Ref<SceneObject> collider = SceneObject::Create("collider");
    collider->SetLayer(3);
    collider->transform()->SetParent(c->transform(), false);
    auto* box = collider->AddComponent<physics::BoxCollider>();
    visual_ = SceneObject::Create("visual");
    visual_->transform()->SetParent(c->transform(), false);
    graphic_ = SceneObject::Create("graphic");
    graphic_->transform()->SetParent(visual_->transform(), false);
    settings_ = c->AddComponent<CharacterMovementSettings>();
    m_ = c->AddComponent<CharacterMovement>();
    m_->mainCollider = Ref<physics::BoxCollider>(box);
    m_->corvendTransform = Ref<engine::Transform>(visual_->transform());
    m_->graphicTransform = Ref<engine::Transform>(graphic_->transform());
  }
  void TearDown() override {
    engine::Debug::Reset();
    EngineTest::TearDown();
  }

  void Step(const CharacterInputData* command, bool replay = false) {
    ++tick_;
    m_->Tick(command, tick_, 0, replay);
    physics::PhysicsScene::Of(scene_).Simulate(kDt);
    m_->currentMoveSnapshot.velocity = body_->velocity();
  }
  int WarningsContaining(const std::string& part) const {
    int k = 0;
    for (const auto& w : warnings_) k += w.find(part) != std::string::npos;
    return k;
  }
  float ModelYaw() const {
    const Vector3 f = graphic_->transform()->forward();
    return std::atan2(f.x, f.z) * 57.29578f;
  }

  engine::Scene scene_;
  Ref<SceneObject> character_, visual_, graphic_;
  physics::Rigidbody* body_ = nullptr;
  CharacterMovementSettings* settings_ = nullptr;
  CharacterMovement* m_ = nullptr;
  std::vector<std::string> warnings_;
  std::int32_t tick_ = 0;
  static inline int n_ = 0;
};

TEST_F(CharacterScriptApiTest, MoveInputByMode) {
  Ref<SceneObject> camera = SceneObject::Create("camera");
  camera->transform()->SetRotation(Quaternion::LookRotation({1, 0, 0}));  // looking along +x
  m_->_cameraTransform = Ref<engine::Transform>(camera->transform());
  visual_->transform()->SetRotation(Quaternion::Euler(0, 180, 0));  // the character faces -z
  struct Case {
    Vector3 in;
    std::int32_t mode;
    Vector3 stored;
  } cases[] = {
      {{3, 0, 4}, 0, {0.6f, 0, 0.8f}},   // world, shortened to length 1
      {{0.5f, 0, 0}, 0, {0.5f, 0, 0}},   // shorter ones stay
      {{0, 0, 1}, 2, {1, 0, 0}},         // camera along +x
      {{0, 0, 1}, 1, {0, 0, -1}},        // the character's forward
  };
  for (const Case& c : cases) {
    m_->SetMoveInput(c.in, false, false, false, c.mode);
    ExpectNear(m_->moveDirInput, c.stored);
    EXPECT_EQ(m_->_smoothLookVector, c.mode == 2);
  }
  // An unknown mode warns and keeps the direction, yet stores the flags.
  m_->SetMoveInput({0, 0, 1}, true, true, true, 7);
  EXPECT_EQ(WarningsContaining("Unknown move direction input: 7"), 1);
  ExpectNear(m_->moveDirInput, {0, 0, -1});
  EXPECT_TRUE(m_->jumpInput && m_->sprintInput && m_->crouchInput);
  // Vectors that are not finite change nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  m_->SetMoveInput({nan, 0, 0}, false, false, false, 0);
  m_->SetLookVector({0, inf, 0});
  m_->AddImpulse({inf, 0, 0});
  m_->SetVelocity({0, nan, 0});
  m_->Teleport({nan, 0, 0});
  ExpectNear(m_->moveDirInput, {0, 0, -1});
  EXPECT_TRUE(m_->jumpInput);
  EXPECT_EQ(m_->lookVector, Vector3(0, 0, 0));
  EXPECT_EQ(m_->pendingImpulse, Vector3(0, 0, 0));
  EXPECT_EQ(body_->velocity(), Vector3(0, 0, 0));
  EXPECT_EQ(WarningsContaining("is not finite"), 5);
}

TEST_F(CharacterScriptApiTest, CommandsRepeatTheLastInputsAndImpulsesAddUp) {
  m_->SetMoveInput({1, 0, 0}, true, true, false, 0);
  m_->SetLookVector({0, 0, 2});
  const auto a = m_->GetCommand(1, 1);
  const auto b = m_->GetCommand(2, 2);  // no script input in between
  for (const auto& c : {a, b}) {
    EXPECT_EQ(c->moveDir, Vector3(1, 0, 0));
    EXPECT_TRUE(c->jump && c->sprint);
    EXPECT_EQ(c->lookVector, Vector3(0, 0, 1));
  }
  // A capture without script bytes clears what the record held.
  m_->currentMoveSnapshot.customData = core::BinaryBlob({1});
  EXPECT_FALSE(m_->GetCurrentState(1, 1, 0)->customData.has_value());
  EXPECT_FALSE(m_->currentMoveSnapshot.customData.has_value());
  // Two impulses in one frame both reach the next tick.
  m_->AddImpulse({2, 0, 0});
  m_->AddImpulse({0, 0, 3});
  EXPECT_EQ(m_->pendingImpulse, Vector3(2, 0, 3));
  // Debug flying is refused without the setting.
  settings_->allowDebugFlying = false;
  m_->SetDebugFlying(true);
  EXPECT_FALSE(m_->IsFlying());
  settings_->allowDebugFlying = true;
  m_->SetDebugFlying(true);
  EXPECT_TRUE(m_->IsFlying());
}

// A teleport waits for the next live tick: a replay restoring an older state in
// between does not lose it.
TEST_F(CharacterScriptApiTest, TeleportSurvivesAReplayBeforeTheNextLiveTick) {
  m_->SetMode(NetworkedStateSystemMode::Input);
  const CharacterInputData still;
  Step(&still);
  const auto before = m_->GetCurrentState(1, tick_, 0);
  m_->Teleport({6, 0, 2});
  // The manager rewinds and replays one tick.
  m_->SetCurrentState(*before);
  Step(&still, true);
  EXPECT_LT(body_->position().x, 1.0f);
  Step(&still);  // live
  EXPECT_NEAR(body_->position().x, 6.0f, 1e-4f);
  EXPECT_NEAR(body_->position().z, 2.0f, 1e-4f);
  EXPECT_TRUE(m_->currentMoveSnapshot.airborneFromImpulse || m_->currentMoveSnapshot.isGrounded);
}

// The visual root after a correction: from where it was shown onto the body in
// correctionInterpTime; long offsets snap; a zero time clears at once.
TEST_F(CharacterScriptApiTest, CorrectionEasing) {
  struct Case {
    float jump;
    float interpTime;
    int framesToZero;  // 1/100 s frames until the offset is gone
    float firstFrame;  // offset length after the first frame
  } cases[] = {
      {0.3f, 0.1f, 10, 0.27f},
      {12.0f, 0.1f, 0, 0.0f},  // over correctionMaxMagnitude: snaps
      {0.3f, 0.0f, 1, 0.0f},
  };
  for (const Case& c : cases) {
    m_->correctionInterpTime = c.interpTime;
    body_->SetPosition({0, 0, 0});
    visual_->transform()->SetLocalPosition({0, 0, 0});
    m_->OnPaused(true);
    body_->SetPosition({c.jump, 0, 0});  // the replay moved the body
    m_->OnPaused(false);
    std::vector<float> lengths;
    for (int f = 0; f < 12; ++f) {
      m_->UpdateCorrection(0.01f);
      lengths.push_back(visual_->transform()->localPosition().magnitude());
    }
    EXPECT_NEAR(lengths[0], c.firstFrame, 1e-4f) << c.jump << " " << c.interpTime;
    if (c.framesToZero > 0) {
      EXPECT_EQ(lengths[static_cast<std::size_t>(c.framesToZero - 1)], 0.0f);
      if (c.framesToZero > 1) {
        EXPECT_GT(lengths[static_cast<std::size_t>(c.framesToZero - 2)], 0.0f);
      }
    }
  }
  // Once done, the local position is left alone.
  visual_->transform()->SetLocalPosition({0, 1, 0});
  m_->UpdateCorrection(0.01f);
  EXPECT_EQ(visual_->transform()->localPosition(), Vector3(0, 1, 0));
}

TEST_F(CharacterScriptApiTest, StandingTurnLagsByTheThresholdAndMovingFollowsSmoothly) {
  m_->rotateHeadToLookVector = true;  // no rig here: the body turns, the head is skipped
  m_->UpdateCharacterRotation({0, 0, 1});
  // Standing, the look turns 90° right: the model turns 30° and lags 60°.
  m_->UpdateCharacterRotation({1, 0, 0});
  EXPECT_NEAR(ModelYaw(), 30.0f, 0.05f);
  const Vector3 rootForward = visual_->transform()->forward();
  ExpectNear(rootForward, {1, 0, 0});
  // Straight up: the body faces forward.
  m_->UpdateCharacterRotation({0, 1, 0});
  ExpectNear(visual_->transform()->forward(), {0, 0, 1});
  // Moving: the model slerps toward the root by 360°/s · dt of the remaining angle.
  m_->UpdateCharacterRotation({0, 0, 1});
  graphic_->transform()->SetRotation(Quaternion::identity);
  m_->currentMoveSnapshot.velocity = {1, 0, 0};
  engine::detail::FrameClock::BeginFrame(0.01);
  m_->UpdateCharacterRotation({1, 0, 0});
  EXPECT_NEAR(ModelYaw(), 90.0f * 0.06283185f, 0.05f);
  // Without head turning only the root turns; the model follows as its child.
  m_->rotateHeadToLookVector = false;
  graphic_->transform()->SetLocalRotation(Quaternion::identity);
  m_->UpdateCharacterRotation({-1, 0, 0});
  ExpectNear(graphic_->transform()->forward(), {-1, 0, 0});
}

TEST_F(CharacterScriptApiTest, HeadTurnsPartlyTowardTheFullLook) {
  Ref<SceneObject> spine = SceneObject::Create("spine");
  spine->transform()->SetParent(graphic_->transform(), false);
  Ref<SceneObject> head = SceneObject::Create("head");
  head->transform()->SetParent(spine->transform(), false);
  m_->rigHead = Ref<engine::Transform>(head->transform());
  m_->rigSpine = Ref<engine::Transform>(spine->transform());
  m_->initialHeadRotation = head->transform()->rotation();
  m_->rotateHeadToLookVector = true;
  m_->UpdateCharacterRotation({0, 1, 0});  // straight up
  ExpectNear(visual_->transform()->forward(), {0, 0, 1});
  // rest forward + (up - forward) · 0.4 → 21.8° up.
  const Vector3 f = head->transform()->forward();
  EXPECT_NEAR(std::atan2(f.y, f.z) * 57.29578f, std::atan2(0.4f, 0.6f) * 57.29578f, 0.1f);
}

}  // namespace
}  // namespace corvend::simulation
