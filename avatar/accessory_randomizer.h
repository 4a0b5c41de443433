#pragma once
// Repeatable variations of an accessory from an owned gear instance's id: the id's hash
// seeds a private generator (never the engine's shared one, so game randomness is left
// alone), and each variation component gets its own draw shaped by a rarity curve.

#include <cstdint>
#include <string_view>
#include <vector>

#include "avatar/material_color.h"
#include "platform/engine/animation_curve.h"
#include "platform/engine/component.h"
#include "platform/engine/media/gradient.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/scene_object.h"

namespace corvend::avatar {

using object::MakeRef;
using object::Ref;

// The id hash: two accumulators from 5381 take the UTF-16 code units alternately
// (x * 33 ^ unit), stopping at a 0 unit; first + second * 1566083941, 32-bit wrap-around.
std::int32_t SeedHash(std::string_view utf8);

// The one generator every build uses, so an id gives one look everywhere (PCG32).
class AccessoryRandom {
 public:
  explicit AccessoryRandom(std::int32_t seed);
  std::uint32_t NextUInt();
  // Uniform in [0, 1], both ends included.
  float Value();

 private:
  std::uint64_t state_ = 0;
};

class AccRandComponent : public engine::Behaviour {
  CORVEND_OBJECT(AccRandComponent)

 public:
  virtual void Apply(float rarityValue, std::int32_t seed, float randomValue) = 0;

 protected:
  AccRandComponent() = default;
};

class AccRandGroup : public AccRandComponent {
  CORVEND_OBJECT(AccRandGroup)

 public:
  std::vector<Ref<AccRandComponent>> groupedComponents;
  void Apply(float rarityValue, std::int32_t seed, float randomValue) override;


 protected:
  // A group may list itself (directly or through others): the references go with it.
  void OnDestroy() override { groupedComponents.clear(); }

 private:
  bool applying_ = false;  // a group reached again through its members is not re-entered
};

class AccRand_Enable : public AccRandComponent {
  CORVEND_OBJECT(AccRand_Enable)

 public:
  std::vector<Ref<engine::SceneObject>> targetGos;
  float enableThreshold = 0.5f;
  bool flip = false;
  void Apply(float rarityValue, std::int32_t seed, float randomValue) override;
};

class AccRand_Material : public AccRandComponent {
  CORVEND_OBJECT(AccRand_Material)

 public:
  Ref<engine::Renderer> renderer;
  std::vector<std::int32_t> materialIndexes{0};
  std::vector<Ref<engine::Material>> possibleMaterials;
  void Apply(float rarityValue, std::int32_t seed, float randomValue) override;
};

// Filled by content; applying does nothing.
class AccRand_Color : public AccRandComponent {
  CORVEND_OBJECT(AccRand_Color)

 public:
  std::vector<Ref<MaterialColor>> materialColors;
  std::vector<std::int32_t> materialIndexes{0};
  engine::Gradient possibleColors;
  bool SetEmmisive = false;
  void Apply(float, std::int32_t, float) override {}
};

// Filled by content; applying does nothing.
class AccRand_HairColor : public AccRandComponent {
  CORVEND_OBJECT(AccRand_HairColor)

 public:
  Ref<engine::Renderer> renderer;
  std::vector<std::int32_t> materialIndexes;
  engine::Gradient possibleColorsA, possibleColorsB, possibleColorsC;
  void Apply(float, std::int32_t, float) override {}
};

class AccessoryRandomizer : public engine::Behaviour {
  CORVEND_OBJECT(AccessoryRandomizer)

 public:
  engine::AnimationCurve rarityCurve = engine::AnimationCurve::Linear(0, 0, 1, 1);
  std::vector<Ref<AccRandComponent>> randomComponents;
  float rarityValue = 0;
  std::int32_t seed = 0;
  float randomValue = 0;

  float value() const { return rarityValue; }
  void Apply(std::string_view randomSeed);
};

}  // namespace corvend::avatar
