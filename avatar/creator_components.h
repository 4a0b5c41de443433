#pragma once

// Components creators place on objects of their content so that they move, turn, shake,
// follow, lay out their children or go away without a script. Each machine animates its
// own copy; nothing here is networked. Main thread only.

#include <cstdint>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/transform.h"
#include "platform/engine/vector.h"

namespace corvend::avatar {

using engine::Quaternion;
using engine::Vector3;
using engine::Vector3Int;

enum class EngineRunMode : std::int32_t { NONE = -1, EDITOR = 0, PLAY = 1, BOTH = 2 };
enum class VornAxis : std::int32_t { None = -1, X = 0, Y = 1, Z = 2 };

class VornTooling {
 public:
  // NONE never, PLAY while playing, BOTH always, EDITOR only outside play (never in the
  // player).
  static bool IsValidRunMode(EngineRunMode mode);
};

// Uniform draws for the jitter of these components; not the accessory generator, so game
// content cannot shift accessory variations.
float VornRandomRange(float min, float max);

class VornDestroy final : public engine::Behaviour {
  CORVEND_OBJECT(VornDestroy)

 public:
  enum class DestroyMode : std::int32_t { DESTROY = 0, DEACTIVATE = 1 };

  float timeUntilDeathInSeconds = 1.0f;
  DestroyMode destroyMode = DestroyMode::DESTROY;

  // Deactivates or destroys the object; run only through the delayed call.
  void Destroy();

 protected:
  void OnEnable() override;
};

class VornGridAlign final : public engine::Behaviour {
  CORVEND_OBJECT(VornGridAlign)

 public:
  EngineRunMode rebuildMode = EngineRunMode::EDITOR;
  object::Ref<engine::Transform> contentHolder;
  bool centerGrid = false;
  Vector3Int numberOfGridElements{1, 1, 1};
  Vector3 localGridElementSize{1, 1, 1};
  Vector3 randomLocalPositionOffset{0, 0, 0};
  Vector3 randomLocalEulerOffset{0, 0, 0};

  bool isDirty = true;
  Vector3Int builtNumberOfGridElements{0, 0, 0};
  Vector3 builtLocalGridElementSize{0, 0, 0};
  Vector3 builtRandomLocalPositionOffset{0, 0, 0};
  Vector3 builtRandomLocalEulerOffset{0, 0, 0};
  bool builtCenterGrid = false;

  // Lays the children out at once, whatever the run mode.
  void Rebuild();

 protected:
  void LateUpdate() override;
};

class VornLookAt final : public engine::Behaviour {
  CORVEND_OBJECT(VornLookAt)

 public:
  EngineRunMode refreshMode = EngineRunMode::PLAY;
  object::Ref<engine::Transform> lookTarget;
  bool scaleToTarget = false;
  bool invertAxis = false;
  VornAxis forwardAxis = VornAxis::Z;
  VornAxis lockAxis = VornAxis::None;
  Quaternion lookRotation = Quaternion::identity;

  void Refresh();

 protected:
  void LateUpdate() override;
};

class VornMotion final : public engine::Behaviour {
  CORVEND_OBJECT(VornMotion)

 public:
  EngineRunMode refreshMode = EngineRunMode::PLAY;
  engine::Space transformSpace = engine::Space::Self;
  bool translate = false;
  Vector3 translationSpeed{0, 0, 0};
  bool rotate = false;
  Vector3 angularRotationSpeed{0, 0, 0};
  bool scale = false;
  Vector3 scaleSpeed{0, 0, 0};
  bool sineMotion = false;
  float sineMod = 1.0f;
  float sineOffset = 0.0f;
  bool randomizeOffset = false;

  Vector3 initialPos{0, 0, 0};
  Vector3 initialScale{1, 1, 1};
  Vector3 initialRot{0, 0, 0};

 protected:
  void Start() override;
  void Update() override;
};

class VornShake final : public engine::Behaviour {
  CORVEND_OBJECT(VornShake)

 public:
  float shakeDuration = 0.1f;  // -1: until stopped
  bool shakeOnEnable = false;
  bool destroyComponentOnEnd = false;
  float movementLerpMod = 10.0f;
  float movementsPerSecond = 10.0f;
  bool minimizeShakeOverTime = true;
  Vector3 maxPositionOffset{0.5f, 0.5f, 0.5f};
  Vector3 maxRotationOffsetAngles{15, 15, 15};

  float lastMovement = 0.0f;
  Vector3 originalPosition{0, 0, 0};
  Quaternion originalRotation = Quaternion::identity;
  bool started = false;
  float shakeStartTime = 0.0f;
  float remainingDuration = 0.0f;  // 0 idle, negative endless
  Vector3 targetPosition{0, 0, 0};
  Quaternion targetRotation = Quaternion::identity;

  void Shake(float duration);
  void ShakeForever() { Shake(-1.0f); }
  void StopShake();
  void SetStartingPosRot(const Vector3& localPosition, const Quaternion& localRotation);
  // Each component uniform in [-r, r].
  static Vector3 GetRandomVector3(const Vector3& maxRange);

 protected:
  void OnEnable() override;
  void LateUpdate() override;
};

class VornTransformAnchor final : public engine::Behaviour {
  CORVEND_OBJECT(VornTransformAnchor)

 public:
  object::Ref<engine::Transform> anchor;
  bool matchPosition = true;
  bool matchRotation = true;
  bool matchScale = false;

 protected:
  void LateUpdate() override;
};

class SkinnedMeshBoneSetter final : public engine::Behaviour {
  CORVEND_OBJECT(SkinnedMeshBoneSetter)

 public:
  enum class RemappingMode : std::int32_t { EXISTING_SKINNED_MESH = 0, EXISTING_ARMATURE = 1 };

  RemappingMode remappingMode = RemappingMode::EXISTING_ARMATURE;
  object::Ref<engine::SkinnedMeshRenderer> sourceSkinnedMeshRenderer;
  object::Ref<engine::Transform> targetRootBone;
  std::vector<object::Ref<engine::SkinnedMeshRenderer>> targetSkinnedMeshRenderers;

  void ApplyBones();

 private:
  void RemapFromArmature(engine::SkinnedMeshRenderer& target);
};

}  // namespace corvend::avatar
