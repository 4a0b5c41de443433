/*
 * Builds the set of API classes that tie a script-visible type to the contexts allowed to use it.
 * RegisterApiClassTable first registers the engine, physics and networking types, then turns each
 * row of kPlainClasses into its own C++ type through PlainAPI, and last adds the classes that have
 * their own implementation. All of them go through RegisterClass, which attaches the context mask.
 * Other libraries add plain classes through RegisterPlainApiClass, which draws on a fixed pool of
 * ExternalPlainAPI types. Served types are found by full name, so they have to be registered
 * before the class that names them.
 */
#include "api/api_class_table.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "api/animator_override_controller_api.h"
#include "api/api_call_args.h"
#include "api/api_registration.h"
#include "api/event_system_api.h"
#include "api/frame_timing_manager_api.h"
#include "api/gradient_api.h"
#include "api/particle_system_api.h"
#include "api/renderer_api.h"
#include "api/scene_manager_api.h"
#include "api/screen_capture_api.h"
#include "api/terrain_data_api.h"
#include "api/visual_element_api.h"
#include "api/volume_profile_api.h"
#include "platform/engine/extras/extras.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/engine/web/web_request.h"
#include "platform/netfw/network_manager.h"
#include "platform/physics/physics.h"
#include "platform/physics/terrain/terrain.h"

namespace corvend::api {

namespace {

// Used both to register a class and, in RegisterPlainApiClass, to look for a name already taken;
// the two have to agree or duplicates go unnoticed.
constexpr std::string_view kNamespace = "Corvend.Api";
constexpr int32_t kAll = object::LuauAPIAttribute::kAllContexts;
// The mask is the context's own enum value, so contexts combine as bits: Protected alone is 2, and
// with Game's 1 it makes 3.
constexpr int32_t kProtected = static_cast<int32_t>(core::LuauContext::Protected);

// The classes that only name their type (and so admit it to the allow-list for their
// mask); the engine's members answer every call. Input and Screen are here too: their
// overrides would answer -1 to everything.
struct PlainClass {
  // Short name, without the namespace; RegisterClass adds kNamespace.
  std::string_view className;
  // Full name as the object layer knows it, with '+' before a nested type as in
  // ParticleSystem+MainModule. A name that finds no type makes TypeNamed throw during
  // registration.
  std::string_view servedType;
  int32_t mask;
};
// A row's position becomes the template argument of its PlainAPI type, and the array's size sets
// how many are made. A new row therefore needs no other code here, but its served type has to come
// from one of the registration calls at the top of RegisterApiClassTable.
constexpr std::array kPlainClasses{
    PlainClass{"AnimationCurveAPI", "Corvend.Engine.AnimationCurve", kAll},
    PlainClass{"AnimatorAPI", "Corvend.Engine.Animator", kAll},
    PlainClass{"ApplicationAPI", "Corvend.Engine.Application", kAll},
    PlainClass{"AudioClipAPI", "Corvend.Engine.AudioClip", kAll},
    PlainClass{"AudioListenerAPI", "Corvend.Engine.AudioListener", kAll},
    PlainClass{"AudioMixerAPI", "Corvend.Engine.Audio.AudioMixer", kAll},
    PlainClass{"AudioMixerGroupAPI", "Corvend.Engine.Audio.AudioMixerGroup", kAll},
    PlainClass{"AudioMixerSnapshotAPI", "Corvend.Engine.Audio.AudioMixerSnapshot", kAll},
    PlainClass{"AudioSourceAPI", "Corvend.Engine.AudioSource", kAll},
    PlainClass{"BezierCurveAPI", "Corvend.Splines.BezierCurve", kAll},
    PlainClass{"BezierKnotAPI", "Corvend.Splines.BezierKnot", kAll},
    PlainClass{"CameraAPI", "Corvend.Engine.Camera", kAll},
    PlainClass{"CanvasAPI", "Corvend.Engine.Canvas", kAll},
    PlainClass{"ClickableAPI", "Corvend.Engine.UIElements.Clickable", kAll},
    PlainClass{"CollisionAPI", "Corvend.Engine.Collision", kAll},
    PlainClass{"CurveUtilityAPI", "Corvend.Splines.CurveUtility", kAll},
    PlainClass{"DebugAPI", "Corvend.Engine.Debug", kAll},
    PlainClass{"DirectoryAPI", "Corvend.IO.Directory", kProtected},
    PlainClass{"DownloadHandlerTextureAPI", "Corvend.Engine.DownloadHandlerTexture", kAll},
    PlainClass{"EmissionModuleAPI", "Corvend.Engine.ParticleSystem+EmissionModule", kAll},
    PlainClass{"FileBrowserAPI", "Corvend.FileBrowser.FileBrowser", kProtected},
    PlainClass{"Float3API", "Corvend.Mathematics.float3", kAll},
    PlainClass{"FrameRateMonitorAPI", "Corvend.Engine.FrameRateMonitor", kAll},
    PlainClass{"GizmosAPI", "Corvend.Engine.Gizmos", kAll},
    PlainClass{"GradientAlphaKeyAPI", "Corvend.Engine.GradientAlphaKey", kAll},
    PlainClass{"GradientColorKeyAPI", "Corvend.Engine.GradientColorKey", kAll},
    PlainClass{"GraphicsAPI", "Corvend.Engine.Graphics", kAll},
    PlainClass{"GraphicsSettingsAPI", "Corvend.Engine.GraphicsSettings", kProtected},
    PlainClass{"ImageAPI", "Corvend.Engine.UI.Image", kAll},
    PlainClass{"InputAPI", "Corvend.Engine.Input", kAll},
    PlainClass{"KeyframeAPI", "Corvend.Engine.Keyframe", kAll},
    PlainClass{"LagCompensatorAPI", "Corvend.Netfw.LagCompensator", kAll},
    PlainClass{"LayoutRebuilderAPI", "Corvend.Engine.UI.LayoutRebuilder", kAll},
    PlainClass{"LengthAPI", "Corvend.Engine.UIElements.Length", kAll},
    PlainClass{"MaterialAPI", "Corvend.Engine.Material", kAll},
    PlainClass{"MaterialPropertyBlockAPI", "Corvend.Engine.MaterialPropertyBlock", kAll},
    PlainClass{"MathfAPI", "Corvend.Engine.Mathf", kAll},
    PlainClass{"MeshAPI", "Corvend.Engine.Mesh", kAll},
    PlainClass{"MinMaxCurveAPI", "Corvend.Engine.MinMaxCurve", kAll},
    PlainClass{"MinMaxGradientAPI", "Corvend.Engine.MinMaxGradient", kAll},
    PlainClass{"NetworkClientAPI", "Corvend.Netfw.NetworkClient", kAll},
    PlainClass{"NetworkServerAPI", "Corvend.Netfw.NetworkServer", kAll},
    PlainClass{"NetworkTimeAPI", "Corvend.Netfw.NetworkTime", kAll},
    PlainClass{"ParticleMainModuleAPI", "Corvend.Engine.ParticleSystem+MainModule", kAll},
    PlainClass{"Physics2DAPI", "Corvend.Engine.Physics2D", kAll},
    PlainClass{"PointerEventDataAPI", "Corvend.Engine.EventSystems.PointerEventData", kAll},
    PlainClass{"ProfilerAPI", "Corvend.Engine.Profiler", kAll},
    PlainClass{"QualitySettingsAPI", "Corvend.Engine.QualitySettings", kProtected},
    PlainClass{"RaycastHitAPI", "Corvend.Engine.RaycastHit", kAll},
    PlainClass{"RectOffsetAPI", "Corvend.Engine.RectOffset", kAll},
    PlainClass{"RectTransformAPI", "Corvend.Engine.RectTransform", kAll},
    PlainClass{"RectTransformUtilityAPI", "Corvend.Engine.RectTransformUtility", kAll},
    PlainClass{"RenderSettingsAPI", "Corvend.Engine.RenderSettings", kAll},
    PlainClass{"RenderTextureAPI", "Corvend.Engine.RenderTexture", kAll},
    PlainClass{"ResourcesAPI", "Corvend.Engine.Resources", kProtected},
    PlainClass{"RichTextInputFieldAPI", "Corvend.RichText.RichTextInputField", kAll},
    PlainClass{"RichTextLabelAPI", "Corvend.RichText.RichTextLabel", kAll},
    PlainClass{"ScalableBufferManagerAPI", "Corvend.Engine.ScalableBufferManager", kAll},
    PlainClass{"ScreenAPI", "Corvend.Engine.Screen", kAll},
    PlainClass{"ShaderAPI", "Corvend.Engine.Shader", kAll},
    PlainClass{"SliderAPI", "Corvend.Engine.UI.Slider", kAll},
    PlainClass{"SplineAPI", "Corvend.Splines.Spline", kAll},
    PlainClass{"SplineContainerAPI", "Corvend.Splines.SplineContainer", kAll},
    PlainClass{"SplineUtilityAPI", "Corvend.Splines.SplineUtility", kAll},
    PlainClass{"StyleLengthAPI", "Corvend.Engine.UIElements.StyleLength", kAll},
    PlainClass{"SystemInfoAPI", "Corvend.Engine.SystemInfo", kAll},
    PlainClass{"Texture2DAPI", "Corvend.Engine.Texture2D", kAll},
    PlainClass{"Texture2DArrayAPI", "Corvend.Engine.Texture2DArray", kAll},
    PlainClass{"TimeAPI", "Corvend.Engine.Time", kAll},
    PlainClass{"TouchscreenAPI", "Corvend.Engine.InputSystem.Touchscreen", kAll},
    PlainClass{"TweenAPI", "Corvend.Tweening.Tween", kAll},
    PlainClass{"WebRequestTextureAPI", "Corvend.Engine.WebRequestTexture", kAll},
    PlainClass{"WheelFrictionCurveAPI", "Corvend.Engine.WheelFrictionCurve", kAll},
};

// Members of the quality settings that stay open to every context.
constexpr std::string_view kQualitySettingsAPI = "QualitySettingsAPI";
// Attached to the class whose name equals kQualitySettingsAPI. Its mask is kProtected, so without
// this list a game script could not reach these two members either. The vector is built during
// static initialisation, so registration has to run after that.
const std::vector<std::string> kQualityOpenMembers{"GetQualityLevel", "names"};

// Classes of the table that are not registered here, and why. Those of the scene objects,
// transforms and the engine's base object (ObjectAPI, SceneObjectAPI, TransformAPI) and of
// physics (PhysicsAPI, LayerMaskAPI, ColliderAPI, CharacterControllerAPI,
// WheelColliderAPI, RigidbodyAPI, NavMeshAPI) are registered beside their own overrides.
// RendererAPI serves every renderer type the engine has; it has no billboard renderer.
constexpr std::array kMissing{
    MissingApiClass{"ClampedFloatParameterAPI",
                    "the engine keeps volume parameters as plain records of a volume component, with no "
                    "parameter types of their own"},
    MissingApiClass{"VignetteAPI",
                    "the engine's post-processing overrides are volume components of a kind (\"Vignette\"), "
                    "with no vignette type of its own"},
    MissingApiClass{"RichTextAPI", "the rich-text package has no text base type apart from its label and input field"},
};

// One C++ type per plain class, so each registers as a type of its own.
template <size_t I>
class PlainAPI final : public bridge::BaseLuaAPIObject {
  // The index is not used inside the class; it makes PlainAPI<0> and PlainAPI<1> different types,
  // each with its own `served`.
  CORVEND_OBJECT(PlainAPI)

 public:
  const object::Type& GetAPIType() const override { return *served; }
  // Static, so every instance of one PlainAPI<I> shares it. RegisterPlain fills it before
  // registering the class; GetAPIType dereferences it without a check and must not run earlier.
  static inline const object::Type* served = nullptr;
};

// Out of line: g++ 12 at -O2 takes the moved-from empty override list of an inlined
// attribute for an uninitialised vector.
[[gnu::noinline]] object::LuauAPIAttribute MakeAttribute(int32_t mask, const std::vector<std::string>* openMembers) {
  object::LuauAPIAttribute attribute(mask);
  // The list is copied into the attribute. With no open members the optional stays unset, which is
  // different from holding an empty list.
  if (openMembers != nullptr) attribute.ContextOverrideList.emplace(*openMembers);
  return attribute;
}

// The common path for plain, external and hand-written classes. The registered default constructor
// lets an instance be made from the type alone, and the base link lets that instance be used as a
// BaseLuaAPIObject.
template <class T>
void RegisterClass(object::Module& m, std::string_view name, int32_t mask,
                   const std::vector<std::string>* openMembers = nullptr) {
  object::Register<T>(m, kNamespace, std::string(name))
      .template Base<bridge::BaseLuaAPIObject>()
      .template Constructor<>()
      .Attribute(MakeAttribute(mask, openMembers));
}

template <size_t I>
void RegisterPlain(object::Module& m) {
  const PlainClass& entry = kPlainClasses[I];
  // Comes first so that an unknown served type throws before the class is registered, and so that
  // a registered class has its pointer set.
  PlainAPI<I>::served = &detail::TypeNamed(entry.servedType);
  // The open-member list goes to the one row named QualitySettingsAPI; the other rows pass null
  // and are ruled by their mask alone.
  RegisterClass<PlainAPI<I>>(m, entry.className, entry.mask,
                             entry.className == kQualitySettingsAPI ? &kQualityOpenMembers : nullptr);
}

// The C++ types of the plain classes that libraries above the API register.
template <int I>
class ExternalPlainAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(ExternalPlainAPI)

 public:
  const object::Type& GetAPIType() const override { return *served; }
  // One pointer per slot I, set by RegisterExternal before the slot's class is registered.
  static inline const object::Type* served = nullptr;
};

template <int I>
void RegisterExternal(object::Module& m, std::string_view className, const object::Type& served, int32_t mask) {
  ExternalPlainAPI<I>::served = &served;
  RegisterClass<ExternalPlainAPI<I>>(m, className, mask);
}

}  // namespace

namespace detail {

// Returns a reference, so callers need no null check; a missing type stops registration with its
// name in the message.
const object::Type& TypeNamed(std::string_view fullName) {
  const object::Type* t = object::FindType(fullName);
  if (t == nullptr) throw std::logic_error("API class table: type " + std::string(fullName) + " is not registered");
  return *t;
}

}  // namespace detail

std::span<const MissingApiClass> MissingApiClasses() { return kMissing; }

// The three checks run before anything is changed, so a refused call leaves both the module and
// the slot count as they were.
void RegisterPlainApiClass(std::string_view className, std::string_view servedType, std::int32_t mask) {
  // Counts the slots taken in this process and is also the index of the next free one.
  static int used = 0;
  // With room for 8, `used` runs from 0 to 7 for accepted calls; the ninth finds 8 and throws.
  if (used >= kMaxExternalPlainClasses)
    throw std::logic_error("API class table: no room for the plain class " + std::string(className));
  const object::Type& served = detail::TypeNamed(servedType);
  object::Module& m = ApiModule();
  // Looks up the full name, such as Corvend.Api.TimeAPI, so a name from the built-in table counts
  // as taken once that table is registered.
  if (m.FindType(std::string(kNamespace) + "." + std::string(className)) != nullptr)
    throw std::logic_error("API class table: " + std::string(className) + " is already registered");
  // A template argument must be known at compile time, but the slot is known only now. The fold
  // therefore compiles a branch for each slot from 0 to 7 and runs the one that matches: with
  // `used` at 2, only RegisterExternal<2> is called.
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((I == used ? RegisterExternal<I>(m, className, served, mask) : void()), ...);
  }(std::make_integer_sequence<int, kMaxExternalPlainClasses>{});
  // Advanced after registration, so the index stays the same throughout the fold above; raising it
  // inside would let a later branch match too.
  ++used;
}

void RegisterApiClassTable(object::Module& m) {
  // These seven calls come before the classes because RegisterPlain looks up served types by name
  // and throws on one that is not there yet.
  engine::RegisterSceneTypes();
  engine::RegisterUITypes();
  engine::RegisterExtrasTypes();
  engine::RegisterWebTypes();
  physics::RegisterPhysicsTypes();
  physics::RegisterTerrainTypes();
  netfw::RegisterNetfwTypes();

  // Expands to RegisterPlain<0>(m), RegisterPlain<1>(m) and so on. The comma fold runs them in
  // table order, and the first missing type ends the registration with an exception.
  [&]<size_t... I>(std::index_sequence<I...>) { (RegisterPlain<I>(m), ...); }
  (std::make_index_sequence<kPlainClasses.size()>{});

  // From here on the classes have C++ types of their own, so they skip PlainAPI and the lookup by
  // name. They pass no open-member list, and kAll opens them to every context.
  RegisterClass<RendererAPI>(m, "RendererAPI", kAll);
  RegisterClass<VisualElementAPI>(m, "VisualElementAPI", kAll);
  RegisterClass<StyleColorAPI>(m, "StyleColorAPI", kAll);
  RegisterClass<VolumeProfileAPI>(m, "VolumeProfileAPI", kAll);
  RegisterClass<EventSystemAPI>(m, "EventSystemAPI", kAll);
  RegisterClass<GradientAPI>(m, "GradientAPI", kAll);
  RegisterClass<ParticleSystemAPI>(m, "ParticleSystemAPI", kAll);
  RegisterClass<TerrainDataAPI>(m, "TerrainDataAPI", kAll);
  RegisterClass<AnimatorOverrideControllerAPI>(m, "AnimatorOverrideControllerAPI", kAll);
  RegisterClass<FrameTimingManagerAPI>(m, "FrameTimingManagerAPI", kAll);
  RegisterClass<SceneManagerAPI>(m, "SceneManagerAPI", kAll);
  RegisterClass<ScreenCaptureAPI>(m, "ScreenCaptureAPI", kAll);
}

}  // namespace corvend::api
