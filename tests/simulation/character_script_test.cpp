// What a creator's script sees of the networked character, on the real plugin: the
// command hooks with their custom bytes, the comparison verdict, events and refusals.

#include <gtest/gtest.h>

#include <limits>

#include "api/testing/scene_api_test_fixture.h"
#include "platform/engine/time.h"
#include "platform/physics/physics_scene.h"
#include "simulation/character/character_movement.h"

namespace corvend::simulation {
namespace {

using engine::Ref;
using engine::SceneObject;
using engine::Vector3;

// An absent blob gives "none" while an empty one gives an empty string, so the tests can tell no
// custom data from data of no length.
std::string Text(const std::optional<core::BinaryBlob>& b) {
  if (!b) return "none";
  const auto& d = b->data();
  return std::string(d.begin(), d.end());
}

class CharacterScriptTest : public api::testing::SceneApiTest {
 protected:
  // The plane is 1 m high and centred at y = -0.5, so its top lies at y = 0. The fixed step of
  // 0.025 s matches the step the tests pass to Simulate by hand. Authority mode is set last, once
  // the body, the collider and both transforms are in place.
  void SetUp() override {
    SceneApiTest::SetUp();
    engine::Time::SetFixedDeltaTime(0.025f);
    Ref<SceneObject> plane = SceneObject::Create("Plane");
    plane->transform()->SetPosition({0, -0.5f, 0});
    plane->AddComponent<physics::BoxCollider>()->SetSize({50, 1, 50});
    hero_ = SceneObject::Create("Hero");
    hero_->SetLayer(3);
    body_ = hero_->AddComponent<physics::Rigidbody>();
    body_->SetUseGravity(false);
    body_->SetConstraints(physics::RigidbodyConstraints::FreezeRotation);
    Ref<SceneObject> collider = SceneObject::Create("collider");
    collider->SetLayer(3);
    collider->transform()->SetParent(hero_->transform(), false);
    auto* box = collider->AddComponent<physics::BoxCollider>();
    Ref<SceneObject> visual = SceneObject::Create("visual");
    visual->transform()->SetParent(hero_->transform(), false);
    hero_->AddComponent<CharacterMovementSettings>();
    m_ = hero_->AddComponent<CharacterMovement>();
    m_->mainCollider = Ref<physics::BoxCollider>(box);
    m_->corvendTransform = Ref<engine::Transform>(visual->transform());
    m_->graphicTransform = Ref<engine::Transform>(visual->transform());
    m_->mode = NetworkedStateSystemMode::Authority;
  }
  void TearDown() override {
    // The reference goes before the base fixture takes its world down, so it does not outlive it.
    hero_ = nullptr;
    SceneApiTest::TearDown();
  }

  Ref<SceneObject> hero_;
  // body_ and m_ are plain pointers to components of hero_ and keep nothing alive; they are usable
  // only between SetUp and TearDown.
  physics::Rigidbody* body_ = nullptr;
  CharacterMovement* m_ = nullptr;
};

TEST_F(CharacterScriptTest, CommandHooksCarryTheScriptsInputAndBytes) {
  ASSERT_EQ(Run(R"(
    local hero = SceneObject:Find("Hero"):GetComponentIfExists("CharacterMovement")
    local function blob(s) return BinaryBlob:FromBuffer(buffer.fromstring(s)) end
    local function text(b) if b == nil then return "nil" end return buffer.tostring(BinaryBlob:ToBuffer(b)) end
    hero.OnCreateCommand:Connect(function(n)
      hero:SetMoveInput(Vector3.new(3, 0, 4), n == 7, false, false, 0)
      if n == 7 then hero:SetCustomInputData(blob("cmd" .. n)) end
    end)
    hero.OnProcessCommand:Connect(function(command, state, replay)
      print("process", command.commandNumber, text(command.customData), replay, state.isGrounded ~= nil)
    end)
    hero.OnCaptureSnapshot:Connect(function(n, tick) hero:SetCustomSnapshotData(blob("state" .. tick)) end)
    hero.OnCompareSnapshots:Connect(function(a, b)
      print("compare", a.lastProcessedCommand, b.lastProcessedCommand)
      hero:SetComparisonResult(false)
    end)
    hero.OnJumped:Connect(function(v) print("jumped", v.y > 0) end)
  )"), 0) << Errors();
  // Each GetCommand fires OnCreateCommand. The script's move (3, 0, 4) has length 5 and comes back
  // as (0.6, 0, 0.8). Only command 7 sets bytes, so "none" on command 8 shows they belong to one
  // command and do not carry over.
  const auto first = m_->GetCommand(7, 1);
  const auto second = m_->GetCommand(8, 2);
  EXPECT_EQ(first->moveDir, Vector3(0.6f, 0, 0.8f));
  EXPECT_TRUE(first->jump);
  EXPECT_EQ(Text(first->customData), "cmd7");
  EXPECT_EQ(Text(second->customData), "none");
  m_->Tick(first.get(), 1, 0, false);
  physics::PhysicsScene::Of(hero_->scene()).Simulate(0.025f);
  // The capture hook gets tick 1 and attaches its bytes before the record is returned.
  const auto state = m_->GetCurrentState(7, 1, 0.025);
  EXPECT_EQ(Text(state->customData), "state1");
  // Two equal states: the script's verdict decides.
  const auto copy = state->CloneState();
  EXPECT_FALSE(state->Compare(m_, *copy));
  // The lines follow the order of the calls: Tick runs the process hook and then the jump, Compare
  // comes last. Creating the commands adds no line, as that hook prints nothing.
  EXPECT_EQ(Logged(), "process 7 cmd7 false true\njumped true\ncompare 7 7\n");
}

// The records a handler gets print as their type, as other records do ("null" was a
// missing object's text).
TEST_F(CharacterScriptTest, CommandAndStateRecordsPrintTheirTypeName) {
  ASSERT_EQ(Run(R"(
    local hero = SceneObject:Find("Hero"):GetComponentIfExists("CharacterMovement")
    hero.OnProcessCommand:Connect(function(command, state)
      print("records", tostring(command), tostring(state), command.commandNumber)
    end)
  )"), 0) << Errors();
  const auto command = m_->GetCommand(3, 1);
  m_->Tick(command.get(), 1, 0, false);
  EXPECT_EQ(Logged(), "records Code.Simulation.CharacterInputData Code.Simulation.CharacterSnapshotData 3\n");
}

TEST_F(CharacterScriptTest, ScriptMembersRefuseWhatTheyCannotUse) {
  // The first SetMoveInput is valid and must survive: the call with nan is refused and so is the
  // one with direction 7, so GetMoveDir still gives 1 0 0.
  const std::string printed = RunAndPrint(R"(
    local hero = SceneObject:Find("Hero"):GetComponentIfExists("CharacterMovement")
    local nan = 0 / 0
    hero:SetMoveInput(Vector3.new(1, 0, 0), false, false, false, 0)
    hero:SetMoveInput(Vector3.new(nan, 0, 0), true, true, true, 0)
    hero:SetLookVector(Vector3.new(math.huge, 0, 0))
    hero:AddImpulse(Vector3.new(0, nan, 0))
    hero:SetMoveInput(Vector3.new(0, 0, 1), false, false, false, 7)
    local d = hero:GetMoveDir()
    print(d.x, d.y, d.z, hero:GetState(), hero:IsAuthority(), hero:IsFlying())
    hero:SetDebugFlying(true)
    print(hero:IsFlying(), hero.standingCharacterHeight)
  )");
  // 1.7999999523162842 is the float 1.8 printed as a double, since a script number is wider than
  // the field.
  EXPECT_EQ(printed, "1 0 0 0 true false\ntrue 1.7999999523162842\n");
  // A nan in one component refuses the whole impulse, so nothing is left pending.
  EXPECT_EQ(m_->pendingImpulse, Vector3(0, 0, 0));
  EXPECT_NE(Logged(engine::LogType::Warning).find("Unknown move direction input: 7"), std::string::npos);
  EXPECT_NE(Logged(engine::LogType::Warning).find("SetMoveInput: the vector is not finite"), std::string::npos);
}

}  // namespace
}  // namespace corvend::simulation
