#pragma once

// Distance culling of world-space canvases: each condition shows its canvas object only
// while the object's squared distance to the camera is below the condition's
// `maxDistanceSqrd`. The manager tests a condition when it registers and every 0.1 s
// after, switching an object only when its active flag has to change. Main thread only.

#include <vector>

#include "core/singleton.h"
#include "platform/engine/component.h"
#include "platform/engine/engine_object.h"

namespace corvend::engine {
class Camera;
}

namespace corvend::avatar {

class CanvasDistanceCondition;

class CanvasDistanceManager final : public core::Singleton<CanvasDistanceManager> {
  CORVEND_OBJECT(CanvasDistanceManager)

 public:
  static constexpr float kTickInterval = 0.1f;
  static constexpr const char* kTickErrorPrefix = "Error ticking canvas distance: ";

  CanvasDistanceManager() = default;

  // Lists the condition (once, however often it is enabled) and applies it at once.
  void Register(CanvasDistanceCondition* condition);
  void SetCamera(engine::Camera* camera);

  size_t ConditionCount() const { return canvasObjects_.size(); }

 protected:
  void Start() override;
  void Update() override;

 private:
  // The held camera, taking the main camera when none is held or it has gone.
  engine::Camera* CurrentCamera();
  void Apply(CanvasDistanceCondition& condition, const engine::Camera& camera);
  void Tick();

  object::Ref<engine::Camera> camera_;
  std::vector<object::Ref<CanvasDistanceCondition>> canvasObjects_;
  float nextTick_ = 0.0f;
};

// Sits on a world-space canvas; registers with the manager each time it is enabled.
class CanvasDistanceCondition final : public engine::Behaviour {
  CORVEND_OBJECT(CanvasDistanceCondition)

 public:
  CanvasDistanceCondition() = default;

  float _maxDistance = 50.0f;
  // The square of _maxDistance.
  float maxDistanceSqrd = 2500.0f;

 protected:
  void OnEnable() override;
};

}  // namespace corvend::avatar
