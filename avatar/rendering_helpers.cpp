/*
 * Renders a planar mirror view, scales objects by camera distance, builds tube meshes around point
 * lists, clears particles and turns objects to match the camera. The components share small
 * helpers but no state. The mirror reflects a source camera across a surface and moves the near
 * plane onto it. The tube turns each point into a ring of vertices and joins neighbouring rings;
 * its mesh must exist from Awake before points can have an effect, and remembered point and side
 * counts let a rebuild of unchanged shape keep its triangles and UVs.
 */
#include "avatar/rendering_helpers.h"

#include <cmath>
#include <limits>

#include "core/run_core.h"
#include "platform/engine/mathf.h"
#include "platform/engine/media/particle_system.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/scene_object.h"

namespace corvend::avatar {

using engine::Matrix4x4;
using engine::Quaternion;
using engine::Vector3;
using engine::Vector4;

namespace {
bool Alive(const engine::EngineObject* o) { return engine::EngineObject::IsAlive(o); }
float Dot4(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// Zero counts as positive, so the result is never 0 and always picks a real corner in
// ObliqueProjection.
float SignOf(float v) { return v >= 0.0f ? 1.0f : -1.0f; }
// Vectors of length at most 1e-5 normalise to zero.
Vector3 SafeNormalize(const Vector3& v) {
  const float m = v.magnitude();
  return m > 1e-5f ? v / m : Vector3::zero;
}
}  // namespace

// ---- ReflectionCameraScript

Matrix4x4 ReflectionCameraScript::ObliqueProjection(Matrix4x4 projection, const Vector4& c) {
  const Vector4 q = projection.inverse() * Vector4(SignOf(c.x), SignOf(c.y), 1.0f, 1.0f);
  const float dot = Dot4(c, q);
  // A zero dot product would make the scale below infinite.
  if (dot == 0.0f) return projection;
  const float a = 2.0f / dot;
  const Vector4 row3 = projection.GetRow(3);
  projection.SetRow(2, Vector4(c.x * a - row3.x, c.y * a - row3.y, c.z * a - row3.z, c.w * a - row3.w));
  return projection;
}

void ReflectionCameraScript::RenderReflection() {
  if (core::RunCore::IsServer()) return;
  if (!Alive(reflectiveSurface.get()) || reflectionTexture == nullptr) return;
  engine::Camera* own = GetComponent<engine::Camera>();
  if (own == nullptr) return;
  engine::Camera* source = Alive(explicitCameraOverride.get()) ? explicitCameraOverride.get() : engine::Camera::main();
  if (source == nullptr || source == own) return;

  // The copy comes first so that the mirrored pose, projection and target set afterwards stay in
  // force.
  own->CopyFrom(*source);
  own->SetFieldOfView(source->fieldOfView());
  own->SetAspect(source->aspect());
  own->focalLength = source->focalLength;
  own->focusDistance = source->focusDistance;

  const engine::Transform& surface = *reflectiveSurface;
  const engine::Transform& from = *source->transform();
  // The mirror plane is y = 0 in the surface's local space, so negating local y reflects the
  // point. The offset is then added along world y, not along the surface normal.
  Vector3 local = surface.InverseTransformPoint(from.position());
  local.y = -local.y;
  Vector3 position = surface.TransformPoint(local);
  position.y += offset;

  const Vector3 n = surface.up();
  const Vector3 f = from.forward();
  const Vector3 u = from.up();
  // Reflects a direction by removing twice its normal part: with n = (0, 1, 0), f = (0, -0.6, 0.8)
  // becomes (0, 0.6, 0.8).
  const Vector3 fr = f - n * (2.0f * Vector3::Dot(n, f));
  const Vector3 ur = u - n * (2.0f * Vector3::Dot(n, u));
  own->transform()->SetPositionAndRotation(position, Quaternion::LookRotation(fr, ur));

  const Vector3 s = surface.position();
  const Vector4 plane(n.x, n.y, n.z, -Vector3::Dot(n, s));
  // Planes transform by the inverse transpose of the point matrix. This must follow the new pose,
  // since the matrix depends on it.
  const Vector4 cameraPlane = own->worldToCameraMatrix().inverse().transpose() * plane;
  own->SetProjectionMatrix(ObliqueProjection(own->projectionMatrix(), cameraPlane));
  own->SetTargetTexture(reflectionTexture);
  own->Render();
}

// ---- WorldSpaceScreenScale

void WorldSpaceScreenScale::Start() {
  // Update scales from this stored value, so the factor does not compound from frame to frame.
  defaultScale = transform()->localScale();
  cam = object::Ref<engine::Camera>(engine::Camera::main());
  rect = object::Ref<engine::RectTransform>(dynamic_cast<engine::RectTransform*>(transform()));
  if (cam == nullptr) SetEnabled(false);
}

void WorldSpaceScreenScale::Update() {
  if (!Alive(cam.get())) return;
  const float d = Vector3::Distance(cam->transform()->position(), transform()->position());
  // At distance 50 with scale 2 the factor is 50 / 100 * 2 + 1 = 2; at distance 0 it is 1. Depth
  // keeps its default scale.
  const float factor = d / 100.0f * static_cast<float>(scale) + 1.0f;
  transform()->SetLocalScale({defaultScale.x * factor, defaultScale.y * factor, defaultScale.z});
}

// ---- TubeRendererCS

void TubeRendererCS::Awake() {
  engine::SceneObject* o = sceneObject();
  engine::MeshFilter* filter = o->GetComponent<engine::MeshFilter>();
  if (filter == nullptr) filter = o->AddComponent<engine::MeshFilter>();
  engine::MeshRenderer* renderer = o->GetComponent<engine::MeshRenderer>();
  if (renderer == nullptr) renderer = o->AddComponent<engine::MeshRenderer>();
  _meshFilter = object::Ref<engine::MeshFilter>(filter);
  _meshRenderer = object::Ref<engine::MeshRenderer>(renderer);
  _mesh = object::MakeRef<engine::Mesh>();
  _mesh->SetName(kMeshName);
  _meshFilter->SetSharedMesh(_mesh);
}

void TubeRendererCS::OnEnable() {
  if (Alive(_meshRenderer.get())) _meshRenderer->SetEnabled(true);
}

void TubeRendererCS::OnDisable() {
  if (Alive(_meshRenderer.get())) _meshRenderer->SetEnabled(false);
}

void TubeRendererCS::OnDestroy() {
  // The mesh was created in Awake for this component, so it is destroyed along with it.
  if (Alive(_mesh.get())) engine::EngineObject::Destroy(_mesh.get());
}

object::Ref<engine::Material> TubeRendererCS::material() const {
  return Alive(_meshRenderer.get()) ? _meshRenderer->material() : nullptr;
}

void TubeRendererCS::SetMaterial(object::Ref<engine::Material> m) {
  if (Alive(_meshRenderer.get())) _meshRenderer->SetMaterial(std::move(m));
}

void TubeRendererCS::SetPositions(std::vector<engine::Vector3> points) {
  _positions = std::move(points);
  GenerateMesh();
}

void TubeRendererCS::GenerateMesh() {
  // With fewer than two points there is no segment to build, and the mesh stays as it was.
  if (!Alive(_mesh.get()) || _positions.size() <= 1) return;
  engine::Mesh& mesh = *_mesh;
  const int n = static_cast<int>(_positions.size());
  const int s = _sides;
  if (s < 3) {
    // No ring closes with fewer than three sides.
    if (mesh.vertexCount() > 0) mesh.Clear();
    _vertices.clear();
    builtPoints_ = builtSides_ = -1;
    return;
  }
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(s);
  if (count > static_cast<std::size_t>(kMaxVertices)) {
    // A mesh with 16-bit indices holds no more; refused before anything is allocated.
    if (mesh.vertexCount() > 0) mesh.Clear();
    _vertices.clear();
    builtPoints_ = builtSides_ = -1;
    return;
  }
  // The vertex count alone cannot detect a new shape: 4 points with 6 sides and 6 points with 4
  // sides both give 24.
  const bool reshape = _vertices.size() != count || builtPoints_ != n || builtSides_ != s;
  std::vector<int> triangles;
  std::vector<engine::Vector2> uvs;
  if (reshape) {
    _vertices.assign(count, Vector3::zero);
    // Sized for n rings though only n - 1 segments are filled. The remaining zeros form zero-area
    // triangles on vertex 0.
    triangles.assign(count * 6, 0);
    std::size_t k = 0;
    for (int b = 0; b + 1 < n; ++b) {
      const int cur = b * s;
      const int next = (b + 1) * s;
      for (int j = 0; j < s; ++j) {
        // Wraps the last side to the first to close the ring. With s = 4, b = 0 and j = 3 the
        // indices are 3, 4, 7 and 0, 4, 3.
        const int jn = (j + 1) % s;
        for (int index : {cur + j, next + jn, next + j, cur + jn, next + jn, cur + j}) triangles[k++] = index;
      }
    }
    uvs.resize(count);
    // Both divisors are nonzero here, because s is at least 3 and n at least 2.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < s; ++j)
        uvs[static_cast<std::size_t>(i * s + j)] = {static_cast<float>(j) / static_cast<float>(s - 1),
                                                    static_cast<float>(i) / static_cast<float>(n - 1)};
  }

  static const Vector3 kSkew{0.123564f, 0.34675f, 0.756892f};
  const engine::Transform& self = *transform();
  for (int i = 0; i < n; ++i) {
    // Inner points sum the unit directions of both adjoining segments, so the ring sits midway at
    // a bend; end points have one. Coincident neighbours add zero.
    Vector3 d = Vector3::zero;
    if (i >= 1) d += SafeNormalize(_positions[i] - _positions[i - 1]);
    if (i < n - 1) d += SafeNormalize(_positions[i + 1] - _positions[i]);
    d = SafeNormalize(d);
    // The cross product equals d × kSkew, giving a vector perpendicular to d. If d is zero or
    // parallel to kSkew, p and q are zero and the ring collapses onto its point.
    const Vector3 p = SafeNormalize(Vector3::Cross(d, d + kSkew));
    const Vector3 q = SafeNormalize(Vector3::Cross(d, p));
    // With three points and radii 1 and 3, the rings get 1, 2 and 3.
    const float r = _useTwoRadii ? engine::Mathf::Lerp(_radiusOne, _radiusTwo,
                                                       static_cast<float>(i) / static_cast<float>(n - 1))
                                 : _radiusOne;
    float t = 0.0f;
    const float step = 2.0f * engine::Mathf::PI / static_cast<float>(s);
    for (int k = 0; k < s; ++k, t += step) {
      Vector3 v = _positions[i] + (p * std::cos(t) + q * std::sin(t)) * r;
      // Mesh vertices are local to this transform, so world-space points are converted using its
      // pose at build time.
      if (_useWorldSpace) v = self.InverseTransformPoint(v);
      _vertices[static_cast<std::size_t>(i * s + k)] = v;
    }
  }

  if (reshape) {
    // A growing mesh takes vertices first so the new indices have vertices to refer to; otherwise
    // triangles go first, so old indices never point past a shortened vertex list.
    if (mesh.vertexCount() < static_cast<int>(count)) {
      mesh.SetVertices(_vertices);
      mesh.SetTriangles(triangles);
    } else {
      mesh.SetTriangles(triangles);
      mesh.SetVertices(_vertices);
    }
    mesh.SetUVs(0, std::span<const engine::Vector2>(uvs));
    builtPoints_ = n;
    builtSides_ = s;
  } else {
    mesh.SetVertices(_vertices);
  }
  mesh.RecalculateNormals();
  mesh.RecalculateBounds();
  if (Alive(_meshFilter.get())) _meshFilter->SetSharedMesh(_mesh);
}

// ---- EffectCleanup

void EffectCleanup::OnDisable() {
  // Clearing on disable keeps leftover particles from reappearing when the object is enabled
  // again.
  for (engine::ParticleSystem* ps : sceneObject()->GetComponentsInChildren<engine::ParticleSystem>(true)) ps->Clear();
}

// ---- FaceCamera

void FaceCamera::Start() {
  if (camera == nullptr) camera = object::Ref<engine::Camera>(engine::Camera::main());
}

// Copies the camera's forward direction instead of aiming at its position, so the object stays
// parallel to the view plane even off centre. Running late lets camera movement made in Update
// take effect first.
void FaceCamera::LateUpdate() {
  if (!Alive(camera.get())) return;
  const Vector3 f = camera->transform()->forward();
  transform()->SetForward(flipped ? -f : f);
}

}  // namespace corvend::avatar
