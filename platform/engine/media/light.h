#pragma once
// Lights and post-processing volumes as property stores.

#include <map>
#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/media/texture2d.h"

namespace corvend::engine {

enum class LightType { Spot = 0, Directional = 1, Point = 2, Rectangle = 3, Disc = 4 };
enum class LightShadows { None = 0, Hard = 1, Soft = 2 };
enum class LightRenderMode { Auto = 0, ForcePixel = 1, ForceVertex = 2 };
enum class LightmapBakeType { Realtime = 4, Baked = 2, Mixed = 1 };

class Light : public Behaviour {
  CORVEND_OBJECT(Light)

 public:
  LightType type = LightType::Point;
  Color color{1, 1, 1, 1};
  float intensity = 1.0f;
  float bounceIntensity = 1.0f;
  float range = 10.0f;
  float spotAngle = 30.0f;
  float innerSpotAngle = 21.8f;
  bool useColorTemperature = false;
  float colorTemperature = 6570.0f;
  LightShadows shadows = LightShadows::None;
  float shadowStrength = 1.0f;
  float shadowBias = 0.05f;
  float shadowNormalBias = 0.4f;
  float shadowNearPlane = 0.2f;
  LightRenderMode renderMode = LightRenderMode::Auto;
  LightmapBakeType lightmapBakeType = LightmapBakeType::Realtime;
  int cullingMask = -1;
  unsigned renderingLayerMask = 1;
  Ref<Texture> cookie;
  float cookieSize = 10.0f;
};

// One overridable value of a volume component.
struct VolumeParameter {
  bool overrideState = false;
  // Floats, colours and vectors as four floats; bools and ints in x.
  Vector4 value;
  float min = -Mathf::Infinity;
  float max = Mathf::Infinity;
  // Clamps x into min..max (what a clamped float parameter does).
  void SetFloat(float v);
  float floatValue() const { return value.x; }
  void SetColor(const Color& c) { value = Vector4(c.r, c.g, c.b, c.a); }
  Color colorValue() const { return {value.x, value.y, value.z, value.w}; }
};

// A post-processing override: a named kind and its parameters.
class VolumeComponent : public object::Object {
  CORVEND_OBJECT(VolumeComponent)

 public:
  // The render pipeline's overrides with their parameters and defaults.
  static Ref<VolumeComponent> Create(const std::string& kind);
  explicit VolumeComponent(std::string kind) : kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }
  bool active = true;
  VolumeParameter* parameter(const std::string& name);
  const VolumeParameter* parameter(const std::string& name) const;
  std::vector<std::string> parameterNames() const;
  void SetAllOverridesTo(bool state);
  VolumeParameter& Add(const std::string& name, VolumeParameter p);

 private:
  std::string kind_;
  std::vector<std::pair<std::string, VolumeParameter>> parameters_;
};

class VolumeProfile : public EngineObject {
  CORVEND_OBJECT(VolumeProfile)

 public:
  explicit VolumeProfile(std::string name = {}) : EngineObject(std::move(name)) {}
  const std::vector<Ref<VolumeComponent>>& components() const { return components_; }
  // Refused (null) when the profile has that kind already or the kind is unknown.
  Ref<VolumeComponent> Add(const std::string& kind, bool overrides = false);
  Ref<VolumeComponent> TryGet(const std::string& kind) const;
  bool Has(const std::string& kind) const { return static_cast<bool>(TryGet(kind)); }
  void Remove(const std::string& kind);
  // A deep copy (what a volume's own profile is made from).
  Ref<VolumeProfile> Clone() const;

 private:
  std::vector<Ref<VolumeComponent>> components_;
};

class Volume : public Behaviour {
  CORVEND_OBJECT(Volume)

 public:
  bool isGlobal = true;
  float weight = 1.0f;
  float priority = 0.0f;
  float blendDistance = 0.0f;
  Ref<VolumeProfile> sharedProfile;
  // The volume's own copy of the shared profile, made on first use.
  Ref<VolumeProfile> profile();
  bool HasInstantiatedProfile() const { return instanced_; }

 private:
  bool instanced_ = false;
};

}  // namespace corvend::engine
