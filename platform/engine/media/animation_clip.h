#pragma once
// Animation data: clips with their events, authored controllers (parameters, layers,
// states, transitions) and override controllers that swap clips at run time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/animation_curve.h"
#include "platform/engine/media/detail/ref.h"

namespace corvend::engine {

// A call that a clip makes when its time passes `time`: the method `functionName` of the
// components on the animator's object, with at most one of the parameters.
struct AnimationEvent {
  float time = 0;
  std::string functionName;
  std::string stringParameter;
  float floatParameter = 0;
  int intParameter = 0;
};

class AnimationClip : public EngineObject {
  CORVEND_OBJECT(AnimationClip)

 public:
  explicit AnimationClip(std::string name = {}, float length = 1.0f, bool looping = false)
      : EngineObject(std::move(name)), length_(length), looping_(looping) {}
  float length() const { return length_; }
  void SetLength(float seconds) { length_ = seconds > 0 ? seconds : 0; }
  float frameRate = 60.0f;
  WrapMode wrapMode = WrapMode::Default;
  bool isLooping() const { return looping_; }
  void SetLooping(bool looping) { looping_ = looping; }
  bool empty() const { return length_ <= 0; }

  // Events in time order; adding keeps the order (equal times keep their adding order).
  void AddEvent(AnimationEvent e);
  const std::vector<AnimationEvent>& events() const { return events_; }
  void SetEvents(std::vector<AnimationEvent> events);

 private:
  float length_;
  bool looping_;
  std::vector<AnimationEvent> events_;
};

enum class AnimatorControllerParameterType { Float = 1, Int = 3, Bool = 4, Trigger = 9 };

struct AnimatorControllerParameter {
  std::string name;
  AnimatorControllerParameterType type = AnimatorControllerParameterType::Float;
  float defaultFloat = 0;
  int defaultInt = 0;
  bool defaultBool = false;
  int nameHash() const;
};

enum class AnimatorConditionMode { If = 1, IfNot = 2, Greater = 3, Less = 4, Equals = 6, NotEqual = 7 };

struct AnimatorCondition {
  AnimatorConditionMode mode = AnimatorConditionMode::If;
  std::string parameter;
  float threshold = 0;
};

struct AnimatorStateTransition {
  std::string destinationState;  // a state of the same layer
  std::vector<AnimatorCondition> conditions;
  bool hasExitTime = false;
  float exitTime = 1.0f;       // normalized time of the source state
  float duration = 0.25f;      // seconds when hasFixedDuration, else of the source state's length
  bool hasFixedDuration = true;
  float offset = 0;            // normalized start time in the destination
};

struct AnimatorState {
  std::string name;
  Ref<AnimationClip> motion;
  float speed = 1.0f;
  std::string tag;
  std::vector<AnimatorStateTransition> transitions;
};

struct AnimatorControllerLayer {
  std::string name;
  float defaultWeight = 0;  // the base layer always starts at 1
  std::vector<AnimatorState> states;
  std::string defaultState;  // empty: the first state
  std::vector<AnimatorStateTransition> anyStateTransitions;
};

class AnimatorController;

// What an animator runs: an authored controller or an override of one.
class RuntimeAnimatorController : public EngineObject {
  CORVEND_OBJECT(RuntimeAnimatorController)

 public:
  // The clips the controller plays, after overrides, in the authored order.
  virtual std::vector<Ref<AnimationClip>> animationClips() const = 0;
  // The authored controller at the bottom of any overrides.
  virtual const AnimatorController* authored() const = 0;
  // The clip that plays where the authored controller names `clip`.
  virtual Ref<AnimationClip> Resolve(const Ref<AnimationClip>& clip) const { return clip; }
};

class AnimatorController : public RuntimeAnimatorController {
  CORVEND_OBJECT(AnimatorController)

 public:
  std::vector<AnimatorControllerParameter> parameters;
  std::vector<AnimatorControllerLayer> layers;

  void AddParameter(const std::string& name, AnimatorControllerParameterType type);
  AnimatorControllerLayer& AddLayer(const std::string& name, float defaultWeight = 0);
  // Distinct clips of every state of every layer, in layer and state order.
  std::vector<Ref<AnimationClip>> authoredClips() const;

  std::vector<Ref<AnimationClip>> animationClips() const override { return authoredClips(); }
  const AnimatorController* authored() const override { return this; }
};

class AnimatorOverrideController : public RuntimeAnimatorController {
  CORVEND_OBJECT(AnimatorOverrideController)

 public:
  using ClipPair = std::pair<Ref<AnimationClip>, Ref<AnimationClip>>;  // (original, override)

  explicit AnimatorOverrideController(Ref<RuntimeAnimatorController> controller = nullptr);

  const Ref<RuntimeAnimatorController>& runtimeAnimatorController() const { return controller_; }
  // Changing the wrapped controller drops the overrides.
  void SetRuntimeAnimatorController(Ref<RuntimeAnimatorController> controller);

  // The override of the original clip named `name` (null when none or no such clip).
  Ref<AnimationClip> Get(const std::string& name) const;
  // Overrides the original clip named `name`; false when there is no such clip.
  bool Set(const std::string& name, Ref<AnimationClip> clip);
  Ref<AnimationClip> Get(const Ref<AnimationClip>& original) const;
  void Set(const Ref<AnimationClip>& original, Ref<AnimationClip> clip);

  int overridesCount() const { return static_cast<int>(originals().size()); }
  // One pair per original clip, in the authored order; the second is null without override.
  std::vector<ClipPair> GetOverrides() const;
  // Pairs naming clips that are not originals of this controller are ignored.
  void ApplyOverrides(const std::vector<ClipPair>& overrides);

  std::vector<Ref<AnimationClip>> animationClips() const override;
  const AnimatorController* authored() const override { return controller_ ? controller_->authored() : nullptr; }
  Ref<AnimationClip> Resolve(const Ref<AnimationClip>& clip) const override;

 private:
  std::vector<Ref<AnimationClip>> originals() const;

  Ref<RuntimeAnimatorController> controller_;
  std::vector<ClipPair> overrides_;
};

}  // namespace corvend::engine
