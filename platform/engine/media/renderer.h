#pragma once
// Renderers and their companions as data: material slots (shared and per-renderer
// instances), property blocks per renderer and per slot, shadow and probe settings,
// bounds, and the mesh, sprite, line, trail and level-of-detail components.

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/animation_curve.h"
#include "platform/engine/component.h"
#include "platform/engine/geometry.h"
#include "platform/engine/media/gradient.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/mesh.h"

namespace corvend::engine {

class Transform;
class Sprite;

enum class ShadowCastingMode { Off = 0, On = 1, TwoSided = 2, ShadowsOnly = 3 };
enum class LightProbeUsage { Off = 0, BlendProbes = 1, UseProxyVolume = 2, CustomProvided = 4 };
enum class ReflectionProbeUsage { Off = 0, BlendProbes = 1, BlendProbesAndSkybox = 2, Simple = 3 };
enum class MotionVectorGenerationMode { Camera = 0, Object = 1, ForceNoMotion = 2 };

class Renderer : public Component {
  CORVEND_OBJECT(Renderer)

 public:
  bool enabled() const { return enabled_; }
  void SetEnabled(bool e) { enabled_ = e; }

  // Slots as assigned; slots may be empty.
  const std::vector<Ref<Material>>& sharedMaterials() const { return shared_; }
  void SetSharedMaterials(std::vector<Ref<Material>> materials);
  Ref<Material> sharedMaterial() const { return shared_.empty() ? nullptr : shared_[0]; }
  void SetSharedMaterial(Ref<Material> m);
  // This renderer's own copies: the first read copies every shared slot (named
  // "<name> (Instance)") and puts the copies in the slots; later reads give the same ones.
  std::vector<Ref<Material>> materials();
  void SetMaterials(std::vector<Ref<Material>> materials) { SetSharedMaterials(std::move(materials)); }
  Ref<Material> material();
  void SetMaterial(Ref<Material> m) { SetSharedMaterial(std::move(m)); }
  // Whether a slot's material is one this renderer made for itself.
  bool IsInstanceMaterial(const Material* m) const;

  // A block for the whole renderer, and one per slot (-1 is the whole renderer).
  bool HasPropertyBlock() const;
  void SetPropertyBlock(const MaterialPropertyBlock* block, int materialIndex = -1);
  void GetPropertyBlock(MaterialPropertyBlock& dest, int materialIndex = -1) const;

  ShadowCastingMode shadowCastingMode = ShadowCastingMode::On;
  bool receiveShadows = true;
  bool staticShadowCaster = false;
  LightProbeUsage lightProbeUsage = LightProbeUsage::BlendProbes;
  ReflectionProbeUsage reflectionProbeUsage = ReflectionProbeUsage::BlendProbes;
  Ref<Transform> probeAnchor;
  MotionVectorGenerationMode motionVectorGenerationMode = MotionVectorGenerationMode::Object;
  bool allowOcclusionWhenDynamic = true;
  unsigned renderingLayerMask = 1;
  int sortingLayerID = 0;
  std::string sortingLayerName = "Default";
  int sortingOrder = 0;
  int rendererPriority = 0;
  bool forceRenderingOff = false;
  // Nothing is drawn, so nothing is seen.
  bool isVisible() const { return false; }

  // The local bounds moved to world space by the transform (the axis-aligned box around
  // the transformed corners).
  Bounds bounds() const;
  virtual Bounds localBounds() const { return {}; }

 private:
  bool enabled_ = true;
  std::vector<Ref<Material>> shared_;
  std::vector<const Material*> instances_;  // the copies this renderer made
  std::optional<MaterialPropertyBlock::Values> rendererBlock_;
  std::vector<std::optional<MaterialPropertyBlock::Values>> slotBlocks_;
};

class MeshFilter : public Component {
  CORVEND_OBJECT(MeshFilter)

 public:
  const Ref<Mesh>& sharedMesh() const { return shared_; }
  void SetSharedMesh(Ref<Mesh> mesh);
  // This filter's own copy, made from the shared mesh on first use ("<name> Instance").
  Ref<Mesh> mesh();
  void SetMesh(Ref<Mesh> mesh) { SetSharedMesh(std::move(mesh)); }

 private:
  Ref<Mesh> shared_;
  bool instanced_ = false;
};

class MeshRenderer : public Renderer {
  CORVEND_OBJECT(MeshRenderer)

 public:
  Ref<Mesh> additionalVertexStreams;
  Bounds localBounds() const override;
};

enum class SkinQuality { Auto = 0, Bone1 = 1, Bone2 = 2, Bone4 = 4 };

class SkinnedMeshRenderer : public Renderer {
  CORVEND_OBJECT(SkinnedMeshRenderer)

 public:
  const Ref<Mesh>& sharedMesh() const { return mesh_; }
  void SetSharedMesh(Ref<Mesh> mesh) { mesh_ = std::move(mesh); }
  // Bones in bind-pose order; entries may be empty.
  std::vector<Ref<Transform>> bones;
  Ref<Transform> rootBone;
  SkinQuality quality = SkinQuality::Auto;
  bool updateWhenOffscreen = false;
  bool skinnedMotionVectors = true;
  Bounds localBounds() const override;
  void SetLocalBounds(const Bounds& b) { localBounds_ = b; }
  // Without a skeleton to pose, the baked mesh is the shared mesh's copy.
  void BakeMesh(Mesh& into) const;
  float GetBlendShapeWeight(int index) const;
  void SetBlendShapeWeight(int index, float weight);

 private:
  Ref<Mesh> mesh_;
  std::optional<Bounds> localBounds_;
  std::vector<float> blendShapeWeights_;
};

enum class SpriteDrawMode { Simple = 0, Sliced = 1, Tiled = 2 };
enum class SpriteMaskInteraction { None = 0, VisibleInsideMask = 1, VisibleOutsideMask = 2 };

class SpriteRenderer : public Renderer {
  CORVEND_OBJECT(SpriteRenderer)

 public:
  Ref<Sprite> sprite;
  Color color{1, 1, 1, 1};
  bool flipX = false;
  bool flipY = false;
  SpriteDrawMode drawMode = SpriteDrawMode::Simple;
  Vector2 size{1, 1};
  SpriteMaskInteraction maskInteraction = SpriteMaskInteraction::None;
  Bounds localBounds() const override;
};

enum class LineAlignment { View = 0, TransformZ = 1 };
enum class LineTextureMode { Stretch = 0, Tile = 1, DistributePerSegment = 2, RepeatPerSegment = 3 };

// Width and colour along a line or trail.
struct LineStyle {
  AnimationCurve widthCurve = AnimationCurve::Constant(0, 1, 1);
  float widthMultiplier = 1;
  Gradient colorGradient;
  int numCornerVertices = 0;
  int numCapVertices = 0;
  LineAlignment alignment = LineAlignment::View;
  LineTextureMode textureMode = LineTextureMode::Stretch;
  bool generateLightingData = false;

  float startWidth() const { return widthCurve.Evaluate(0) * widthMultiplier; }
  float endWidth() const { return widthCurve.Evaluate(1) * widthMultiplier; }
  void SetWidths(float start, float end);
  Color startColor() const { return colorGradient.Evaluate(0); }
  Color endColor() const { return colorGradient.Evaluate(1); }
  void SetColors(const Color& start, const Color& end);
};

class LineRenderer : public Renderer {
  CORVEND_OBJECT(LineRenderer)

 public:
  LineStyle style;
  bool useWorldSpace = true;
  bool loop = false;

  int positionCount() const { return static_cast<int>(positions_.size()); }
  // New points start at the origin; dropped ones are gone.
  void SetPositionCount(int count);
  void SetPosition(int index, const Vector3& p);
  Vector3 GetPosition(int index) const;
  void SetPositions(std::vector<Vector3> positions) { positions_ = std::move(positions); }
  const std::vector<Vector3>& GetPositions() const { return positions_; }
  Bounds localBounds() const override;

 private:
  std::vector<Vector3> positions_;
};

// Remembers where its object went: a point per move of at least minVertexDistance, each
// kept for `time` seconds.
class TrailRenderer : public Renderer {
  CORVEND_OBJECT(TrailRenderer)

 public:
  TrailRenderer();
  ~TrailRenderer() override;
  LineStyle style;
  float time = 5.0f;
  float minVertexDistance = 0.1f;
  bool emitting = true;
  bool autodestruct = false;

  int positionCount() const { return static_cast<int>(points_.size()); }
  Vector3 GetPosition(int index) const;
  std::vector<Vector3> GetPositions() const;
  void AddPosition(const Vector3& p);
  void Clear() { points_.clear(); }
  // Takes the object's position for this frame (the player loop calls it late in the frame).
  void Sample(double now);
  static void SampleAll(double now);
  Bounds localBounds() const override;

 private:
  struct Point {
    Vector3 position;
    double time;
  };
  std::vector<Point> points_;
  double lastNow_ = 0;
};

enum class ParticleSystemRenderMode { Billboard = 0, Stretch = 1, HorizontalBillboard = 2, VerticalBillboard = 3, Mesh = 4, None = 5 };

class ParticleSystemRenderer : public Renderer {
  CORVEND_OBJECT(ParticleSystemRenderer)

 public:
  ParticleSystemRenderMode renderMode = ParticleSystemRenderMode::Billboard;
  Ref<Mesh> mesh;
  float minParticleSize = 0;
  float maxParticleSize = 0.5f;
  Ref<Material> trailMaterial;
};

enum class LODFadeMode { None = 0, CrossFade = 1, SpeedTree = 2 };

struct LOD {
  float screenRelativeTransitionHeight = 0;
  float fadeTransitionWidth = 0;
  std::vector<Ref<Renderer>> renderers;
};

class LODGroup : public Component {
  CORVEND_OBJECT(LODGroup)

 public:
  bool enabled = true;
  LODFadeMode fadeMode = LODFadeMode::None;
  bool animateCrossFading = false;
  Vector3 localReferencePoint;
  float size = 1.0f;
  int lodCount() const { return static_cast<int>(lods_.size()); }
  const std::vector<LOD>& GetLODs() const { return lods_; }
  // Heights must fall from one level to the next; otherwise refused (false).
  bool SetLODs(std::vector<LOD> lods);
  // Size and reference point from the renderers' bounds in the group's local space.
  void RecalculateBounds();
  // -1 returns to automatic selection.
  void ForceLOD(int index) { forced_ = index < 0 || index >= lodCount() ? -1 : index; }
  int forcedLOD() const { return forced_; }
  // The level a camera at that relative screen height would show (-1: culled).
  int SelectLOD(float relativeHeight) const;

 private:
  std::vector<LOD> lods_;
  int forced_ = -1;
};

}  // namespace corvend::engine
