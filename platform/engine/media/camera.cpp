/*
 * Keeps a process-wide registry of cameras and converts points between world, viewport and screen.
 * A world point passes through the view matrix, the projection and then the pixel rectangle; the
 * way back inverts the same matrices, so a custom matrix or aspect acts in both directions.
 * Nothing derived is cached: each call rebuilds its matrices from the current settings and
 * transform, so a change shows in the next conversion. Constructor and destructor maintain the
 * registry under its mutex, and the static lookups filter it.
 */
#include "platform/engine/media/camera.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/engine/layers.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {
namespace {

// Mirrors Z between the transform's space, where forward is +Z, and view space, where it is -Z: a
// point 10 ahead gets view z = -10.
const Matrix4x4 kFlipZ = Matrix4x4::Scale(Vector3(1, 1, -1));

// Every camera not yet freed, in instance-id order: the lookups below run every frame (the
// voxel scheduler's pass among them), and scanning all live objects for the few cameras
// cost far more than the rest of such a pass.
struct Cameras {
  std::mutex mutex;
  // Raw pointers that own nothing; an entry is valid because the destructor erases it.
  std::map<int, Camera*> byId;
};
Cameras& AllCameras() {
  static Cameras* cameras = new Cameras;  // never destroyed: cameras may outlive static teardown
  return *cameras;
}

}  // namespace

Camera::Camera() {
  Cameras& all = AllCameras();
  std::lock_guard lock(all.mutex);
  all.byId.emplace(GetInstanceID(), this);
}

Camera::~Camera() {
  Cameras& all = AllCameras();
  std::lock_guard lock(all.mutex);
  all.byId.erase(GetInstanceID());
}

// With several matches the lowest instance id wins, since the map is walked in key order. IsAlive
// is needed because a destroyed camera stays registered until it is freed. The lock covers the
// walk, not the returned pointer.
Camera* Camera::main() {
  Cameras& all = AllCameras();
  std::lock_guard lock(all.mutex);
  for (const auto& [id, c] : all.byId)
    if (IsAlive(c) && c->IsActiveForFind() && c->isActiveAndEnabled() && c->CompareTag(kMainCameraTag)) return c;
  return nullptr;
}

std::vector<Camera*> Camera::allCameras() {
  std::vector<Camera*> cameras;
  {
    Cameras& all = AllCameras();
    std::lock_guard lock(all.mutex);
    for (const auto& [id, c] : all.byId)
      if (IsAlive(c) && c->IsActiveForFind() && c->isActiveAndEnabled()) cameras.push_back(c);
  }
  // Stable, so equal depths keep instance-id order: depths 2, -1, 2 for a, b, c give b, a, c. The
  // lock is already released, as only the local copy is sorted.
  std::stable_sort(cameras.begin(), cameras.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
  return cameras;
}

void Camera::SetFieldOfView(float degrees) {
  // NaN and infinities leave the old value in place, since clamp would let NaN through. 200
  // becomes 179, and 0 becomes 1e-5, which keeps the angle above zero.
  if (std::isfinite(degrees)) fieldOfView_ = std::clamp(degrees, 1e-5f, 179.0f);
}

Vector2 Camera::TargetSize() const {
  if (targetTexture_) return {static_cast<float>(targetTexture_->width()), static_cast<float>(targetTexture_->height())};
  return {static_cast<float>(SoftwareFrame::width()), static_cast<float>(SoftwareFrame::height())};
}

Rect Camera::pixelRect() const {
  const Vector2 size = TargetSize();
  const float x0 = Mathf::Clamp01(rect.xMin()) * size.x, y0 = Mathf::Clamp01(rect.yMin()) * size.y;
  const float x1 = Mathf::Clamp01(rect.xMax()) * size.x, y1 = Mathf::Clamp01(rect.yMax()) * size.y;
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

float Camera::aspect() const {
  if (aspect_) return *aspect_;
  const Rect r = pixelRect();
  // An empty rectangle yields 1 instead of a division by zero.
  return r.height > 0 ? r.width / r.height : 1.0f;
}

Matrix4x4 Camera::projectionMatrix() const {
  if (customProjection_) return *customProjection_;
  if (orthographic) {
    const float h = orthographicSize, w = orthographicSize * aspect();
    return Matrix4x4::Ortho(-w, w, -h, h, nearClipPlane, farClipPlane);
  }
  float fov = fieldOfView_;
  // The physical lens replaces the stored angle: sensor height 24 and focal length 50 give 2 *
  // atan(0.24), about 27 degrees. A focal length of zero or less falls back to fieldOfView_.
  if (usePhysicalProperties && focalLength > 0)
    fov = 2.0f * std::atan(sensorSize.y / (2.0f * focalLength)) * Mathf::Rad2Deg;
  return Matrix4x4::Perspective(fov, aspect(), nearClipPlane, farClipPlane);
}

Matrix4x4 Camera::worldToCameraMatrix() const {
  if (customWorldToCamera_) return *customWorldToCamera_;
  // View space is right-handed and looks down -Z; scale does not reach the camera.
  const Transform* t = transform();
  return kFlipZ * Matrix4x4::TRS(t->position(), t->rotation(), Vector3::one).inverse();
}

Vector3 Camera::WorldToViewportPoint(const Vector3& p) const {
  const Vector3 view = worldToCameraMatrix().MultiplyPoint3x4(p);
  const Vector4 clip = projectionMatrix() * Vector4(view.x, view.y, view.z, 1.0f);
  // w is the view depth for a perspective camera and 1 for an orthographic one.
  const float w = clip.w != 0 ? clip.w : 1.0f;
  // Maps clip -1..1 to 0..1. Depth comes from view space, not clip space, so it stays in world
  // units and is negative behind the camera.
  return {(clip.x / w + 1.0f) * 0.5f, (clip.y / w + 1.0f) * 0.5f, -view.z};
}

Vector3 Camera::ViewportToScreenPoint(const Vector3& p) const {
  const Rect r = pixelRect();
  return {r.x + p.x * r.width, r.y + p.y * r.height, p.z};
}

Vector3 Camera::ScreenToViewportPoint(const Vector3& p) const {
  const Rect r = pixelRect();
  // The zero checks cover an empty pixel rectangle, for which x or y becomes 0.
  return {r.width > 0 ? (p.x - r.x) / r.width : 0, r.height > 0 ? (p.y - r.y) / r.height : 0, p.z};
}

Vector3 Camera::WorldToScreenPoint(const Vector3& p) const { return ViewportToScreenPoint(WorldToViewportPoint(p)); }

Vector3 Camera::ViewportToCameraSpace(const Vector3& p) const {
  // Unproject the viewport point on the near and far planes, then walk that line to the
  // requested depth (works for any projection, custom ones included).
  const Matrix4x4 inverse = projectionMatrix().inverse();
  const float nx = p.x * 2.0f - 1.0f, ny = p.y * 2.0f - 1.0f;
  const Vector3 nearPoint = inverse.MultiplyPoint(Vector3(nx, ny, -1.0f));
  const Vector3 farPoint = inverse.MultiplyPoint(Vector3(nx, ny, 1.0f));
  const float dz = farPoint.z - nearPoint.z;
  // Depth is positive ahead while view z is negative, hence -p.z. With planes at 1 and 100 and
  // depth 10, t = (-10 + 1) / -99, about 0.09. If both planes unproject to the same z, the near
  // point is returned.
  const float t = dz != 0 ? (-p.z - nearPoint.z) / dz : 0.0f;
  return nearPoint + (farPoint - nearPoint) * t;
}

Vector3 Camera::ViewportToWorldPoint(const Vector3& p) const {
  return cameraToWorldMatrix().MultiplyPoint3x4(ViewportToCameraSpace(p));
}

Vector3 Camera::ScreenToWorldPoint(const Vector3& p) const { return ViewportToWorldPoint(ScreenToViewportPoint(p)); }

// Ignores p.z and unprojects at the two clip distances instead. An orthographic camera thus gets
// parallel rays, a perspective one rays that spread with the viewport position.
Ray Camera::ViewportPointToRay(const Vector3& p) const {
  const Matrix4x4 toWorld = cameraToWorldMatrix();
  const Vector3 origin = toWorld.MultiplyPoint3x4(ViewportToCameraSpace(Vector3(p.x, p.y, nearClipPlane)));
  const Vector3 through = toWorld.MultiplyPoint3x4(ViewportToCameraSpace(Vector3(p.x, p.y, farClipPlane)));
  return Ray(origin, through - origin);
}

Ray Camera::ScreenPointToRay(const Vector3& p) const { return ViewportPointToRay(ScreenToViewportPoint(p)); }

void Camera::CopyFrom(const Camera& other) {
  if (&other == this) return;
  fieldOfView_ = other.fieldOfView_;
  // Copied as an optional, like the custom matrices below: if the other camera has no override,
  // one set here is dropped and the computed value returns.
  aspect_ = other.aspect_;
  nearClipPlane = other.nearClipPlane;
  farClipPlane = other.farClipPlane;
  orthographic = other.orthographic;
  orthographicSize = other.orthographicSize;
  depth = other.depth;
  cullingMask = other.cullingMask;
  clearFlags = other.clearFlags;
  backgroundColor = other.backgroundColor;
  usePhysicalProperties = other.usePhysicalProperties;
  focalLength = other.focalLength;
  sensorSize = other.sensorSize;
  lensShift = other.lensShift;
  gateFit = other.gateFit;
  focusDistance = other.focusDistance;
  allowHDR = other.allowHDR;
  allowMSAA = other.allowMSAA;
  stereoSeparation = other.stereoSeparation;
  rect = other.rect;
  // Both cameras now share one texture, so a clear by either shows in the other's target.
  targetTexture_ = other.targetTexture_;
  customProjection_ = other.customProjection_;
  customWorldToCamera_ = other.customWorldToCamera_;
  // Takes the world pose only; renderCount_ is likewise left as it was.
  transform()->SetPositionAndRotation(other.transform()->position(), other.transform()->rotation());
  sceneObject()->SetLayer(other.sceneObject()->layer());
}

void Camera::Render() {
  // Counts the request even when there is no target or the clear flags leave it untouched, as
  // Depth and Nothing do.
  ++renderCount_;
  if (targetTexture_ && clearFlags == CameraClearFlags::SolidColor) targetTexture_->Clear(backgroundColor);
  else if (targetTexture_ && clearFlags == CameraClearFlags::Skybox) targetTexture_->Clear(Color(0, 0, 0, 1));
}

}  // namespace corvend::engine
