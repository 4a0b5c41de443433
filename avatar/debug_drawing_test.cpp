/*
 * Checks the wire shapes by capturing the debug lines they emit, and the value graph by reading
 * back its texture. The line store is global, so the fixture empties it around each test and the
 * capture helper empties it before drawing. Line counts, including the caps for huge segment
 * requests, are tested apart from the positions of the points. The graph test is one sequence in
 * which later steps depend on the samples added earlier.
 */
#include "avatar/debug_drawing.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "avatar/avatar_registration.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/gizmos.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene_object.h"

namespace corvend::avatar {
namespace {

using engine::DebugLines;
using engine::DebugShape;
using engine::SceneObject;
using engine::testing::ExpectNear;
using object::Ref;

const Color kRed{1, 0, 0, 1};

class DebugDrawingTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    RegisterAvatarTypes();
  }
  void SetUp() override {
    EngineTest::SetUp();
    // Lines left by other tests would otherwise be counted here.
    DebugLines::Clear();
  }
  void TearDown() override {
    // Runs before the base teardown, the reverse of the order in SetUp.
    DebugLines::Clear();
    EngineTest::TearDown();
  }
  // Returns the lines of `draw` alone, in drawing order, which lets tests index single segments.
  static std::vector<DebugShape> Lines(const std::function<void()>& draw) {
    DebugLines::Clear();
    draw();
    return DebugLines::Current();
  }
};

TEST_F(DebugDrawingTest, LineCountsOfEachShape) {
  const Quaternion id = Quaternion::identity;
  struct Case {
    const char* what;
    std::function<void()> draw;
    std::size_t lines;
  };
  // The counts add up from the parts: a box is 2 * 4 + 4 = 12, an arc of 8 with chord and sector 8
  // + 1 + 2 = 11, and a capped arc 4093 + 3 = 4096. Spheres of 1 and 2 segments both use 2, giving
  // 2 * 4 + 1 * 4 = 12.
  const Case cases[] = {
      {"rect", [&] { GizmoUtils::DrawRect({}, id, {2, 1}, kRed); }, 4},
      {"box", [&] { GizmoUtils::DrawBox({}, id, {1, 1, 1}, kRed); }, 12},
      {"circle r=0", [&] { GizmoUtils::DrawCircle({}, id, 0, 8, kRed, 0); }, 0},
      {"circle 0 segments", [&] { GizmoUtils::DrawCircle({}, id, 1, 0, kRed, 0); }, 0},
      {"circle 4", [&] { GizmoUtils::DrawCircle({}, id, 1, 4, kRed, 0); }, 4},
      {"arc 0..90", [&] { GizmoUtils::DrawArc(0, 90, {}, id, 1, kRed); }, 32},
      {"arc chord+sector", [&] { GizmoUtils::DrawArc(0, 90, {}, id, 1, kRed, true, true, 8); }, 11},
      {"arc no segments", [&] { GizmoUtils::DrawArc(0, 90, {}, id, 1, kRed, true, false, 0); }, 1},
      {"sphere 1", [&] { GizmoUtils::DrawSphere({}, 1, kRed, 1); }, 12},
      {"sphere 2", [&] { GizmoUtils::DrawSphere({}, 1, kRed, 2); }, 12},
      {"sphere 4", [&] { GizmoUtils::DrawSphere({}, 1, kRed, 4); }, 4 * 8 + 3 * 8},
      // A hostile count is cut to the per-call cap.
      {"circle 2^31-1", [&] { GizmoUtils::DrawCircle({}, id, 1, INT_MAX, kRed, 0); }, 4096},
      {"arc 2^31-1", [&] { GizmoUtils::DrawArc(0, 90, {}, id, 1, kRed, true, true, INT_MAX); }, 4096},
      {"sphere 2^31-1", [&] { GizmoUtils::DrawSphere({}, 1, kRed, INT_MAX); }, 32 * 64 + 31 * 64},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.draw).size(), c.lines) << c.what;
  // The largest sphere takes 2048 + 1984 = 4032 lines, 64 below the cap.
  EXPECT_LE(32u * 64 + 31 * 64, static_cast<std::size_t>(GizmoUtils::kMaxLinesPerCall));
}

TEST_F(DebugDrawingTest, CirclesAndArcsLieWhereAsked) {
  const Quaternion id = Quaternion::identity;
  auto square = Lines([&] { GizmoUtils::DrawCircle({0, 0, 5}, id, 2, 4, kRed, 1.5f); });
  ASSERT_EQ(square.size(), 4u);
  // Four segments of radius 2 begin on the x axis and turn towards y, all in the plane z = 5.
  const Vector3 corners[] = {{2, 0, 5}, {0, 2, 5}, {-2, 0, 5}, {0, -2, 5}};
  for (int i = 0; i < 4; ++i) ExpectNear(square[static_cast<std::size_t>(i)].from, corners[i]);
  EXPECT_EQ(square[0].color, kRed);

  // 90 to 0 is the other 270 degrees: it passes through 180.
  auto back = Lines([&] { GizmoUtils::DrawArc(90, 0, {}, id, 1, kRed, false, false, 3); });
  ASSERT_EQ(back.size(), 3u);
  ExpectNear(back[0].from, {0, 1, 0});
  ExpectNear(back[1].from, {-1, 0, 0});
  ExpectNear(back[2].to, {1, 0, 0});
  // Equal angles draw a full circle that closes on its start.
  auto full = Lines([&] { GizmoUtils::DrawArc(10, 10, {}, id, 1, kRed, true, false, 4); });
  // Four arc segments plus a chord, which has no length here because the end meets the start.
  ASSERT_EQ(full.size(), 5u);
  ExpectNear(full[3].to, full[0].from);
  // The second segment starts one step of 90 degrees after the start angle of 10.
  ExpectNear(full[1].from, Quaternion::Euler(0, 0, 100) * Vector3(1, 0, 0));
}

TEST_F(DebugDrawingTest, GraphWindowsAndRanges) {
  Ref<SceneObject> o = SceneObject::CreateWithRectTransform("Graph");
  // Kept inactive so that OnEnable finds the image, its material and the resolution of 4 already
  // in place when it builds the texture.
  o->SetActive(false);
  auto* graph = o->AddComponent<VisualGraphComponent>();
  auto* image = o->AddComponent<engine::RawImage>();
  image->material = object::MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit));
  graph->image = Ref<engine::RawImage>(image);
  graph->dataResolution = 4;
  o->SetActive(true);
  EXPECT_EQ(image->material->GetInt("_MaxValues"), 4);
  // Reads the red channel, which carries the x series that AddValue fills.
  auto row = [&] {
    std::vector<float> xs;
    for (const Color& c : graph->dataTex->GetPixels()) xs.push_back(c.r);
    return xs;
  };

  graph->AddValue(7);
  EXPECT_EQ(row(), std::vector<float>(4, 1.0f));  // one sample fills every pixel; range 0..7
  // With the earlier 7 there are six samples for four places, so the first 7 and the 5 drop out
  // and 6, 7, 8, 9 remain.
  for (float v : {5.0f, 6.0f, 7.0f, 8.0f, 9.0f}) graph->AddValue(v);
  EXPECT_EQ(graph->values.size(), 4u);
  EXPECT_EQ(graph->maxValue(), 9.0f);
  EXPECT_EQ(graph->minValue(), 0.0f);
  const std::vector<float> shown = row();
  // The range is 0..9, so the pixels read 6/9, 7/9, 8/9 and 1.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(shown[static_cast<std::size_t>(i)], (6.0f + i) / 9.0f, 1e-6f);
  EXPECT_EQ(image->texture.get(), graph->dataTex.get());

  graph->SetRange(2, 2);  // zero width: every sample maps to 0
  // SetRange only stores the limits, so the redraw has to be asked for.
  graph->UpdateMesh();
  EXPECT_EQ(row(), std::vector<float>(4, 0.0f));
  graph->ClearRange();
  // Adding a sample redraws by itself, and the range now reaches down to -3.
  graph->AddValues(-3, 0, 0);
  EXPECT_EQ(graph->minValue(), -3.0f);

  // The clamp is seen through the texture width, which UpdateMesh brings into line with the field.
  // The four samples held are far fewer than 16384 pixels, so the oldest fills the rest.
  for (const auto& [asked, used] : {std::pair{0, 1}, std::pair{-5, 1}, std::pair{INT_MAX, 16384}}) {
    graph->dataResolution = asked;
    graph->UpdateMesh();
    EXPECT_EQ(graph->dataTex->width(), used) << asked;
  }
}

}  // namespace
}  // namespace corvend::avatar
