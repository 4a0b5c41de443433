#pragma once
// The legacy animation component, the decal projector and the visual effect. Nothing is
// rendered here: the decal and the effect are their settings; the legacy animation plays
// its states in time (time, weight and fades advance each Update), so scripts that wait
// for a state to end or read its time see what a player would.

#include <map>
#include <string>
#include <vector>

#include "platform/engine/animation_curve.h"
#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/media/animation_clip.h"
#include "platform/engine/media/material.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

class AnimationState : public object::Object {
  CORVEND_OBJECT(AnimationState)

 public:
  AnimationState(std::string name, Ref<AnimationClip> clip) : name(std::move(name)), clip_(std::move(clip)) {}
  std::string name;
  float time = 0.0f;
  float speed = 1.0f;
  float weight = 0.0f;
  bool enabled = false;
  int layer = 0;
  WrapMode wrapMode = WrapMode::Default;

  AnimationClip* clip() const { return clip_.get(); }
  float length() const { return clip_ ? clip_->length() : 0.0f; }
  float normalizedTime() const { return length() > 0 ? time / length() : 0.0f; }
  void SetNormalizedTime(float t) { time = t * length(); }

 private:
  friend class Animation;
  Ref<AnimationClip> clip_;
  float fadeTarget_ = 1.0f;
  float fadeSpeed_ = 0.0f;  // weight per second; 0: no fade under way
};

enum class PlayMode { StopSameLayer = 0, StopAll = 4 };

class Animation : public Behaviour {
  CORVEND_OBJECT(Animation)

 public:
  // The default clip (played by Play() and on start when playAutomatically).
  AnimationClip* clip() const { return clip_.get(); }
  void SetClip(AnimationClip* c);
  bool playAutomatically = true;
  WrapMode wrapMode = WrapMode::Default;
  bool animatePhysics = false;

  // Adds (or replaces) the state of that name; a null clip is refused.
  void AddClip(AnimationClip* clip, const std::string& newName);
  void RemoveClip(const std::string& clipName);
  int GetClipCount() const { return static_cast<int>(states_.size()); }
  AnimationState* GetState(const std::string& name) const;
  std::vector<AnimationState*> States() const;

  // False when there is no such state (or no default clip).
  bool Play(PlayMode mode = PlayMode::StopSameLayer);
  bool Play(const std::string& name, PlayMode mode = PlayMode::StopSameLayer);
  void CrossFade(const std::string& name, float fadeLength = 0.3f, PlayMode mode = PlayMode::StopSameLayer);
  void Blend(const std::string& name, float targetWeight = 1.0f, float fadeLength = 0.3f);
  void Stop();
  void Stop(const std::string& name);
  void Rewind();
  void Rewind(const std::string& name);
  bool IsPlaying(const std::string& name) const;
  bool isPlaying() const;
  // Clips carry no curves here, so sampling has nothing to write.
  void Sample() {}

  // Advances the playing states by dt seconds.
  void Advance(float dt);

 protected:
  void Start() override;
  void Update() override;

 private:
  AnimationState* StartState(const std::string& name, PlayMode mode, bool fade, float fadeLength);

  Ref<AnimationClip> clip_;
  std::map<std::string, Ref<AnimationState>> states_;
  std::vector<std::string> order_;
};

enum class DecalScaleMode { ScaleInvariant = 0, InheritFromHierarchy = 1 };

class DecalProjector : public Behaviour {
  CORVEND_OBJECT(DecalProjector)

 public:
  Ref<Material> material;
  float drawDistance = 1000.0f;
  float fadeScale = 0.9f;
  float startAngleFade = 180.0f;
  float endAngleFade = 180.0f;
  Vector2 uvScale{1, 1};
  Vector2 uvBias{0, 0};
  int renderingLayerMask = 1;
  DecalScaleMode scaleMode = DecalScaleMode::ScaleInvariant;
  Vector3 pivot{0, 0, 0.5f};
  Vector3 size{1, 1, 1};
  float fadeFactor = 1.0f;

  Material* GetMaterial() const { return material.get(); }
  void SetMaterial(Material* m) { material = Ref<Material>(m); }
};

// A visual effect: its exposed properties by name and the events sent to it. There is
// no particle simulation here, so aliveParticleCount stays 0.
class VisualEffect : public Behaviour {
  CORVEND_OBJECT(VisualEffect)

 public:
  bool pause = false;
  float playRate = 1.0f;
  unsigned int startSeed = 0;
  bool resetSeedOnPlay = true;
  int aliveParticleCount() const { return 0; }
  bool culled() const { return true; }

  void Play() { SendEvent("OnPlay"); }
  void Stop() { SendEvent("OnStop"); }
  void Reinit();
  void SendEvent(const std::string& eventName);
  const std::vector<std::string>& sentEvents() const { return events_; }

  bool HasFloat(const std::string& name) const { return floats_.count(name) != 0; }
  float GetFloat(const std::string& name) const;
  void SetFloat(const std::string& name, float v) { floats_[name] = v; }
  bool HasInt(const std::string& name) const { return ints_.count(name) != 0; }
  int GetInt(const std::string& name) const;
  void SetInt(const std::string& name, int v) { ints_[name] = v; }
  bool HasBool(const std::string& name) const { return bools_.count(name) != 0; }
  bool GetBool(const std::string& name) const;
  void SetBool(const std::string& name, bool v) { bools_[name] = v; }
  bool HasVector3(const std::string& name) const { return vectors_.count(name) != 0; }
  Vector3 GetVector3(const std::string& name) const;
  void SetVector3(const std::string& name, const Vector3& v) { vectors_[name] = v; }
  bool HasVector4(const std::string& name) const { return colors_.count(name) != 0; }
  Vector4 GetVector4(const std::string& name) const;
  void SetVector4(const std::string& name, const Vector4& v) { colors_[name] = v; }
  // The property of that name back to its default (removed).
  void ResetOverride(const std::string& name);

 private:
  std::map<std::string, float> floats_;
  std::map<std::string, int> ints_;
  std::map<std::string, bool> bools_;
  std::map<std::string, Vector3> vectors_;
  std::map<std::string, Vector4> colors_;
  std::vector<std::string> events_;
};

}  // namespace corvend::engine
