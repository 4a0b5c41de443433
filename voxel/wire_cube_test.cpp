/*
 * Checks the meshes a wire cube builds by running the player loop a frame at a time and reading
 * back what is shown. The fixture gives each test a fresh object with unequal scale and zero
 * thickness. Tests set fields or the scale first and then run a frame, since the rebuilt mesh is
 * read only after that. Expected corners are worked out by hand from the scale and thickness.
 */
#include "voxel/wire_cube.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "voxel/voxel_registration.h"

namespace corvend::voxel {
namespace {

using engine::Vector3;

class WireCubeTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() { RegisterVoxel(); }
  void SetUp() override {
    EngineTest::SetUp();
    object_ = engine::SceneObject::Create("cube");
    object_->transform()->SetLocalScale(Vector3(2, 4, 8));
    cube_ = object_->AddComponent<WireCube>();
    // Zero selects the line mesh; the default of 0.02 would show prisms. A test that wants prisms
    // sets its own thickness before its frame.
    cube_->thickness = 0;
  }
  void Frame() { engine::PlayerLoop::RunFrame(1.0 / 60); }
  Ref<engine::SceneObject> object_;
  WireCube* cube_ = nullptr;
};

TEST_F(WireCubeTest, LineCubeSpansTheSmallestScale) {
  Frame();
  auto mesh = cube_->shownMesh();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh, cube_->mesh);
  EXPECT_EQ(mesh->name(), "Wire Cube");
  ASSERT_EQ(mesh->vertexCount(), 8);
  // The smallest of the scales 2, 4 and 8 gives an edge of 2, so corners lie at plus and minus 1.
  EXPECT_EQ(mesh->vertices()[0], Vector3(-1, -1, -1));
  EXPECT_EQ(mesh->vertices()[6], Vector3(1, 1, 1));
  EXPECT_EQ(mesh->GetTopology(0), engine::MeshTopology::Lines);
  // Twelve edges of two indices each, sharing the 8 corners.
  EXPECT_EQ(mesh->GetIndices(0).size(), 24u);
  ASSERT_TRUE(cube_->material);
  EXPECT_EQ(cube_->material->name(), "WireFrame");
  EXPECT_EQ(object_->GetComponent<engine::MeshRenderer>()->sharedMaterial(), cube_->material);
}

TEST_F(WireCubeTest, RebuildsWhenAlphaScaleOrThicknessChange) {
  Frame();
  cube_->alpha = 0.25f;
  Frame();
  for (const auto& c : cube_->shownMesh()->colors()) EXPECT_FLOAT_EQ(c.a, 0.25f);
  cube_->color = engine::Color(0.5f, 0.5f, 0.5f, 0.1f);  // its own alpha does not show
  Frame();
  EXPECT_FLOAT_EQ(cube_->shownMesh()->colors()[0].r, 0.5f);
  EXPECT_FLOAT_EQ(cube_->shownMesh()->colors()[0].a, 0.25f);
  object_->transform()->SetLocalScale(Vector3(6, 6, 6));
  Frame();
  EXPECT_EQ(cube_->shownMesh()->vertices()[6], Vector3(3, 3, 3));

  cube_->thickness = 0.05f;
  Frame();
  // Held across the next rebuild, so that the old mesh can be compared with its replacement and
  // then asked whether it was destroyed.
  auto prism = cube_->shownMesh();
  ASSERT_NE(prism, cube_->mesh);
  EXPECT_EQ(prism->vertexCount(), WireCube::kPrismVertices);
  EXPECT_EQ(prism->triangles().size(), static_cast<std::size_t>(WireCube::kPrismIndices));
  cube_->thickness = 0.1f;
  Frame();
  EXPECT_NE(cube_->shownMesh(), prism);
  Frame();  // the end of the frame destroys the replaced prism
  EXPECT_TRUE(prism->IsDestroyed());
}

TEST_F(WireCubeTest, PrismEdgesAndTheVerticalFallback) {
  object_->transform()->SetLocalScale(Vector3(2, 2, 2));
  cube_->thickness = 0.1f;
  Frame();
  const auto& v = cube_->shownMesh()->vertices();
  // Edge 0 runs (-1, 1, 1) -> (1, 1, 1): its end caps reach t past the ends.
  engine::testing::ExpectNear(v[0], Vector3(-1.1f, 1, 1));
  engine::testing::ExpectNear(v[1], Vector3(1.1f, 1, 1));
  // Edge 8, (-1, -1, 1) -> (-1, 1, 1), is vertical: side = cross(d, (1, 0, 0)) = (0, 0, 2)
  // normalised, up = cross(d, side) normalised.
  const int b = 80;
  // Ten vertices per edge, 120 over 12, put edge 8 at 80. Both vertices checked belong to its
  // start, moved by the thickness 0.1 across the edge, one along z and one along x.
  engine::testing::ExpectNear(v[b + 2], Vector3(-1, -1, 1.1f));
  engine::testing::ExpectNear(v[b + 3], Vector3(-1.1f, -1, 1));
}

}  // namespace
}  // namespace corvend::voxel
