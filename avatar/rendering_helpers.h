#pragma once

// Components that change how an object is drawn: a planar reflection camera, world-space
// UI that keeps its apparent size, a tube mesh along a list of points, particle clean-up
// on disable and camera-facing billboards. Main thread only.

#include <cstdint>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/transform.h"
#include "platform/engine/vector.h"

namespace corvend::avatar {

class ReflectionCameraScript final : public engine::Behaviour {
  CORVEND_OBJECT(ReflectionCameraScript)

 public:
  enum class DebugCamera : std::int32_t { EditorCamera = 0, GameCamera = 1 };

  object::Ref<engine::Camera> explicitCameraOverride;
  object::Ref<engine::Transform> reflectiveSurface;
  object::Ref<engine::RenderTexture> reflectionTexture;
  float offset = 0.1f;
  DebugCamera editorReflectionMode = DebugCamera::GameCamera;

  // The oblique-near-plane projection: the third row of `projection` replaced so that
  // the near plane is `cameraSpacePlane`.
  static engine::Matrix4x4 ObliqueProjection(engine::Matrix4x4 projection, const engine::Vector4& cameraSpacePlane);
  // Places the own camera as the source's mirror image and renders it once.
  void RenderReflection();

 protected:
  void LateUpdate() override { RenderReflection(); }
};

class WorldSpaceScreenScale final : public engine::Behaviour {
  CORVEND_OBJECT(WorldSpaceScreenScale)

 public:
  std::int32_t scale = 1;
  engine::Vector3 defaultScale{1, 1, 1};
  object::Ref<engine::Camera> cam;
  object::Ref<engine::RectTransform> rect;

 protected:
  void Start() override;
  void Update() override;
};

class TubeRendererCS final : public engine::Behaviour {
  CORVEND_OBJECT(TubeRendererCS)

 public:
  static constexpr const char* kMeshName = "Tube Mesh";
  // Points x sides; a larger tube draws nothing.
  static constexpr int kMaxVertices = 65535;

  std::vector<engine::Vector3> _positions;
  std::int32_t _sides = 0;
  float _radiusOne = 0.0f;
  float _radiusTwo = 0.0f;
  bool _useWorldSpace = true;
  bool _useTwoRadii = false;

  std::vector<engine::Vector3> _vertices;
  object::Ref<engine::Mesh> _mesh;
  object::Ref<engine::MeshFilter> _meshFilter;
  object::Ref<engine::MeshRenderer> _meshRenderer;

  void SetPositions(std::vector<engine::Vector3> points);
  void SetStartRadius(float radius) { _radiusOne = radius; }
  float GetStartRadius() const { return _radiusOne; }
  void SetEndRadius(float radius) { _radiusTwo = radius; }
  float GetEndRadius() const { return _radiusTwo; }
  void SetSides(std::int32_t sides) { _sides = sides; }
  object::Ref<engine::Material> material() const;
  void SetMaterial(object::Ref<engine::Material> m);

  void GenerateMesh();

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override { GenerateMesh(); }
  void OnDestroy() override;

 private:
  // The shape the index and UV arrays were made for.
  int builtPoints_ = -1;
  int builtSides_ = -1;
};

class EffectCleanup final : public engine::Behaviour {
  CORVEND_OBJECT(EffectCleanup)

 protected:
  void OnDisable() override;
};

class FaceCamera final : public engine::Behaviour {
  CORVEND_OBJECT(FaceCamera)

 public:
  object::Ref<engine::Camera> camera;
  bool flipped = false;

 protected:
  void Start() override;
  void LateUpdate() override;
};

}  // namespace corvend::avatar
