/*
 * Runs the tube, mirror-camera, label-scaling, billboard and particle clean-up components in small
 * scenes and compares the outcome with numbers worked out by hand. Tube cases read the mesh
 * straight after setting points, without stepping a frame, while the camera-driven cases place
 * their objects first and then step the fixture's clock so that the engine calls the components.
 * Where a component is given no camera, the scene's tagged main camera has to serve.
 */
#include "avatar/rendering_helpers.h"

#include <gtest/gtest.h>

#include "avatar/avatar_registration.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/media/particle_system.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::avatar {
namespace {

using engine::SceneObject;
using engine::Vector3;
using engine::testing::ExpectNear;
using object::Ref;

class RenderingHelpersTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    RegisterAvatarTypes();
  }
  Ref<SceneObject> MainCamera(Vector3 at) {
    Ref<SceneObject> o = SceneObject::Create("Main Camera");
    o->SetTag(engine::Camera::kMainCameraTag);
    o->AddComponent<engine::Camera>();
    o->transform()->SetPosition(at);
    return o;
  }
  // Radius and sides go in before the points, because callers read the mesh as soon as this
  // returns. The tube's object is held only through tube_, so a second call drops the fixture's
  // reference to the first one.
  TubeRendererCS* Tube(std::vector<Vector3> points, int sides) {
    tube_ = SceneObject::Create("Tube");
    auto* t = tube_->AddComponent<TubeRendererCS>();
    t->_radiusOne = 1;
    t->SetSides(sides);
    t->SetPositions(std::move(points));
    return t;
  }
  Ref<SceneObject> tube_;
};

TEST_F(RenderingHelpersTest, TubeGoldenValues) {
  TubeRendererCS* t = Tube({{0, 0, 0}, {0, 0, 2}}, 4);
  const engine::Mesh& mesh = *t->_mesh;
  EXPECT_EQ(mesh.name(), "Tube Mesh");
  ASSERT_EQ(mesh.vertexCount(), 8);
  const std::vector<int> tris = mesh.triangles();
  ASSERT_EQ(tris.size(), 48u);
  // Side 0 joins vertices 0 and 1 of the first ring to 4 and 5 of the second. Four sides at six
  // indices each fill 24 entries; the array has room for six per vertex, 8 x 6 = 48, and the rest
  // stay zero, which makes triangles without area.
  EXPECT_EQ(std::vector<int>(tris.begin(), tris.begin() + 6), (std::vector<int>{0, 5, 4, 1, 5, 0}));
  EXPECT_EQ(std::vector<int>(tris.begin() + 24, tris.end()), std::vector<int>(24, 0));
  for (int i = 0; i < 8; ++i) {
    const Vector3 v = mesh.vertices()[i];
    EXPECT_NEAR(std::hypot(v.x, v.y), 1.0f, 1e-4f);  // on the unit ring around the z axis
    EXPECT_NEAR(v.z, i < 4 ? 0.0f : 2.0f, 1e-4f);
  }
  const auto uv = mesh.uv();
  ASSERT_EQ(uv.size(), 8u);
  EXPECT_NEAR(uv[7].x, 1.0f, 1e-6f);
  EXPECT_NEAR(uv[7].y, 1.0f, 1e-6f);
  // U runs from 0 to 1 around a ring in sides - 1 steps, so side 1 of 4 lies at 1/3 and side 3 at
  // 1. V is 1 on the last ring.
  EXPECT_NEAR(uv[1].x, 1.0f / 3.0f, 1e-6f);
}

TEST_F(RenderingHelpersTest, TubeReshapesWhenPointsAndSidesChangeWithTheSameProduct) {
  // 2 x 6 and 3 x 4 both give 12 vertices, so a rebuild decided by vertex count alone would keep
  // the indices of the old shape.
  TubeRendererCS* t = Tube({{0, 0, 0}, {0, 0, 1}}, 6);  // 12 vertices
  t->SetSides(4);
  t->SetPositions({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}});  // still 12 vertices
  const std::vector<int> reshaped = t->_mesh->triangles();
  // The next Tube call overwrites tube_, yet t is used again below, so this reference keeps its
  // object alive.
  Ref<SceneObject> keep = tube_;
  const std::vector<int> fresh = Tube({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}, 4)->_mesh->triangles();
  EXPECT_EQ(reshaped, fresh);
  // The second quad strip joins rings 1 and 2.
  EXPECT_EQ(std::vector<int>(reshaped.begin() + 24, reshaped.begin() + 30), (std::vector<int>{4, 9, 8, 5, 9, 4}));

  // Fewer than three sides draws nothing.
  t->SetSides(2);
  // SetSides only stores the number; the mesh follows at the next GenerateMesh.
  t->GenerateMesh();
  EXPECT_EQ(t->_mesh->vertexCount(), 0);
  EXPECT_TRUE(logged.empty());

  // More vertices than 16-bit indices reach: nothing is drawn, nothing allocated.
  t->SetSides(1 << 20);
  // 1,048,576 sides times 1000 points is 1,048,576,000 vertices, far above the limit of 65535 but
  // still within a 32-bit int.
  t->SetPositions(std::vector<Vector3>(1000, Vector3(0, 0, 0)));
  EXPECT_EQ(t->_mesh->vertexCount(), 0);
  EXPECT_TRUE(t->_vertices.empty());

  // Coinciding points: every axis normalises to zero, so each vertex is the point.
  TubeRendererCS* flat = Tube({{3, 3, 3}, {3, 3, 3}}, 3);
  for (const Vector3& v : flat->_mesh->vertices()) ExpectNear(v, {3, 3, 3});
}

TEST_F(RenderingHelpersTest, ReflectionPositionAndObliqueProjectionWorkedByHand) {
  Ref<SceneObject> source = MainCamera({0, 2, -10});
  auto* cam = source->GetComponent<engine::Camera>();
  cam->SetFieldOfView(90);
  cam->SetAspect(1);
  cam->nearClipPlane = 1;
  cam->farClipPlane = 101;
  Ref<SceneObject> surface = SceneObject::Create("Water");
  Ref<SceneObject> mirror = SceneObject::Create("Mirror");
  auto* own = mirror->AddComponent<engine::Camera>();
  auto* reflection = mirror->AddComponent<ReflectionCameraScript>();
  reflection->reflectiveSurface = Ref<engine::Transform>(surface->transform());
  reflection->reflectionTexture = object::MakeRef<engine::RenderTexture>(16, 16, 24);

  clock.StepFrame(0.02);
  ExpectNear(mirror->transform()->position(), {0, -1.9f, -10});  // -2 + offset 0.1
  ExpectNear(mirror->transform()->forward(), {0, 0, 1});
  // Mirroring in the plane y = 0 negates the vertical part of the up vector and leaves the level
  // view direction as it was.
  ExpectNear(mirror->transform()->up(), {0, -1, 0});
  EXPECT_EQ(own->renderCount(), 1);

  // View space maps (x, y, z) to (-x, -(y + 1.9), -(z + 10)); the plane y = 0 becomes
  // c = (0, -1, 0, -1.9). For the perspective (90 deg, 1, 1, 101): q = (1, -1, -1, 0.02 / 2.02),
  // a = 2 / (c.q), row 2 = a c - row 3.
  const float w = 0.02f / 2.02f;
  // With w about 0.0099, a is about 2.038, so row 2 becomes roughly (0, -2.038, 1, -3.873).
  const float a = 2.0f / (1.0f - 1.9f * w);
  const engine::Matrix4x4 p = own->projectionMatrix();
  const engine::Vector4 expected[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, -a, 1, -1.9f * a}, {0, 0, -1, 0}};
  for (int r = 0; r < 4; ++r) {
    const engine::Vector4 row = p.GetRow(r);
    EXPECT_NEAR(row.x, expected[r].x, 1e-4f) << r;
    EXPECT_NEAR(row.y, expected[r].y, 1e-4f) << r;
    EXPECT_NEAR(row.z, expected[r].z, 1e-4f) << r;
    EXPECT_NEAR(row.w, expected[r].w, 1e-4f) << r;
  }
  // Frame after frame the projection is made again from the source's, not compounded.
  clock.StepFrame(0.02);
  EXPECT_NEAR(own->projectionMatrix().GetRow(2).y, -a, 1e-4f);
}

TEST_F(RenderingHelpersTest, ScreenScaleFaceCameraAndEffectCleanup) {
  Ref<SceneObject> camera = MainCamera({0, 0, 0});
  camera->transform()->SetEulerAngles({0, 90, 0});
  Ref<SceneObject> label = SceneObject::CreateWithRectTransform("Label");
  label->transform()->SetPosition({0, 0, 100});
  label->transform()->SetLocalScale({1, 2, 3});
  label->AddComponent<WorldSpaceScreenScale>();
  auto* facing = label->AddComponent<FaceCamera>();
  facing->flipped = true;
  clock.StepFrame(0.02);
  // The label lies at right angles to the camera's view, so the factor comes from straight
  // distance and not from depth. X and y double while z keeps its 3.
  ExpectNear(label->transform()->localScale(), {2, 4, 3});  // 100 units, scale 1: factor 2
  ExpectNear(label->transform()->forward(), {-1, 0, 0});

  Ref<SceneObject> effect = SceneObject::Create("Effect");
  Ref<SceneObject> sparks = SceneObject::Create("Sparks");
  sparks->transform()->SetParent(effect->transform());
  auto* ps = sparks->AddComponent<engine::ParticleSystem>();
  ps->Emit(5);
  ASSERT_GT(ps->particleCount(), 0);
  // The particles belong to a child object, so disabling the component on the parent must reach
  // down the hierarchy.
  effect->AddComponent<EffectCleanup>()->SetEnabled(false);
  EXPECT_EQ(ps->particleCount(), 0);
}

}  // namespace
}  // namespace corvend::avatar
