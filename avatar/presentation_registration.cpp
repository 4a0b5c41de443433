/*
 * Describes the creator-facing types to the object system, so that scripts can find them by name
 * with their fields, properties, methods, events and enum values. One public function runs seven
 * group functions on the same module, and each group builds its types with chained calls that end
 * in an attribute saying which scripts may use them. Small free functions adapt calls: they pick
 * one overload, fix plain parameter types, or take the object as an explicit first parameter.
 * Names, argument names and default values are given here by hand, so this is where the
 * script-visible surface is decided.
 */
#include "avatar/camera_tools.h"
#include "avatar/creator_components.h"
#include "avatar/debug_drawing.h"
#include "avatar/destroy_watcher.h"
#include "avatar/face_rig.h"
#include "avatar/math_util.h"
#include "avatar/rendering_helpers.h"
#include "avatar/ui_components.h"
#include "avatar/detail/presentation_registration.h"
#include "avatar/vorn_utils.h"
#include "core/luau_context.h"
#include "platform/object/attributes.h"

namespace corvend::avatar::detail {

namespace {

// Every type below is registered under this one namespace name, so changing it moves the whole
// script-visible set at once.
constexpr const char* kNamespace = "Corvend";
using object::Arg;
using object::LuauAPIAttribute;

// Fixes the mask as a plain 32-bit integer in the registered signature. ContainsLayer below does
// the same, while LayerValueToLayerNumber is bound directly.
int LayerMaskToLayerNumber(std::int32_t mask) { return LayerUtil::LayerMaskToLayerNumber(mask); }
bool ContainsLayer(std::int32_t mask, int layer) { return LayerUtil::ContainsLayer(mask, layer); }
// CreateSprite is called with one argument here and with four in SpriteOfRect. Giving each form a
// function of its own lets the registration name one exactly, where the address of an overloaded
// function would not say which is meant. The handle comes in by value and is moved on, so it must
// not be used after the call.
object::Ref<engine::Sprite> SpriteOf(object::Ref<engine::Texture2D> texture) {
  return VornExtensions::CreateSprite(std::move(texture));
}
// All four arguments are required here. The default of 100 pixels per unit belongs to the
// registration entry, so it serves script calls and not C++ callers of this function.
object::Ref<engine::Sprite> SpriteOfRect(object::Ref<engine::Texture2D> texture, engine::Rect rect,
                                         engine::Vector2 pivot, float pixelsPerUnit) {
  return VornExtensions::CreateSprite(std::move(texture), rect, pivot, pixelsPerUnit);
}
// Scripts know this function as VornSphereCast; the shorter C++ name is local to this code. The
// layer mask is passed as a plain integer, as in the layer helpers above.
object::Ref<SphereCastReturnData> SphereCast(engine::Vector3 start, engine::Vector3 direction, float radius,
                                             float distance, std::int32_t layerMask) {
  return PhysicsExt::VornSphereCast(start, direction, radius, distance, layerMask);
}
// An adapter for InstanceMethod: the first parameter is the object the script calls on, and only
// the remaining ones are listed as arguments at registration. Position and rotation arrive by
// value, so the call works on copies of its own.
void SetStartingPosRot(VornShake& s, engine::Vector3 p, engine::Quaternion q) { s.SetStartingPosRot(p, q); }
void Shake(VornShake& s, float duration) { s.Shake(duration); }

// Registers two enums, the static helper types and the sphere cast's result type. The helper types
// are marked Static and get neither a base nor a constructor, so a script uses their functions
// without creating an object.
void RegisterEnumsAndUtilities(object::Module& m) {
  // Each string is the name scripts use and is independent of the C++ enumerator beside it.
  // Renaming an enumerator leaves the string as it was, and changing the string breaks scripts
  // that use the old name even though the C++ code still builds.
  object::Register<EngineRunMode>(m, kNamespace, "EngineRunMode")
      .EnumValue("NONE", EngineRunMode::NONE)
      .EnumValue("EDITOR", EngineRunMode::EDITOR)
      .EnumValue("PLAY", EngineRunMode::PLAY)
      .EnumValue("BOTH", EngineRunMode::BOTH)
      .Attribute(LuauAPIAttribute());
  object::Register<VornAxis>(m, kNamespace, "VornAxis")
      .EnumValue("None", VornAxis::None)
      .EnumValue("X", VornAxis::X)
      .EnumValue("Y", VornAxis::Y)
      .EnumValue("Z", VornAxis::Z)
      .Attribute(LuauAPIAttribute());
  object::Register<VornTooling>(m, kNamespace, "VornTooling")
      .Static()
      .Method<&VornTooling::IsValidRunMode>("IsValidRunMode", {Arg("mode")})
      .Attribute(LuauAPIAttribute());
  object::Register<LayerUtil>(m, kNamespace, "LayerUtil")
      .Static()
      .Method<&LayerMaskToLayerNumber>("LayerMaskToLayerNumber", {Arg("mask")})
      .Method<&LayerUtil::LayerValueToLayerNumber>("LayerValueToLayerNumber", {Arg("bitmask")})
      .Method<&ContainsLayer>("ContainsLayer", {Arg("mask"), Arg("layer")})
      .Attribute(LuauAPIAttribute());
  // CreateSprite is registered twice under one name, and the argument lists tell the two apart: a
  // texture alone goes to SpriteOf, while texture, rect and pivot go to SpriteOfRect with
  // pixelsPerUnit filled in as 100. Any further form must differ from both in its arguments.
  // ConvertToLinearToTile is spelled as scripts have to call it, so changing the string changes
  // the script interface.
  object::Register<VornExtensions>(m, kNamespace, "VornExtensions")
      .Static()
      .Method<&VornExtensions::DestroyAllChildren>("DestroyAllChildren", {Arg("sceneObject")})
      .Method<&VornExtensions::HideAllRenderers>("HideAllRenderers", {Arg("sceneObject")})
      .Method<&VornExtensions::ShowAllRenderers>("ShowAllRenderers", {Arg("sceneObject")})
      .Method<&SpriteOf>("CreateSprite", {Arg("texture")})
      .Method<&SpriteOfRect>("CreateSprite",
                             {Arg("texture"), Arg("rect"), Arg("pivot"), Arg("pixelsPerUnit", 100.0f)})
      .Method<&VornExtensions::ClearLocalTransform>("ClearLocalTransform", {Arg("transform")})
      .Method<&VornExtensions::RectTransformToScreenSpace>("RectTransformToScreenSpace", {Arg("rectTransform")})
      .Method<&VornExtensions::ConvertToVector4>("ConvertToVector4", {Arg("rotation")})
      .Method<&VornExtensions::ConvertToQuaternion>("ConvertToQuaternion", {Arg("vector4")})
      .Method<&VornExtensions::ConvertTileToLinear>("ConvertTileToLinear", {Arg("tile"), Arg("stride")})
      .Method<&VornExtensions::ConvertToLinearToTile>("ConvertToLinearToTile", {Arg("value"), Arg("stride")})
      .Attribute(LuauAPIAttribute());
  // Both properties name a getter and no setter, and no constructor is registered: a script
  // receives this object from VornSphereCast and can only read it.
  object::Register<SphereCastReturnData>(m, kNamespace, "SphereCastReturnData")
      .Property<&SphereCastReturnData::HitCount>("HitCount")
      .Property<&SphereCastReturnData::RaycastHits>("RaycastHits")
      .Attribute(LuauAPIAttribute());
  object::Register<PhysicsExt>(m, kNamespace, "PhysicsExt")
      .Static()
      .Method<&SphereCast>("VornSphereCast",
                           {Arg("start"), Arg("direction"), Arg("radius"), Arg("distance"), Arg("layerMask")})
      .Attribute(LuauAPIAttribute());
}

// Registers components that share one pattern: the engine's Behaviour as base, a constructor
// without arguments, then their members. An enum that belongs to a component follows directly
// after it, so its owner is already registered when NestedIn names it.
void RegisterMotionComponents(object::Module& m) {
  object::Register<VornDestroy>(m, kNamespace, "VornDestroy")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&VornDestroy::timeUntilDeathInSeconds>("timeUntilDeathInSeconds")
      .Field<&VornDestroy::destroyMode>("destroyMode")
      .Attribute(LuauAPIAttribute());
  // The name is given without the owner's, since NestedIn supplies that link. RemappingMode and
  // DebugCamera are registered the same way, each straight after its owner; keep such a pair
  // together when moving entries.
  object::Register<VornDestroy::DestroyMode>(m, kNamespace, "DestroyMode")
      .NestedIn<VornDestroy>()
      .EnumValue("DESTROY", VornDestroy::DestroyMode::DESTROY)
      .EnumValue("DEACTIVATE", VornDestroy::DestroyMode::DEACTIVATE)
      .Attribute(LuauAPIAttribute());
  // Field binds a data member directly and names no setter, so these members must stay accessible
  // to this code under their C++ names. Rebuild is registered beside them as a call of its own.
  object::Register<VornGridAlign>(m, kNamespace, "VornGridAlign")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&VornGridAlign::rebuildMode>("rebuildMode")
      .Field<&VornGridAlign::contentHolder>("contentHolder")
      .Field<&VornGridAlign::centerGrid>("centerGrid")
      .Field<&VornGridAlign::numberOfGridElements>("numberOfGridElements")
      .Field<&VornGridAlign::localGridElementSize>("localGridElementSize")
      .Field<&VornGridAlign::randomLocalPositionOffset>("randomLocalPositionOffset")
      .Field<&VornGridAlign::randomLocalEulerOffset>("randomLocalEulerOffset")
      .Field<&VornGridAlign::isDirty>("isDirty")
      .Method<&VornGridAlign::Rebuild>("Rebuild")
      .Attribute(LuauAPIAttribute());
  object::Register<VornLookAt>(m, kNamespace, "VornLookAt")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&VornLookAt::refreshMode>("refreshMode")
      .Field<&VornLookAt::lookTarget>("lookTarget")
      .Field<&VornLookAt::scaleToTarget>("scaleToTarget")
      .Field<&VornLookAt::invertAxis>("invertAxis")
      .Field<&VornLookAt::forwardAxis>("forwardAxis")
      .Field<&VornLookAt::lockAxis>("lockAxis")
      .Field<&VornLookAt::lookRotation>("lookRotation")
      .Attribute(LuauAPIAttribute());
  object::Register<VornMotion>(m, kNamespace, "VornMotion")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&VornMotion::refreshMode>("refreshMode")
      .Field<&VornMotion::transformSpace>("transformSpace")
      .Field<&VornMotion::translate>("translate")
      .Field<&VornMotion::translationSpeed>("translationSpeed")
      .Field<&VornMotion::rotate>("rotate")
      .Field<&VornMotion::angularRotationSpeed>("angularRotationSpeed")
      .Field<&VornMotion::scale>("scale")
      .Field<&VornMotion::scaleSpeed>("scaleSpeed")
      .Field<&VornMotion::sineMotion>("sineMotion")
      .Field<&VornMotion::sineMod>("sineMod")
      .Field<&VornMotion::sineOffset>("sineOffset")
      .Field<&VornMotion::randomizeOffset>("randomizeOffset")
      .Attribute(LuauAPIAttribute());
  // Two kinds of method entry are mixed here. Method takes the class's own member function, as for
  // ShakeForever and StopShake. InstanceMethod takes one of the free functions above, whose first
  // parameter is the shake itself: SetStartingPosRot has three parameters in C++ but lists two
  // arguments, because the object is not counted as one.
  object::Register<VornShake>(m, kNamespace, "VornShake")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&VornShake::shakeDuration>("shakeDuration")
      .Field<&VornShake::shakeOnEnable>("shakeOnEnable")
      .Field<&VornShake::destroyComponentOnEnd>("destroyComponentOnEnd")
      .Field<&VornShake::movementLerpMod>("movementLerpMod")
      .Field<&VornShake::movementsPerSecond>("movementsPerSecond")
      .Field<&VornShake::minimizeShakeOverTime>("minimizeShakeOverTime")
      .Field<&VornShake::maxPositionOffset>("maxPositionOffset")
      .Field<&VornShake::maxRotationOffsetAngles>("maxRotationOffsetAngles")
      .InstanceMethod<&Shake>("Shake", {Arg("duration")})
      .Method<&VornShake::ShakeForever>("ShakeForever")
      .Method<&VornShake::StopShake>("StopShake")
      .InstanceMethod<&SetStartingPosRot>("SetStartingPosRot", {Arg("localPosition"), Arg("localRotation")})
      .Method<&VornShake::GetRandomVector3>("GetRandomVector3", {Arg("maxRange")})
      .Attribute(LuauAPIAttribute());
  object::Register<VornTransformAnchor>(m, kNamespace, "VornTransformAnchor")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&VornTransformAnchor::anchor>("anchor")
      .Field<&VornTransformAnchor::matchPosition>("matchPosition")
      .Field<&VornTransformAnchor::matchRotation>("matchRotation")
      .Field<&VornTransformAnchor::matchScale>("matchScale")
      .Attribute(LuauAPIAttribute());
  // ApplyBones takes no arguments, so a script hands over its input through the fields: mode,
  // source renderer, target root bone and target renderers have to be set before the call for it
  // to see them.
  object::Register<SkinnedMeshBoneSetter>(m, kNamespace, "SkinnedMeshBoneSetter")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&SkinnedMeshBoneSetter::remappingMode>("remappingMode")
      .Field<&SkinnedMeshBoneSetter::sourceSkinnedMeshRenderer>("sourceSkinnedMeshRenderer")
      .Field<&SkinnedMeshBoneSetter::targetRootBone>("targetRootBone")
      .Field<&SkinnedMeshBoneSetter::targetSkinnedMeshRenderers>("targetSkinnedMeshRenderers")
      .Method<&SkinnedMeshBoneSetter::ApplyBones>("ApplyBones")
      .Attribute(LuauAPIAttribute());
  object::Register<SkinnedMeshBoneSetter::RemappingMode>(m, kNamespace, "RemappingMode")
      .NestedIn<SkinnedMeshBoneSetter>()
      .EnumValue("EXISTING_SKINNED_MESH", SkinnedMeshBoneSetter::RemappingMode::EXISTING_SKINNED_MESH)
      .EnumValue("EXISTING_ARMATURE", SkinnedMeshBoneSetter::RemappingMode::EXISTING_ARMATURE)
      .Attribute(LuauAPIAttribute());
  // Only the event is exposed. The braces name the event's parameters in order, so the list must
  // keep the same length and order as the event's C++ signature; here and in TriggerWatcher below
  // there is one.
  object::Register<CollisionWatcher>(m, kNamespace, "CollisionWatcher")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Event<&CollisionWatcher::OnCollide>("OnCollide", {"collision"})
      .Attribute(LuauAPIAttribute());
  object::Register<TriggerWatcher>(m, kNamespace, "TriggerWatcher")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Event<&TriggerWatcher::OnEnter>("OnEnter", {"collider"})
      .Attribute(LuauAPIAttribute());
}

// The points arrive as a vector by value and are moved on, so a long list is copied no further at
// this step. Registered as SetPositions on the tube component.
void SetTubePositions(TubeRendererCS& t, std::vector<engine::Vector3> points) { t.SetPositions(std::move(points)); }

// Registers the reflection camera with its nested enum, the tube renderer and smaller camera and
// effect helpers. All but the enum are components on the Behaviour base.
void RegisterRenderingHelpers(object::Module& m) {
  object::Register<ReflectionCameraScript>(m, kNamespace, "ReflectionCameraScript")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&ReflectionCameraScript::explicitCameraOverride>("explicitCameraOverride")
      .Field<&ReflectionCameraScript::reflectiveSurface>("reflectiveSurface")
      .Field<&ReflectionCameraScript::reflectionTexture>("reflectionTexture")
      .Field<&ReflectionCameraScript::offset>("offset")
      .Field<&ReflectionCameraScript::editorReflectionMode>("editorReflectionMode")
      .Attribute(LuauAPIAttribute());
  object::Register<ReflectionCameraScript::DebugCamera>(m, kNamespace, "DebugCamera")
      .NestedIn<ReflectionCameraScript>()
      .EnumValue("EditorCamera", ReflectionCameraScript::DebugCamera::EditorCamera)
      .EnumValue("GameCamera", ReflectionCameraScript::DebugCamera::GameCamera)
      .Attribute(LuauAPIAttribute());
  object::Register<WorldSpaceScreenScale>(m, kNamespace, "WorldSpaceScreenScale")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&WorldSpaceScreenScale::scale>("scale")
      .Attribute(LuauAPIAttribute());
  // The leading underscores are part of the script-visible names. The tube's members can be
  // reached in two ways, by writing a field directly or by calling a setter that runs the class's
  // code. The material has no field entry: it is a property with both accessors, so reads go
  // through material and writes through SetMaterial.
  object::Register<TubeRendererCS>(m, kNamespace, "TubeRendererCS")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&TubeRendererCS::_positions>("_positions")
      .Field<&TubeRendererCS::_sides>("_sides")
      .Field<&TubeRendererCS::_radiusOne>("_radiusOne")
      .Field<&TubeRendererCS::_radiusTwo>("_radiusTwo")
      .Field<&TubeRendererCS::_useWorldSpace>("_useWorldSpace")
      .Field<&TubeRendererCS::_useTwoRadii>("_useTwoRadii")
      .InstanceMethod<&SetTubePositions>("SetPositions", {Arg("points")})
      .Method<&TubeRendererCS::SetStartRadius>("SetStartRadius", {Arg("radius")})
      .Method<&TubeRendererCS::GetStartRadius>("GetStartRadius")
      .Method<&TubeRendererCS::SetEndRadius>("SetEndRadius", {Arg("radius")})
      .Method<&TubeRendererCS::GetEndRadius>("GetEndRadius")
      .Method<&TubeRendererCS::SetSides>("SetSides", {Arg("sides")})
      .Property<&TubeRendererCS::material, &TubeRendererCS::SetMaterial>("material")
      .Attribute(LuauAPIAttribute());
  // No members are registered, so a script can create the component but reaches nothing on it
  // beyond what its base offers. Several types further down, such as FixDebugManager and
  // CorvendScrollRectConfig, are registered in this same bare form.
  object::Register<EffectCleanup>(m, kNamespace, "EffectCleanup")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(LuauAPIAttribute());
  object::Register<FaceCamera>(m, kNamespace, "FaceCamera")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&FaceCamera::camera>("camera")
      .Field<&FaceCamera::flipped>("flipped")
      .Attribute(LuauAPIAttribute());
}

// Adapter for the event trigger that takes a text key. The key is taken by value, so the string
// lives in this call for as long as the listener's code is running. TriggerEventObj needs no such
// function and is bound directly.
void TriggerEvent(AnimationEventListener& l, std::string key) { l.TriggerEvent(key); }
// The set is a copy of the caller's, so a change the script makes to its own set after the call
// does not reach the copy used here.
void SetFaceTextures(EntityFaceRig& r, FaceTextureSet set) { r.SetFaceTextures(set); }

// Registers animation events, face data and the face rig, base clip presets and the debug
// animator. Three bases occur: EngineObject for the data types AnimationEventData, EntityFaceData
// and BaseClipPreset, Behaviour for the components, and none for the plain records FaceTextureSet
// and BaseClipSelection.
void RegisterFaceAndAnimation(object::Module& m) {
  object::Register<AnimationEventData>(m, kNamespace, "AnimationEventData")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&AnimationEventData::key>("key")
      .Field<&AnimationEventData::stringValue>("stringValue")
      .Field<&AnimationEventData::intValue>("intValue")
      .Field<&AnimationEventData::floatValue>("floatValue")
      .Attribute(LuauAPIAttribute());
  // The listener offers two separate events, one carrying a key and one an object, and two
  // triggers that take the same kinds of argument. The events' parameter names are given here by
  // hand, like the method arguments.
  object::Register<AnimationEventListener>(m, kNamespace, "AnimationEventListener")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&AnimationEventListener::minRepeatMessageTime>("minRepeatMessageTime")
      .Event<&AnimationEventListener::OnAnimEvent>("OnAnimEvent", {"key"})
      .Event<&AnimationEventListener::OnAnimObjEvent>("OnAnimObjEvent", {"obj"})
      .InstanceMethod<&TriggerEvent>("TriggerEvent", {Arg("key")})
      .Method<&AnimationEventListener::TriggerEventObj>("TriggerEventObj", {Arg("obj")})
      .Attribute(LuauAPIAttribute());
  object::Register<FaceTextureSet>(m, kNamespace, "FaceTextureSet")
      .Constructor<>()
      .Field<&FaceTextureSet::friendlyName>("friendlyName")
      .Field<&FaceTextureSet::eyeId>("eyeId")
      .Field<&FaceTextureSet::pupilId>("pupilId")
      .Field<&FaceTextureSet::noseId>("noseId")
      .Field<&FaceTextureSet::mouthId>("mouthId")
      .Field<&FaceTextureSet::eyeDistance>("eyeDistance")
      .Attribute(LuauAPIAttribute());
  object::Register<EntityFaceData>(m, kNamespace, "EntityFaceData")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&EntityFaceData::blinkEye>("blinkEye")
      .Field<&EntityFaceData::eyes>("eyes")
      .Field<&EntityFaceData::pupils>("pupils")
      .Field<&EntityFaceData::noses>("noses")
      .Field<&EntityFaceData::mouths>("mouths")
      .Method<&EntityFaceData::GetEye>("GetEye", {Arg("index")})
      .Attribute(LuauAPIAttribute());
  // Unlike the chains above, this registration is kept in a variable, because the macro below adds
  // to it in separate statements. The attribute comes only with the last statement on rig, so new
  // members belong before that line.
  auto rig = object::Register<EntityFaceRig>(m, kNamespace, "EntityFaceRig");
  rig.Base<engine::Behaviour>().Constructor<>().Field<&EntityFaceRig::faceData>("faceData");
// The macro uses one token both as the member and, through #, as its registered name, so the two
// cannot drift apart. It carries its own semicolon, which is why the uses below stand side by side
// without one. It relies on the local name rig and is undefined right after use.
#define CORVEND_FACE_FIELD(name) rig.Field<&EntityFaceRig::name>(#name);
  CORVEND_FACE_FIELD(eyeHolderL) CORVEND_FACE_FIELD(eyeHolderR) CORVEND_FACE_FIELD(eyeL) CORVEND_FACE_FIELD(pupilL)
  CORVEND_FACE_FIELD(eyeR) CORVEND_FACE_FIELD(pupilR) CORVEND_FACE_FIELD(nose) CORVEND_FACE_FIELD(mouth)
  CORVEND_FACE_FIELD(targetFaceSetIndex) CORVEND_FACE_FIELD(blinkDelayInSeconds) CORVEND_FACE_FIELD(faces)
  CORVEND_FACE_FIELD(currentFaceSetIndex) CORVEND_FACE_FIELD(lastBlinkTime)
#undef CORVEND_FACE_FIELD
  rig.InstanceMethod<&SetFaceTextures>("SetFaceTextures", {Arg("set")}).Attribute(LuauAPIAttribute());
  object::Register<BaseClipSelection>(m, kNamespace, "BaseClipSelection")
      .Constructor<>()
      .Field<&BaseClipSelection::clipName>("clipName")
      .Attribute(LuauAPIAttribute());
  // LoadBaseClipNames and ClearAllSelections take no arguments and work on the preset itself. The
  // selections are reachable as a field, and their element type BaseClipSelection is registered
  // just above with its clip name.
  object::Register<BaseClipPreset>(m, kNamespace, "BaseClipPreset")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&BaseClipPreset::animatorOverrideController>("animatorOverrideController")
      .Field<&BaseClipPreset::baseClipSelections>("baseClipSelections")
      .Method<&BaseClipPreset::LoadBaseClipNames>("LoadBaseClipNames")
      .Method<&BaseClipPreset::ClearAllSelections>("ClearAllSelections")
      .Attribute(LuauAPIAttribute());
  object::Register<EntityDebugAnimator>(m, kNamespace, "EntityDebugAnimator")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&EntityDebugAnimator::anim>("anim")
      .Field<&EntityDebugAnimator::vfxHolder>("vfxHolder")
      .Field<&EntityDebugAnimator::vfxTemplateToSpawn>("vfxTemplateToSpawn")
      .Field<&EntityDebugAnimator::testClip>("testClip")
      .Field<&EntityDebugAnimator::timeBetweenPlaysInSeconds>("timeBetweenPlaysInSeconds")
      .Field<&EntityDebugAnimator::playbackSpeed>("playbackSpeed")
      .Field<&EntityDebugAnimator::transitionDuration>("transitionDuration")
      .Field<&EntityDebugAnimator::lastTimePlayed>("lastTimePlayed")
      .Field<&EntityDebugAnimator::currentVFX>("currentVFX")
      .Field<&EntityDebugAnimator::playing>("playing")
      .Attribute(LuauAPIAttribute());
}

// Registers the static line-drawing helpers, the graph component and a few components with few or
// no members of their own.
void RegisterDebugDrawing(object::Module& m) {
  // Defaults are filled from the end of a call. DrawArc needs its first six arguments; leaving out
  // the rest gives no chord, no sector, 32 segments and a duration of 0, so a script passing
  // arguments by position must give the other three to set a duration. DrawCircle has no defaults
  // and takes all six arguments. Each default is typed like its parameter, 0.0f for a float and 32
  // for a count, and should stay so.
  object::Register<GizmoUtils>(m, kNamespace, "GizmoUtils")
      .Static()
      .Method<&GizmoUtils::DrawSingleLine>("DrawSingleLine",
                                           {Arg("start"), Arg("end"), Arg("color"), Arg("duration", 0.0f)})
      .Method<&GizmoUtils::DrawQuad>("DrawQuad",
                                     {Arg("a"), Arg("b"), Arg("c"), Arg("d"), Arg("color"), Arg("duration", 0.0f)})
      .Method<&GizmoUtils::DrawRect>(
          "DrawRect", {Arg("center"), Arg("orientation"), Arg("extent"), Arg("color"), Arg("duration", 0.0f)})
      .Method<&GizmoUtils::DrawBox>(
          "DrawBox", {Arg("center"), Arg("orientation"), Arg("halfSize"), Arg("color"), Arg("duration", 0.0f)})
      .Method<&GizmoUtils::DrawCircle>("DrawCircle", {Arg("center"), Arg("rotation"), Arg("radius"),
                                                      Arg("segments"), Arg("color"), Arg("duration")})
      .Method<&GizmoUtils::DrawArc>("DrawArc", {Arg("startAngle"), Arg("endAngle"), Arg("center"),
                                                Arg("orientation"), Arg("radius"), Arg("color"),
                                                Arg("drawChord", false), Arg("drawSector", false),
                                                Arg("arcSegments", 32), Arg("duration", 0.0f)})
      .Method<&GizmoUtils::DrawSphere>("DrawSphere", {Arg("center"), Arg("radius"), Arg("color"),
                                                      Arg("segments", 4), Arg("duration", 0.0f)})
      .Method<&GizmoUtils::TogglePauseEngine>("TogglePauseEngine")
      .Attribute(LuauAPIAttribute());
  // minValue and maxValue are properties without a setter, so a script reads them but cannot
  // assign one alone; SetRange takes both limits in one call and ClearRange takes none.
  // useAutoRange, by contrast, is a plain field that can be written directly.
  object::Register<VisualGraphComponent>(m, kNamespace, "VisualGraphComponent")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&VisualGraphComponent::image>("image")
      .Field<&VisualGraphComponent::dataResolution>("dataResolution")
      .Field<&VisualGraphComponent::logValues>("logValues")
      .Field<&VisualGraphComponent::testGraphOverTime>("testGraphOverTime")
      .Field<&VisualGraphComponent::testGraph>("testGraph")
      .Field<&VisualGraphComponent::useAutoRange>("useAutoRange")
      .Property<&VisualGraphComponent::minValue>("minValue")
      .Property<&VisualGraphComponent::maxValue>("maxValue")
      .Method<&VisualGraphComponent::AddValue>("AddValue", {Arg("value")})
      .Method<&VisualGraphComponent::AddValues>("AddValues", {Arg("x"), Arg("y"), Arg("z")})
      .Method<&VisualGraphComponent::UpdateMesh>("UpdateMesh")
      .Method<&VisualGraphComponent::SetLineColor>("SetLineColor", {Arg("colorA")})
      .Method<&VisualGraphComponent::SetLineColors>("SetLineColors", {Arg("colorA"), Arg("colorB"), Arg("colorC")})
      .Method<&VisualGraphComponent::SetRange>("SetRange", {Arg("min"), Arg("max")})
      .Method<&VisualGraphComponent::ClearRange>("ClearRange")
      .Attribute(LuauAPIAttribute());
  object::Register<FixDebugManager>(m, kNamespace, "FixDebugManager")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(LuauAPIAttribute());
  object::Register<TestStateComponent>(m, kNamespace, "TestStateComponent")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(LuauAPIAttribute());
  object::Register<TestStateAbstractBehaviour>(m, kNamespace, "TestStateAbstractBehaviour")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&TestStateAbstractBehaviour::FirstArg>("FirstArg")
      .Field<&TestStateAbstractBehaviour::OverrideArg>("OverrideArg")
      .Attribute(LuauAPIAttribute());
  object::Register<AnotherArbitraryComponent>(m, kNamespace, "AnotherArbitraryComponent")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(LuauAPIAttribute());
}

// Needs no recorder object: it calls a function of the class itself and is registered with Method.
// The save and naming functions below take the recorder as first parameter and are registered with
// InstanceMethod instead.
void TakeScreenshot(std::string fileName, int superSampleSize, bool png) {
  InternalCameraScreenshotRecorder::TakeScreenshot(fileName, superSampleSize, png);
}
// The camera is a borrowed pointer, passed on as it comes, null included, so the recorder's code
// decides what null means. There is no png choice in this form.
void TakeCameraScreenshot(engine::Camera* camera, std::string fileName, int superSampleSize) {
  InternalCameraScreenshotRecorder::TakeCameraScreenshot(camera, fileName, superSampleSize);
}
// Runs on a given recorder and hands back the response object, whose path, size and extension
// scripts read as fields. SaveRenderTexture does the same for a render texture; the two have
// separate script names, so the texture's type never has to select between them.
object::Ref<CameraScreenshotResponse> SaveTexture(InternalCameraScreenshotRecorder& r, engine::Texture2D* texture,
                                                  std::string fileName, bool png) {
  return r.SaveTexture(texture, fileName, png);
}
object::Ref<CameraScreenshotResponse> SaveRenderTexture(InternalCameraScreenshotRecorder& r,
                                                        engine::RenderTexture* texture, std::string fileName,
                                                        bool png) {
  return r.SaveRenderTexture(texture, fileName, png);
}
// This and NameByFile are both registered as ScreenShotName. Their argument counts differ, three
// against two, which keeps the calls apart: width, height and png come here, a file name and png
// go to the other. Both take the recorder as const, so asking for a name goes through its
// read-only functions.
std::string NameBySize(const InternalCameraScreenshotRecorder& r, int width, int height, bool png) {
  return r.ScreenShotName(width, height, png);
}
std::string NameByFile(const InternalCameraScreenshotRecorder& r, std::string fileName, bool png) {
  return r.ScreenShotName(fileName, png);
}
// These four adapters put the session store behind plain string parameters. The two that write
// take the store by reference and the two that read take it as const, so a reader here cannot call
// a changing function by accident.
void SetSessionString(EditorSessionState& s, std::string key, std::string value) { s.SetString(key, value); }
void RemoveSessionString(EditorSessionState& s, std::string key) { s.RemoveString(key); }
// The result is the general Value type, so the registered signature does not promise a string, and
// a script should look at what it gets before using it as one.
object::Value GetSessionString(const EditorSessionState& s, std::string key) { return s.GetString(key); }
bool GetSessionBoolean(const EditorSessionState& s, std::string key) { return s.GetBoolean(key); }
float ClampAngle(float angle, float min, float max) { return MathUtil::ClampAngle(angle, min, max); }

// Registers the cameras, the angle helper, the screenshot recorder with its types, quality
// reporting and the session store. Two access levels occur in this group: the recorder's three
// types use the restricted attribute declared in the middle, and the others the plain one.
void RegisterCameraTools(object::Module& m) {
  object::Register<FlyingCamera>(m, kNamespace, "FlyingCamera")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&FlyingCamera::_angles>("_angles")
      .Field<&FlyingCamera::speed>("speed")
      .Field<&FlyingCamera::fastSpeed>("fastSpeed")
      .Field<&FlyingCamera::mouseSpeed>("mouseSpeed")
      .Attribute(LuauAPIAttribute());
  object::Register<OcclusionCam>(m, kNamespace, "OcclusionCam")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&OcclusionCam::targetCamera>("targetCamera")
      .Field<&OcclusionCam::adjustToHead>("adjustToHead")
      .Method<&OcclusionCam::Init>("Init", {Arg("camera")})
      .Method<&OcclusionCam::BumpForOcclusion>("BumpForOcclusion",
                                               {Arg("targetPosition"), Arg("lineOfSightCheckPos"), Arg("mask")})
      .Attribute(LuauAPIAttribute());
  object::Register<MathUtil>(m, kNamespace, "MathUtil")
      .Static()
      .Method<&ClampAngle>("ClampAngle", {Arg("angle"), Arg("min"), Arg("max")})
      .Attribute(LuauAPIAttribute());
  // The recorder writes files: the platform's scripts alone reach it.
  const LuauAPIAttribute protectedOnly(static_cast<std::int32_t>(core::LuauContext::Protected));
  // The folder enum and the response carry the same restriction as the recorder they serve. When
  // adding a type to the recorder's interface, give it this attribute too; the plain one would
  // make that type visible to scripts that cannot reach the recorder.
  object::Register<SaveFolder>(m, kNamespace, "SaveFolder")
      .EnumValue("ApplicationData", SaveFolder::ApplicationData)
      .EnumValue("PicturesFolder", SaveFolder::PicturesFolder)
      .EnumValue("Documents", SaveFolder::Documents)
      .Attribute(protectedOnly);
  object::Register<CameraScreenshotResponse>(m, kNamespace, "CameraScreenshotResponse")
      .Constructor<>()
      .Field<&CameraScreenshotResponse::path>("path")
      .Field<&CameraScreenshotResponse::filesize>("filesize")
      .Field<&CameraScreenshotResponse::extension>("extension")
      .Attribute(protectedOnly);
  // The same Instance accessor is registered twice, as the property Instance and as the method
  // GetInstance, so either spelling reaches it. TakeScreenshot can be called with no arguments, in
  // which case the size factor is 1 and png is true. SaveTexture, SaveRenderTexture and both
  // naming forms have no defaults and need all their arguments.
  object::Register<InternalCameraScreenshotRecorder>(m, kNamespace, "InternalCameraScreenshotRecorder")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&InternalCameraScreenshotRecorder::saveFolder>("saveFolder")
      .Field<&InternalCameraScreenshotRecorder::shouldSaveCaptures>("shouldSaveCaptures")
      .Field<&InternalCameraScreenshotRecorder::resWidth>("resWidth")
      .Field<&InternalCameraScreenshotRecorder::resHeight>("resHeight")
      .Property<&InternalCameraScreenshotRecorder::Instance>("Instance")
      .Event<&InternalCameraScreenshotRecorder::onPictureTaken>("onPictureTaken", {"texture"})
      .Method<&TakeScreenshot>("TakeScreenshot",
                               {Arg("fileName", std::string()), Arg("superSampleSize", 1), Arg("png", true)})
      .Method<&TakeCameraScreenshot>("TakeCameraScreenshot",
                                     {Arg("camera"), Arg("fileName", std::string()), Arg("superSampleSize", 1)})
      .Method<&InternalCameraScreenshotRecorder::GetScreenshotTexture>("GetScreenshotTexture")
      .Method<&InternalCameraScreenshotRecorder::Instance>("GetInstance")
      .InstanceMethod<&SaveTexture>("SaveTexture", {Arg("texture"), Arg("fileName"), Arg("png")})
      .InstanceMethod<&SaveRenderTexture>("SaveRenderTexture", {Arg("renderTexture"), Arg("fileName"), Arg("png")})
      .InstanceMethod<&NameBySize>("ScreenShotName", {Arg("width"), Arg("height"), Arg("png")})
      .InstanceMethod<&NameByFile>("ScreenShotName", {Arg("fileName"), Arg("png")})
      .Method<&InternalCameraScreenshotRecorder::FolderName>("FolderName")
      .Attribute(protectedOnly);
  // From here on the types use the plain attribute again. FrameHealth and QualityReport come
  // before QualityManager, whose event has parameters named health and report.
  object::Register<FrameHealth>(m, kNamespace, "FrameHealth")
      .EnumValue("Ok", FrameHealth::Ok)
      .EnumValue("Unhealthy", FrameHealth::Unhealthy)
      .Attribute(LuauAPIAttribute());
  object::Register<QualityReport>(m, kNamespace, "QualityReport")
      .Constructor<>()
      .Field<&QualityReport::gpuAvg>("gpuAvg")
      .Field<&QualityReport::cpuMainAvg>("cpuMainAvg")
      .Field<&QualityReport::cpuRenderAvg>("cpuRenderAvg")
      .Field<&QualityReport::numFrames>("numFrames")
      .Attribute(LuauAPIAttribute());
  // The event has two parameters, and the names must stay in the order in which the event passes
  // them. As with the recorder, Instance is offered both as a property and as GetInstance.
  object::Register<QualityManager>(m, kNamespace, "QualityManager")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&QualityManager::Instance>("Instance")
      .Method<&QualityManager::Instance>("GetInstance")
      .Event<&QualityManager::OnQualityCheck>("OnQualityCheck", {"health", "report"})
      .Attribute(LuauAPIAttribute());
  // The registered names drop the word Session that the adapters carry, so scripts call SetString,
  // RemoveString, GetString and GetBoolean. The store is reached through the Instance property;
  // there is no GetInstance form here.
  object::Register<EditorSessionState>(m, kNamespace, "EditorSessionState")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&EditorSessionState::Instance>("Instance")
      .InstanceMethod<&SetSessionString>("SetString", {Arg("key"), Arg("value")})
      .InstanceMethod<&RemoveSessionString>("RemoveString", {Arg("key")})
      .InstanceMethod<&GetSessionString>("GetString", {Arg("key")})
      .InstanceMethod<&GetSessionBoolean>("GetBoolean", {Arg("key")})
      .Attribute(LuauAPIAttribute());
}

// Registers the interface components, vibration feedback and two tools limited to the protected
// context. The attributes differ within this group, so check the one at the end of a chain before
// copying it for a new type.
void RegisterUIComponents(object::Module& m) {
  object::Register<CorvendRedirectScroll>(m, kNamespace, "CorvendRedirectScroll")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&CorvendRedirectScroll::redirectTarget>("redirectTarget")
      .Field<&CorvendRedirectScroll::ignoreDrag>("ignoreDrag")
      .Field<&CorvendRedirectScroll::isDragging>("isDragging")
      .Field<&CorvendRedirectScroll::isMouseOver>("isMouseOver")
      .Attribute(LuauAPIAttribute());
  object::Register<CorvendScrollRectConfig>(m, kNamespace, "CorvendScrollRectConfig")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(LuauAPIAttribute());
  object::Register<CorvendConstantPixelScaler>(m, kNamespace, "CorvendConstantPixelScaler")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(LuauAPIAttribute());
  object::Register<WorldSpaceCanvasScaler>(m, kNamespace, "WorldSpaceCanvasScaler")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&WorldSpaceCanvasScaler::cam>("cam")
      .Field<&WorldSpaceCanvasScaler::faceCamera>("faceCamera")
      .Field<&WorldSpaceCanvasScaler::targetScreenHeightScale>("targetScreenHeightScale")
      .Field<&WorldSpaceCanvasScaler::smoothTime>("smoothTime")
      .Attribute(LuauAPIAttribute());
  object::Register<CanvasHitDetector>(m, kNamespace, "CanvasHitDetector")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Method<&CanvasHitDetector::IsPointerOverUI>("IsPointerOverUI")
      .Method<&CanvasHitDetector::IsPointerOverTarget>("IsPointerOverTarget", {Arg("sceneObject")})
      .Attribute(LuauAPIAttribute());
  // A script can write value as a field or call SetValue. The first goes straight to the member
  // and the second runs the toggle's own code, so the two are not interchangeable. onValueChanged
  // has one parameter, named value as well.
  object::Register<InternalToggle>(m, kNamespace, "InternalToggle")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&InternalToggle::value>("value")
      .Field<&InternalToggle::bgImage>("bgImage")
      .Field<&InternalToggle::handle>("handle")
      .Field<&InternalToggle::activeColor>("activeColor")
      .Field<&InternalToggle::inactiveColor>("inactiveColor")
      .Event<&InternalToggle::onValueChanged>("onValueChanged", {"value"})
      .Method<&InternalToggle::SetValue>("SetValue", {Arg("value")})
      .Method<&InternalToggle::Button_OnClick>("Button_OnClick")
      .Attribute(LuauAPIAttribute());
  object::Register<LoginMethodButton>(m, kNamespace, "LoginMethodButton")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&LoginMethodButton::overlay>("overlay")
      .Attribute(LuauAPIAttribute());
  object::Register<ForceClose>(m, kNamespace, "ForceClose")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&ForceClose::container>("container")
      .Field<&ForceClose::fill>("fill")
      .Field<&ForceClose::text>("text")
      .Field<&ForceClose::holdTimeRequired>("holdTimeRequired")
      .Attribute(LuauAPIAttribute());
  // Kept in a variable, like the face rig, so that the loop can add one value per pass and the
  // attribute can follow once all values are in.
  auto vibration = object::Register<VibrationFeedbackType>(m, kNamespace, "VibrationFeedbackType");
  // The position in this table is the numeric value of the enumerator: index 3 registers
  // "Selection" for the value 3. The order must therefore match the enum, counting from 0 without
  // gaps. A name put in the middle shifts the values of all later names, and the compiler would
  // not notice.
  static constexpr const char* kVibrationNames[] = {"Light", "Medium", "Heavy", "Selection",
                                                    "NotificationSuccess", "NotificationWarning",
                                                    "NotificationError"};
  // The bound is the table's length, written out. A larger one would read past the end of the
  // table, and a smaller one would leave the last names unregistered, so change it whenever a name
  // is added or removed.
  for (int i = 0; i < 7; ++i) vibration.EnumValue(kVibrationNames[i], static_cast<VibrationFeedbackType>(i));
  vibration.Attribute(LuauAPIAttribute());
  object::Register<VibrationManager>(m, kNamespace, "VibrationManager")
      .Static()
      .Method<&VibrationManager::Play>("Play", {Arg("type")})
      .Attribute(LuauAPIAttribute());
  // A static type with a single function, limited to the protected context like the screenshot
  // recorder. The attribute applies to the whole type, so any function added here is restricted as
  // well.
  object::Register<InternalCorvendUtil>(m, kNamespace, "InternalCorvendUtil")
      .Static()
      .Method<&InternalCorvendUtil::HandleWindowSize>("HandleWindowSize")
      .Attribute(LuauAPIAttribute(static_cast<std::int32_t>(core::LuauContext::Protected)));
  // It writes files: the platform's scripts alone.
  object::Register<EditorScreenShotTool>(m, kNamespace, "EditorScreenShotTool")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&EditorScreenShotTool::folder>("folder")
      .Field<&EditorScreenShotTool::localFolderPath>("localFolderPath")
      .Field<&EditorScreenShotTool::fileName>("fileName")
      .Field<&EditorScreenShotTool::addFilenameDateTime>("addFilenameDateTime")
      .Field<&EditorScreenShotTool::superScaleSize>("superScaleSize")
      .Field<&EditorScreenShotTool::transparentBackground>("transparentBackground")
      .Method<&EditorScreenShotTool::TakeScreenshotRender>("TakeScreenshotRender")
      .Method<&EditorScreenShotTool::TakeScreenshotRenderTransparent>("TakeScreenshotRenderTransparent")
      .Attribute(LuauAPIAttribute(static_cast<std::int32_t>(core::LuauContext::Protected)));
  object::Register<CorvendDraggable>(m, kNamespace, "CorvendDraggable")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(LuauAPIAttribute());
}

}  // namespace

// The one function here with external linkage; the group functions and adapters are private to
// this code. A new group must be called here or its types are never registered. Each nested enum
// is registered in the same group as its owner, so changing the order of these calls does not
// separate them. Each call registers the full set in the given module, so it is meant to run once
// per module.
void RegisterCreatorTypes(object::Module& m) {
  RegisterUIComponents(m);
  RegisterCameraTools(m);
  RegisterDebugDrawing(m);
  RegisterFaceAndAnimation(m);
  RegisterRenderingHelpers(m);
  RegisterEnumsAndUtilities(m);
  RegisterMotionComponents(m);
}

}  // namespace corvend::avatar::detail
