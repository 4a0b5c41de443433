#pragma once
// Physics2D: there is no 2D simulation here. The game configuration still sets 2D
// settings and a 2D layer matrix, so they are kept as plain data that nothing reads;
// no 2D body, collider, query or event exists.

#include "platform/engine/vector.h"
#include "platform/object/object.h"
#include "platform/physics/physics_types.h"

namespace corvend::physics {

struct Physics2DSettings {
  engine::Vector2 gravity{0, -9.81f};
  int velocityIterations = 8;
  int positionIterations = 3;
  float bounceThreshold = 1.0f;
  float maxLinearCorrection = 0.2f;
  float maxAngularCorrection = 8.0f;
  float maxTranslationSpeed = 100.0f;
  float maxRotationSpeed = 360.0f;
  float baumgarteScale = 0.2f;
  float baumgarteTOIScale = 0.75f;
  float timeToSleep = 0.5f;
  float linearSleepTolerance = 0.01f;
  float angularSleepTolerance = 2.0f;
  float defaultContactOffset = 0.01f;
  float contactThreshold = 0.0f;
  bool queriesHitTriggers = true;
  bool queriesStartInColliders = true;
  bool callbacksOnDisable = true;
  bool reuseCollisionCallbacks = true;
  bool autoSyncTransforms = false;
};

class Physics2D : public object::Object {
 public:
  Physics2D() = delete;

  static Physics2DSettings& settings();
  static SimulationMode simulationMode();
  static void SetSimulationMode(SimulationMode mode);
  static void IgnoreLayerCollision(int layer1, int layer2, bool ignore = true);
  static bool GetIgnoreLayerCollision(int layer1, int layer2);
  // Start-up hook: the platform's defaults.
  static void Reset();
};

}  // namespace corvend::physics
