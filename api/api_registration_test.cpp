// The API class table as registration sees it: the classes found by the scan, the types
// they serve with their masks, the Protected-only ones and the members left open.
#include "api/api_registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "api/api_class_table.h"
#include "bridge/custom_type_api.h"
#include "bridge/luau_helper.h"
#include "bridge/reflection_list.h"
#include "platform/object/member.h"

namespace corvend::api {
namespace {

using bridge::ReflectionList;
using core::LuauContext;

// The classes of this table, each with the full name of the type it serves and its mask.
struct Expected {
  // Short name; ClassType puts "Corvend.Api." in front to find it.
  const char* className;
  // Compared with the served type's FullName, so namespace and nesting have to match exactly.
  const char* served;
  // Bit 1 is Game and bit 2 is Protected: 3 opens the type to both, 2 to Protected alone.
  int32_t mask;
};
// Names and masks are written out here instead of being read from the class table, so a changed
// mask or served type there fails until this list is changed as well.
constexpr Expected kTable[] = {
    {"AnimationCurveAPI", "Corvend.Engine.AnimationCurve", 3},
    {"AnimatorAPI", "Corvend.Engine.Animator", 3},
    {"AnimatorOverrideControllerAPI", "Corvend.Engine.AnimatorOverrideController", 3},
    {"ApplicationAPI", "Corvend.Engine.Application", 3},
    {"AudioClipAPI", "Corvend.Engine.AudioClip", 3},
    {"AudioListenerAPI", "Corvend.Engine.AudioListener", 3},
    {"AudioMixerAPI", "Corvend.Engine.Audio.AudioMixer", 3},
    {"AudioMixerGroupAPI", "Corvend.Engine.Audio.AudioMixerGroup", 3},
    {"AudioMixerSnapshotAPI", "Corvend.Engine.Audio.AudioMixerSnapshot", 3},
    {"AudioSourceAPI", "Corvend.Engine.AudioSource", 3},
    {"BezierCurveAPI", "Corvend.Splines.BezierCurve", 3},
    {"BezierKnotAPI", "Corvend.Splines.BezierKnot", 3},
    {"CameraAPI", "Corvend.Engine.Camera", 3},
    {"CanvasAPI", "Corvend.Engine.Canvas", 3},
    {"ClickableAPI", "Corvend.Engine.UIElements.Clickable", 3},
    {"ClientSceneListenerAPI", "Code.Network.ClientSceneListener", 3},  // the networking subsystem registers it
    {"CollisionAPI", "Corvend.Engine.Collision", 3},
    {"CurveUtilityAPI", "Corvend.Splines.CurveUtility", 3},
    {"DebugAPI", "Corvend.Engine.Debug", 3},
    {"DirectoryAPI", "Corvend.IO.Directory", 2},
    {"DownloadHandlerTextureAPI", "Corvend.Engine.DownloadHandlerTexture", 3},
    {"EmissionModuleAPI", "Corvend.Engine.ParticleSystem+EmissionModule", 3},
    {"EventSystemAPI", "Corvend.Engine.EventSystems.EventSystem", 3},
    {"FileBrowserAPI", "Corvend.FileBrowser.FileBrowser", 2},
    {"Float3API", "Corvend.Mathematics.float3", 3},
    {"FrameRateMonitorAPI", "Corvend.Engine.FrameRateMonitor", 3},
    {"FrameTimingManagerAPI", "Corvend.Engine.FrameTimingManager", 3},
    {"GizmosAPI", "Corvend.Engine.Gizmos", 3},
    {"GradientAlphaKeyAPI", "Corvend.Engine.GradientAlphaKey", 3},
    {"GradientAPI", "Corvend.Engine.Gradient", 3},
    {"GradientColorKeyAPI", "Corvend.Engine.GradientColorKey", 3},
    {"GraphicsAPI", "Corvend.Engine.Graphics", 3},
    {"GraphicsSettingsAPI", "Corvend.Engine.GraphicsSettings", 2},
    {"ImageAPI", "Corvend.Engine.UI.Image", 3},
    {"InputAPI", "Corvend.Engine.Input", 3},
    {"KeyframeAPI", "Corvend.Engine.Keyframe", 3},
    {"LayoutRebuilderAPI", "Corvend.Engine.UI.LayoutRebuilder", 3},
    {"LengthAPI", "Corvend.Engine.UIElements.Length", 3},
    {"MaterialAPI", "Corvend.Engine.Material", 3},
    {"MaterialPropertyBlockAPI", "Corvend.Engine.MaterialPropertyBlock", 3},
    {"MathfAPI", "Corvend.Engine.Mathf", 3},
    {"MeshAPI", "Corvend.Engine.Mesh", 3},
    {"MinMaxCurveAPI", "Corvend.Engine.MinMaxCurve", 3},
    {"MinMaxGradientAPI", "Corvend.Engine.MinMaxGradient", 3},
    {"ParticleMainModuleAPI", "Corvend.Engine.ParticleSystem+MainModule", 3},
    {"ParticleSystemAPI", "Corvend.Engine.ParticleSystem", 3},
    {"Physics2DAPI", "Corvend.Engine.Physics2D", 3},
    {"PointerEventDataAPI", "Corvend.Engine.EventSystems.PointerEventData", 3},
    {"ProfilerAPI", "Corvend.Engine.Profiler", 3},
    {"QualitySettingsAPI", "Corvend.Engine.QualitySettings", 2},
    {"RaycastHitAPI", "Corvend.Engine.RaycastHit", 3},
    {"RectOffsetAPI", "Corvend.Engine.RectOffset", 3},
    {"RectTransformAPI", "Corvend.Engine.RectTransform", 3},
    {"RectTransformUtilityAPI", "Corvend.Engine.RectTransformUtility", 3},
    {"RendererAPI", "Corvend.Engine.Renderer", 3},
    {"RenderSettingsAPI", "Corvend.Engine.RenderSettings", 3},
    {"RenderTextureAPI", "Corvend.Engine.RenderTexture", 3},
    {"ResourcesAPI", "Corvend.Engine.Resources", 2},
    {"RichTextInputFieldAPI", "Corvend.RichText.RichTextInputField", 3},
    {"RichTextLabelAPI", "Corvend.RichText.RichTextLabel", 3},
    {"ScalableBufferManagerAPI", "Corvend.Engine.ScalableBufferManager", 3},
    {"SceneManagerAPI", "Corvend.Engine.SceneManager", 3},
    {"ScreenAPI", "Corvend.Engine.Screen", 3},
    {"ScreenCaptureAPI", "Corvend.Engine.ScreenCapture", 3},
    {"ShaderAPI", "Corvend.Engine.Shader", 3},
    {"SliderAPI", "Corvend.Engine.UI.Slider", 3},
    {"SplineAPI", "Corvend.Splines.Spline", 3},
    {"SplineContainerAPI", "Corvend.Splines.SplineContainer", 3},
    {"SplineUtilityAPI", "Corvend.Splines.SplineUtility", 3},
    {"StyleColorAPI", "Corvend.Engine.UIElements.StyleColor", 3},
    {"StyleLengthAPI", "Corvend.Engine.UIElements.StyleLength", 3},
    {"SystemInfoAPI", "Corvend.Engine.SystemInfo", 3},
    {"TerrainDataAPI", "Corvend.Engine.TerrainData", 3},
    {"Texture2DAPI", "Corvend.Engine.Texture2D", 3},
    {"Texture2DArrayAPI", "Corvend.Engine.Texture2DArray", 3},
    {"TimeAPI", "Corvend.Engine.Time", 3},
    {"NetworkClientAPI", "Corvend.Netfw.NetworkClient", 3},
    {"NetworkServerAPI", "Corvend.Netfw.NetworkServer", 3},
    {"NetworkTimeAPI", "Corvend.Netfw.NetworkTime", 3},
    {"LagCompensatorAPI", "Corvend.Netfw.LagCompensator", 3},
    {"TouchscreenAPI", "Corvend.Engine.InputSystem.Touchscreen", 3},
    {"TweenAPI", "Corvend.Tweening.Tween", 3},
    {"VisualElementAPI", "Corvend.Engine.UIElements.VisualElement", 3},
    {"VolumeProfileAPI", "Corvend.Engine.Rendering.VolumeProfile", 3},
    {"WebRequestTextureAPI", "Corvend.Engine.WebRequestTexture", 3},
    {"WheelFrictionCurveAPI", "Corvend.Engine.WheelFrictionCurve", 3},
};

// Registration happens once for the suite, while the bridge's own state is rebuilt before each
// test. Tests reach a class by its short name through ClassType, make an instance with Make and
// pick a member of the served type with MemberOf.
class ApiRegistrationTest : public ::testing::Test {
 protected:
  // Registered types stay for the life of the process, so this is done once, before the first
  // SetUp, whose scan needs the classes in place.
  static void SetUpTestSuite() { RegisterApiTypes(); }
  void SetUp() override {
    // The name table and the allow-list are shared by the whole process. Both are emptied before
    // the scan fills them, so a test that changes them, as the scene manager one does, leaves
    // nothing behind for the next.
    bridge::TypeReflection::Clear();
    ReflectionList::Reset();
    bridge::LuauHelper::SetupEngineAPIClasses();
  }
  static const object::Type& ClassType(std::string_view className) {
    const object::Type* t = ApiModule().FindType("Corvend.Api." + std::string(className));
    // Throwing names the missing class in the failure; returning a reference to a null type would
    // not.
    if (t == nullptr) throw std::runtime_error("no API class " + std::string(className));
    return *t;
  }
  // Builds the class through its registered constructor, so it also shows that RegisterClass made
  // the type constructible without arguments.
  static object::Ref<bridge::BaseLuaAPIObject> Make(std::string_view className) {
    const object::Type& t = ClassType(className);
    object::Value made = t.Constructors().front()->Invoke({});
    // The Ref is made while `made` is still in scope, before the value holding the new object goes
    // away.
    return object::Ref<bridge::BaseLuaAPIObject>(dynamic_cast<bridge::BaseLuaAPIObject*>(made.AsObject()));
  }
  // Finds a member by name whether it is a method or a property, so callers can mix the two, as
  // with "GetQualityLevel" and "names".
  static const object::Member& MemberOf(const object::Type& t, std::string_view name) {
    // Methods are tried first, and of several overloads the first one is taken; the others are not
    // checked by the tests that use this.
    if (auto ms = t.GetMethods(name); !ms.empty()) return *ms.front();
    if (const object::Property* p = t.FindProperty(name)) return *p;
    // A misspelt or removed member stops the test here; otherwise a check that something is
    // refused could pass for a member that does not exist.
    throw std::runtime_error("no member " + std::string(name));
  }
};

// Follows each row through the whole chain: the class and its attribute, the type it serves, and
// what the scan in SetUp made of both.
TEST_F(ApiRegistrationTest, EachClassServesItsTypeWithItsMask) {
  for (const Expected& e : kTable) {
    SCOPED_TRACE(e.className);
    const object::Type& cls = ClassType(e.className);
    const auto* attr = cls.GetAttribute<object::LuauAPIAttribute>();
    // Fatal because the next line dereferences it; the test then ends and the rows after this one
    // are not checked.
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->AllowedContextsMask, e.mask);
    // The instance is released at the end of this statement. The reference remains valid because
    // the type belongs to the registry and not to the instance.
    const object::Type& served = Make(e.className)->GetAPIType();
    EXPECT_EQ(served.FullName(), e.served);
    // The scan admits the served type for the class's contexts, and names it.
    ASSERT_NE(ReflectionList::LiveMask(served), nullptr);
    // The live mask may hold more bits than this class asks for, so the test is that none of the
    // expected ones is absent: a live 3 against an expected 2 gives 3 & 2 = 2 and passes here.
    EXPECT_EQ(*ReflectionList::LiveMask(served) & e.mask, e.mask);
    // Catches a type that is open too widely: for DirectoryAPI 2 & 1 is 0, so Game has to be
    // refused, while for TimeAPI 3 & 1 is 1 and Game has to be let in.
    EXPECT_EQ(ReflectionList::IsAllowed(served, LuauContext::Game), (e.mask & 1) != 0);
    // Needs no condition, since every mask in the table is 2 or 3 and both contain the Protected
    // bit.
    EXPECT_TRUE(ReflectionList::IsAllowed(served, LuauContext::Protected));
    // Compares addresses, so the short name has to lead to this very type and not to another one
    // that shares the name.
    EXPECT_EQ(bridge::TypeReflection::GetTypeFromString(served.Name()), &served);
  }
}

// Every class of the program's table, whoever registers it.
constexpr const char* kAllClasses[] = {
    "AnimationCurveAPI", "AnimatorAPI", "AnimatorOverrideControllerAPI", "ApplicationAPI", "AudioClipAPI",
    "AudioListenerAPI", "AudioMixerAPI", "AudioMixerGroupAPI", "AudioMixerSnapshotAPI", "AudioSourceAPI",
    "BezierCurveAPI", "BezierKnotAPI", "CameraAPI", "CanvasAPI", "CharacterControllerAPI",
    "ClampedFloatParameterAPI", "ClickableAPI", "ClientSceneListenerAPI", "ColliderAPI", "CollisionAPI",
    "CurveUtilityAPI", "DebugAPI", "DirectoryAPI", "DownloadHandlerTextureAPI", "EmissionModuleAPI",
    "EventSystemAPI", "FileBrowserAPI", "Float3API", "FrameRateMonitorAPI", "FrameTimingManagerAPI",
    "GizmosAPI", "GradientAlphaKeyAPI", "GradientAPI", "GradientColorKeyAPI", "GraphicsAPI",
    "GraphicsSettingsAPI", "ImageAPI", "InputAPI", "KeyframeAPI", "LagCompensatorAPI",
    "LayerMaskAPI", "LayoutRebuilderAPI", "LengthAPI", "MaterialAPI", "MaterialPropertyBlockAPI",
    "MathfAPI", "MeshAPI", "MinMaxCurveAPI", "MinMaxGradientAPI", "NavMeshAPI",
    "NetworkClientAPI", "NetworkServerAPI", "NetworkTimeAPI", "ObjectAPI", "ParticleMainModuleAPI",
    "ParticleSystemAPI", "Physics2DAPI", "PhysicsAPI", "PointerEventDataAPI", "ProfilerAPI",
    "QualitySettingsAPI", "RaycastHitAPI", "RectOffsetAPI", "RectTransformAPI", "RectTransformUtilityAPI",
    "RendererAPI", "RenderSettingsAPI", "RenderTextureAPI", "ResourcesAPI", "RichTextAPI",
    "RichTextInputFieldAPI", "RichTextLabelAPI", "RigidbodyAPI", "ScalableBufferManagerAPI", "SceneManagerAPI",
    "SceneObjectAPI", "ScreenAPI", "ScreenCaptureAPI", "ShaderAPI", "SliderAPI",
    "SplineAPI", "SplineContainerAPI", "SplineUtilityAPI", "StyleColorAPI", "StyleLengthAPI",
    "SystemInfoAPI", "TerrainDataAPI", "Texture2DAPI", "Texture2DArrayAPI", "TimeAPI",
    "TouchscreenAPI", "TransformAPI", "TweenAPI", "VignetteAPI", "VisualElementAPI",
    "VolumeProfileAPI", "VoxelWorldAPI", "WebRequestTextureAPI", "WheelColliderAPI", "WheelFrictionCurveAPI",
};

// Holds the full list of names against the module and MissingApiClasses. Names are taken from
// kAllClasses, so a new API class is covered here once it has been added to that list.
TEST_F(ApiRegistrationTest, TheWholeTableIsRegisteredOrListedAsMissing) {
  std::set<std::string> missing;
  for (const MissingApiClass& m : MissingApiClasses()) {
    missing.emplace(m.className);
    EXPECT_FALSE(m.reason.empty()) << m.className;
  }
  for (const char* name : kAllClasses) {
    const object::Type* t = ApiModule().FindType("Corvend.Api." + std::string(name));
    // Being in the module is not enough: without the attribute a class carries no context mask, so
    // it counts as unregistered.
    const bool registered = t != nullptr && t->GetAttribute<object::LuauAPIAttribute>() != nullptr;
    // Exactly one of the two must be true. TimeAPI gives true and false and passes, VignetteAPI
    // gives false and true and passes. Registering VignetteAPI while it is still listed as missing
    // gives true twice and fails, as does a name with neither.
    EXPECT_NE(registered, missing.count(name) != 0) << name << (registered ? " is registered and listed as missing"
                                                                            : " is neither registered nor listed");
  }
}

// A game's scripts read the networking state; what acts on it (drop players, stop the
// server) is kept to the platform's scripts.
TEST_F(ApiRegistrationTest, NetworkingStateIsReadableAndItsActionsProtected) {
  // Both classes have mask 3, so their types are open to Game; the refusals below therefore come
  // from rules on single members.
  const object::Type& server = Make("NetworkServerAPI")->GetAPIType();
  const object::Type& client = Make("NetworkClientAPI")->GetAPIType();
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(server, MemberOf(server, "active"), LuauContext::Game));
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(client, MemberOf(client, "isConnected"), LuauContext::Game));
  for (const char* name : {"DisconnectAll", "Shutdown", "SetAllClientsNotReady"}) {
    EXPECT_FALSE(ReflectionList::IsMemberAllowed(server, MemberOf(server, name), LuauContext::Game)) << name;
    // The check for Protected shows that the member is held back from games and not closed to
    // everyone.
    EXPECT_TRUE(ReflectionList::IsMemberAllowed(server, MemberOf(server, name), LuauContext::Protected)) << name;
  }
  for (const char* name : {"Disconnect", "Ready"})
    EXPECT_FALSE(ReflectionList::IsMemberAllowed(client, MemberOf(client, name), LuauContext::Game)) << name;
  // This type has no row in the class table, so it is found by its full name in the object layer
  // and not through Make.
  const object::Type* conn = object::FindType("Corvend.Netfw.NetworkConnectionToClient");
  ASSERT_NE(conn, nullptr);
  // The type itself must be open, so that the refusal of Disconnect below is down to the member
  // and not to the type.
  EXPECT_TRUE(ReflectionList::IsAllowed(*conn, LuauContext::Game));
  EXPECT_FALSE(ReflectionList::IsMemberAllowed(*conn, MemberOf(*conn, "Disconnect"), LuauContext::Game));
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(*conn, MemberOf(*conn, "connectionId"), LuauContext::Game));
  const object::Type* manager = object::FindType("Corvend.Netfw.NetworkManager");
  ASSERT_NE(manager, nullptr);
  // Only the actions are checked for the manager; nothing is claimed here about the type as a
  // whole.
  for (const char* name : {"StartServer", "StopServer", "StopHost", "StartClient"})
    EXPECT_FALSE(ReflectionList::IsMemberAllowed(*manager, MemberOf(*manager, name), LuauContext::Game)) << name;
  // A query that changes no connection stays open to games.
  const object::Type& lag = Make("LagCompensatorAPI")->GetAPIType();
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(lag, MemberOf(lag, "RaycastCheck"), LuauContext::Game));
}

// Covers the one row that has an open-member list: mask 2 closes the type to Game, and
// kQualityOpenMembers lets two members through.
TEST_F(ApiRegistrationTest, QualitySettingsAreProtectedExceptTwoMembers) {
  const object::Type& quality = Make("QualitySettingsAPI")->GetAPIType();
  // The type is refused while two of its members are allowed, so code that asks about the type
  // alone gets a different answer from code that asks about the member.
  EXPECT_FALSE(ReflectionList::IsAllowed(quality, LuauContext::Game));
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(quality, MemberOf(quality, "GetQualityLevel"), LuauContext::Game));
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(quality, MemberOf(quality, "names"), LuauContext::Game));
  // A method and a property outside the list, both of which fall back to the class's Protected
  // mask.
  EXPECT_FALSE(ReflectionList::IsMemberAllowed(quality, MemberOf(quality, "SetQualityLevel"), LuauContext::Game));
  EXPECT_FALSE(ReflectionList::IsMemberAllowed(quality, MemberOf(quality, "vSyncCount"), LuauContext::Game));
}

// Shows that access for Game comes from the scan of SceneManagerAPI and not from the allow-list's
// starting entries.
TEST_F(ApiRegistrationTest, TheSceneManagerIsOpenToGameOnlyAfterItsClassIsRegistered) {
  // Dereferenced unchecked, which relies on SetUpTestSuite having registered the engine's types.
  const object::Type& sceneManager = *object::FindType("Corvend.Engine.SceneManager");
  // Undoes the scan made in SetUp, leaving the entries the list has of its own.
  ReflectionList::Reset();
  EXPECT_FALSE(ReflectionList::IsAllowed(sceneManager, LuauContext::Game)) << "the built-in entry is Protected only";
  // Scanning again meets SceneManagerAPI with mask 3, which adds Game to what was Protected only.
  bridge::LuauHelper::SetupEngineAPIClasses();
  EXPECT_TRUE(ReflectionList::IsAllowed(sceneManager, LuauContext::Game));
}

// Checks which further types a class serves besides the one from GetAPIType.
TEST_F(ApiRegistrationTest, RenderersAndTemplateContainersAreServedByTheirBaseClass) {
  // Collects short names into a set, so the order in which the types are returned does not matter.
  auto names = [](const std::vector<const object::Type*>& types) {
    std::set<std::string> out;
    for (const object::Type* t : types) out.emplace(t->Name());
    return out;
  };
  // The sets must be equal, so a renderer type that is added or dropped fails here until the list
  // is updated.
  EXPECT_EQ(names(Make("RendererAPI")->GetDescendantTypes()),
            (std::set<std::string>{"MeshRenderer", "SkinnedMeshRenderer", "SpriteRenderer", "LineRenderer",
                                   "TrailRenderer", "ParticleSystemRenderer"}));
  EXPECT_EQ(names(Make("VisualElementAPI")->GetDescendantTypes()), std::set<std::string>{"TemplateContainer"});
  // TimeAPI is a plain class and declares nothing beyond GetAPIType, so this is the base class's
  // answer: no further types.
  EXPECT_TRUE(Make("TimeAPI")->GetDescendantTypes().empty());
}

}  // namespace
}  // namespace corvend::api
