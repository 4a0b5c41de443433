/*
 * Builds and edits post-processing settings stored as named parameters with optional ranges. A
 * component is made from a kind name with its table of defaults, a profile holds at most one
 * component per kind added through Add, and a volume swaps a shared profile for its own copy on
 * first access. Lookups are linear searches by name and return null when nothing matches.
 */
#include "platform/engine/media/light.h"

#include <algorithm>

namespace corvend::engine {
namespace {

// Stores the default as given and records the range, which SetFloat applies to later writes.
VolumeParameter Clamped(float value, float min, float max) {
  VolumeParameter p;
  p.min = min;
  p.max = max;
  p.value.x = value;
  return p;
}

// For values without limits: the range stays infinite, so SetFloat leaves finite numbers
// unchanged.
VolumeParameter Plain(Vector4 value) {
  VolumeParameter p;
  p.value = value;
  return p;
}

}  // namespace

// Changes x alone and leaves the other three floats as they are. A contrast of 150 is stored as
// 100.
void VolumeParameter::SetFloat(float v) { value.x = std::clamp(v, min, max); }

// Names are not checked for duplicates, and parameter() finds the first match. The returned
// reference lives in a vector, so a later Add can invalidate it.
VolumeParameter& VolumeComponent::Add(const std::string& name, VolumeParameter p) {
  parameters_.emplace_back(name, p);
  return parameters_.back().second;
}

// The strings here are the keys that callers pass to parameter(), so renaming one makes their
// lookups return null.
Ref<VolumeComponent> VolumeComponent::Create(const std::string& kind) {
  auto c = MakeRef<VolumeComponent>(kind);
  if (kind == "Vignette") {
    c->Add("color", Plain({0, 0, 0, 1}));
    c->Add("center", Plain({0.5f, 0.5f, 0, 0}));
    c->Add("intensity", Clamped(0, 0, 1));
    c->Add("smoothness", Clamped(0.2f, 0.01f, 1));
    c->Add("rounded", Plain({}));
  } else if (kind == "DepthOfField") {
    c->Add("mode", Plain({}));
    c->Add("gaussianStart", Clamped(10, 0, Mathf::Infinity));
    c->Add("gaussianEnd", Clamped(30, 0, Mathf::Infinity));
    c->Add("focusDistance", Clamped(10, 0.1f, Mathf::Infinity));
    c->Add("aperture", Clamped(5.6f, 1, 32));
    c->Add("focalLength", Clamped(50, 1, 300));
  } else if (kind == "Bloom") {
    c->Add("threshold", Clamped(0.9f, 0, Mathf::Infinity));
    c->Add("intensity", Clamped(0, 0, Mathf::Infinity));
    c->Add("scatter", Clamped(0.7f, 0, 1));
    c->Add("tint", Plain({1, 1, 1, 1}));
  } else if (kind == "ColorAdjustments") {
    c->Add("postExposure", Plain({}));
    c->Add("contrast", Clamped(0, -100, 100));
    c->Add("colorFilter", Plain({1, 1, 1, 1}));
    c->Add("hueShift", Clamped(0, -180, 180));
    c->Add("saturation", Clamped(0, -100, 100));
  } else if (kind == "Tonemapping") {
    c->Add("mode", Plain({}));
  } else if (kind == "ChromaticAberration" || kind == "FilmGrain" || kind == "MotionBlur") {
    c->Add("intensity", Clamped(0, 0, 1));
  } else {
    return nullptr;
  }
  return c;
}

VolumeParameter* VolumeComponent::parameter(const std::string& name) {
  for (auto& [n, p] : parameters_)
    if (n == name) return &p;
  return nullptr;
}

const VolumeParameter* VolumeComponent::parameter(const std::string& name) const {
  // Shares the search with the non-const overload, which changes nothing; the result becomes const
  // again on return.
  return const_cast<VolumeComponent*>(this)->parameter(name);
}

std::vector<std::string> VolumeComponent::parameterNames() const {
  std::vector<std::string> names;
  for (const auto& [n, p] : parameters_) names.push_back(n);
  return names;
}

void VolumeComponent::SetAllOverridesTo(bool state) {
  for (auto& [n, p] : parameters_) p.overrideState = state;
}

Ref<VolumeComponent> VolumeProfile::Add(const std::string& kind, bool overrides) {
  if (Has(kind)) return nullptr;
  auto c = VolumeComponent::Create(kind);
  if (!c) return nullptr;
  // Applies to the parameters Create has just added; any added afterwards keep their own override
  // state.
  c->SetAllOverridesTo(overrides);
  components_.push_back(c);
  return c;
}

Ref<VolumeComponent> VolumeProfile::TryGet(const std::string& kind) const {
  for (const auto& c : components_)
    if (c->kind() == kind) return c;
  return nullptr;
}

void VolumeProfile::Remove(const std::string& kind) {
  std::erase_if(components_, [&](const Ref<VolumeComponent>& c) { return c->kind() == kind; });
}

// Parameters are copied by value with their range and override state. Building each component
// directly instead of through Create keeps edited values and also works for kinds that Create does
// not know.
Ref<VolumeProfile> VolumeProfile::Clone() const {
  auto copy = MakeRef<VolumeProfile>(name_ + "(Clone)");
  for (const auto& c : components_) {
    auto dup = MakeRef<VolumeComponent>(c->kind());
    dup->active = c->active;
    for (const auto& n : c->parameterNames()) dup->Add(n, *c->parameter(n));
    copy->components_.push_back(dup);
  }
  return copy;
}

Ref<VolumeProfile> Volume::profile() {
  if (!instanced_) {
    // The copy takes the place of sharedProfile, so edits made through it do not reach other
    // volumes that hold the original. Later calls return whatever sharedProfile then holds,
    // without cloning again.
    sharedProfile = sharedProfile ? sharedProfile->Clone() : MakeRef<VolumeProfile>("Profile");
    instanced_ = true;
  }
  return sharedProfile;
}

}  // namespace corvend::engine
