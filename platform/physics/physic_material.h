#pragma once
// PhysicMaterial: friction and bounciness of the colliders that share it. Edits reach
// those colliders at the next sync (before the next step or query).

#include <cstdint>

#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"
#include "platform/physics/physics_types.h"

namespace corvend::physics {

class PhysicMaterial : public engine::EngineObject {
  CORVEND_OBJECT(PhysicMaterial)

 public:
  explicit PhysicMaterial(std::string name = {}) : EngineObject(std::move(name)) {}

  float dynamicFriction() const { return surface_.dynamicFriction; }
  void SetDynamicFriction(float v) { Edit().dynamicFriction = v; }
  float staticFriction() const { return surface_.staticFriction; }
  void SetStaticFriction(float v) { Edit().staticFriction = v; }
  float bounciness() const { return surface_.bounciness; }
  void SetBounciness(float v) { Edit().bounciness = v; }
  PhysicMaterialCombine frictionCombine() const { return surface_.frictionCombine; }
  void SetFrictionCombine(PhysicMaterialCombine c) { Edit().frictionCombine = c; }
  PhysicMaterialCombine bounceCombine() const { return surface_.bounceCombine; }
  void SetBounceCombine(PhysicMaterialCombine c) { Edit().bounceCombine = c; }

  const SurfaceMaterial& surface() const { return surface_; }
  // Grows with every edit; colliders compare it to what they pushed.
  std::uint64_t version() const { return version_; }

 private:
  SurfaceMaterial& Edit() {
    CheckAlive();
    ++version_;
    engine::BumpSceneChangeStamp();
    return surface_;
  }
  SurfaceMaterial surface_;
  std::uint64_t version_ = 1;
};

}  // namespace corvend::physics
