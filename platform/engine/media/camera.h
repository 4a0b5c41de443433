#pragma once
// Camera: projection and view matrices and the conversions between world, viewport and
// screen space, with the engine's conventions (camera looks along +Z of its transform,
// view space looks along -Z, clip depth -1..1, screen origin at the lower left).
// Rendering draws nothing: a render clears the target to the camera's background and
// is recorded.

#include <optional>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/geometry.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/media/texture2d.h"

namespace corvend::engine {

enum class CameraClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 };
enum class CameraGateFitMode { None = 0, Vertical = 1, Horizontal = 2, Fill = 3, Overscan = 4 };

class Camera : public Behaviour {
  CORVEND_OBJECT(Camera)

 public:
  static constexpr const char* kMainCameraTag = "MainCamera";

  Camera();
  ~Camera() override;

  // The first enabled camera tagged "MainCamera", or null.
  static Camera* main();
  static std::vector<Camera*> allCameras();
  static int allCamerasCount() { return static_cast<int>(allCameras().size()); }

  float fieldOfView() const { return fieldOfView_; }  // vertical, degrees
  void SetFieldOfView(float degrees);
  // Width over height; follows the target size until set.
  float aspect() const;
  void SetAspect(float aspect) { aspect_ = aspect; }
  void ResetAspect() { aspect_.reset(); }
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.0f;
  bool orthographic = false;
  float orthographicSize = 5.0f;
  float depth = 0;
  int cullingMask = -1;
  CameraClearFlags clearFlags = CameraClearFlags::Skybox;
  Color backgroundColor{0.192156866f, 0.3019608f, 0.4745098f, 0.0f};
  bool usePhysicalProperties = false;
  float focalLength = 50.0f;  // millimetres
  Vector2 sensorSize{36.0f, 24.0f};
  Vector2 lensShift;
  CameraGateFitMode gateFit = CameraGateFitMode::Horizontal;
  float focusDistance = 10.0f;
  bool allowHDR = true;
  bool allowMSAA = true;
  float stereoSeparation = 0.022f;

  // Normalized viewport rectangle on the target.
  Rect rect{0, 0, 1, 1};
  Rect pixelRect() const;
  int pixelWidth() const { return static_cast<int>(pixelRect().width); }
  int pixelHeight() const { return static_cast<int>(pixelRect().height); }

  const Ref<RenderTexture>& targetTexture() const { return targetTexture_; }
  void SetTargetTexture(Ref<RenderTexture> rt) { targetTexture_ = std::move(rt); }

  // Computed from the settings unless set; Reset* returns to the computed ones.
  Matrix4x4 projectionMatrix() const;
  void SetProjectionMatrix(const Matrix4x4& m) { customProjection_ = m; }
  void ResetProjectionMatrix() { customProjection_.reset(); }
  Matrix4x4 worldToCameraMatrix() const;
  void SetWorldToCameraMatrix(const Matrix4x4& m) { customWorldToCamera_ = m; }
  void ResetWorldToCameraMatrix() { customWorldToCamera_.reset(); }
  Matrix4x4 cameraToWorldMatrix() const { return worldToCameraMatrix().inverse(); }

  // Screen points are pixels on the target with z = distance along the camera's forward.
  Vector3 WorldToScreenPoint(const Vector3& p) const;
  Vector3 WorldToViewportPoint(const Vector3& p) const;
  Vector3 ViewportToWorldPoint(const Vector3& p) const;
  Vector3 ScreenToWorldPoint(const Vector3& p) const;
  Vector3 ScreenToViewportPoint(const Vector3& p) const;
  Vector3 ViewportToScreenPoint(const Vector3& p) const;
  // From the near plane through the point.
  Ray ViewportPointToRay(const Vector3& p) const;
  Ray ScreenPointToRay(const Vector3& p) const;

  // Every setting of `other` (and its transform's pose and its layer), as the engine's
  // CopyFrom does; the target texture is copied too.
  void CopyFrom(const Camera& other);

  // Records the request and clears the target (or nothing for the screen, where there is
  // nothing to clear onto) to the background.
  void Render();
  int renderCount() const { return renderCount_; }

 private:
  Vector3 ViewportToCameraSpace(const Vector3& p) const;
  Vector2 TargetSize() const;

  float fieldOfView_ = 60.0f;
  std::optional<float> aspect_;
  std::optional<Matrix4x4> customProjection_;
  std::optional<Matrix4x4> customWorldToCamera_;
  Ref<RenderTexture> targetTexture_;
  int renderCount_ = 0;
};

}  // namespace corvend::engine
