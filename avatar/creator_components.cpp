/*
 * Small behaviours that move, turn, scale, arrange or remove objects and rebind skinned meshes,
 * mostly from engine callbacks and public settings. Those with a run mode ask VornTooling before
 * their per-frame work. Grid jitter, the motion offset and shake all draw from one shared
 * generator. Motion is either absolute, computed from a pose stored earlier, or incremental,
 * scaled by the frame time. The grid and the shake also carry state between frames: the settings
 * last built, and the time left with the current target pose.
 */
#include "avatar/creator_components.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <random>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/mathf.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace corvend::avatar {

using engine::Mathf;
using engine::Time;

bool VornTooling::IsValidRunMode(EngineRunMode mode) {
  switch (mode) {
    case EngineRunMode::PLAY: return engine::Application::isPlaying();
    case EngineRunMode::BOTH: return true;
    case EngineRunMode::EDITOR: return !engine::Application::isPlaying();
    case EngineRunMode::NONE: break;
  }
  return false;
}

float VornRandomRange(float min, float max) {
  static std::mt19937 generator{std::random_device{}()};
  // The negated test also catches NaN. Equal limits return min without a draw, so a zero jitter
  // adds nothing; a negative jitter of -2 gives min 2 and max -2, and so a fixed offset of 2.
  if (!(max > min)) return min;
  if (!std::isfinite(max - min)) return 0.0f;  // no uniform draw over an unbounded range
  return std::uniform_real_distribution<float>(min, max)(generator);
}

// ---- VornDestroy

namespace {
engine::Routine DestroyLater(VornDestroy* self, float seconds) {
  co_await engine::WaitForSeconds(seconds);
  self->Destroy();
}
}  // namespace

void VornDestroy::OnEnable() {
  // A zero or negative time acts inside OnEnable itself, without starting a routine.
  if (timeUntilDeathInSeconds <= 0.0f) {
    Destroy();
    return;
  }
  StartRoutine(DestroyLater(this, timeUntilDeathInSeconds));
}

void VornDestroy::Destroy() {
  if (IsDestroyed()) return;
  // A deactivated object can come back: enabling it again runs OnEnable and starts a new
  // countdown.
  if (destroyMode == DestroyMode::DEACTIVATE) {
    sceneObject()->SetActive(false);
  } else {
    engine::EngineObject::Destroy(sceneObject());
  }
}

// ---- VornGridAlign

namespace {
// The limit is on the squared length, so vectors less than 0.00001 apart count as equal.
bool NearlyEqual(const Vector3& a, const Vector3& b) { return (a - b).sqrMagnitude() < 1e-10f; }
}  // namespace

void VornGridAlign::LateUpdate() {
  // Without a holder nothing is built here. A direct Rebuild stores the component's own transform
  // as the holder, and from then on this check passes.
  if (contentHolder == nullptr || !VornTooling::IsValidRunMode(rebuildMode)) return;
  // Only settings are compared, not the children, so a child added later is placed at the next
  // Rebuild. The built count starts at zero in each axis, which makes the default settings differ
  // and brings about the first build.
  const bool same = NearlyEqual(localGridElementSize, builtLocalGridElementSize) &&
                    NearlyEqual(randomLocalPositionOffset, builtRandomLocalPositionOffset) &&
                    NearlyEqual(randomLocalEulerOffset, builtRandomLocalEulerOffset) &&
                    numberOfGridElements == builtNumberOfGridElements && centerGrid == builtCenterGrid;
  if (same) {
    isDirty = false;
    return;
  }
  isDirty = true;
  Rebuild();
}

void VornGridAlign::Rebuild() {
  if (contentHolder == nullptr) contentHolder = object::Ref<engine::Transform>(transform());
  isDirty = false;
  engine::Transform& holder = *contentHolder;
  // A count below 1 would never advance a row or a layer.
  const int gx = std::max(1, numberOfGridElements.x);
  const int gy = std::max(1, numberOfGridElements.y);
  const int gz = std::max(1, numberOfGridElements.z);
  const Vector3 size = localGridElementSize;
  const int n = holder.childCount();
  Vector3 start{0, 0, 0};
  if (centerGrid && n > 0) {
    // Centres the cells in use, not the whole grid. Five children in a 3 by 2 by 1 grid of unit
    // cells give x = 3, y = ceil(5/3) = 2 and z = ceil(5/6) = 1, so start is (-1, -0.5, 0) and the
    // columns lie at -1, 0 and 1.
    const float x = std::min(static_cast<float>(n), static_cast<float>(gx));
    const float y = std::min(std::ceil(static_cast<float>(n) / x), static_cast<float>(gy));
    const float z = std::min(std::ceil(static_cast<float>(n) / (x * y)), static_cast<float>(gz));
    start = {size.x / 2 - x * size.x / 2, size.y / 2 - y * size.y / 2, size.z / 2 - z * size.z / 2};
  }
  Vector3 cell = start;
  int column = 0;
  int row = 0;
  const Vector3 jitter = randomLocalPositionOffset;
  const Vector3 turn = randomLocalEulerOffset;
  for (int c = 0; c < n; ++c) {
    engine::Transform* child = holder.GetChild(c);
    const Vector3 offset{VornRandomRange(-jitter.x, jitter.x), VornRandomRange(-jitter.y, jitter.y),
                         VornRandomRange(-jitter.z, jitter.z)};
    // Cell and jitter are added in the holder's local space, so the grid turns and scales with the
    // holder.
    child->SetPosition(holder.TransformPoint(cell + offset));
    child->SetLocalEulerAngles(
        {VornRandomRange(-turn.x, turn.x), VornRandomRange(-turn.y, turn.y), VornRandomRange(-turn.z, turn.z)});
    cell.x += size.x;
    // Fills x first, then y, then z. gz is not tested here: it only bounds the centring, and
    // further children go on into further layers.
    if (++column == gx) {
      column = 0;
      cell.x = start.x;
      cell.y += size.y;
      if (++row == gy) {
        row = 0;
        cell.y = start.y;
        cell.z += size.z;
      }
    }
  }
  // Remembering what was built lets LateUpdate see no change; otherwise each frame would draw new
  // jitter and the children would never rest.
  builtNumberOfGridElements = numberOfGridElements;
  builtLocalGridElementSize = localGridElementSize;
  builtRandomLocalPositionOffset = randomLocalPositionOffset;
  builtRandomLocalEulerOffset = randomLocalEulerOffset;
  builtCenterGrid = centerGrid;
}

// ---- VornLookAt

void VornLookAt::LateUpdate() {
  if (VornTooling::IsValidRunMode(refreshMode)) Refresh();
}

void VornLookAt::Refresh() {
  if (lookTarget == nullptr || !engine::EngineObject::IsAlive(lookTarget.get())) return;
  engine::Transform& self = *transform();
  const Vector3 target = lookTarget->position();
  const Vector3 own = self.position();
  Vector3 d = target - own;
  // Drops one world axis from the direction: with Y locked, a target higher up does not tilt the
  // object. None is -1 and must not be used as an index.
  if (lockAxis != VornAxis::None) d[static_cast<int>(lockAxis)] = 0.0f;
  lookRotation = Quaternion::LookRotation(d, Vector3::up);
  // LookRotation points Z at the target. Multiplying on the right turns the object about its own
  // axes, so that the chosen axis, or its opposite when inverted, takes that place.
  switch (forwardAxis) {
    case VornAxis::Z: lookRotation = lookRotation * Quaternion::Euler(0, invertAxis ? 180.0f : 0.0f, 0); break;
    case VornAxis::Y: lookRotation = lookRotation * Quaternion::Euler(invertAxis ? -90.0f : 90.0f, 0, 0); break;
    case VornAxis::X: lookRotation = lookRotation * Quaternion::Euler(0, invertAxis ? 90.0f : -90.0f, 0); break;
    case VornAxis::None: break;
  }
  self.SetRotation(lookRotation);
  if (scaleToTarget) {
    Vector3 s = self.localScale();
    // The full distance is used, including the part removed by lockAxis: offsets of 3 and 4 give a
    // Z scale of 5. Z is scaled whatever forwardAxis is.
    s.z = Vector3::Distance(own, target);
    self.SetLocalScale(s);
  }
}

// ---- VornMotion

void VornMotion::Start() {
  // Shifts the phase by up to one radian, so that copies with the same settings do not swing in
  // step.
  if (randomizeOffset) sineOffset += VornRandomRange(0.0f, 1.0f);
  engine::Transform& t = *transform();
  // The sine modes compute from this pose each frame, so they do not drift, but they overwrite
  // changes made by others to the same property.
  initialPos = t.localPosition();
  initialScale = t.localScale();
  initialRot = t.localEulerAngles();
}

void VornMotion::Update() {
  if (!VornTooling::IsValidRunMode(refreshMode)) return;
  engine::Transform& t = *transform();
  // sineMod is in radians per second; at 1 a full swing takes about 6.28 s.
  const float s = std::sin(Time::time() * sineMod + sineOffset);
  const float dt = Time::deltaTime();
  if (translate) {
    // The speed is an amplitude in sine mode and a rate otherwise: 2 on x swings between -2 and +2
    // around the start, or moves 2 units per second. Sine mode ignores transformSpace.
    if (sineMotion) {
      t.SetLocalPosition(initialPos + translationSpeed * s);
    } else {
      t.Translate(translationSpeed * dt, transformSpace);
    }
  }
  if (rotate) {
    if (sineMotion) {
      t.SetLocalEulerAngles(initialRot + angularRotationSpeed * s);
    } else {
      t.Rotate(angularRotationSpeed * dt, transformSpace);
    }
  }
  if (scale) {
    if (sineMotion) {
      // The sine is mapped to 0..1, so the scale moves only to one side of the start: 1 with a
      // speed of 0.5 ranges from 1 to 1.5.
      t.SetLocalScale(initialScale + scaleSpeed * ((s + 1.0f) / 2.0f));
    } else {
      t.SetLocalScale(t.localScale() + scaleSpeed * dt);
    }
  }
}

// ---- VornShake

Vector3 VornShake::GetRandomVector3(const Vector3& maxRange) {
  return {VornRandomRange(-maxRange.x, maxRange.x), VornRandomRange(-maxRange.y, maxRange.y),
          VornRandomRange(-maxRange.z, maxRange.z)};
}

void VornShake::OnEnable() {
  engine::Transform& t = *transform();
  // The targets start at the rest pose, so blending has nothing to move towards until the first
  // draw.
  originalPosition = targetPosition = t.localPosition();
  originalRotation = targetRotation = t.localRotation();
  if (shakeOnEnable) {
    remainingDuration = shakeDuration;
    shakeStartTime = Time::time();
    started = true;
  }
}

// Does not capture the pose again: the shake is centred on the one from OnEnable or
// SetStartingPosRot. A negative duration runs until StopShake; zero is ended by the next
// LateUpdate.
void VornShake::Shake(float duration) {
  shakeDuration = remainingDuration = duration;
  shakeStartTime = Time::time();
  started = true;
}

void VornShake::SetStartingPosRot(const Vector3& localPosition, const Quaternion& localRotation) {
  originalPosition = localPosition;
  originalRotation = localRotation;
}

void VornShake::StopShake() {
  // Cleared so that idle frames do not keep writing the rest pose over later movement.
  started = false;
  engine::Transform& t = *transform();
  t.SetLocalPositionAndRotation(originalPosition, originalRotation);
  remainingDuration = 0.0f;
  if (destroyComponentOnEnd) engine::EngineObject::Destroy(this);
}

void VornShake::LateUpdate() {
  // The exact comparison works because the countdown is clamped to 0. The frame that reaches 0
  // still moves; the next one restores the pose.
  if (remainingDuration == 0.0f) {
    if (started) StopShake();
    return;
  }
  const float dt = Time::deltaTime();
  const float now = Time::time();
  if (remainingDuration > 0.0f) remainingDuration = std::max(0.0f, remainingDuration - dt);
  // At 10 movements per second a new target is drawn once more than 0.1 s has passed, and at most
  // once per frame.
  if (now - lastMovement > 1.0f / movementsPerSecond) {
    Vector3 positionRange = maxPositionOffset;
    Vector3 rotationRange = maxRotationOffsetAngles;
    if (minimizeShakeOverTime) {
      // Halfway through, a range of 0.5 has shrunk to 0.25. With a duration of -1 the quotient is
      // never positive and clamps to 0, so an endless shake keeps its full strength.
      const float t = Mathf::Clamp((now - shakeStartTime) / shakeDuration, 0.0f, 1.0f);
      positionRange = Vector3::Lerp(positionRange, Vector3::zero, t);
      rotationRange = Vector3::Lerp(rotationRange, Vector3::zero, t);
    }
    targetPosition = originalPosition + GetRandomVector3(positionRange);
    targetRotation = originalRotation * Quaternion::Euler(GetRandomVector3(rotationRange));
    lastMovement = now;
  }
  engine::Transform& t = *transform();
  if (movementLerpMod <= 0.0f) {
    t.SetLocalPositionAndRotation(targetPosition, targetRotation);
  } else {
    // Covers a share of the remaining gap: a factor of 10 and a 0.02 s frame give 0.2. The clamp
    // keeps a long frame from overshooting the target.
    const float f = Mathf::Clamp(dt * movementLerpMod, 0.0f, 1.0f);
    t.SetLocalPositionAndRotation(Vector3::Lerp(t.localPosition(), targetPosition, f),
                                  Quaternion::Lerp(t.localRotation(), targetRotation, f));
  }
}

// ---- VornTransformAnchor

void VornTransformAnchor::LateUpdate() {
  if (anchor == nullptr || !engine::EngineObject::IsAlive(anchor.get())) return;
  engine::Transform& t = *transform();
  if (matchPosition) t.SetPosition(anchor->position());
  if (matchRotation) t.SetRotation(anchor->rotation());
  // Position and rotation are matched in world space but scale locally, so under differently
  // scaled parents the sizes can still differ.
  if (matchScale) t.SetLocalScale(anchor->localScale());
}

// ---- SkinnedMeshBoneSetter

namespace {
std::string Lower(std::string s) {
  // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF,
  // which a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

void SkinnedMeshBoneSetter::ApplyBones() {
  if (remappingMode == RemappingMode::EXISTING_ARMATURE) {
    engine::Debug::Log(
        "Using bones from the existing armature and searching for matching bones on the target armature", this);
    for (auto& target : targetSkinnedMeshRenderers)
      if (engine::EngineObject::IsAlive(target.get())) RemapFromArmature(*target);
    return;
  }
  engine::Debug::Log("Copying bones from the existing Skinned Mesh to the target skinned meshes", this);
  if (!engine::EngineObject::IsAlive(sourceSkinnedMeshRenderer.get())) return;
  for (auto& target : targetSkinnedMeshRenderers) {
    if (!engine::EngineObject::IsAlive(target.get())) continue;
    // The list is taken over in the source's order, so it suits targets whose bone indices follow
    // that same order.
    target->bones = sourceSkinnedMeshRenderer->bones;
    target->rootBone = sourceSkinnedMeshRenderer->rootBone;
  }
}

void SkinnedMeshBoneSetter::RemapFromArmature(engine::SkinnedMeshRenderer& target) {
  // Without a live root bone the target keeps the bones it has.
  if (!engine::EngineObject::IsAlive(targetRootBone.get())) return;
  // Each target is matched against its own bone names.
  std::vector<std::string> names;
  names.reserve(target.bones.size());
  for (const auto& bone : target.bones)
    names.push_back(engine::EngineObject::IsAlive(bone.get()) ? Lower(bone->name()) : std::string());
  // Starting one level up also makes the root bone's siblings and their descendants candidates.
  engine::Transform* top = targetRootBone->parent() ? targetRootBone->parent() : targetRootBone.get();
  std::vector<std::pair<std::string, engine::Transform*>> candidates;
  top->VisitDepthFirst([&](engine::Transform* t) {
    if (t->sceneObject()->activeInHierarchy()) candidates.emplace_back(Lower(t->name()), t);
  });
  std::vector<object::Ref<engine::Transform>> bones;
  for (const std::string& name : names) {
    // Names compare without case, so "Hips" finds "hips"; among duplicates the first in
    // depth-first order wins.
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.first == name; });
    if (it == candidates.end()) {
      engine::Debug::LogError("Unable to find bone \"" + name + "\" in target armature", this);
      continue;
    }
    bones.emplace_back(it->second);
  }
  target.rootBone = targetRootBone;
  target.bones = std::move(bones);
}

}  // namespace corvend::avatar
