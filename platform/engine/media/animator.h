#pragma once
// Animator: runs a controller's state machines on the frame clock. Nothing is posed (there
// is no skeleton to drive); what code can observe is kept exactly: parameters, layer
// weights, the current and next state of every layer with their times, cross-fades,
// transitions and the clip events that fire as time passes.

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/media/animation_clip.h"

namespace corvend::engine {

struct AnimatorStateInfo {
  int fullPathHash = 0;   // "Layer.State"
  int shortNameHash = 0;  // "State"
  int tagHash = 0;
  float normalizedTime = 0;
  float length = 0;  // seconds of the state's clip at speed 1
  float speed = 1;
  bool loop = false;
  bool IsName(const std::string& name) const;
  bool IsTag(const std::string& tag) const;
};

struct AnimatorTransitionInfo {
  float normalizedTime = 0;  // 0..1 through the transition
  float duration = 0;        // seconds
};

struct AnimatorClipInfo {
  Ref<AnimationClip> clip;
  float weight = 0;
};

enum class AnimatorCullingMode { AlwaysAnimate = 0, CullUpdateTransforms = 1, CullCompletely = 2 };
enum class AnimatorUpdateMode { Normal = 0, AnimatePhysics = 1, UnscaledTime = 2 };

class Animator : public Behaviour {
  CORVEND_OBJECT(Animator)

 public:
  Animator();
  ~Animator() override;

  // CRC-32 of the name, as a signed value: the ids of parameters, states and tags.
  static int StringToHash(const std::string& name);

  const Ref<RuntimeAnimatorController>& runtimeAnimatorController() const { return controller_; }
  // A new controller rebinds: parameters, weights and states start afresh.
  void SetRuntimeAnimatorController(Ref<RuntimeAnimatorController> controller);

  float speed = 1.0f;
  bool applyRootMotion = false;
  bool keepAnimatorStateOnDisable = false;
  AnimatorCullingMode cullingMode = AnimatorCullingMode::AlwaysAnimate;
  AnimatorUpdateMode updateMode = AnimatorUpdateMode::Normal;

  // Parameters. A missing name or a parameter of another type logs a warning and reads 0.
  float GetFloat(const std::string& name) const;
  void SetFloat(const std::string& name, float value);
  int GetInteger(const std::string& name) const;
  void SetInteger(const std::string& name, int value);
  bool GetBool(const std::string& name) const;
  void SetBool(const std::string& name, bool value);
  void SetTrigger(const std::string& name);
  void ResetTrigger(const std::string& name);
  float GetFloat(int id) const;
  void SetFloat(int id, float value);
  bool GetBool(int id) const;
  void SetBool(int id, bool value);
  void SetTrigger(int id);
  int parameterCount() const { return static_cast<int>(params_.size()); }
  bool HasParameter(const std::string& name) const;

  // Layers.
  int layerCount() const { return static_cast<int>(layers_.size()); }
  std::string GetLayerName(int layer) const;
  int GetLayerIndex(const std::string& name) const;  // -1 when none
  float GetLayerWeight(int layer) const;
  void SetLayerWeight(int layer, float weight);

  // State changes take effect at the next update. layer -1: the first layer that has the
  // state. A normalized time of -infinity keeps the time of a state that is already playing.
  static constexpr float kKeepTime = -std::numeric_limits<float>::infinity();
  void Play(const std::string& stateName, int layer = -1, float normalizedTime = kKeepTime);
  void PlayInFixedTime(const std::string& stateName, int layer = -1, float fixedTime = kKeepTime);
  void CrossFade(const std::string& stateName, float normalizedTransitionDuration, int layer = -1,
                 float normalizedTimeOffset = kKeepTime);
  void CrossFadeInFixedTime(const std::string& stateName, float fixedTransitionDuration, int layer = -1,
                            float fixedTimeOffset = 0.0f);
  bool HasState(int layer, int stateHash) const;

  AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer) const;
  AnimatorStateInfo GetNextAnimatorStateInfo(int layer) const;  // zeros outside a transition
  bool IsInTransition(int layer) const;
  AnimatorTransitionInfo GetAnimatorTransitionInfo(int layer) const;
  std::vector<AnimatorClipInfo> GetCurrentAnimatorClipInfo(int layer) const;

  // Back to the controller's defaults: parameter values, layer weights, default states.
  void Rebind();

  // Advances by deltaTime × speed: pending plays, transitions, state times and events.
  void Update(float deltaTime);
  // Advances every enabled animator by the frame's scaled time, or its unscaled time for
  // the UnscaledTime update mode (the player loop calls it once per frame).
  static void UpdateAll(float deltaTime, float unscaledDeltaTime);
  // Advances the AnimatePhysics animators by one fixed step.
  static void FixedUpdateAll(float fixedDeltaTime);

  // Receives each clip event as it fires, in place of the default delivery: the method
  // named by the event on the object's components (script components plug in here).
  std::function<void(const AnimationEvent&)> onAnimationEvent;

 protected:
  void OnEnable() override;
  // The per-frame Update of behaviours; the animator advances from the player loop instead.
  using Behaviour::Update;

 private:
  struct Param {
    AnimatorControllerParameter def;
    int hash = 0;
    float f = 0;
    int i = 0;
    bool b = false;
  };
  struct Playing {
    int state = -1;
    float time = 0;  // seconds into the state at the state's speed
    bool fresh = true;  // not yet advanced: events at time 0 still fire
  };
  struct Pending {
    int state = -1;
    float time = 0;        // start time in seconds, or kKeepTime
    float duration = 0;    // seconds; 0 switches at once
    bool normalized = false;  // time and duration are normalized values of the states
  };
  struct Layer {
    std::string name;
    float weight = 0;
    Playing current;
    Playing next;
    float transitionElapsed = 0;
    float transitionDuration = 0;
    bool inTransition = false;
    bool hasPending = false;
    Pending pending;
  };

  const AnimatorController* authored() const;
  const AnimatorState* StateOf(int layer, int state) const;
  float StateLength(int layer, int state) const;
  Param* FindParam(const std::string& name, AnimatorControllerParameterType type, bool write);
  const Param* FindParam(const std::string& name, AnimatorControllerParameterType type) const;
  Param* FindParam(int hash, AnimatorControllerParameterType type) const;
  int FindState(int layer, const std::string& name) const;
  void Request(const std::string& stateName, int layer, Pending pending);
  bool ConditionsHold(const AnimatorStateTransition& t) const;
  void ConsumeTriggers(const AnimatorStateTransition& t);
  void StartTransition(Layer& layer, int layerIndex, const AnimatorStateTransition& t);
  void DispatchEvent(const AnimationEvent& e);
  void AdvancePlaying(int layer, Playing& playing, float dt);
  AnimatorStateInfo InfoOf(int layer, const Playing& playing) const;

  Ref<RuntimeAnimatorController> controller_;
  std::vector<Param> params_;
  std::vector<Layer> layers_;
};

}  // namespace corvend::engine
