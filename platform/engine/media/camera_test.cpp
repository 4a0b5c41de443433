#include "platform/engine/media/camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {
namespace {

struct CameraObject {
  Ref<SceneObject> object = SceneObject::Create("Main Camera");
  Camera& camera = *object->AddComponent<Camera>();
  CameraObject() {
    auto target = MakeRef<RenderTexture>(800, 600, 24);
    camera.SetTargetTexture(target);
  }
  ~CameraObject() { EngineObject::DestroyImmediate(object.get()); }
};

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(CameraTest, WorldToScreenMatchesAHandComputedProjection) {
  CameraObject c;
  Camera& cam = c.camera;
  cam.SetFieldOfView(90.0f);
  cam.nearClipPlane = 1.0f;
  cam.farClipPlane = 100.0f;
  c.object->transform()->SetPosition(Vector3(1, 2, -10));
  EXPECT_FLOAT_EQ(cam.aspect(), 800.0f / 600.0f);

  // By hand: the point is 10 in front of the camera, 2 right and 1.5 up. With a 90 degree
  // vertical field of view the half height at depth 10 is 10 and the half width 10 * 4/3.
  // Viewport x = 0.5 + 2 / (2 * 13.333) = 0.575, y = 0.5 + 1.5 / 20 = 0.575.
  const Vector3 world(3, 3.5f, 0);
  const Vector3 viewport = cam.WorldToViewportPoint(world);
  ExpectNear(viewport, Vector3(0.575f, 0.575f, 10.0f), 1e-5f);
  ExpectNear(cam.WorldToScreenPoint(world), Vector3(460.0f, 345.0f, 10.0f), 1e-3f);
  // And back.
  ExpectNear(cam.ScreenToWorldPoint(Vector3(460.0f, 345.0f, 10.0f)), world, 1e-4f);
  // The screen centre at any depth lies on the forward axis.
  ExpectNear(cam.ViewportToWorldPoint(Vector3(0.5f, 0.5f, 4.0f)), Vector3(1, 2, -6), 1e-5f);

  // A turned camera: 90 degrees about Y looks along +X, with its right along -Z.
  c.object->transform()->SetPosition(Vector3(0, 0, 0));
  c.object->transform()->SetRotation(Quaternion::Euler(0, 90, 0));
  ExpectNear(cam.WorldToViewportPoint(Vector3(5, 0, -5)), Vector3(0.5f + 5.0f / (2 * 5 * 4.0f / 3.0f), 0.5f, 5), 1e-5f);
  // Behind the camera the depth is negative.
  EXPECT_LT(cam.WorldToScreenPoint(Vector3(-3, 0, 0)).z, 0.0f);
}

TEST(CameraTest, OrthographicViewportRectAndRays) {
  CameraObject c;
  Camera& cam = c.camera;
  cam.orthographic = true;
  cam.orthographicSize = 3.0f;
  cam.rect = Rect(0.5f, 0, 0.5f, 1);  // the right half of the target
  EXPECT_EQ(cam.pixelRect(), Rect(400, 0, 400, 600));
  EXPECT_FLOAT_EQ(cam.aspect(), 400.0f / 600.0f);
  // Half height 3, half width 2: world (2, 3) is the top right corner.
  ExpectNear(cam.WorldToScreenPoint(Vector3(2, 3, 7)), Vector3(800, 600, 7), 1e-3f);
  ExpectNear(cam.WorldToScreenPoint(Vector3(-2, -3, 7)), Vector3(400, 0, 7), 1e-3f);

  const Ray ray = cam.ScreenPointToRay(Vector3(600, 300, 0));
  ExpectNear(ray.origin, Vector3(0, 0, cam.nearClipPlane), 1e-4f);
  ExpectNear(ray.direction, Vector3(0, 0, 1), 1e-5f);

  cam.orthographic = false;
  cam.rect = Rect(0, 0, 1, 1);
  const Ray perspective = cam.ViewportPointToRay(Vector3(1, 0.5f, 0));
  // The right edge at 60 degrees vertical and 4:3: tan(30) * 4/3 sideways per unit forward.
  const float side = std::tan(30.0f * Mathf::Deg2Rad) * 4.0f / 3.0f;
  ExpectNear(perspective.direction, Vector3(side, 0, 1).normalized(), 1e-5f);
}

TEST(CameraTest, CustomMatricesCopyFromAndRender) {
  CameraObject a, b;
  a.camera.SetFieldOfView(40);
  a.camera.clearFlags = CameraClearFlags::SolidColor;
  a.camera.backgroundColor = Color(1, 0, 0, 1);
  a.object->transform()->SetPosition(Vector3(0, 5, 0));
  a.object->SetLayer(4);
  b.camera.CopyFrom(a.camera);
  EXPECT_EQ(b.camera.fieldOfView(), 40.0f);
  EXPECT_EQ(b.object->transform()->position(), Vector3(0, 5, 0));
  EXPECT_EQ(b.object->layer(), 4);
  EXPECT_EQ(b.camera.targetTexture(), a.camera.targetTexture());

  const Matrix4x4 custom = Matrix4x4::Ortho(-1, 1, -1, 1, 0.1f, 10);
  b.camera.SetProjectionMatrix(custom);
  EXPECT_EQ(b.camera.projectionMatrix(), custom);
  b.camera.ResetProjectionMatrix();
  EXPECT_EQ(b.camera.projectionMatrix(), Matrix4x4::Perspective(40, 800.0f / 600.0f, 0.3f, 1000));

  a.camera.Render();
  EXPECT_EQ(a.camera.renderCount(), 1);
  EXPECT_EQ(a.camera.targetTexture()->GetPixel(10, 10), Color(1, 0, 0, 1));
  EXPECT_FALSE(a.camera.targetTexture()->drawn()) << "a clear is not a drawing";
}

TEST(CameraTest, MainIsTheEnabledCameraTaggedMainCamera) {
  CameraObject plain, tagged;
  EXPECT_EQ(Camera::main(), nullptr);
  tagged.object->SetTag(Camera::kMainCameraTag);
  EXPECT_EQ(Camera::main(), &tagged.camera);
  tagged.camera.SetEnabled(false);
  EXPECT_EQ(Camera::main(), nullptr);
  EXPECT_EQ(Camera::allCamerasCount(), 1);
}

TEST(CameraTest, AllCamerasAreTheEnabledOnesByDepthThenCreation) {
  CameraObject a, b, c, off, hidden;
  a.camera.depth = 2;
  b.camera.depth = -1;
  c.camera.depth = 2;
  off.camera.SetEnabled(false);
  hidden.object->SetActive(false);
  // Depth first; equal depths keep their creation order. Disabled and inactive ones are left out.
  EXPECT_EQ(Camera::allCameras(), (std::vector<Camera*>{&b.camera, &a.camera, &c.camera}));
  {
    CameraObject gone;
    gone.object->SetTag(Camera::kMainCameraTag);
    EXPECT_EQ(Camera::main(), &gone.camera);
    EXPECT_EQ(Camera::allCamerasCount(), 4);
  }  // destroyed, then freed
  EXPECT_EQ(Camera::main(), nullptr);
  EXPECT_EQ(Camera::allCameras(), (std::vector<Camera*>{&b.camera, &a.camera, &c.camera}));
  // Destroyed while still held: no longer found.
  Ref<SceneObject> held = SceneObject::Create("held");
  Ref<Camera> kept(held->AddComponent<Camera>());
  EXPECT_EQ(Camera::allCamerasCount(), 4);
  EngineObject::DestroyImmediate(held.get());
  EXPECT_EQ(Camera::allCameras(), (std::vector<Camera*>{&b.camera, &a.camera, &c.camera}));
}

}  // namespace
}  // namespace corvend::engine
