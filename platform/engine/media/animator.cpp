/*
 * Plays a controller's layered states over time, fires clip events and answers queries about
 * parameters and states. Rebind copies the authored parameters and layers into params_ and layers_
 * in the same order, so a layer index fits both the live and the authored data. Play and the
 * cross-fade calls leave a request on a layer; Update picks it up, advances the current and next
 * states, then tests the authored transitions. Those read the values the setters wrote and clear
 * the triggers they used. Event handlers run in the middle of Update and may replace the
 * controller, so controller_ is checked again after them.
 */
#include "platform/engine/media/animator.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "platform/engine/media/detail/live_list.h"
#include "platform/engine/media/detail/media_frame.h"
#include "platform/engine/media/detail/media_log.h"
#include "platform/engine/scene_object.h"
#include "platform/object/member.h"
#include "platform/object/type.h"

namespace corvend::engine {
namespace {

using ParamType = AnimatorControllerParameterType;

// A state without a clip still runs for a second, so exit times on it work.
constexpr float kEmptyStateLength = 1.0f;

// Gives the warnings in FindParam a readable type.
const char* TypeName(ParamType t) {
  switch (t) {
    case ParamType::Float: return "Float";
    case ParamType::Int: return "Int";
    case ParamType::Bool: return "Bool";
    case ParamType::Trigger: return "Trigger";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "?";
}

}  // namespace

bool AnimatorStateInfo::IsName(const std::string& name) const {
  // Hashing once and comparing with both stored hashes lets a caller pass either "Jump" or "Base
  // Layer.Jump".
  const int h = Animator::StringToHash(name);
  return h == fullPathHash || h == shortNameHash;
}

bool AnimatorStateInfo::IsTag(const std::string& tag) const { return Animator::StringToHash(tag) == tagHash; }

Animator::Animator() {
  detail::EnsureMediaFrameHooks();
  // UpdateAll and FixedUpdateAll find animators through this list alone, so an object that is not
  // added here gets no time. The destructor must take it out again, or they would reach a
  // destroyed object.
  detail::LiveList<Animator>::Add(this);
}

Animator::~Animator() { detail::LiveList<Animator>::Remove(this); }

void Animator::DispatchEvent(const AnimationEvent& e) {
  // A set handler replaces component delivery completely, and the missing-receiver error below is
  // then not logged either.
  if (onAnimationEvent) {
    onAnimationEvent(e);
    return;
  }
  // The engine's rule: every component of the object with a method of that name that
  // takes nothing, or one string, float, int or the event itself.
  bool received = false;
  for (Component* c : sceneObject()->GetComponents<Component>()) {
    for (const object::Method* m : c->GetType().GetMethods(e.functionName)) {
      // The call below needs an instance to run on, so static methods of the same name are passed
      // over.
      if (m->IsStatic()) continue;
      const auto params = m->Parameters();
      std::vector<object::Value> args;
      // A method matches with no parameters, which leaves args empty, or with one of exactly the
      // listed types. The type decides which field of the event is passed: a string parameter gets
      // stringParameter, a float gets floatParameter. Other signatures move on to the next
      // overload.
      if (params.size() == 1) {
        const object::Type* t = params[0].type;
        if (t == &object::TypeOf<std::string>()) args.emplace_back(e.stringParameter);
        else if (t == &object::TypeOf<float>()) args.emplace_back(e.floatParameter);
        else if (t == &object::TypeOf<int>()) args.emplace_back(e.intParameter);
        else if (t == &object::TypeOf<AnimationEvent>()) args.emplace_back(e);
        else continue;
      } else if (!params.empty()) {
        continue;
      }
      // Set before the call, so a method that throws still counts as a receiver and logs one
      // error, not two.
      received = true;
      // A failing handler is logged here so that the remaining components still get the event and
      // the update goes on.
      try {
        m->Invoke(object::Value(c), args);
      } catch (const std::exception& ex) {
        detail::MediaLogError("AnimationEvent '" + e.functionName + "' failed: " + ex.what());
      }
      // At most one overload runs per component; the outer loop then goes on to the next
      // component.
      break;
    }
  }
  if (!received)
    detail::MediaLogError("AnimationEvent '" + e.functionName + "' on animator '" + name_ + "' has no receiver!");
}

void Animator::OnEnable() {
  // Without the flag, enabling the object again discards parameter values, layer weights and state
  // times.
  if (!keepAnimatorStateOnDisable) Rebind();
}

int Animator::StringToHash(const std::string& name) {
  // uLong may be wider than 32 bits, so the result is narrowed to 32 bits before it becomes
  // signed. "123456789" gives 0xCBF43926, which reads as -873187034; negative ids are therefore
  // ordinary.
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
  return static_cast<int>(static_cast<std::uint32_t>(crc));
}

void Animator::SetRuntimeAnimatorController(Ref<RuntimeAnimatorController> controller) {
  // The controller must be stored first, because Rebind reads it through authored().
  controller_ = std::move(controller);
  Rebind();
}

// Parameters, layers and states are read from this controller, while clips go through
// controller_->Resolve. An override can thus swap clips without changing the state machine.
const AnimatorController* Animator::authored() const { return controller_ ? controller_->authored() : nullptr; }

void Animator::Rebind() {
  // Cleared before the null check, so an animator without a controller has no parameters and no
  // layers. Pending requests and running transitions live in the layers and go with them.
  params_.clear();
  layers_.clear();
  const AnimatorController* base = authored();
  if (!base) return;
  for (const auto& p : base->parameters) {
    Param param;
    param.def = p;
    // The hash is kept with the parameter so that lookups by id need not hash every name again.
    param.hash = StringToHash(p.name);
    param.f = p.defaultFloat;
    param.i = p.defaultInt;
    param.b = p.defaultBool;
    params_.push_back(param);
  }
  for (std::size_t i = 0; i < base->layers.size(); ++i) {
    const auto& authoredLayer = base->layers[i];
    Layer layer;
    layer.name = authoredLayer.name;
    // The first layer starts at full weight whatever its authored default says. SetLayerWeight can
    // still lower it later.
    layer.weight = i == 0 ? 1.0f : authoredLayer.defaultWeight;
    // The first state is the fallback default, and -1 marks a layer without states, which Update
    // skips. A defaultState name that matches nothing leaves this fallback in place.
    layer.current.state = authoredLayer.states.empty() ? -1 : 0;
    if (!authoredLayer.defaultState.empty()) {
      for (std::size_t s = 0; s < authoredLayer.states.size(); ++s)
        if (authoredLayer.states[s].name == authoredLayer.defaultState) layer.current.state = static_cast<int>(s);
    }
    layers_.push_back(layer);
  }
}

// --- parameters ------------------------------------------------------------

const Animator::Param* Animator::FindParam(const std::string& name, ParamType type) const {
  // The search ends at the first parameter with this name. If its type does not fit, the result is
  // null and the warning names both types; callers turn null into a zero read or an ignored write.
  for (const auto& p : params_) {
    if (p.def.name != name) continue;
    // Bools and triggers read each other, as the engine allows.
    const bool compatible = p.def.type == type || (type == ParamType::Bool && p.def.type == ParamType::Trigger) ||
                            (type == ParamType::Trigger && p.def.type == ParamType::Bool);
    if (compatible) return &p;
    detail::MediaLogWarning("Animator: parameter '" + name + "' is a " + TypeName(p.def.type) + ", not a " +
                            TypeName(type) + ".");
    return nullptr;
  }
  detail::MediaLogWarning("Animator: parameter '" + name + "' does not exist.");
  return nullptr;
}

// The unnamed bool only selects this writable overload. Casting const away is valid here because
// the method itself runs on a non-const animator.
Animator::Param* Animator::FindParam(const std::string& name, ParamType type, bool) {
  return const_cast<Param*>(static_cast<const Animator*>(this)->FindParam(name, type));
}

Animator::Param* Animator::FindParam(int hash, ParamType type) const {
  // Hash lookup follows the same type rules as lookup by name, with bools and triggers
  // interchangeable. A missing id and a mismatched type share one warning, as the id alone cannot
  // show the caller's name. The getters and setters by id both use this overload, hence the cast.
  for (const auto& p : params_)
    if (p.hash == hash) {
      const bool boolish = type == ParamType::Bool || type == ParamType::Trigger;
      const bool pBoolish = p.def.type == ParamType::Bool || p.def.type == ParamType::Trigger;
      if (p.def.type == type || (boolish && pBoolish)) return const_cast<Param*>(&p);
      break;
    }
  detail::MediaLogWarning("Animator: no " + std::string(TypeName(type)) + " parameter with id " + std::to_string(hash) + ".");
  return nullptr;
}

bool Animator::HasParameter(const std::string& name) const {
  // Ignores the type and logs nothing, so code can probe for optional parameters without filling
  // the log.
  return std::any_of(params_.begin(), params_.end(), [&](const Param& p) { return p.def.name == name; });
}

float Animator::GetFloat(const std::string& name) const {
  const Param* p = FindParam(name, ParamType::Float);
  return p ? p->f : 0.0f;
}
void Animator::SetFloat(const std::string& name, float value) {
  if (Param* p = FindParam(name, ParamType::Float, true)) p->f = value;
}
int Animator::GetInteger(const std::string& name) const {
  const Param* p = FindParam(name, ParamType::Int);
  return p ? p->i : 0;
}
void Animator::SetInteger(const std::string& name, int value) {
  if (Param* p = FindParam(name, ParamType::Int, true)) p->i = value;
}
bool Animator::GetBool(const std::string& name) const {
  const Param* p = FindParam(name, ParamType::Bool);
  return p && p->b;
}
void Animator::SetBool(const std::string& name, bool value) {
  if (Param* p = FindParam(name, ParamType::Bool, true)) p->b = value;
}
void Animator::SetTrigger(const std::string& name) {
  // A trigger uses the same flag as a bool. It stays set across updates until a transition with a
  // condition on it starts, or until it is reset.
  if (Param* p = FindParam(name, ParamType::Trigger, true)) p->b = true;
}
void Animator::ResetTrigger(const std::string& name) {
  if (Param* p = FindParam(name, ParamType::Trigger, true)) p->b = false;
}
float Animator::GetFloat(int id) const {
  const Param* p = FindParam(id, ParamType::Float);
  return p ? p->f : 0.0f;
}
void Animator::SetFloat(int id, float value) {
  if (Param* p = FindParam(id, ParamType::Float)) p->f = value;
}
bool Animator::GetBool(int id) const {
  const Param* p = FindParam(id, ParamType::Bool);
  return p && p->b;
}
void Animator::SetBool(int id, bool value) {
  if (Param* p = FindParam(id, ParamType::Bool)) p->b = value;
}
void Animator::SetTrigger(int id) {
  if (Param* p = FindParam(id, ParamType::Trigger)) p->b = true;
}

// --- layers and states -----------------------------------------------------

std::string Animator::GetLayerName(int layer) const {
  return layer >= 0 && layer < layerCount() ? layers_[layer].name : std::string();
}

int Animator::GetLayerIndex(const std::string& name) const {
  for (int i = 0; i < layerCount(); ++i)
    if (layers_[i].name == name) return i;
  return -1;
}

float Animator::GetLayerWeight(int layer) const {
  return layer >= 0 && layer < layerCount() ? layers_[layer].weight : 0.0f;
}

void Animator::SetLayerWeight(int layer, float weight) {
  // NaN and infinite weights are ignored, as are layers out of range. Finite values are stored as
  // given, without clamping to 0..1.
  if (layer >= 0 && layer < layerCount() && std::isfinite(weight)) layers_[layer].weight = weight;
}

const AnimatorState* Animator::StateOf(int layer, int state) const {
  const AnimatorController* base = authored();
  // Checks both indices, so callers may pass the -1 of a layer without states and test for null.
  if (!base || layer < 0 || layer >= static_cast<int>(base->layers.size())) return nullptr;
  const auto& states = base->layers[layer].states;
  return state >= 0 && state < static_cast<int>(states.size()) ? &states[state] : nullptr;
}

float Animator::StateLength(int layer, int state) const {
  const AnimatorState* s = StateOf(layer, state);
  // The result is above zero in every case, which InfoOf and Update rely on when they divide by
  // it. The clip is resolved through controller_, so an override with a 3 s clip in place of a 1 s
  // clip makes the state 3 s long.
  if (!s || !s->motion) return kEmptyStateLength;
  const Ref<AnimationClip> clip = controller_->Resolve(s->motion);
  return clip && clip->length() > 0 ? clip->length() : kEmptyStateLength;
}

int Animator::FindState(int layer, const std::string& name) const {
  const AnimatorController* base = authored();
  if (!base) return -1;
  // The layer index is not checked here, so callers must pass a valid one. Both "State" and
  // "Layer.State" match, and the first match wins.
  const auto& l = base->layers[layer];
  for (std::size_t s = 0; s < l.states.size(); ++s)
    if (l.states[s].name == name || l.name + "." + l.states[s].name == name) return static_cast<int>(s);
  return -1;
}

bool Animator::HasState(int layer, int stateHash) const {
  const AnimatorController* base = authored();
  // Unlike Play, a negative layer is not a search over all layers here; it gives false.
  if (!base || layer < 0 || layer >= layerCount()) return false;
  const auto& l = base->layers[layer];
  return std::any_of(l.states.begin(), l.states.end(), [&](const AnimatorState& s) {
    return StringToHash(s.name) == stateHash || StringToHash(l.name + "." + s.name) == stateHash;
  });
}

void Animator::Request(const std::string& stateName, int layer, Pending pending) {
  int target = layer;
  if (layer < 0) {
    // The search stops at the first layer that has the state, so the same state name on a later
    // layer needs an explicit index.
    for (int i = 0; i < layerCount() && target < 0; ++i)
      if (FindState(i, stateName) >= 0) target = i;
  }
  // The range tests come first because FindState does not check its layer. The assignment fills in
  // the -1 that the callers put in pending.state. On failure nothing is stored, so an earlier
  // request on the layer stays waiting.
  if (target < 0 || target >= layerCount() || (pending.state = FindState(target, stateName)) < 0) {
    detail::MediaLogWarning("Animator: state '" + stateName + "' could not be found on layer " + std::to_string(layer) + ".");
    return;
  }
  // Each layer holds one request; a second one before the next update replaces the first.
  layers_[target].hasPending = true;
  layers_[target].pending = pending;
}

void Animator::Play(const std::string& stateName, int layer, float normalizedTime) {
  // A zero duration is what makes Update switch at once instead of fading.
  Request(stateName, layer, Pending{-1, normalizedTime, 0, true});
}

void Animator::PlayInFixedTime(const std::string& stateName, int layer, float fixedTime) {
  Request(stateName, layer, Pending{-1, fixedTime, 0, false});
}

void Animator::CrossFade(const std::string& stateName, float normalizedTransitionDuration, int layer,
                         float normalizedTimeOffset) {
  // Both values count in state lengths: the duration in lengths of the current state, the offset
  // in lengths of the target. A negative duration becomes 0 and switches at once.
  Request(stateName, layer, Pending{-1, normalizedTimeOffset, std::max(0.0f, normalizedTransitionDuration), true});
}

void Animator::CrossFadeInFixedTime(const std::string& stateName, float fixedTransitionDuration, int layer,
                                    float fixedTimeOffset) {
  Request(stateName, layer, Pending{-1, fixedTimeOffset, std::max(0.0f, fixedTransitionDuration), false});
}

// --- state info --------------------------------------------------------------

AnimatorStateInfo Animator::InfoOf(int layer, const Playing& playing) const {
  AnimatorStateInfo info;
  const AnimatorState* s = StateOf(layer, playing.state);
  // Without a state the defaults are returned: zero hashes and times, and a speed of 1.
  if (!s) return info;
  info.shortNameHash = StringToHash(s->name);
  info.fullPathHash = StringToHash(layers_[layer].name + "." + s->name);
  info.tagHash = StringToHash(s->tag);
  info.length = StateLength(layer, playing.state);
  // The value is not wrapped: 4 s into a looping 2 s clip reads 2.0, the whole part counting
  // finished passes.
  info.normalizedTime = playing.time / info.length;
  info.speed = s->speed;
  const Ref<AnimationClip> clip = s->motion ? controller_->Resolve(s->motion) : nullptr;
  info.loop = clip && clip->isLooping();
  return info;
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int layer) const {
  if (layer < 0 || layer >= layerCount()) return {};
  return InfoOf(layer, layers_[layer].current);
}

AnimatorStateInfo Animator::GetNextAnimatorStateInfo(int layer) const {
  if (!IsInTransition(layer)) return {};
  return InfoOf(layer, layers_[layer].next);
}

bool Animator::IsInTransition(int layer) const {
  return layer >= 0 && layer < layerCount() && layers_[layer].inTransition;
}

AnimatorTransitionInfo Animator::GetAnimatorTransitionInfo(int layer) const {
  if (!IsInTransition(layer)) return {};
  const Layer& l = layers_[layer];
  // Progress is elapsed over duration, so 0.1 s into a 0.25 s fade gives 0.4. The test guards the
  // division.
  return {l.transitionDuration > 0 ? l.transitionElapsed / l.transitionDuration : 1.0f, l.transitionDuration};
}

std::vector<AnimatorClipInfo> Animator::GetCurrentAnimatorClipInfo(int layer) const {
  std::vector<AnimatorClipInfo> infos;
  if (layer < 0 || layer >= layerCount()) return infos;
  const AnimatorState* s = StateOf(layer, layers_[layer].current.state);
  if (!s || !s->motion) return infos;
  // The current clip's weight falls as the fade goes on: at progress 0.4 it is 0.6. The incoming
  // state's clip is not listed.
  const float t = IsInTransition(layer) ? GetAnimatorTransitionInfo(layer).normalizedTime : 0.0f;
  infos.push_back({controller_->Resolve(s->motion), 1.0f - t});
  return infos;
}

// --- update ------------------------------------------------------------------

bool Animator::ConditionsHold(const AnimatorStateTransition& t) const {
  // Every condition must hold, so an empty list passes. A condition on a parameter that does not
  // exist blocks the transition.
  for (const auto& c : t.conditions) {
    const Param* p = nullptr;
    for (const auto& q : params_)
      if (q.def.name == c.parameter) p = &q;
    if (!p) return false;
    const bool isInt = p->def.type == ParamType::Int;
    // Ints are compared as floats for Greater and Less, which lets a fractional threshold work: 3
    // is greater than 2.5.
    const float value = isInt ? static_cast<float>(p->i) : p->f;
    bool ok = false;
    switch (c.mode) {
      case AnimatorConditionMode::If: ok = p->b; break;
      case AnimatorConditionMode::IfNot: ok = !p->b; break;
      case AnimatorConditionMode::Greater: ok = value > c.threshold; break;
      case AnimatorConditionMode::Less: ok = value < c.threshold; break;
      // Equality is for Int parameters, with the threshold's fraction cut off; on another type
      // both equality modes fail.
      case AnimatorConditionMode::Equals: ok = isInt && p->i == static_cast<int>(c.threshold); break;
      case AnimatorConditionMode::NotEqual: ok = isInt && p->i != static_cast<int>(c.threshold); break;
    }
    if (!ok) return false;
  }
  return true;
}

void Animator::ConsumeTriggers(const AnimatorStateTransition& t) {
  // Only triggers are cleared. Bools named in the same conditions keep their value, so they can
  // hold a transition open over many updates.
  for (const auto& c : t.conditions)
    for (auto& p : params_)
      if (p.def.name == c.parameter && p.def.type == ParamType::Trigger) p.b = false;
}

void Animator::StartTransition(Layer& layer, int layerIndex, const AnimatorStateTransition& t) {
  const int destination = FindState(layerIndex, t.destinationState);
  // Leaving before ConsumeTriggers keeps the triggers set when the destination does not exist.
  if (destination < 0) return;
  ConsumeTriggers(t);
  // The offset is a share of the destination's length: 0.5 into a 2 s state starts it at 1 s.
  layer.next = {destination, t.offset * StateLength(layerIndex, destination), true};
  layer.transitionDuration =
      t.hasFixedDuration ? t.duration : t.duration * StateLength(layerIndex, layer.current.state);
  layer.transitionElapsed = 0;
  layer.inTransition = layer.transitionDuration > 0;
  // A transition without duration completes here, in the same update, so IsInTransition does not
  // report it.
  if (!layer.inTransition) layer.current = layer.next;
}

void Animator::AdvancePlaying(int layer, Playing& playing, float dt) {
  const AnimatorState* s = StateOf(layer, playing.state);
  if (!s) return;
  const float before = playing.time;
  const bool fresh = playing.fresh;
  playing.fresh = false;
  // The caller's step already includes the animator's speed; the state's own speed multiplies it
  // again. At 2 and 0.5 they cancel out.
  playing.time += dt * s->speed;
  // Events fire only when time has moved forward; a paused or reversed state returns here.
  if (!s->motion || playing.time <= before) return;
  const Ref<AnimationClip> clip = controller_->Resolve(s->motion);
  if (!clip || clip->events().empty() || clip->length() <= 0) return;
  // Events are copied: a handler may change the clip or the controller.
  const std::vector<AnimationEvent> events = clip->events();
  const double length = clip->length();
  // Kept for comparison after each event. If a handler has installed another controller, the
  // remaining events belong to a state that is gone, and the loop stops.
  const Ref<RuntimeAnimatorController> controller = controller_;
  const double t0 = before, t1 = playing.time;
  // A looping clip repeats its events on every pass that the step goes through.
  const double lastPass = clip->isLooping() ? std::floor(t1 / length) : 0;
  // Starts at the pass that contains the old time; a clip that does not loop has pass 0 only. The
  // guard limits one step to 1000 passes, so a tiny clip and a huge step cannot stall the frame.
  for (double pass = clip->isLooping() ? std::floor(t0 / length) : 0, guard = 0; pass <= lastPass && guard < 1000;
       ++pass, ++guard) {
    for (const auto& e : events) {
      const double at = pass * length + e.time;
      // On a looping clip an event exactly at the end is the same moment as time 0 of the next
      // pass, so it is skipped. Events beyond the clip's length do not fire.
      if (e.time > length || (clip->isLooping() && e.time >= length)) continue;
      // The old time is excluded and the new one included, so an event on the border of two steps
      // fires once. Time 0 has no step before it, hence the extra case for a fresh state. With a 2
      // s loop moving from 1 to 4, an event at 1.5 fires at 1.5 and 3.5; 5.5 lies outside.
      if ((at > t0 || (fresh && t0 == 0 && at == 0)) && at <= t1) {
        DispatchEvent(e);
        if (controller_ != controller) return;
      }
    }
  }
}

void Animator::Update(float deltaTime) {
  if (!authored() || !std::isfinite(deltaTime)) return;
  const float step = deltaTime * speed;
  const AnimatorController* base = authored();
  for (int li = 0; li < layerCount(); ++li) {
    Layer& layer = layers_[li];
    if (layer.hasPending) {
      layer.hasPending = false;
      const Pending p = layer.pending;
      const float length = StateLength(li, p.state);
      float start = 0;
      // The keep marker is tested before any scaling, as minus infinity is no usable time. The old
      // time survives only when the same state is requested without a fade; in other cases the
      // state starts at 0.
      if (p.time == kKeepTime) start = p.state == layer.current.state && p.duration <= 0 ? layer.current.time : 0;
      else start = p.normalized ? p.time * length : p.time;
      // For normalized requests the fade is a share of the current state's length: 0.5 with a 2 s
      // state lasts 1 s.
      const float duration = p.normalized ? p.duration * StateLength(li, layer.current.state) : p.duration;
      if (duration <= 0 || layer.current.state < 0) {
        // Switching also ends a fade in progress. Starting at exactly 0 marks the state fresh, so
        // its events at time 0 fire.
        layer.current = {p.state, start, start == 0};
        layer.inTransition = false;
      } else {
        // A request during a running fade replaces its target and restarts the elapsed time; the
        // current state keeps playing.
        layer.next = {p.state, start, start == 0};
        layer.transitionDuration = duration;
        layer.transitionElapsed = 0;
        layer.inTransition = true;
      }
    }
    if (layer.current.state < 0) continue;
    const float lengthBefore = StateLength(li, layer.current.state);
    // Taken before the advance, because the exit-time test below needs both ends of the step.
    const float normalizedBefore = layer.current.time / lengthBefore;
    AdvancePlaying(li, layer.current, step);
    if (controller_.get() == nullptr || li >= layerCount()) return;  // an event handler rebound
    if (layer.inTransition) {
      AdvancePlaying(li, layer.next, step);
      // The absolute value lets a fade finish even when a negative speed runs the states
      // backwards.
      layer.transitionElapsed += std::fabs(step);
      if (layer.transitionElapsed >= layer.transitionDuration) {
        // The next state keeps the time it gained during the fade. Its own transitions are first
        // tested in the following update, because of the continue below.
        layer.current = layer.next;
        layer.inTransition = false;
      }
      continue;
    }
    // Authored transitions: any-state ones first, then the current state's own.
    const float normalizedNow = layer.current.time / lengthBefore;
    const AnimatorState* state = StateOf(li, layer.current.state);
    const Ref<AnimationClip> clip = state && state->motion ? controller_->Resolve(state->motion) : nullptr;
    const bool looping = clip && clip->isLooping();
    auto ready = [&](const AnimatorStateTransition& t) {
      if (!t.hasExitTime && t.conditions.empty()) return false;  // would fire forever
      if (t.hasExitTime) {
        // On a looping clip an exit time below 1 comes round once per pass. With exit time 0.75, a
        // step from 1.7 to 1.8 moves the floor from 0 to 1 and passes; the step from 1.8 to 1.9
        // does not. In the other cases the test stays true once the time is reached, so conditions
        // may be met later.
        const bool passed = looping && t.exitTime < 1.0f
                                ? std::floor(normalizedNow - t.exitTime) > std::floor(normalizedBefore - t.exitTime)
                                : normalizedNow >= t.exitTime;
        if (!passed) return false;
      }
      return ConditionsHold(t);
    };
    const AnimatorStateTransition* chosen = nullptr;
    // The first ready transition in authored order wins. Those leading to the state already
    // playing are skipped, or they would restart it again and again.
    for (const auto& t : base->layers[li].anyStateTransitions)
      if (!chosen && FindState(li, t.destinationState) != layer.current.state && ready(t)) chosen = &t;
    if (state)
      for (const auto& t : state->transitions)
        if (!chosen && ready(t)) chosen = &t;
    if (chosen) StartTransition(layer, li, *chosen);
  }
}

void Animator::UpdateAll(float deltaTime, float unscaledDeltaTime) {
  auto animators = detail::LiveList<Animator>::Snapshot();
  for (Animator* a : animators)
    if (a->isActiveAndEnabled() && a->updateMode != AnimatorUpdateMode::AnimatePhysics)
      a->Update(a->updateMode == AnimatorUpdateMode::UnscaledTime ? unscaledDeltaTime : deltaTime);
}

}  // namespace corvend::engine

namespace corvend::engine {
void Animator::FixedUpdateAll(float fixedDeltaTime) {
  auto animators = detail::LiveList<Animator>::Snapshot();
  for (Animator* a : animators)
    if (a->isActiveAndEnabled() && a->updateMode == AnimatorUpdateMode::AnimatePhysics) a->Update(fixedDeltaTime);
}
}  // namespace corvend::engine
