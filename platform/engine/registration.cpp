// Registration of the core engine types with the object layer, so that scripts can reach
// them by reflection.

#include "platform/engine/engine_modules.h"

#include "platform/engine/animation_curve.h"
#include "platform/engine/application.h"
#include "platform/engine/color.h"
#include "platform/engine/debug.h"
#include "platform/engine/event_registration.h"
#include "platform/engine/geometry.h"
#include "platform/engine/layers.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

using object::Arg;
using object::Overload;
using object::Register;


// Static members read as properties.
template <const auto& V>
auto Constant() {
  // The auto return type drops the reference and const, so each read hands out a copy and a script
  // cannot alter the engine's constant through it. Because the constant is a template argument,
  // each instance is a plain function without parameters that can serve as a property getter.
  return V;
}

// The two quaternion products share operator*, so each gets a named function of its own. The first
// parameter becomes the receiver when it is registered with InstanceMethod, and the right-hand
// operand is the script's argument.
Vector3 QuaternionTimesVector(const Quaternion& q, const Vector3& v) { return q * v; }
Quaternion QuaternionTimesQuaternion(const Quaternion& a, const Quaternion& b) { return a * b; }
Matrix4x4 MatrixTimesMatrix(const Matrix4x4& a, const Matrix4x4& b) { return a * b; }
// Returns a std::string by value, so the caller holds its own text whatever happens to the
// object's name later.
std::string ObjectName(const EngineObject& o) { return o.name(); }
// The string arrives by value and is moved on, which saves a second copy.
void SetObjectName(EngineObject& o, std::string n) { o.SetName(std::move(n)); }
// A function pointer carries no default arguments, so the forms of Destroy with and without a
// delay need a function each. Both are registered as "Destroy"; DestroyImmediate is a separate
// entry.
void DestroyNow(EngineObject* o) { EngineObject::Destroy(o); }
void DestroyAfter(EngineObject* o, float t) { EngineObject::Destroy(o, t); }
// Takes a pointer and is registered with a named obj argument, so a script passes the object in
// rather than calling a method on it.
bool IsAliveObject(const EngineObject* o) { return EngineObject::IsAlive(o); }
std::string SceneObjectTag(const SceneObject& o) { return o.tag(); }
void SetSceneObjectTag(SceneObject& o, std::string t) { o.SetTag(t); }
// Has no matching setter: through a component the tag can be read but not assigned, while a
// SceneObject's tag has both.
std::string ComponentTag(const Component& c) { return c.tag(); }
// Gives the property getter a plain function that returns the matrix by value.
Matrix4x4 LocalToWorld(const Transform& t) { return t.localToWorldMatrix(); }
Matrix4x4 WorldToLocal(const Transform& t) { return t.worldToLocalMatrix(); }
// The log functions come in pairs, without and with a context object. Each pair is registered
// under one script name, so the context can be left out.
void Log(std::string message) { Debug::Log(message); }
void LogWithContext(std::string message, EngineObject* context) { Debug::Log(message, context); }
void LogWarning(std::string message) { Debug::LogWarning(message); }
void LogWarningWithContext(std::string message, EngineObject* context) { Debug::LogWarning(message, context); }
void LogError(std::string message) { Debug::LogError(message); }
void LogErrorWithContext(std::string message, EngineObject* context) { Debug::LogError(message, context); }

// Static classes of the engine: named, holding only static members.
struct TimeApi {};
// These empty structs give Register a distinct C++ type for each static class. The members
// themselves come from Time, Application, Debug and Mathf, and no constructor is registered, so
// scripts get no way to create an instance.
struct ApplicationApi {};
struct DebugApi {};
struct MathfApi {};

// Starts the registration of a value type: registers T under the given name with a parameterless
// constructor and returns the builder, so that the caller can go on chaining members. It also
// serves types that are not vectors, such as LayerMask and AnimationCurve. The word template is
// needed because the builder's type depends on T.
template <class T>
auto Vectorish(object::Module& m, const char* name) {
  return Register<T>(m, kEngineNamespace, name).template Constructor<>();
}

// Registers the value types and the Mathf functions in the given module. Field exposes a data
// member; Property with a single function has a getter and no setter; Overload picks one function
// where the C++ name alone would be ambiguous. Members not listed here are not registered by this
// function, so a new C++ member needs its own entry.
void RegisterMath(object::Module& m) {
  // The coordinates are the stored fields. Magnitude, normalized and the constants have getters
  // alone, so a script changes a vector by writing x and y.
  Vectorish<Vector2>(m, "Vector2")
      .Constructor<float, float>({Arg("x"), Arg("y")})
      .Field<&Vector2::x>("x")
      .Field<&Vector2::y>("y")
      .Property<&Vector2::magnitude>("magnitude")
      .Property<&Vector2::sqrMagnitude>("sqrMagnitude")
      .Property<&Vector2::normalized>("normalized")
      .Property<&Constant<Vector2::zero>>("zero")
      .Property<&Constant<Vector2::one>>("one")
      .Property<&Constant<Vector2::up>>("up")
      .Property<&Constant<Vector2::right>>("right")
      .Method<&Vector2::Dot>("Dot")
      .Method<&Vector2::Distance>("Distance")
      .Method<&Vector2::Lerp>("Lerp")
      .Method<&Vector2::MoveTowards>("MoveTowards")
      .Method<&Vector2::Angle>("Angle")
      .Method<&Vector2::ToString>("ToString");

  // The second constructor takes x and y and leaves z to the C++ constructor. Its argument names
  // must stay in parameter order, as with the other constructors. LerpUnclamped is offered here
  // but not for Vector2.
  Vectorish<Vector3>(m, "Vector3")
      .Constructor<float, float, float>({Arg("x"), Arg("y"), Arg("z")})
      .Constructor<float, float>({Arg("x"), Arg("y")})
      .Field<&Vector3::x>("x")
      .Field<&Vector3::y>("y")
      .Field<&Vector3::z>("z")
      .Property<&Vector3::magnitude>("magnitude")
      .Property<&Vector3::sqrMagnitude>("sqrMagnitude")
      .Property<&Vector3::normalized>("normalized")
      .Property<&Constant<Vector3::zero>>("zero")
      .Property<&Constant<Vector3::one>>("one")
      .Property<&Constant<Vector3::up>>("up")
      .Property<&Constant<Vector3::down>>("down")
      .Property<&Constant<Vector3::left>>("left")
      .Property<&Constant<Vector3::right>>("right")
      .Property<&Constant<Vector3::forward>>("forward")
      .Property<&Constant<Vector3::back>>("back")
      .Method<&Vector3::Dot>("Dot")
      .Method<&Vector3::Cross>("Cross")
      .Method<&Vector3::Distance>("Distance")
      .Method<&Vector3::Lerp>("Lerp")
      .Method<&Vector3::LerpUnclamped>("LerpUnclamped")
      .Method<&Vector3::Slerp>("Slerp")
      .Method<&Vector3::MoveTowards>("MoveTowards")
      .Method<&Vector3::RotateTowards>("RotateTowards")
      .Method<&Vector3::Project>("Project")
      .Method<&Vector3::ProjectOnPlane>("ProjectOnPlane")
      .Method<&Vector3::Reflect>("Reflect")
      .Method<&Vector3::ClampMagnitude>("ClampMagnitude")
      .Method<&Vector3::Angle>("Angle")
      .Method<&Vector3::SignedAngle>("SignedAngle")
      .Method<&Vector3::Scale>("Scale")
      .Method<&Vector3::Min>("Min")
      .Method<&Vector3::Max>("Max")
      .Method<&Vector3::ToString>("ToString");

  // Offers a smaller set than Vector3: no named constants, no sqrMagnitude and no Distance.
  Vectorish<Vector4>(m, "Vector4")
      .Constructor<float, float, float, float>({Arg("x"), Arg("y"), Arg("z"), Arg("w")})
      .Field<&Vector4::x>("x")
      .Field<&Vector4::y>("y")
      .Field<&Vector4::z>("z")
      .Field<&Vector4::w>("w")
      .Property<&Vector4::magnitude>("magnitude")
      .Property<&Vector4::normalized>("normalized")
      .Method<&Vector4::Dot>("Dot")
      .Method<&Vector4::Lerp>("Lerp");

  // The constructor takes whole numbers; FloorToInt and RoundToInt are the registered conversions,
  // and they differ for a coordinate such as 1.7, where flooring gives 1 and rounding 2.
  Vectorish<Vector2Int>(m, "Vector2Int")
      .Constructor<int, int>({Arg("x"), Arg("y")})
      .Field<&Vector2Int::x>("x")
      .Field<&Vector2Int::y>("y")
      .Property<&Vector2Int::magnitude>("magnitude")
      .Method<&Vector2Int::FloorToInt>("FloorToInt")
      .Method<&Vector2Int::RoundToInt>("RoundToInt");

  // Mirrors the Vector2Int entries with a third coordinate; keep the two lists in step when adding
  // a conversion.
  Vectorish<Vector3Int>(m, "Vector3Int")
      .Constructor<int, int, int>({Arg("x"), Arg("y"), Arg("z")})
      .Field<&Vector3Int::x>("x")
      .Field<&Vector3Int::y>("y")
      .Field<&Vector3Int::z>("z")
      .Property<&Vector3Int::magnitude>("magnitude")
      .Method<&Vector3Int::FloorToInt>("FloorToInt")
      .Method<&Vector3Int::RoundToInt>("RoundToInt");

  // Euler is registered twice under one name, once for three floats and once for a vector. The
  // default for upwards repeats the one in the C++ declaration, because a function pointer does
  // not carry it; change both together. Scripts can write raw components, so a non-unit quaternion
  // can reach these functions: eulerAngles normalizes first, whereas MultiplyVector and Angle use
  // the values as they are. In Multiply the receiver is the left operand, so the argument's
  // rotation is applied first.
  Vectorish<Quaternion>(m, "Quaternion")
      .Constructor<float, float, float, float>({Arg("x"), Arg("y"), Arg("z"), Arg("w")})
      .Field<&Quaternion::x>("x")
      .Field<&Quaternion::y>("y")
      .Field<&Quaternion::z>("z")
      .Field<&Quaternion::w>("w")
      .Property<&Quaternion::eulerAngles>("eulerAngles")
      .Property<Overload<Quaternion() const>(&Quaternion::normalized)>("normalized")
      .Property<&Constant<Quaternion::identity>>("identity")
      .Method<Overload<Quaternion(float, float, float)>(&Quaternion::Euler)>("Euler",
                                                                              {Arg("x"), Arg("y"), Arg("z")})
      .Method<Overload<Quaternion(const Vector3&)>(&Quaternion::Euler)>("Euler", {Arg("euler")})
      .Method<&Quaternion::AngleAxis>("AngleAxis", {Arg("angle"), Arg("axis")})
      .Method<&Quaternion::LookRotation>("LookRotation", {Arg("forward"), Arg("upwards", Vector3::up)})
      .Method<&Quaternion::FromToRotation>("FromToRotation")
      .Method<&Quaternion::Inverse>("Inverse")
      .Method<&Quaternion::Slerp>("Slerp")
      .Method<&Quaternion::SlerpUnclamped>("SlerpUnclamped")
      .Method<&Quaternion::Lerp>("Lerp")
      .Method<&Quaternion::RotateTowards>("RotateTowards")
      .Method<&Quaternion::Angle>("Angle")
      .Method<&Quaternion::Dot>("Dot")
      .InstanceMethod<&QuaternionTimesVector>("MultiplyVector")
      .InstanceMethod<&QuaternionTimesQuaternion>("Multiply");

  // The elements are not exposed as fields; scripts build a matrix with TRS or by multiplying, and
  // read it through GetColumn and GetRow. In Multiply the receiver is the left operand, and since
  // matrix products do not commute, swapping receiver and argument changes the result.
  Vectorish<Matrix4x4>(m, "Matrix4x4")
      .Property<&Matrix4x4::inverse>("inverse")
      .Property<&Matrix4x4::transpose>("transpose")
      .Property<&Matrix4x4::determinant>("determinant")
      .Property<&Matrix4x4::rotation>("rotation")
      .Property<&Matrix4x4::lossyScale>("lossyScale")
      .Property<&Constant<Matrix4x4::identity>>("identity")
      .Method<&Matrix4x4::TRS>("TRS")
      .Method<&Matrix4x4::MultiplyPoint>("MultiplyPoint")
      .Method<&Matrix4x4::MultiplyPoint3x4>("MultiplyPoint3x4")
      .Method<&Matrix4x4::MultiplyVector>("MultiplyVector")
      .Method<&Matrix4x4::GetColumn>("GetColumn")
      .Method<&Matrix4x4::GetRow>("GetRow")
      .InstanceMethod<&MatrixTimesMatrix>("Multiply");

  // The default of 1 for a lets a script pass three numbers, so (1, 0, 0) means (1, 0, 0, 1). One
  // constructor entry covers both forms.
  Vectorish<Color>(m, "Color")
      .Constructor<float, float, float, float>({Arg("r"), Arg("g"), Arg("b"), Arg("a", 1.0f)})
      .Field<&Color::r>("r")
      .Field<&Color::g>("g")
      .Field<&Color::b>("b")
      .Field<&Color::a>("a")
      .Property<&Color::grayscale>("grayscale")
      .Property<&Constant<Color::white>>("white")
      .Property<&Constant<Color::black>>("black")
      .Property<&Constant<Color::red>>("red")
      .Property<&Constant<Color::green>>("green")
      .Property<&Constant<Color::blue>>("blue")
      .Property<&Constant<Color::clear>>("clear")
      .Method<&Color::Lerp>("Lerp")
      .Method<&Color::HSVToRGB>("HSVToRGB");

  // The channels are bytes with a range of 0 to 255, not floats as in Color. Here a has no
  // default, so the four values must be given.
  Vectorish<Color32>(m, "Color32")
      .Constructor<std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t>({Arg("r"), Arg("g"), Arg("b"), Arg("a")})
      .Field<&Color32::r>("r")
      .Field<&Color32::g>("g")
      .Field<&Color32::b>("b")
      .Field<&Color32::a>("a")
      .Method<&Color32::Lerp>("Lerp");

  // Both parts are writable fields. Assigning direction later stores the value directly and does
  // not run the constructor again.
  Vectorish<Ray>(m, "Ray")
      .Constructor<const Vector3&, const Vector3&>({Arg("origin"), Arg("direction")})
      .Field<&Ray::origin>("origin")
      .Field<&Ray::direction>("direction")
      .Method<&Ray::GetPoint>("GetPoint");

  // Both constructors take two arguments and differ in the type of the second: a point for one, a
  // float for the other.
  Vectorish<Plane>(m, "Plane")
      .Constructor<const Vector3&, const Vector3&>({Arg("inNormal"), Arg("inPoint")})
      .Constructor<const Vector3&, float>({Arg("inNormal"), Arg("d")})
      .Field<&Plane::normal>("normal")
      .Field<&Plane::distance>("distance")
      .Method<&Plane::GetDistanceToPoint>("GetDistanceToPoint")
      .Method<&Plane::GetSide>("GetSide")
      .Method<&Plane::ClosestPointOnPlane>("ClosestPointOnPlane")
      .Method<&Plane::Raycast>("Raycast", {Arg("ray"), Arg("enter")});

  // The four floats are a position followed by a size, not two corners: (10, 20, 30, 40) is 30
  // wide and 40 high. The two-vector form that RectTransform::rect uses is not registered. Center,
  // size, min and max have no setters, so scripts reshape a rectangle through its four fields.
  Vectorish<Rect>(m, "Rect")
      .Constructor<float, float, float, float>({Arg("x"), Arg("y"), Arg("width"), Arg("height")})
      .Field<&Rect::x>("x")
      .Field<&Rect::y>("y")
      .Field<&Rect::width>("width")
      .Field<&Rect::height>("height")
      .Property<&Rect::center>("center")
      .Property<&Rect::size>("size")
      .Property<&Rect::min>("min")
      .Property<&Rect::max>("max")
      .Method<&Rect::Contains>("Contains")
      .Method<&Rect::Overlaps>("Overlaps");

  // The constructor takes a size, but the writable field is extents; size, min and max are getters
  // alone. Encapsulate is limited to the overload that takes a Vector3.
  Vectorish<Bounds>(m, "Bounds")
      .Constructor<const Vector3&, const Vector3&>({Arg("center"), Arg("size")})
      .Field<&Bounds::center>("center")
      .Field<&Bounds::extents>("extents")
      .Property<&Bounds::size>("size")
      .Property<&Bounds::min>("min")
      .Property<&Bounds::max>("max")
      .Method<&Bounds::Contains>("Contains")
      .Method<&Bounds::Intersects>("Intersects")
      .Method<&Bounds::ClosestPoint>("ClosestPoint")
      .Method<Overload<void(const Vector3&)>(&Bounds::Encapsulate)>("Encapsulate");

  // GetMask is bound to the overload that takes a vector of names and returns a 32-bit integer, so
  // a script passes one list and gets a number rather than a LayerMask.
  Vectorish<LayerMask>(m, "LayerMask")
      .Field<&LayerMask::value>("value")
      .Method<&LayerMask::NameToLayer>("NameToLayer")
      .Method<&LayerMask::LayerToName>("LayerToName")
      .Method<Overload<std::int32_t(const std::vector<std::string>&)>(&LayerMask::GetMask)>("GetMask");

  // The constructors cover time, value and tangents. Weights and weightedMode have no constructor
  // argument and must be assigned through their fields afterwards.
  Vectorish<Keyframe>(m, "Keyframe")
      .Constructor<float, float>({Arg("time"), Arg("value")})
      .Constructor<float, float, float, float>({Arg("time"), Arg("value"), Arg("inTangent"), Arg("outTangent")})
      .Field<&Keyframe::time>("time")
      .Field<&Keyframe::value>("value")
      .Field<&Keyframe::inTangent>("inTangent")
      .Field<&Keyframe::outTangent>("outTangent")
      .Field<&Keyframe::inWeight>("inWeight")
      .Field<&Keyframe::outWeight>("outWeight")
      .Field<&Keyframe::weightedMode>("weightedMode");

  // AddKey is bound to the overload with two floats and an int result. AnimationCurve::Constant in
  // the last entry is the curve's own member, unrelated to the Constant template used for static
  // values.
  Vectorish<AnimationCurve>(m, "AnimationCurve")
      .Field<&AnimationCurve::preWrapMode>("preWrapMode")
      .Field<&AnimationCurve::postWrapMode>("postWrapMode")
      .Property<&AnimationCurve::length>("length")
      .Method<&AnimationCurve::Evaluate>("Evaluate")
      .Method<Overload<int(float, float)>(&AnimationCurve::AddKey)>("AddKey")
      .Method<&AnimationCurve::RemoveKey>("RemoveKey")
      .Method<&AnimationCurve::EaseInOut>("EaseInOut")
      .Method<&AnimationCurve::Linear>("Linear")
      .Method<&AnimationCurve::Constant>("Constant");

  // Uses Register directly, so unlike the value types above it gets no constructor. Clamp is bound
  // to its float overload. SmoothDamp takes currentVelocity as a float reference, which is why
  // that argument is a RefArg: the function can write it back to the caller. None of its six
  // arguments has a default here, so a script must supply maxSpeed and deltaTime too.
  Register<MathfApi>(m, kEngineNamespace, "Mathf")
      .Property<&Constant<Mathf::PI>>("PI")
      .Property<&Constant<Mathf::Infinity>>("Infinity")
      .Property<&Constant<Mathf::Deg2Rad>>("Deg2Rad")
      .Property<&Constant<Mathf::Rad2Deg>>("Rad2Deg")
      .Property<&Constant<Mathf::Epsilon>>("Epsilon")
      .Method<Overload<float(float, float, float)>(&Mathf::Clamp)>("Clamp")
      .Method<&Mathf::Clamp01>("Clamp01")
      .Method<&Mathf::Lerp>("Lerp")
      .Method<&Mathf::LerpUnclamped>("LerpUnclamped")
      .Method<&Mathf::InverseLerp>("InverseLerp")
      .Method<&Mathf::LerpAngle>("LerpAngle")
      .Method<&Mathf::MoveTowards>("MoveTowards")
      .Method<&Mathf::MoveTowardsAngle>("MoveTowardsAngle")
      .Method<&Mathf::DeltaAngle>("DeltaAngle")
      .Method<&Mathf::Repeat>("Repeat")
      .Method<&Mathf::PingPong>("PingPong")
      .Method<&Mathf::SmoothStep>("SmoothStep")
      .Method<&Mathf::Approximately>("Approximately")
      .Method<Overload<float(float, float, float&, float, float, float)>(&Mathf::SmoothDamp)>(
          "SmoothDamp", {Arg("current"), Arg("target"), object::RefArg("currentVelocity"), Arg("smoothTime"),
                         Arg("maxSpeed"), Arg("deltaTime")})
      .Method<&Mathf::Sign>("Sign")
      .Method<&Mathf::FloorToInt>("FloorToInt")
      .Method<&Mathf::CeilToInt>("CeilToInt")
      .Method<&Mathf::RoundToInt>("RoundToInt");
}

// Pairs each script-visible name with its C++ enumerator by hand. An enumerator added in C++ stays
// unknown to this table until it gets a line here, and renaming one in C++ does not change the
// string that scripts use.
void RegisterEnums(object::Module& m) {
  Register<Space>(m, kEngineNamespace, "Space").EnumValue("World", Space::World).EnumValue("Self", Space::Self);
  Register<LogType>(m, kEngineNamespace, "LogType")
      .EnumValue("Error", LogType::Error)
      .EnumValue("Assert", LogType::Assert)
      .EnumValue("Warning", LogType::Warning)
      .EnumValue("Log", LogType::Log)
      .EnumValue("Exception", LogType::Exception);
  // The entries pass the enumerators themselves, not copied numbers, so a change to their values
  // in C++ carries over without an edit here.
  Register<HideFlags>(m, kEngineNamespace, "HideFlags")
      .EnumValue("None", HideFlags::None)
      .EnumValue("HideInHierarchy", HideFlags::HideInHierarchy)
      .EnumValue("HideInInspector", HideFlags::HideInInspector)
      .EnumValue("DontSaveInEditor", HideFlags::DontSaveInEditor)
      .EnumValue("NotEditable", HideFlags::NotEditable)
      .EnumValue("DontSaveInBuild", HideFlags::DontSaveInBuild)
      .EnumValue("DontUnloadUnusedAsset", HideFlags::DontUnloadUnusedAsset)
      .EnumValue("DontSave", HideFlags::DontSave)
      .EnumValue("HideAndDontSave", HideFlags::HideAndDontSave);
  Register<RuntimePlatform>(m, kEngineNamespace, "RuntimePlatform")
      .EnumValue("LinuxPlayer", RuntimePlatform::LinuxPlayer)
      .EnumValue("LinuxServer", RuntimePlatform::LinuxServer);
  // This enum and the next are the parameter types of the FindObjectsByType functions registered
  // in RegisterObjects, which runs after this function.
  Register<FindObjectsInactive>(m, kEngineNamespace, "FindObjectsInactive")
      .EnumValue("Exclude", FindObjectsInactive::Exclude)
      .EnumValue("Include", FindObjectsInactive::Include);
  Register<FindObjectsSortMode>(m, kEngineNamespace, "FindObjectsSortMode")
      .EnumValue("None", FindObjectsSortMode::None)
      .EnumValue("InstanceID", FindObjectsSortMode::InstanceID);
  Register<WrapMode>(m, kEngineNamespace, "WrapMode")
      .EnumValue("Default", WrapMode::Default)
      .EnumValue("Once", WrapMode::Once)
      .EnumValue("Clamp", WrapMode::Clamp)
      .EnumValue("Loop", WrapMode::Loop)
      .EnumValue("PingPong", WrapMode::PingPong)
      .EnumValue("ClampForever", WrapMode::ClampForever);
  Register<WeightedMode>(m, kEngineNamespace, "WeightedMode")
      .EnumValue("None", WeightedMode::None)
      .EnumValue("In", WeightedMode::In)
      .EnumValue("Out", WeightedMode::Out)
      .EnumValue("Both", WeightedMode::Both);
  Register<LoadSceneMode>(m, kEngineNamespace, "LoadSceneMode")
      .EnumValue("Single", LoadSceneMode::Single)
      .EnumValue("Additive", LoadSceneMode::Additive);
}

// Component lookups by type take the type descriptor, as scripts pass it.
Ref<Component> GetComponentByType(SceneObject& o, const object::Type* type) {
  // A null type gives a null reference instead of being dereferenced. The other lookups by type
  // below follow the same rule.
  return Ref<Component>(type ? o.GetComponent(*type) : nullptr);
}
std::vector<Component*> GetComponentsByType(SceneObject& o, const object::Type* type) {
  // A null type gives an empty list, so a caller can loop over the result without a check. Both
  // branches must have the same type, hence the explicit empty vector.
  return type ? o.GetComponents(*type) : std::vector<Component*>{};
}
Ref<Component> GetComponentInChildrenByType(SceneObject& o, const object::Type* type, bool includeInactive) {
  // The C++ side has no default for includeInactive; the false that scripts get when they leave it
  // out is set in the registration.
  return Ref<Component>(type ? o.GetComponentInChildren(*type, includeInactive) : nullptr);
}
Ref<Component> GetComponentInParentByType(SceneObject& o, const object::Type* type, bool includeInactive) {
  // Searches towards the parents where the function above searches the children; the null rule is
  // the same.
  return Ref<Component>(type ? o.GetComponentInParent(*type, includeInactive) : nullptr);
}
std::vector<Component*> GetComponentsInChildrenByType(SceneObject& o, const object::Type* type,
                                                      bool includeInactive) {
  return type ? o.GetComponentsInChildren(*type, includeInactive) : std::vector<Component*>{};
}
Ref<Component> ComponentGetComponentByType(Component& c, const object::Type* type) {
  // Looks on the component's owner, so it finds the same components as a call on the SceneObject
  // itself. The owner is dereferenced, so the component must be attached to one.
  return GetComponentByType(*c.sceneObject(), type);
}
Ref<Component> AddComponentByType(SceneObject& o, const object::Type* type) {
  // With a null type nothing is added and the result is a null reference, so callers can tell by
  // testing what they get back.
  return Ref<Component>(type ? o.AddComponent(*type) : nullptr);
}
std::vector<EngineObject*> FindObjectsByTypeOf(const object::Type* type, FindObjectsInactive inactive,
                                               FindObjectsSortMode sort) {
  // The sort mode is handed on with the inactive filter; a null type returns an empty list before
  // either matters.
  return type ? EngineObject::FindObjectsByType(*type, inactive, sort) : std::vector<EngineObject*>{};
}
// Registered under two script names, FindFirstObjectByType and FindAnyObjectByType, so both run
// the same search and give the same answer.
Ref<EngineObject> FindFirstObjectByTypeOf(const object::Type* type, FindObjectsInactive inactive) {
  return Ref<EngineObject>(type ? EngineObject::FindFirstObjectByType(*type, inactive) : nullptr);
}

// The object layer returns objects from methods as references.
Ref<SceneObject> FindSceneObject(std::string name) { return Ref<SceneObject>(SceneObject::Find(name)); }
Ref<SceneObject> FindSceneObjectWithTag(std::string tag) { return Ref<SceneObject>(SceneObject::FindWithTag(tag)); }
// The index is passed on unchanged, so its range rules are those of Transform::GetChild.
Ref<Transform> GetChild(const Transform& t, int index) { return Ref<Transform>(t.GetChild(index)); }
// Bound to the script name "Find" on Transform. The receiver is the transform where the search
// starts, unlike the SceneObject "Find", which takes just a name.
Ref<Transform> FindChild(const Transform& t, std::string path) { return Ref<Transform>(t.Find(path)); }

// Registers the object hierarchy from the root down: each type that names a Base comes after that
// base. Keep this order when adding a type. In these entries InstanceMethod takes free functions
// whose first parameter is the receiver, so the listed argument names begin with the second
// parameter.
void RegisterObjects(object::Module& m) {
  // Scripts see this type as "Object", not by its C++ name. The two Destroy entries differ in
  // their argument count; obj is an explicit argument in both, as it is for DestroyImmediate and
  // IsAlive.
  Register<EngineObject>(m, kEngineNamespace, "Object")
      .Property<&ObjectName, &SetObjectName>("name")
      .Property<&EngineObject::hideFlags, &EngineObject::SetHideFlags>("hideFlags")
      .Method<&EngineObject::GetInstanceID>("GetInstanceID")
      .Method<&DestroyNow>("Destroy", {Arg("obj")})
      .Method<&DestroyAfter>("Destroy", {Arg("obj"), Arg("t")})
      .Method<&EngineObject::DestroyImmediate>("DestroyImmediate", {Arg("obj")})
      .Method<&EngineObject::DontDestroyOnLoad>("DontDestroyOnLoad", {Arg("target")})
      .Method<&FindObjectsByTypeOf>("FindObjectsByType", {Arg("type"), Arg("findObjectsInactive"), Arg("sortMode")})
      .Method<&FindFirstObjectByTypeOf>("FindFirstObjectByType", {Arg("type"), Arg("findObjectsInactive")})
      .Method<&FindFirstObjectByTypeOf>("FindAnyObjectByType", {Arg("type"), Arg("findObjectsInactive")})
      .Method<&IsAliveObject>("IsAlive", {Arg("obj")});

  // Has no Base, so a Scene is not an Object to scripts and gets neither name assignment nor
  // Destroy from there. Its properties have no setters.
  Register<Scene>(m, kEngineNamespace, "Scene")
      .Constructor<>()
      .Property<&Scene::handle>("handle")
      .Property<&Scene::name>("name")
      .Property<&Scene::path>("path")
      .Property<&Scene::buildIndex>("buildIndex")
      .Property<&Scene::isLoaded>("isLoaded")
      .Property<&Scene::rootCount>("rootCount")
      .Method<&Scene::IsValid>("IsValid")
      .Method<&Scene::GetRootSceneObjects>("GetRootSceneObjects");

  // A script can create one with or without a name. activeSelf and activeInHierarchy are getters
  // alone; the state is changed with SetActive. The lookups that search children or parents skip
  // the inactive flag's argument by defaulting it to false. Find and the tag searches take no
  // receiver.
  Register<SceneObject>(m, kEngineNamespace, "SceneObject")
      .Base<EngineObject>()
      .Constructor<>()
      .Constructor<std::string>({Arg("name")})
      .Property<&SceneObject::transform>("transform")
      .Property<&SceneObject::scene>("scene")
      .Property<&SceneObjectTag, &SetSceneObjectTag>("tag")
      .Property<&SceneObject::layer, &SceneObject::SetLayer>("layer")
      .Property<&SceneObject::activeSelf>("activeSelf")
      .Property<&SceneObject::activeInHierarchy>("activeInHierarchy")
      .Method<&SceneObject::SetActive>("SetActive", {Arg("value")})
      .Method<&SceneObject::CompareTag>("CompareTag", {Arg("tag")})
      .InstanceMethod<&GetComponentByType>("GetComponent", {Arg("type")})
      .InstanceMethod<&GetComponentsByType>("GetComponents", {Arg("type")})
      .InstanceMethod<&GetComponentInChildrenByType>("GetComponentInChildren",
                                                     {Arg("type"), Arg("includeInactive", false)})
      .InstanceMethod<&GetComponentsInChildrenByType>("GetComponentsInChildren",
                                                      {Arg("type"), Arg("includeInactive", false)})
      .InstanceMethod<&GetComponentInParentByType>("GetComponentInParent",
                                                   {Arg("type"), Arg("includeInactive", false)})
      .InstanceMethod<&AddComponentByType>("AddComponent", {Arg("type")})
      .Method<&FindSceneObject>("Find", {Arg("name")})
      .Method<&FindSceneObjectWithTag>("FindWithTag", {Arg("tag")})
      .Method<&SceneObject::FindSceneObjectsWithTag>("FindSceneObjectsWithTag", {Arg("tag")});

  // No constructor is registered, so scripts obtain a component through AddComponent or a lookup.
  // GetComponent goes through the owner and gives what the owner would give.
  Register<Component>(m, kEngineNamespace, "Component")
      .Base<EngineObject>()
      .Property<&Component::sceneObject>("sceneObject")
      .Property<&Component::transform>("transform")
      .Property<&ComponentTag>("tag")
      .Method<&Component::CompareTag>("CompareTag", {Arg("tag")})
      .InstanceMethod<&ComponentGetComponentByType>("GetComponent", {Arg("type")});

  // enabled is the switch a script can write; isActiveAndEnabled can be read but not assigned.
  Register<Behaviour>(m, kEngineNamespace, "Behaviour")
      .Base<Component>()
      .Property<&Behaviour::enabled, &Behaviour::SetEnabled>("enabled")
      .Property<&Behaviour::isActiveAndEnabled>("isActiveAndEnabled")
      .Method<&Behaviour::StopAllRoutines>("StopAllRoutines");

  // World and local values are separate properties, each with its own setter; lossyScale and the
  // two matrices can just be read. Assigning parent runs the one-argument SetParent, so it behaves
  // like that call; the two-argument overload is the way to choose worldPositionStays. Translate
  // and both Rotate forms default to Space::Self, so a script must pass World to move or turn
  // along world axes. The LookAt overloads differ in their first argument, a position or a
  // transform.
  Register<Transform>(m, kEngineNamespace, "Transform")
      .Base<Component>()
      .Property<&Transform::position, &Transform::SetPosition>("position")
      .Property<&Transform::localPosition, &Transform::SetLocalPosition>("localPosition")
      .Property<&Transform::rotation, &Transform::SetRotation>("rotation")
      .Property<&Transform::localRotation, &Transform::SetLocalRotation>("localRotation")
      .Property<&Transform::eulerAngles, &Transform::SetEulerAngles>("eulerAngles")
      .Property<&Transform::localEulerAngles, &Transform::SetLocalEulerAngles>("localEulerAngles")
      .Property<&Transform::localScale, &Transform::SetLocalScale>("localScale")
      .Property<&Transform::lossyScale>("lossyScale")
      .Property<&Transform::forward, &Transform::SetForward>("forward")
      .Property<&Transform::up, &Transform::SetUp>("up")
      .Property<&Transform::right, &Transform::SetRight>("right")
      .Property<&LocalToWorld>("localToWorldMatrix")
      .Property<&WorldToLocal>("worldToLocalMatrix")
      .Property<&Transform::parent, Overload<void(Transform*)>(&Transform::SetParent)>("parent")
      .Property<&Transform::root>("root")
      .Property<&Transform::childCount>("childCount")
      .Method<Overload<void(Transform*)>(&Transform::SetParent)>("SetParent", {Arg("parent")})
      .Method<Overload<void(Transform*, bool)>(&Transform::SetParent)>("SetParent",
                                                                       {Arg("parent"), Arg("worldPositionStays")})
      .InstanceMethod<&GetChild>("GetChild", {Arg("index")})
      .InstanceMethod<&FindChild>("Find", {Arg("n")})
      .Method<&Transform::IsChildOf>("IsChildOf", {Arg("parent")})
      .Method<&Transform::DetachChildren>("DetachChildren")
      .Method<&Transform::GetSiblingIndex>("GetSiblingIndex")
      .Method<&Transform::SetSiblingIndex>("SetSiblingIndex", {Arg("index")})
      .Method<&Transform::SetAsFirstSibling>("SetAsFirstSibling")
      .Method<&Transform::SetAsLastSibling>("SetAsLastSibling")
      .Method<&Transform::TransformPoint>("TransformPoint", {Arg("position")})
      .Method<&Transform::TransformDirection>("TransformDirection", {Arg("direction")})
      .Method<&Transform::TransformVector>("TransformVector", {Arg("vector")})
      .Method<&Transform::InverseTransformPoint>("InverseTransformPoint", {Arg("position")})
      .Method<&Transform::InverseTransformDirection>("InverseTransformDirection", {Arg("direction")})
      .Method<&Transform::InverseTransformVector>("InverseTransformVector", {Arg("vector")})
      .Method<Overload<void(const Vector3&, Space)>(&Transform::Translate)>(
          "Translate", {Arg("translation"), Arg("relativeTo", Space::Self)})
      .Method<Overload<void(const Vector3&, Space)>(&Transform::Rotate)>(
          "Rotate", {Arg("eulers"), Arg("relativeTo", Space::Self)})
      .Method<Overload<void(const Vector3&, float, Space)>(&Transform::Rotate)>(
          "Rotate", {Arg("axis"), Arg("angle"), Arg("relativeTo", Space::Self)})
      .Method<&Transform::RotateAround>("RotateAround", {Arg("point"), Arg("axis"), Arg("angle")})
      .Method<Overload<void(const Vector3&, const Vector3&)>(&Transform::LookAt)>(
          "LookAt", {Arg("worldPosition"), Arg("worldUp", Vector3::up)})
      .Method<Overload<void(const Transform*, const Vector3&)>(&Transform::LookAt)>(
          "LookAt", {Arg("target"), Arg("worldUp", Vector3::up)})
      .Method<&Transform::SetPositionAndRotation>("SetPositionAndRotation", {Arg("position"), Arg("rotation")})
      .Method<&Transform::SetLocalPositionAndRotation>("SetLocalPositionAndRotation",
                                                       {Arg("localPosition"), Arg("localRotation")});

  // Position, rotation and parenting come from the Transform base. Each setter here ends in
  // Relayout, so one assignment also updates rect children. offsetMin and offsetMax are not stored
  // but derived from anchoredPosition and sizeDelta, and assigning either changes both of those
  // values. rect has no setter; scripts resize through sizeDelta, the offsets or the anchors.
  Register<RectTransform>(m, kEngineNamespace, "RectTransform")
      .Base<Transform>()
      .Property<&RectTransform::anchorMin, &RectTransform::SetAnchorMin>("anchorMin")
      .Property<&RectTransform::anchorMax, &RectTransform::SetAnchorMax>("anchorMax")
      .Property<&RectTransform::pivot, &RectTransform::SetPivot>("pivot")
      .Property<&RectTransform::anchoredPosition, &RectTransform::SetAnchoredPosition>("anchoredPosition")
      .Property<&RectTransform::sizeDelta, &RectTransform::SetSizeDelta>("sizeDelta")
      .Property<&RectTransform::offsetMin, &RectTransform::SetOffsetMin>("offsetMin")
      .Property<&RectTransform::offsetMax, &RectTransform::SetOffsetMax>("offsetMax")
      .Property<&RectTransform::rect>("rect");

  // isDone and progress can be read but not assigned, while priority and allowSceneActivation are
  // plain fields a script writes directly, with no setter function in between.
  Register<AsyncOperation>(m, kEngineNamespace, "AsyncOperation")
      .Property<&AsyncOperation::isDone>("isDone")
      .Property<&AsyncOperation::progress>("progress")
      .Field<&AsyncOperation::priority>("priority")
      .Field<&AsyncOperation::allowSceneActivation>("allowSceneActivation");
}

void RegisterServices(object::Module& m) {
  // fixedDeltaTime, timeScale and maximumDeltaTime have setters; the other entries are read-only.
  // The AsDouble variants matter in long runs: beyond 131072 seconds a 32-bit float can step by no
  // less than 1/64 second, which is close to the length of a frame at 60 per second.
  Register<TimeApi>(m, kEngineNamespace, "Time")
      .Property<&Time::time>("time")
      .Property<&Time::timeAsDouble>("timeAsDouble")
      .Property<&Time::unscaledTime>("unscaledTime")
      .Property<&Time::unscaledTimeAsDouble>("unscaledTimeAsDouble")
      .Property<&Time::deltaTime>("deltaTime")
      .Property<&Time::unscaledDeltaTime>("unscaledDeltaTime")
      .Property<&Time::fixedDeltaTime, &Time::SetFixedDeltaTime>("fixedDeltaTime")
      .Property<&Time::fixedUnscaledDeltaTime>("fixedUnscaledDeltaTime")
      .Property<&Time::fixedTime>("fixedTime")
      .Property<&Time::fixedTimeAsDouble>("fixedTimeAsDouble")
      .Property<&Time::fixedUnscaledTime>("fixedUnscaledTime")
      .Property<&Time::fixedUnscaledTimeAsDouble>("fixedUnscaledTimeAsDouble")
      .Property<&Time::timeScale, &Time::SetTimeScale>("timeScale")
      .Property<&Time::maximumDeltaTime, &Time::SetMaximumDeltaTime>("maximumDeltaTime")
      .Property<&Time::frameCount>("frameCount")
      .Property<&Time::inFixedTimeStep>("inFixedTimeStep")
      .Property<&Time::realtimeSinceStartup>("realtimeSinceStartup")
      .Property<&Time::realtimeSinceStartupAsDouble>("realtimeSinceStartupAsDouble");

  // targetFrameRate is the one property with a setter. Quit uses exit code 0 when no argument is
  // given. The events are registered without the Event suffix of their C++ members, so scripts
  // subscribe to "quitting" rather than "quittingEvent".
  Register<ApplicationApi>(m, kEngineNamespace, "Application")
      .Property<&Application::isPlaying>("isPlaying")
      .Property<&Application::isEditor>("isEditor")
      .Property<&Application::isBatchMode>("isBatchMode")
      .Property<&Application::isFocused>("isFocused")
      .Property<&Application::platform>("platform")
      .Property<&Application::productName>("productName")
      .Property<&Application::version>("version")
      .Property<&Application::persistentDataPath>("persistentDataPath")
      .Property<&Application::temporaryCachePath>("temporaryCachePath")
      .Property<&Application::targetFrameRate, &Application::SetTargetFrameRate>("targetFrameRate")
      .Method<&Application::Quit>("Quit", {Arg("exitCode", 0)})
      .Event<&Application::quittingEvent>("quitting")
      .Event<&Application::focusChangedEvent>("focusChanged")
      .Event<&Application::logMessageReceivedEvent>("logMessageReceived");

  // Each severity has two entries under one name, and the number of arguments tells them apart.
  // context has no default because the shorter form is a function of its own.
  Register<DebugApi>(m, kEngineNamespace, "Debug")
      .Property<&Debug::isDebugBuild>("isDebugBuild")
      .Method<&Log>("Log", {Arg("message")})
      .Method<&LogWithContext>(
          "Log", {Arg("message"), Arg("context")})
      .Method<&LogWarning>("LogWarning", {Arg("message")})
      .Method<&LogWarningWithContext>(
          "LogWarning", {Arg("message"), Arg("context")})
      .Method<&LogError>("LogError", {Arg("message")})
      .Method<&LogErrorWithContext>(
          "LogError", {Arg("message"), Arg("context")});
}

}  // namespace

// Entry point that defines the engine's modules and fills the core one. Repeated calls return at
// once, so the types are not registered twice. The flag is a plain bool without a lock, so the
// first call must finish before another thread can call this.
void RegisterEngineTypes() {
  static bool done = false;
  if (done) return;
  // Set before the work starts, so a nested call during registration returns instead of starting
  // over.
  done = true;
  // The root, physics, audio and UI modules are just defined here; the four functions below put
  // their types into the core module.
  object::DefineModule(kEngineRootModule);
  object::DefineModule(kEnginePhysicsModule);
  // The reference is used after two more modules have been defined, so DefineModule must keep
  // earlier modules at a stable address.
  object::Module& core = object::DefineModule(kEngineCoreModule);
  object::DefineModule(kEngineAudioModule);
  object::DefineModule(kEngineUIModule);
  // Enums go first because later entries use them in signatures and default arguments, such as
  // Space::Self in Transform's Translate. The math types follow for the same reason: Vector3::up
  // is a default for LookAt.
  RegisterEnums(core);
  RegisterMath(core);
  RegisterObjects(core);
  RegisterServices(core);
}

}  // namespace corvend::engine
