// Registration of the extra engine and package types, so scripts reach them by reflection.

#include <mutex>

#include "platform/engine/engine_modules.h"
#include "platform/engine/extras/diagnostics.h"
#include "platform/engine/extras/directory.h"
#include "platform/engine/extras/extras.h"
#include "platform/engine/extras/float3.h"
#include "platform/engine/extras/rig_constraints.h"
#include "platform/engine/extras/scene_effects.h"
#include "platform/engine/extras/spline.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

using object::Arg;
using object::Overload;
using object::Register;

// Describes the extra types to the object layer under the names scripts look up, and ties their
// per-frame work to the player loop. At start-up kStart leads to StartExtras, which has
// RegisterExtrasTypes fill one module through a function per area, then resets the shared figures
// and adds two frame hooks once. Small free functions adapt members that do not suit a table entry
// as they stand, such as calls with a fixed argument. The empty structs are only keys for
// Register: each stands for a group of functions listed under the script name given beside it.
struct SplineUtilityApi {};
struct CurveUtilityApi {};
struct FrameRateMonitorApi {};
struct ProfilerApi {};
struct DirectoryApi {};
struct FileBrowserApi {};
struct ScalableBufferManagerApi {};
struct ShaderWarmupApi {};

// Operators get plain named functions, as an entry takes the address of exactly one function while
// `a * b` and `a * s` share one operator name. The parameter types make C++ pick the right
// operator in the body: Multiply takes two float3, Scale a float3 and a float.
float3 Add(const float3& a, const float3& b) { return a + b; }
float3 Subtract(const float3& a, const float3& b) { return a - b; }
float3 Multiply(const float3& a, const float3& b) { return a * b; }
float3 Divide(const float3& a, const float3& b) { return a / b; }
float3 Scale(const float3& a, float s) { return a * s; }
float3 DivideBy(const float3& a, float s) { return a / s; }
float3 Negate(const float3& a) { return -a; }
bool Equal(const float3& a, const float3& b) { return a == b; }
// Both conversions lean on the implicit ones between float3 and Vector3; the return type decides
// the direction.
Vector3 ToVector3(const float3& v) { return v; }
float3 FromVector3(const Vector3& v) { return v; }
std::string Float3Text(const float3& v) { return v.ToString(); }

// Registers float3 and math. Scripts know an entry by its text, not by its C++ name, so renaming
// an adapter above changes nothing for them, while changing the text breaks their lookups.
void RegisterMath(object::Module& m) {
  // The op_ names are those C# gives to operators. op_Multiply and op_Division appear twice, told
  // apart by the type of the second parameter: a float3 leads to Multiply, a float to Scale. The
  // factor is taken on the right only, since no entry has the float first. Vector3 converts to
  // float3 implicitly; the way back is the ordinary call ToVector3, whose one parameter is the
  // object it is called on and so has no Arg.
  Register<float3>(m, "Corvend.Mathematics", "float3")
      .Constructor<>()
      .Constructor<float, float, float>({Arg("x"), Arg("y"), Arg("z")})
      .Constructor<float>({Arg("v")})
      .Field<&float3::x>("x")
      .Field<&float3::y>("y")
      .Field<&float3::z>("z")
      .Method<&Add>("op_Addition", {Arg("a"), Arg("b")})
      .Method<&Subtract>("op_Subtraction", {Arg("a"), Arg("b")})
      .Method<&Multiply>("op_Multiply", {Arg("a"), Arg("b")})
      .Method<&Scale>("op_Multiply", {Arg("a"), Arg("s")})
      .Method<&Divide>("op_Division", {Arg("a"), Arg("b")})
      .Method<&DivideBy>("op_Division", {Arg("a"), Arg("s")})
      .Method<&Negate>("op_UnaryNegation", {Arg("a")})
      .Method<&Equal>("op_Equality", {Arg("a"), Arg("b")})
      .Method<&FromVector3>("op_Implicit", {Arg("v")})
      .InstanceMethod<&ToVector3>("ToVector3")
      .TextForm<&Float3Text>();
  // These functions are passed by bare address, so each name must stay free of overloads: a second
  // dot would make &math::dot ambiguous and call for Overload or an adapter.
  Register<math>(m, "Corvend.Mathematics", "math")
      .Method<&math::dot>("dot", {Arg("a"), Arg("b")})
      .Method<&math::cross>("cross", {Arg("a"), Arg("b")})
      .Method<&math::length>("length", {Arg("v")})
      .Method<&math::lengthsq>("lengthsq", {Arg("v")})
      .Method<&math::distance>("distance", {Arg("a"), Arg("b")})
      .Method<&math::normalize>("normalize", {Arg("v")})
      .Method<&math::normalizesafe>("normalizesafe", {Arg("v")})
      .Method<&math::lerp>("lerp", {Arg("a"), Arg("b"), Arg("t")})
      .Method<&math::abs>("abs", {Arg("v")})
      .Method<&math::min>("min", {Arg("a"), Arg("b")})
      .Method<&math::max>("max", {Arg("a"), Arg("b")});
}

// Property takes a getter and, for a writable property, a setter. A free function can fill either
// place when its first parameter is the object, const for the getter.
Spline* ContainerSpline(const SplineContainer& c) { return c.spline(); }
void SetContainerSpline(SplineContainer& c, Spline* s) { c.SetSpline(s); }
// The list is returned by value: adding to it or removing from it leaves the container as it was.
// To change the container itself, scripts have AddSpline and RemoveSpline.
std::vector<object::Ref<Spline>> ContainerSplines(const SplineContainer& c) { return c.Splines(); }
// A copy too: editing a knot in it does nothing to the spline until the whole list is assigned
// back, which goes through SetKnots.
std::vector<BezierKnot> Knots(const Spline& s) { return s.Knots(); }
// The forms without an index mean the first spline: EvaluatePosition(0.5) in a script arrives here
// and becomes EvaluatePosition(0, 0.5). What index 0 gives for an empty container is left to
// SplineContainer.
float3 ContainerPosition(const SplineContainer& c, float t) { return c.EvaluatePosition(0, t); }
float3 ContainerTangent(const SplineContainer& c, float t) { return c.EvaluateTangent(0, t); }
float3 ContainerUp(const SplineContainer& c, float t) { return c.EvaluateUpVector(0, t); }
// p, tan and up are results written through the references; the bool is the container's own
// answer, passed on.
bool ContainerEvaluate(const SplineContainer& c, float t, float3& p, float3& tan, float3& up) {
  return c.Evaluate(0, t, p, tan, up);
}
SplineContainer* AnimateContainer(const SplineAnimate& a) { return a.Container(); }
void SetAnimateContainer(SplineAnimate& a, SplineContainer* c) { a.SetContainer(c); }
// The container makes the spline and a pointer to it comes back; the script passes none in, unlike
// RemoveSpline, which is told which one to drop.
Spline* NewSpline(SplineContainer& c) { return c.AddSpline(); }

// Registers the spline types, value types before the components that use them. A function pointer
// carries no default arguments, so a default that scripts may rely on is written here as the
// second value of Arg; when the C++ default changes, this one has to be changed by hand.
void RegisterSplines(object::Module& m) {
  constexpr std::string_view ns = "Corvend.Splines";
  // Text and value are paired by hand, so a new enumerator stays unknown to scripts until it gets
  // a line here.
  Register<TangentMode>(m, ns, "TangentMode")
      .EnumValue("AutoSmooth", TangentMode::AutoSmooth)
      .EnumValue("Linear", TangentMode::Linear)
      .EnumValue("Mirrored", TangentMode::Mirrored)
      .EnumValue("Continuous", TangentMode::Continuous)
      .EnumValue("Broken", TangentMode::Broken);
  // The longest constructor can also be called with three arguments, and rotation is then the
  // identity. With a position alone, the one-argument form is used.
  Register<BezierKnot>(m, ns, "BezierKnot")
      .Constructor<>()
      .Constructor<float3>({Arg("position")})
      .Constructor<float3, float3, float3, Quaternion>(
          {Arg("position"), Arg("tangentIn"), Arg("tangentOut"), Arg("rotation", Quaternion::identity)})
      .Field<&BezierKnot::Position>("Position")
      .Field<&BezierKnot::TangentIn>("TangentIn")
      .Field<&BezierKnot::TangentOut>("TangentOut")
      .Field<&BezierKnot::Rotation>("Rotation")
      .Method<&BezierKnot::Transform>("Transform", {Arg("matrix")});
  // Two constructors take two arguments and differ by type alone: a pair of float3 points or a
  // pair of BezierKnot values. Tangent0 and Tangent1 have no setter, so P0 to P3 are what a script
  // can write.
  Register<BezierCurve>(m, ns, "BezierCurve")
      .Constructor<>()
      .Constructor<float3, float3>({Arg("p0"), Arg("p1")})
      .Constructor<float3, float3, float3, float3>({Arg("p0"), Arg("p1"), Arg("p2"), Arg("p3")})
      .Constructor<BezierKnot, BezierKnot>({Arg("a"), Arg("b")})
      .Field<&BezierCurve::P0>("P0")
      .Field<&BezierCurve::P1>("P1")
      .Field<&BezierCurve::P2>("P2")
      .Field<&BezierCurve::P3>("P3")
      .Property<&BezierCurve::Tangent0>("Tangent0")
      .Property<&BezierCurve::Tangent1>("Tangent1")
      .Method<&BezierCurve::Transform>("Transform", {Arg("matrix")});
  Register<CurveUtilityApi>(m, ns, "CurveUtility")
      .Method<&CurveUtility::EvaluatePosition>("EvaluatePosition", {Arg("curve"), Arg("t")})
      .Method<&CurveUtility::EvaluateTangent>("EvaluateTangent", {Arg("curve"), Arg("t")})
      .Method<&CurveUtility::EvaluateAcceleration>("EvaluateAcceleration", {Arg("curve"), Arg("t")})
      .Method<&CurveUtility::EvaluateCurvature>("EvaluateCurvature", {Arg("curve"), Arg("t")})
      .Method<&CurveUtility::CalculateLength>("CalculateLength", {Arg("curve"), Arg("resolution", 30)})
      .Method<&CurveUtility::ApproximateLength>("ApproximateLength", {Arg("curve")})
      .Method<&CurveUtility::Split>("Split", {Arg("curve"), Arg("t"), Arg("left"), Arg("right")});
  // get_Item and set_Item are the names of a C# indexer, so `spline[2] = knot` reaches SetKnot(2,
  // knot). Knots reads through the copying adapter above but writes straight through SetKnots, and
  // Count has no setter.
  Register<Spline>(m, ns, "Spline")
      .Constructor<>()
      .Property<&Spline::Count>("Count")
      .Property<&Spline::Closed, &Spline::SetClosed>("Closed")
      .Property<&Knots, &Spline::SetKnots>("Knots")
      .Method<&Spline::GetKnot>("get_Item", {Arg("index")})
      .Method<&Spline::SetKnot>("set_Item", {Arg("index"), Arg("knot")})
      .Method<&Spline::Add>("Add", {Arg("knot")})
      .Method<&Spline::Insert>("Insert", {Arg("index"), Arg("knot")})
      .Method<&Spline::RemoveAt>("RemoveAt", {Arg("index")})
      .Method<&Spline::Clear>("Clear")
      .Method<&Spline::GetTangentMode>("GetTangentMode", {Arg("index")})
      .Method<&Spline::SetTangentMode>("SetTangentMode", {Arg("index"), Arg("mode")})
      .Method<&Spline::GetCurveCount>("GetCurveCount")
      .Method<&Spline::GetCurve>("GetCurve", {Arg("index")})
      .Method<&Spline::GetCurveLength>("GetCurveLength", {Arg("index")})
      .Method<&Spline::GetLength>("GetLength")
      .Method<&Spline::EvaluatePosition>("EvaluatePosition", {Arg("t")})
      .Method<&Spline::EvaluateTangent>("EvaluateTangent", {Arg("t")})
      .Method<&Spline::EvaluateUpVector>("EvaluateUpVector", {Arg("t")})
      .Method<&Spline::Evaluate>("Evaluate", {Arg("t"), Arg("position"), Arg("tangent"), Arg("upVector")});
  // Here the spline is an ordinary first argument and keeps its Arg, where the entries of Spline
  // itself act on the object. A GetNearestPoint call that stops after t runs with resolution 4 and
  // iterations 2.
  Register<SplineUtilityApi>(m, ns, "SplineUtility")
      .Method<&SplineUtility::EvaluatePosition>("EvaluatePosition", {Arg("spline"), Arg("t")})
      .Method<&SplineUtility::EvaluateTangent>("EvaluateTangent", {Arg("spline"), Arg("t")})
      .Method<&SplineUtility::EvaluateUpVector>("EvaluateUpVector", {Arg("spline"), Arg("t")})
      .Method<&SplineUtility::CalculateLength>("CalculateLength", {Arg("spline"), Arg("transform")})
      .Method<&SplineUtility::GetNearestPoint>("GetNearestPoint",
                                               {Arg("spline"), Arg("point"), Arg("nearest"), Arg("t"),
                                                Arg("resolution", 4), Arg("iterations", 2)})
      .Method<&SplineUtility::GetPointAtLinearDistance>("GetPointAtLinearDistance",
                                                        {Arg("spline"), Arg("fromT"), Arg("relativeDistance"),
                                                         Arg("resultPointT")})
      .Method<&SplineUtility::FitSplineToPoints>("FitSplineToPoints", {Arg("points"), Arg("closed")});
  // Each evaluation name has two entries, one with t alone and one with a spline index before it,
  // so the number of arguments picks between them. The adapters go in by InstanceMethod because
  // they are free functions whose first parameter is the container. EvaluatePosition is the one
  // member that needs Overload to name its exact signature; the others are given by bare address.
  // CalculateLength without an argument means spline 0.
  Register<SplineContainer>(m, ns, "SplineContainer")
      .Base<Behaviour>()
      .Constructor<>()
      .Property<&ContainerSpline, &SetContainerSpline>("Spline")
      .Property<&ContainerSplines>("Splines")
      .InstanceMethod<&NewSpline>("AddSpline")
      .Method<&SplineContainer::RemoveSpline>("RemoveSpline", {Arg("spline")})
      .InstanceMethod<&ContainerPosition>("EvaluatePosition", {Arg("t")})
      .Method<Overload<float3(int, float) const>(&SplineContainer::EvaluatePosition)>("EvaluatePosition",
                                                                                   {Arg("splineIndex"), Arg("t")})
      .InstanceMethod<&ContainerTangent>("EvaluateTangent", {Arg("t")})
      .Method<&SplineContainer::EvaluateTangent>("EvaluateTangent", {Arg("splineIndex"), Arg("t")})
      .InstanceMethod<&ContainerUp>("EvaluateUpVector", {Arg("t")})
      .Method<&SplineContainer::EvaluateUpVector>("EvaluateUpVector", {Arg("splineIndex"), Arg("t")})
      .InstanceMethod<&ContainerEvaluate>("Evaluate", {Arg("t"), Arg("position"), Arg("tangent"), Arg("upVector")})
      .Method<&SplineContainer::Evaluate>("Evaluate", {Arg("splineIndex"), Arg("t"), Arg("position"),
                                                       Arg("tangent"), Arg("upVector")})
      .Method<&SplineContainer::CalculateLength>("CalculateLength", {Arg("splineIndex", 0)});
  // Duration, ElapsedTime and NormalizedTime are properties, so a write runs the setter in
  // SplineAnimate. PlayOnAwake, Loop, Alignment and StartOffset are fields and are written
  // directly. Turning one of the first group into a Field would skip its setter. IsPlaying has no
  // setter: scripts call Play, Pause or Restart instead.
  Register<SplineAnimate>(m, ns, "SplineAnimate")
      .Base<Behaviour>()
      .Constructor<>()
      .Property<&AnimateContainer, &SetAnimateContainer>("Container")
      .Property<&SplineAnimate::Duration, &SplineAnimate::SetDuration>("Duration")
      .Property<&SplineAnimate::ElapsedTime, &SplineAnimate::SetElapsedTime>("ElapsedTime")
      .Property<&SplineAnimate::NormalizedTime, &SplineAnimate::SetNormalizedTime>("NormalizedTime")
      .Property<&SplineAnimate::IsPlaying>("IsPlaying")
      .Field<&SplineAnimate::PlayOnAwake>("PlayOnAwake")
      .Field<&SplineAnimate::Loop>("Loop")
      .Field<&SplineAnimate::Alignment>("Alignment")
      .Field<&SplineAnimate::StartOffset>("StartOffset")
      .Method<&SplineAnimate::Play>("Play")
      .Method<&SplineAnimate::Pause>("Pause")
      .Method<&SplineAnimate::Restart>("Restart", {Arg("autoplay")})
      .Method<&SplineAnimate::Evaluate>("Evaluate");
  // NestedIn places the enum inside SplineAnimate, which is registered just before it. "Loop" is
  // used twice without a clash: above it is a field of the component, here a value of the enum.
  Register<SplineAnimate::LoopMode>(m, ns, "LoopMode")
      .NestedIn<SplineAnimate>()
      .EnumValue("Once", SplineAnimate::LoopMode::Once)
      .EnumValue("Loop", SplineAnimate::LoopMode::Loop)
      .EnumValue("LoopEaseInOnce", SplineAnimate::LoopMode::LoopEaseInOnce)
      .EnumValue("PingPong", SplineAnimate::LoopMode::PingPong);
  Register<SplineAnimate::AlignmentMode>(m, ns, "AlignmentMode")
      .NestedIn<SplineAnimate>()
      .EnumValue("None", SplineAnimate::AlignmentMode::None)
      .EnumValue("SplineElement", SplineAnimate::AlignmentMode::SplineElement)
      .EnumValue("SplineObject", SplineAnimate::AlignmentMode::SplineObject)
      .EnumValue("World", SplineAnimate::AlignmentMode::World);
}

// One template serves five Transform getters. The member function is a template argument, so each
// use makes a separate free function of the shape Property takes:
// IkGet<&TwoBoneIKConstraint::root> is a function that returns c.root().
template <Transform* (TwoBoneIKConstraint::*Get)() const>
Transform* IkGet(const TwoBoneIKConstraint& c) {
  return (c.*Get)();
}
// The setter twin: IkSet<&TwoBoneIKConstraint::SetMid> called with c and t runs c.SetMid(t). The
// pointer is handed on unchanged, null included.
template <void (TwoBoneIKConstraint::*Set)(Transform*)>
void IkSet(TwoBoneIKConstraint& c, Transform* t) {
  (c.*Set)(t);
}
Transform* AimObject(const MultiAimConstraint& c) { return c.constrainedObject(); }
void SetAimObject(MultiAimConstraint& c, Transform* t) { c.SetConstrainedObject(t); }

void RegisterRigging(object::Module& m) {
  constexpr std::string_view ns = "Corvend.Animation.Rigging";
  // Getter and setter on a Property line must name the same transform. The compiler does not check
  // this: SetMid beside root would build, since all five pairs have the same types.
  Register<TwoBoneIKConstraint>(m, ns, "TwoBoneIKConstraint")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&TwoBoneIKConstraint::weight>("weight")
      .Field<&TwoBoneIKConstraint::targetPositionWeight>("targetPositionWeight")
      .Field<&TwoBoneIKConstraint::targetRotationWeight>("targetRotationWeight")
      .Field<&TwoBoneIKConstraint::hintWeight>("hintWeight")
      .Property<&IkGet<&TwoBoneIKConstraint::root>, &IkSet<&TwoBoneIKConstraint::SetRoot>>("root")
      .Property<&IkGet<&TwoBoneIKConstraint::mid>, &IkSet<&TwoBoneIKConstraint::SetMid>>("mid")
      .Property<&IkGet<&TwoBoneIKConstraint::tip>, &IkSet<&TwoBoneIKConstraint::SetTip>>("tip")
      .Property<&IkGet<&TwoBoneIKConstraint::target>, &IkSet<&TwoBoneIKConstraint::SetTarget>>("target")
      .Property<&IkGet<&TwoBoneIKConstraint::hint>, &IkSet<&TwoBoneIKConstraint::SetHint>>("hint")
      .Method<&TwoBoneIKConstraint::Solve>("Solve");
  // A default constructor and two plain fields: a script makes an empty one, then fills in
  // transform and weight.
  Register<WeightedTransform>(m, ns, "WeightedTransform")
      .Constructor<>()
      .Field<&WeightedTransform::transform>("transform")
      .Field<&WeightedTransform::weight>("weight");
  Register<MultiAimConstraint>(m, ns, "MultiAimConstraint")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&MultiAimConstraint::weight>("weight")
      .Field<&MultiAimConstraint::aimAxis>("aimAxis")
      .Field<&MultiAimConstraint::upAxis>("upAxis")
      .Field<&MultiAimConstraint::offset>("offset")
      .Field<&MultiAimConstraint::limitMax>("limitMax")
      .Property<&AimObject, &SetAimObject>("constrainedObject")
      .Property<&MultiAimConstraint::sourceObjects, &MultiAimConstraint::SetSourceObjects>("sourceObjects")
      .Method<&MultiAimConstraint::Solve>("Solve");
  Register<MultiAimConstraint::Axis>(m, ns, "Axis")
      .NestedIn<MultiAimConstraint>()
      .EnumValue("X", MultiAimConstraint::Axis::X)
      .EnumValue("X_NEG", MultiAimConstraint::Axis::X_NEG)
      .EnumValue("Y", MultiAimConstraint::Axis::Y)
      .EnumValue("Y_NEG", MultiAimConstraint::Axis::Y_NEG)
      .EnumValue("Z", MultiAimConstraint::Axis::Z)
      .EnumValue("Z_NEG", MultiAimConstraint::Axis::Z_NEG);
}

AnimationClip* AnimClip(const Animation& a) { return a.clip(); }
void SetAnimClip(Animation& a, AnimationClip* c) { a.SetClip(c); }
// Play, Stop and Rewind each have a form without a name and one with it, and each form gets its
// own adapter. One address could not stand for both, whether they are overloads or one function
// with a default argument.
bool PlayDefault(Animation& a) { return a.Play(); }
bool PlayNamed(Animation& a, std::string name) { return a.Play(name); }
void StopAll(Animation& a) { a.Stop(); }
void StopNamed(Animation& a, std::string name) { a.Stop(name); }
void RewindAll(Animation& a) { a.Rewind(); }
void RewindNamed(Animation& a, std::string name) { a.Rewind(name); }
// Backs the property isPlaying, which takes no name. The method IsPlaying, which asks about one
// named animation, is a separate entry that differs only in the case of its first letter.
bool AnimIsPlaying(const Animation& a) { return a.isPlaying(); }
AnimationClip* StateClip(const AnimationState& s) { return s.clip(); }
Material* DecalMaterial(const DecalProjector& d) { return d.GetMaterial(); }
void SetDecalMaterial(DecalProjector& d, Material* m) { d.SetMaterial(m); }
// Returned by value, so the script gets a list of its own and changing it does not touch the
// effect.
std::vector<std::string> VfxEvents(const VisualEffect& v) { return v.sentEvents(); }

// Registers the legacy animation, decal and visual effect types. They go under the engine's
// namespace constant, where splines and rigging have namespaces of their own, but still into the
// extras module passed in.
void RegisterEffects(object::Module& m) {
  Register<PlayMode>(m, kEngineNamespace, "PlayMode")
      .EnumValue("StopSameLayer", PlayMode::StopSameLayer)
      .EnumValue("StopAll", PlayMode::StopAll);
  // No constructor is listed, so scripts do not make a state themselves; they get one from an
  // Animation through get_Item, as in `animation["walk"]`. clip and length have no setter, and a
  // write to normalizedTime runs SetNormalizedTime.
  Register<AnimationState>(m, kEngineNamespace, "AnimationState")
      .Field<&AnimationState::name>("name")
      .Field<&AnimationState::time>("time")
      .Field<&AnimationState::speed>("speed")
      .Field<&AnimationState::weight>("weight")
      .Field<&AnimationState::enabled>("enabled")
      .Field<&AnimationState::layer>("layer")
      .Field<&AnimationState::wrapMode>("wrapMode")
      .Property<&StateClip>("clip")
      .Property<&AnimationState::length>("length")
      .Property<&AnimationState::normalizedTime, &AnimationState::SetNormalizedTime>("normalizedTime");
  // CrossFade("run") from a script means a fadeLength of 0.3 and StopSameLayer; Blend("run") means
  // a targetWeight of 1 with the same fadeLength. AddClip has no defaults, so both the clip and
  // its name must be given.
  Register<Animation>(m, kEngineNamespace, "Animation")
      .Base<Behaviour>()
      .Constructor<>()
      .Property<&AnimClip, &SetAnimClip>("clip")
      .Field<&Animation::playAutomatically>("playAutomatically")
      .Field<&Animation::wrapMode>("wrapMode")
      .Field<&Animation::animatePhysics>("animatePhysics")
      .Property<&AnimIsPlaying>("isPlaying")
      .Method<&Animation::AddClip>("AddClip", {Arg("clip"), Arg("newName")})
      .Method<&Animation::RemoveClip>("RemoveClip", {Arg("clipName")})
      .Method<&Animation::GetClipCount>("GetClipCount")
      .Method<&Animation::GetState>("get_Item", {Arg("name")})
      .InstanceMethod<&PlayDefault>("Play")
      .InstanceMethod<&PlayNamed>("Play", {Arg("animation")})
      .Method<&Animation::CrossFade>("CrossFade", {Arg("animation"), Arg("fadeLength", 0.3f),
                                                   Arg("mode", PlayMode::StopSameLayer)})
      .Method<&Animation::Blend>("Blend", {Arg("animation"), Arg("targetWeight", 1.0f), Arg("fadeLength", 0.3f)})
      .InstanceMethod<&StopAll>("Stop")
      .InstanceMethod<&StopNamed>("Stop", {Arg("name")})
      .InstanceMethod<&RewindAll>("Rewind")
      .InstanceMethod<&RewindNamed>("Rewind", {Arg("name")})
      .Method<&Animation::IsPlaying>("IsPlaying", {Arg("name")})
      .Method<&Animation::Sample>("Sample");
  Register<DecalScaleMode>(m, kEngineNamespace, "DecalScaleMode")
      .EnumValue("ScaleInvariant", DecalScaleMode::ScaleInvariant)
      .EnumValue("InheritFromHierarchy", DecalScaleMode::InheritFromHierarchy);
  // Assigning material runs SetMaterial; all the other entries are plain fields, so a write lands
  // in the projector directly.
  Register<DecalProjector>(m, kEngineNamespace, "DecalProjector")
      .Base<Behaviour>()
      .Constructor<>()
      .Property<&DecalMaterial, &SetDecalMaterial>("material")
      .Field<&DecalProjector::drawDistance>("drawDistance")
      .Field<&DecalProjector::fadeScale>("fadeScale")
      .Field<&DecalProjector::startAngleFade>("startAngleFade")
      .Field<&DecalProjector::endAngleFade>("endAngleFade")
      .Field<&DecalProjector::uvScale>("uvScale")
      .Field<&DecalProjector::uvBias>("uvBias")
      .Field<&DecalProjector::renderingLayerMask>("renderingLayerMask")
      .Field<&DecalProjector::scaleMode>("scaleMode")
      .Field<&DecalProjector::pivot>("pivot")
      .Field<&DecalProjector::size>("size")
      .Field<&DecalProjector::fadeFactor>("fadeFactor");
  // Named values have Has, Get and Set entries for five kinds: float, int, bool, Vector3 and
  // Vector4. The kind is part of the entry's name, so a new kind needs three more lines here.
  // aliveParticleCount, culled and sentEvents can be read but not assigned.
  Register<VisualEffect>(m, kEngineNamespace, "VisualEffect")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&VisualEffect::pause>("pause")
      .Field<&VisualEffect::playRate>("playRate")
      .Field<&VisualEffect::startSeed>("startSeed")
      .Field<&VisualEffect::resetSeedOnPlay>("resetSeedOnPlay")
      .Property<&VisualEffect::aliveParticleCount>("aliveParticleCount")
      .Property<&VisualEffect::culled>("culled")
      .Property<&VfxEvents>("sentEvents")
      .Method<&VisualEffect::Play>("Play")
      .Method<&VisualEffect::Stop>("Stop")
      .Method<&VisualEffect::Reinit>("Reinit")
      .Method<&VisualEffect::SendEvent>("SendEvent", {Arg("eventName")})
      .Method<&VisualEffect::HasFloat>("HasFloat", {Arg("name")})
      .Method<&VisualEffect::GetFloat>("GetFloat", {Arg("name")})
      .Method<&VisualEffect::SetFloat>("SetFloat", {Arg("name"), Arg("f")})
      .Method<&VisualEffect::HasInt>("HasInt", {Arg("name")})
      .Method<&VisualEffect::GetInt>("GetInt", {Arg("name")})
      .Method<&VisualEffect::SetInt>("SetInt", {Arg("name"), Arg("i")})
      .Method<&VisualEffect::HasBool>("HasBool", {Arg("name")})
      .Method<&VisualEffect::GetBool>("GetBool", {Arg("name")})
      .Method<&VisualEffect::SetBool>("SetBool", {Arg("name"), Arg("b")})
      .Method<&VisualEffect::HasVector3>("HasVector3", {Arg("name")})
      .Method<&VisualEffect::GetVector3>("GetVector3", {Arg("name")})
      .Method<&VisualEffect::SetVector3>("SetVector3", {Arg("name"), Arg("v")})
      .Method<&VisualEffect::HasVector4>("HasVector4", {Arg("name")})
      .Method<&VisualEffect::GetVector4>("GetVector4", {Arg("name")})
      .Method<&VisualEffect::SetVector4>("SetVector4", {Arg("name"), Arg("v")})
      .Method<&VisualEffect::ResetOverride>("ResetOverride", {Arg("name")});
}

void BeginSample(std::string name) { Profiler::BeginSample(name); }
void BeginMarker(const ProfilerMarker& m) { m.Begin(); }
void EndMarker(const ProfilerMarker& m) { m.End(); }

// Registers measuring and rendering helpers. ProfilerMarker and ShaderVariantCollection have
// constructors and are used as objects; the other four are keys for functions called without an
// object, whose state is shared by the whole program.
void RegisterDiagnostics(object::Module& m) {
  // Getters only, so scripts read these figures and cannot set them. Frame times are fed in by the
  // first hook in StartExtras when a frame begins, so a script running in a frame sees times up to
  // the frame before it.
  Register<FrameRateMonitorApi>(m, kEngineNamespace, "FrameRateMonitor")
      .Property<&FrameRateMonitor::currentFps>("currentFps")
      .Property<&FrameRateMonitor::averageFps>("averageFps")
      .Property<&FrameRateMonitor::frameTime>("frameTime")
      .Property<&FrameRateMonitor::minFps>("minFps")
      .Property<&FrameRateMonitor::maxFps>("maxFps")
      .Property<&FrameRateMonitor::sampleCount>("sampleCount")
      .Property<&FrameRateMonitor::lastResimulationMarker>("lastResimulationMarker")
      .Property<&FrameRateMonitor::resimulationCount>("resimulationCount")
      .Property<&FrameRateMonitor::observerBuffer>("observerBuffer");
  // enabled is the only property here with a setter. What scripts sample is captured by
  // Profiler::EndFrame, which the second hook in StartExtras calls.
  Register<ProfilerApi>(m, kEngineNamespace, "Profiler")
      .Property<&Profiler::enabled, &Profiler::SetEnabled>("enabled")
      .Property<&Profiler::supported>("supported")
      .Property<&Profiler::usedHeapSizeLong>("usedHeapSizeLong")
      .Method<&BeginSample>("BeginSample", {Arg("name")})
      .Method<&Profiler::EndSample>("EndSample")
      .Method<&Profiler::SetCounter>("SetCounter", {Arg("name"), Arg("value")})
      .Method<&Profiler::AddToCounter>("AddToCounter", {Arg("name"), Arg("delta")})
      .Method<&Profiler::GetCounter>("GetCounter", {Arg("name")})
      .Method<&Profiler::GetTotalAllocatedMemoryLong>("GetTotalAllocatedMemoryLong")
      .Method<&Profiler::GetTotalReservedMemoryLong>("GetTotalReservedMemoryLong")
      .Method<&Profiler::GetTotalUnusedReservedMemoryLong>("GetTotalUnusedReservedMemoryLong")
      .Method<&Profiler::GetMonoUsedSizeLong>("GetMonoUsedSizeLong");
  // The only constructor listed takes the name, and name has no setter, so for scripts a marker's
  // name is fixed when it is made.
  Register<ProfilerMarker>(m, kEngineNamespace, "ProfilerMarker")
      .Constructor<std::string>({Arg("name")})
      .Property<&ProfilerMarker::name>("name")
      .InstanceMethod<&BeginMarker>("Begin")
      .InstanceMethod<&EndMarker>("End");
  // The two factors cannot be assigned one by one: a script passes both scales to ResizeBuffers in
  // one call.
  Register<ScalableBufferManagerApi>(m, kEngineNamespace, "ScalableBufferManager")
      .Property<&ScalableBufferManager::widthScaleFactor>("widthScaleFactor")
      .Property<&ScalableBufferManager::heightScaleFactor>("heightScaleFactor")
      .Method<&ScalableBufferManager::ResizeBuffers>("ResizeBuffers", {Arg("widthScale"), Arg("heightScale")});
  // A variant is named by shader, passType and keywords together. Add, Remove and Contains take
  // the same three in the same order, so what was added can be looked up or removed with the same
  // arguments.
  Register<ShaderVariantCollection>(m, kEngineNamespace, "ShaderVariantCollection")
      .Constructor<>()
      .Method<&ShaderVariantCollection::Add>("Add", {Arg("shader"), Arg("passType"), Arg("keywords")})
      .Method<&ShaderVariantCollection::Remove>("Remove", {Arg("shader"), Arg("passType"), Arg("keywords")})
      .Method<&ShaderVariantCollection::Contains>("Contains", {Arg("shader"), Arg("passType"), Arg("keywords")})
      .Method<&ShaderVariantCollection::Clear>("Clear")
      .Property<&ShaderVariantCollection::variantCount>("variantCount")
      .Property<&ShaderVariantCollection::shaderCount>("shaderCount")
      .Property<&ShaderVariantCollection::isWarmedUp>("isWarmedUp")
      .Method<&ShaderVariantCollection::WarmUp>("WarmUp");
  Register<ShaderWarmupApi>(m, kEngineNamespace, "ShaderWarmup")
      .Method<&ShaderWarmup::WarmUp>("WarmUp", {Arg("collection")});
}

// Registers the directory and file dialog functions. Resolve, MatchesPattern, the OpenFileRequest
// form of OpenFilePanel and the test hook have no entry, so this table does not offer them to
// scripts.
void RegisterFiles(object::Module& m) {
  Register<SearchOption>(m, "Corvend.IO", "SearchOption")
      .EnumValue("TopDirectoryOnly", SearchOption::TopDirectoryOnly)
      .EnumValue("AllDirectories", SearchOption::AllDirectories);
  // The defaults repeat those of the C++ declarations: GetFiles("saves") lists every file at the
  // top level only. "*" is wrapped in std::string because a bare literal is a const char*, not the
  // parameter's type. The third parameter is searchOption to scripts, though the C++ declaration
  // calls it option.
  Register<DirectoryApi>(m, "Corvend.IO", "Directory")
      .Method<&Directory::Exists>("Exists", {Arg("path")})
      .Method<&Directory::CreateDirectory>("CreateDirectory", {Arg("path")})
      .Method<&Directory::Delete>("Delete", {Arg("path"), Arg("recursive", false)})
      .Method<&Directory::Move>("Move", {Arg("sourceDirName"), Arg("destDirName")})
      .Method<&Directory::GetFiles>("GetFiles",
                                    {Arg("path"), Arg("searchPattern", std::string("*")),
                                     Arg("searchOption", SearchOption::TopDirectoryOnly)})
      .Method<&Directory::GetDirectories>("GetDirectories",
                                          {Arg("path"), Arg("searchPattern", std::string("*")),
                                           Arg("searchOption", SearchOption::TopDirectoryOnly)})
      .Method<&Directory::GetFileSystemEntries>("GetFileSystemEntries",
                                                {Arg("path"), Arg("searchPattern", std::string("*"))})
      .Method<&Directory::GetParent>("GetParent", {Arg("path")});
  // OpenFilePanel has two overloads, so the cast picks the one with four plain parameters.
  // isSupported reads false, which lets a script ask before it opens a panel.
  Register<FileBrowserApi>(m, "Corvend.FileBrowser", "FileBrowser")
      .Property<&FileBrowser::isSupported>("isSupported")
      .Method<static_cast<std::vector<std::string> (*)(const std::string&, const std::string&, const std::string&,
                                                        bool)>(&FileBrowser::OpenFilePanel)>("OpenFilePanel",
                                           {Arg("title"), Arg("directory"), Arg("extension"), Arg("multiselect")})
      .Method<&FileBrowser::OpenFolderPanel>("OpenFolderPanel", {Arg("title"), Arg("directory"), Arg("multiselect")})
      .Method<&FileBrowser::SaveFilePanel>("SaveFilePanel",
                                           {Arg("title"), Arg("directory"), Arg("defaultName"), Arg("extension")});
}

// Clears what these four classes keep for the whole program, so a new start does not show figures
// from the one before. Registered types and frame hooks stay as they are.
void ResetExtras() {
  FrameRateMonitor::Reset();
  Profiler::Reset();
  ScalableBufferManager::Reset();
  ShaderWarmup::Reset();
}

// Types come first, then the reset, and the hooks last, so no frame is measured before the figures
// are cleared. Calling this again only resets: the once flag and the static below keep
// registration and hooks from being repeated.
void StartExtras() {
  RegisterExtrasTypes();
  ResetExtras();
  // A static inside a function is initialised the first time control reaches it and not again, so
  // the lambda adds the two hooks once. A second frame-rate hook would feed each frame's time in
  // twice. The hooks capture nothing, so they may outlive this call.
  static const bool hooked = [] {
    // First thing in a frame: the frame that just ended is measured before anything reads it.
    PlayerLoop::AddEngineHook(PlayerLoopPhase::FrameBegin, PlayerLoopOrder::kDeliverLogs - 10, "Extras.FrameRate",
                              [] { FrameRateMonitor::AddFrame(Time::unscaledDeltaTime()); });
    // Last thing in a frame: the capture takes everything the frame sampled.
    PlayerLoop::AddEngineHook(PlayerLoopPhase::EndOfFrame, 1000000, "Extras.ProfilerCapture",
                              [] { Profiler::EndFrame(); });
    // The value itself has no use; it gives the static something to hold, and the cast to void
    // below keeps the compiler from warning about an unused variable.
    return true;
  }();
  (void)hooked;
}

// Built during static initialisation, which hands StartExtras to the start-up code for the
// subsystem registration phase; nothing here calls StartExtras directly.
const StartupHook kStart{StartupPhase::SubsystemRegistration, "Extras.Start", &StartExtras};

}  // namespace

// May be called from several places or threads. call_once runs the list on one thread while others
// wait for it to finish, so on return the types are registered whichever caller did the work.
void RegisterExtrasTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The engine's own types go first, because entries below name Behaviour as their base and use
    // Transform, Material and Vector3.
    RegisterEngineTypes();
    object::Module& m = object::DefineModule(kExtrasModule);
    // float3 comes before the splines, whose knots and curves are built from it.
    RegisterMath(m);
    RegisterSplines(m);
    RegisterRigging(m);
    RegisterEffects(m);
    RegisterDiagnostics(m);
    RegisterFiles(m);
  });
}

}  // namespace corvend::engine

// Referenced by the library's link options, so programs keep the start-up hook above.
extern "C" void corvend_engine_extras_startup() {}
