/*
 * Makes the avatar types known to the object system, so that scripts can use them by name, and to
 * the asset registry, so that some of them load from JSON. RegisterAvatar is the way in: it
 * registers the types once per process, then on each call sets the JSON loaders, the startup hooks
 * and the presentation service. The two halves meet in ReadMembers, which finds the field for a
 * JSON key through the type registration, so a type must be registered before one of its assets is
 * loaded. The strings given to the registrations are therefore a contract with scripts and asset
 * files, and changing one breaks whatever uses the old name. Small free functions adapt members
 * that are not bound directly.
 */
#include "avatar/avatar_registration.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "api/api_hooks.h"
#include "avatar/accessory.h"
#include "avatar/accessory_randomizer.h"
#include "avatar/canvas_distance_manager.h"
#include "avatar/destroy_watcher.h"
#include "avatar/face_rig.h"
#include "avatar/gear_bundle.h"
#include "avatar/detail/presentation_registration.h"
#include "avatar/material_color.h"
#include "avatar/math_util.h"
#include "avatar/mesh_combiner.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/media/particle_system.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/scene/value_json.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::avatar {

namespace {
constexpr const char* kNamespace = "Corvend";

// Scripts set the condition's distance and its square together.
float MaxDistanceOf(const CanvasDistanceCondition& c) { return c._maxDistance; }
// Keeps the two fields in step: a distance of 5 stores 5 and 25. The square lets a distance check
// compare squared lengths without taking a root.
void SetMaxDistance(CanvasDistanceCondition& c, float d) {
  c._maxDistance = d;
  c.maxDistanceSqrd = d * d;
}

// Gives code that knows only the api interface access to avatar features. It holds no state of its
// own, so the single instance published by RegisterAvatar serves every caller.
class PresentationService final : public api::IPresentationServices {
 public:
  // An object gets at most one watcher through this method: the first call adds it and later calls
  // hang further handlers on the same one. The handler is attached to both events, so it may run
  // once for the disable and again for the destroy, and must cope with being called twice.
  void WatchDisableAndDestroy(engine::SceneObject& sceneObject, std::function<void()> handler) override {
    DestroyWatcher* watcher = sceneObject.GetComponent<DestroyWatcher>();
    if (watcher == nullptr) watcher = sceneObject.AddComponent<DestroyWatcher>();
    // This has to be the copy and the next line the move. The other way round, the disabled event
    // would receive a function that has already been moved from.
    watcher->disabledEvent.Add(handler);
    watcher->destroyedEvent.Add(std::move(handler));
  }
  float ClampAngle(float angle, float min, float max) override { return MathUtil::ClampAngle(angle, min, max); }
};

// The lookup answers with a pointer that is null when no setting matches. Scripts get an empty
// value in that case, and the pointer is never dereferenced.
object::Value ColorSettingByMaterial(MaterialColor& c, engine::Material* m) {
  ColorSetting* s = c.GetColorSettingByMaterial(m);
  return s ? object::Value(*s) : object::Value();
}
// This function and the next take no object, so they are bound as members of the type itself. In
// the ones below, the first parameter is the object a script calls on and the rest are the
// script's arguments.
std::string BodyMaskName(int bit) { return AccessoryComponent::GetBodyMaskName(bit); }
std::vector<BodyMaskInspectorData> InspectorDatas() { return AccessoryComponent::BodyMaskInspectorDatas(); }
engine::Transform* SlotTransform(const CharacterRig& rig, AccessorySlot slot) { return rig.GetSlotTransform(slot); }
void SetInstanceId(AccessoryComponent& c, std::string id) { c.SetInstanceId(id); }
void ApplyRandomizer(AccessoryRandomizer& r, std::string seed) { r.Apply(seed); }
std::string CombinerText(const MeshCombiner& c) { return c.ToString(); }
std::string ReferenceText(const MeshCopyReference& r) { return r.ToString(); }
// Lets the combiner's lodCount() method appear to scripts as a property without a setter.
int CombinerLodCount(const MeshCombiner& c) { return c.lodCount(); }

void RegisterEnums(object::Module& m) {
  auto slot = object::Register<AccessorySlot>(m, kNamespace, "AccessorySlot");
  // A name's position is its enum value: "Root" is 0, "Head" is 1 and "BackChest" is 36. Inserting
  // or moving a name shifts the names after it onto other slots. The array is sized by
  // kAccessorySlotCount, so a name too many does not compile, but a name too few leaves null
  // pointers at the end that the loop below would register.
  static constexpr const char* kSlotNames[kAccessorySlotCount] = {
      "Root", "Head", "Hair", "Face", "Neck", "Torso", "RightHand", "LeftHand", "Waist", "Legs", "Feet", "Ears",
      "Nose", "TorsoOuter", "TorsoInner", "Backpack", "Hands", "HandsOuter", "LeftWrist", "RightWrist", "LegsOuter",
      "LegsInner", "FeetInner", "LeftFoot", "RightFoot", "LeftLegUpper", "LeftLegLower", "RightLegUpper",
      "RightLegLower", "LeftArmUpper", "LeftArmLower", "RightArmUpper", "RightArmLower", "RightShoulder",
      "LeftShoulder", "FrontChest", "BackChest"};
  for (int i = 0; i < kAccessorySlotCount; ++i) slot.EnumValue(kSlotNames[i], static_cast<AccessorySlot>(i));
  slot.Attribute(object::LuauAPIAttribute());
}

// These types are nested in AccessoryComponent, so scripts reach them through that type and not
// directly in the namespace.
void RegisterNestedEnums(object::Module& m) {
  object::Register<VisibilityMode>(m, kNamespace, "VisibilityMode")
      .NestedIn<AccessoryComponent>()
      .EnumValue("ThirdPerson", VisibilityMode::ThirdPerson)
      .EnumValue("FirstPerson", VisibilityMode::FirstPerson)
      .EnumValue("Both", VisibilityMode::Both)
      .Attribute(object::LuauAPIAttribute());
  auto mask = object::Register<BodyMask>(m, kNamespace, "BodyMask").NestedIn<AccessoryComponent>();
  // A name's position is its bit number: "FACE" at index 1 becomes 1 << 1 = 2, and "HIPS" at index
  // 16 becomes 1 << 16 = 65536. The UNUSED entries hold their places so that later names keep
  // their bits. The digits in them are part of the name only: "UNUSED5" sits at bit 13.
  static constexpr const char* kMaskNames[31] = {
      "HAIR",         "FACE",         "R_ARM_UPPER", "L_ARM_UPPER", "EARS",        "UNUSED1",      "UNUSED2",
      "L_ARM_LOWER",  "L_HAND",       "R_HAND",      "R_ARM_LOWER", "R_ARM_JOINTS", "L_ARM_JOINTS", "UNUSED5",
      "UNUSED6",      "L_LEG_UPPER",  "HIPS",        "TORSO",       "R_LEG_UPPER", "R_LEG_JOINTS", "L_LEG_JOINTS",
      "UNUSED9",      "UNUSED10",     "L_LEG_LOWER", "L_FOOT",      "R_FOOT",      "R_LEG_LOWER",  "UNUSED11",
      "UNUSED12",     "UNUSED13",     "UNUSED14"};
  // Zero has no bit set, so the loop below cannot produce it and it is added by hand.
  mask.EnumValue("NONE", BodyMask::NONE);
  // The last index is 30, and 1 << 30 is the highest single bit that is still a positive 32-bit
  // int.
  for (int i = 0; i < 31; ++i) mask.EnumValue(kMaskNames[i], static_cast<BodyMask>(1 << i));
  mask.Attribute(object::LuauAPIAttribute());
  object::Register<BodyMaskInspectorData>(m, kNamespace, "BodyMaskInspectorData")
      .NestedIn<AccessoryComponent>()
      .Constructor<>()
      .Field<&BodyMaskInspectorData::name>("name")
      .Field<&BodyMaskInspectorData::bodyMask>("bodyMask")
      .Attribute(object::LuauAPIAttribute());
}

void RegisterMaterialColor(object::Module& m) {
  using object::Arg;
  // The members are bound directly except GetColorSettingByMaterial, which goes through the
  // wrapper above so that a material without a setting gives an empty value.
  object::Register<MaterialColor>(m, kNamespace, "MaterialColor")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&MaterialColor::colorSettings>("colorSettings")
      .Field<&MaterialColor::addedByEditorScript>("addedByEditorScript")
      .Method<&MaterialColor::DoUpdate>("DoUpdate")
      .Method<&MaterialColor::SetColor>("SetColor", {Arg("index"), Arg("color")})
      .Method<&MaterialColor::SetColorOnAll>("SetColorOnAll", {Arg("color")})
      .Method<&MaterialColor::CopyFrom>("CopyFrom", {Arg("other")})
      .Method<&MaterialColor::RefreshVariables>("RefreshVariables")
      .InstanceMethod<&ColorSettingByMaterial>("GetColorSettingByMaterial", {Arg("material")})
      .Method<&MaterialColor::InitializeColorsFromCurrentMaterials>("InitializeColorsFromCurrentMaterials")
      .Method<&MaterialColor::EditorFirstTimeSetup>("EditorFirstTimeSetup")
      .Method<&MaterialColor::Clear>("Clear")
      .Attribute(object::LuauAPIAttribute());
  // A plain value type without an engine base, nested in MaterialColor. It has a parameterless
  // constructor, so a script can build one and fill in its fields.
  object::Register<ColorSetting>(m, kNamespace, "ColorSetting")
      .NestedIn<MaterialColor>()
      .Constructor<>()
      .Field<&ColorSetting::baseColor>("baseColor")
      .Field<&ColorSetting::reference>("reference")
      .Attribute(object::LuauAPIAttribute());
  object::Register<MaterialInfo>(m, kNamespace, "MaterialInfo")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&MaterialInfo::Materials>("Materials")
      .Attribute(object::LuauAPIAttribute());
  object::Register<AccessoryTemplateEditor>(m, kNamespace, "AccessoryTemplateEditor")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(object::LuauAPIAttribute());
}

void RegisterAccessories(object::Module& m) {
  using object::Arg;
  using object::HideFromTS;
  // The local position, rotation and scale are properties, so a script's write runs the setter,
  // while the entries bound as fields are written straight into the component.
  // BodyMaskInspectorDatas has a getter and no setter, and like GetBodyMaskName it needs no
  // instance.
  object::Register<AccessoryComponent>(m, kNamespace, "AccessoryComponent")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&AccessoryComponent::accessorySlot>("accessorySlot")
      .Field<&AccessoryComponent::visibilityMode>("visibilityMode")
      .Field<&AccessoryComponent::skinnedToCharacter>("skinnedToCharacter")
      .Field<&AccessoryComponent::meshLods>("meshLods")
      .Field<&AccessoryComponent::canMeshCombine>("canMeshCombine")
      .Field<&AccessoryComponent::bodyMask>("bodyMask")
      .Field<&AccessoryComponent::serverClassId>("serverClassId")
      .Field<&AccessoryComponent::serverClassIdStaging>("serverClassIdStaging")
      .Field<&AccessoryComponent::serverInstanceId>("serverInstanceId")
      .Property<&AccessoryComponent::localPosition, &AccessoryComponent::SetLocalPosition>("localPosition")
      .Property<&AccessoryComponent::localRotation, &AccessoryComponent::SetLocalRotation>("localRotation")
      .Property<&AccessoryComponent::localScale, &AccessoryComponent::SetLocalScale>("localScale")
      .Property<&InspectorDatas>("BodyMaskInspectorDatas")
      .Method<&AccessoryComponent::GetServerClassId>("GetServerClassId")
      .Method<&AccessoryComponent::GetServerInstanceId>("GetServerInstanceId")
      .Method<&AccessoryComponent::GetSlotNumber>("GetSlotNumber")
      .InstanceMethod<&SetInstanceId>("SetInstanceId", {Arg("id")})
      .Method<&AccessoryComponent::HasFlag>("HasFlag", {Arg("flag")})
      .Method<&AccessoryComponent::Copy>("Copy", {Arg("other")})
      .Method<&BodyMaskName>("GetBodyMaskName", {Arg("bit")})
      .Attribute(object::LuauAPIAttribute());
  // Called after the component's own registration, so the outer type is already known when these
  // name it.
  RegisterNestedEnums(m);
  // This type and the next two derive from EngineObject, not Behaviour: they are assets, not
  // components on a scene object. Each also has a JSON loader in RegisterAssetTypes, and the field
  // names given here are the keys its file may use. Renaming a field here makes existing files
  // fail with an unknown field error.
  object::Register<AccessoryFace>(m, kNamespace, "AccessoryFace")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&AccessoryFace::serverClassId>("serverClassId")
      .Field<&AccessoryFace::serverClassIdStaging>("serverClassIdStaging")
      .Field<&AccessoryFace::serverInstanceId>("serverInstanceId")
      .Field<&AccessoryFace::decalTexture>("decalTexture")
      .Method<&AccessoryFace::GetServerClassId>("GetServerClassId")
      .Attribute(object::LuauAPIAttribute());
  object::Register<AccessoryOutfit>(m, kNamespace, "AccessoryOutfit")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&AccessoryOutfit::accessories>("accessories")
      .Field<&AccessoryOutfit::faceDecal>("faceDecal")
      .Field<&AccessoryOutfit::forceSkinColor>("forceSkinColor")
      .Field<&AccessoryOutfit::skinColor>("skinColor")
      .Attribute(object::LuauAPIAttribute());
  object::Register<AvatarAccessoryCollection>(m, kNamespace, "AvatarAccessoryCollection")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&AvatarAccessoryCollection::accessories>("accessories")
      .Field<&AvatarAccessoryCollection::faces>("faces")
      .Field<&AvatarAccessoryCollection::skinColors>("skinColors")
      .Attribute(object::LuauAPIAttribute());
  // Two script names differ only in case: rightHand is the stored field and can be written,
  // RightHand is a property with a getter only.
  object::Register<AccessoryHelper>(m, kNamespace, "AccessoryHelper")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&AccessoryHelper::rightHand>("rightHand")
      .Property<&AccessoryHelper::RightHand>("RightHand")
      .Attribute(object::LuauAPIAttribute());

  // The registration is kept in a variable so that the macro below can go on adding fields to it.
  auto rig = object::Register<CharacterRig>(m, kNamespace, "CharacterRig");
  rig.Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&CharacterRig::bodyMesh>("bodyMesh")
      .Field<&CharacterRig::armsMesh>("armsMesh")
      .Field<&CharacterRig::headMesh>("headMesh")
      .Field<&CharacterRig::faceMesh>("faceMesh")
      .Field<&CharacterRig::viewmodelArmsMesh>("viewmodelArmsMesh")
      .Field<&CharacterRig::bodyMeshLOD>("bodyMeshLOD")
      .Field<&CharacterRig::armsMeshLOD>("armsMeshLOD")
      .Field<&CharacterRig::headMeshLOD>("headMeshLOD");
// Builds the script name from the member's own name, so the two cannot drift apart:
// CORVEND_RIG_FIELD(head) registers &CharacterRig::head as "head". A misspelt member does not
// compile. The macro is undefined after the list to keep it out of the rest of the code.
#define CORVEND_RIG_FIELD(name) rig.Field<&CharacterRig::name>(#name);
  CORVEND_RIG_FIELD(rigHolder) CORVEND_RIG_FIELD(rootMotion) CORVEND_RIG_FIELD(master) CORVEND_RIG_FIELD(hips)
  CORVEND_RIG_FIELD(spine) CORVEND_RIG_FIELD(head) CORVEND_RIG_FIELD(upperArmL) CORVEND_RIG_FIELD(forearmL)
  CORVEND_RIG_FIELD(handL) CORVEND_RIG_FIELD(fingersL) CORVEND_RIG_FIELD(thumbL) CORVEND_RIG_FIELD(upperArmR)
  CORVEND_RIG_FIELD(forearmR) CORVEND_RIG_FIELD(handR) CORVEND_RIG_FIELD(fingersR) CORVEND_RIG_FIELD(thumbR)
  CORVEND_RIG_FIELD(thighL) CORVEND_RIG_FIELD(shinL) CORVEND_RIG_FIELD(footL) CORVEND_RIG_FIELD(thighR)
  CORVEND_RIG_FIELD(shinR) CORVEND_RIG_FIELD(footR) CORVEND_RIG_FIELD(headTop) CORVEND_RIG_FIELD(neck)
  CORVEND_RIG_FIELD(spineChest) CORVEND_RIG_FIELD(chestBack) CORVEND_RIG_FIELD(chestFront)
  CORVEND_RIG_FIELD(heldItemL) CORVEND_RIG_FIELD(heldItemR) CORVEND_RIG_FIELD(shoulderItemL)
  CORVEND_RIG_FIELD(shoulderItemR) CORVEND_RIG_FIELD(headColor) CORVEND_RIG_FIELD(bodyColor)
  CORVEND_RIG_FIELD(armsColor) CORVEND_RIG_FIELD(viewmodelArmsColor) CORVEND_RIG_FIELD(baseMeshes)
#undef CORVEND_RIG_FIELD
  rig.InstanceMethod<&SlotTransform>("GetSlotTransform", {Arg("slot")}).Attribute(object::LuauAPIAttribute());

  // One placed accessory as the builder returns it. It has no engine base, so it is a plain object
  // that refers to scene objects and is not one itself. The entries in lods are of the same kind,
  // one for each level copy, with their own root transform and renderers.
  object::Register<ActiveAccessory>(m, kNamespace, "ActiveAccessory")
      .Constructor<>()
      .Field<&ActiveAccessory::AccessoryComponent>("AccessoryComponent")
      .Field<&ActiveAccessory::lodLevel>("lodLevel")
      .Field<&ActiveAccessory::maxLodLevel>("maxLodLevel")
      .Field<&ActiveAccessory::rootTransform>("rootTransform")
      .Field<&ActiveAccessory::gameObjects>("gameObjects")
      .Field<&ActiveAccessory::meshRenderers>("meshRenderers")
      .Field<&ActiveAccessory::skinnedMeshRenderers>("skinnedMeshRenderers")
      .Field<&ActiveAccessory::renderers>("renderers")
      .Field<&ActiveAccessory::meshFilters>("meshFilters")
      .Field<&ActiveAccessory::lods>("lods")
      .Attribute(object::LuauAPIAttribute());

  // MemberAttribute names no member and so depends on its place in the chain: HideFromTS belongs
  // to LoadOutfit, the method just before it. A new method inserted between the two would take the
  // attribute over, and LoadOutfit would lose it. The fields are written directly, so a new
  // lodCount or firstPerson does nothing by itself; it counts from the next call that reads it.
  object::Register<AccessoryBuilder>(m, kNamespace, "AccessoryBuilder")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&AccessoryBuilder::rig>("rig")
      .Field<&AccessoryBuilder::meshCombiner>("meshCombiner")
      .Field<&AccessoryBuilder::firstPerson>("firstPerson")
      .Field<&AccessoryBuilder::lodCount>("lodCount")
      .Field<&AccessoryBuilder::currentOutfit>("currentOutfit")
      .Field<&AccessoryBuilder::currentUserId>("currentUserId")
      .Field<&AccessoryBuilder::currentUserName>("currentUserName")
      .Field<&AccessoryBuilder::firstPersonAllowedSlots>("firstPersonAllowedSlots")
      .Field<&AccessoryBuilder::skinColor>("skinColor")
      .Event<&AccessoryBuilder::OnMeshCombined>("OnMeshCombined")
      .Event<&AccessoryBuilder::OnAccessoryAdded>("OnAccessoryAdded")
      .Event<&AccessoryBuilder::OnAccessoryRemoved>("OnAccessoryRemoved")
      .Method<&AccessoryBuilder::Add>("Add", {Arg("accessoryTemplate")})
      .Method<&AccessoryBuilder::AddRange>("AddRange", {Arg("accessoryTemplates")})
      .Method<&AccessoryBuilder::LoadOutfit>("LoadOutfit", {Arg("outfit")})
      .MemberAttribute(HideFromTS())
      .Method<&AccessoryBuilder::RemoveBySlot>("RemoveBySlot", {Arg("slot")})
      .Method<&AccessoryBuilder::RemoveAll>("RemoveAll")
      .Method<&AccessoryBuilder::RemoveClothingAccessories>("RemoveClothingAccessories")
      .Method<&AccessoryBuilder::SetSkinColor>("SetSkinColor", {Arg("color")})
      .Method<&AccessoryBuilder::SetFaceTexture>("SetFaceTexture", {Arg("texture")})
      .Method<&AccessoryBuilder::UpdateCombinedMesh>("UpdateCombinedMesh")
      .Method<&AccessoryBuilder::GetActiveAccessoryBySlot>("GetActiveAccessoryBySlot", {Arg("target")})
      .Method<&AccessoryBuilder::GetActiveAccessories>("GetActiveAccessories")
      .Method<&AccessoryBuilder::GetCombinedSkinnedMesh>("GetCombinedSkinnedMesh")
      .Method<&AccessoryBuilder::GetAllAccessoryRenderers>("GetAllAccessoryRenderers")
      .Method<&AccessoryBuilder::GetAllMeshRenderers>("GetAllMeshRenderers")
      .Method<&AccessoryBuilder::GetAllSkinnedMeshRenderers>("GetAllSkinnedMeshRenderers")
      .Method<&AccessoryBuilder::GetAccessoryRenderers>("GetAccessoryRenderers", {Arg("slot")})
      .Method<&AccessoryBuilder::GetAccessoryParticles>("GetAccessoryParticles", {Arg("slot")})
      .Method<&AccessoryBuilder::SetCreateOverlayMeshOnCombine>("SetCreateOverlayMeshOnCombine", {Arg("on")})
      .Attribute(object::LuauAPIAttribute());
}

void RegisterRandomizers(object::Module& m) {
  using object::Arg;
  // The shared base of the randomizer parts. It registers no constructor, so scripts create one of
  // the concrete types below instead. Apply is registered here alone, and the derived types reach
  // it through their Base entry.
  object::Register<AccRandComponent>(m, kNamespace, "AccRandComponent")
      .Base<engine::Behaviour>()
      .Method<&AccRandComponent::Apply>("Apply", {Arg("rarityValue"), Arg("seed"), Arg("randomValue")})
      .Attribute(object::LuauAPIAttribute());
  // A group is itself an AccRandComponent, so it can be applied through the same three arguments
  // as a single part.
  object::Register<AccRandGroup>(m, kNamespace, "AccRandGroup")
      .Base<AccRandComponent>()
      .Constructor<>()
      .Field<&AccRandGroup::groupedComponents>("groupedComponents")
      .Attribute(object::LuauAPIAttribute());
  object::Register<AccRand_Enable>(m, kNamespace, "AccRand_Enable")
      .Base<AccRandComponent>()
      .Constructor<>()
      .Field<&AccRand_Enable::targetGos>("targetGos")
      .Field<&AccRand_Enable::enableThreshold>("enableThreshold")
      .Field<&AccRand_Enable::flip>("flip")
      .Attribute(object::LuauAPIAttribute());
  object::Register<AccRand_Material>(m, kNamespace, "AccRand_Material")
      .Base<AccRandComponent>()
      .Constructor<>()
      .Field<&AccRand_Material::renderer>("renderer")
      .Field<&AccRand_Material::materialIndexes>("materialIndexes")
      .Field<&AccRand_Material::possibleMaterials>("possibleMaterials")
      .Attribute(object::LuauAPIAttribute());
  // SetEmmisive is a field in spite of its verb, so scripts assign it and do not call it. Its
  // spelling is part of the script name and has to stay as it is.
  object::Register<AccRand_Color>(m, kNamespace, "AccRand_Color")
      .Base<AccRandComponent>()
      .Constructor<>()
      .Field<&AccRand_Color::materialColors>("materialColors")
      .Field<&AccRand_Color::materialIndexes>("materialIndexes")
      .Field<&AccRand_Color::possibleColors>("possibleColors")
      .Field<&AccRand_Color::SetEmmisive>("SetEmmisive")
      .Attribute(object::LuauAPIAttribute());
  object::Register<AccRand_HairColor>(m, kNamespace, "AccRand_HairColor")
      .Base<AccRandComponent>()
      .Constructor<>()
      .Field<&AccRand_HairColor::renderer>("renderer")
      .Field<&AccRand_HairColor::materialIndexes>("materialIndexes")
      .Field<&AccRand_HairColor::possibleColorsA>("possibleColorsA")
      .Field<&AccRand_HairColor::possibleColorsB>("possibleColorsB")
      .Field<&AccRand_HairColor::possibleColorsC>("possibleColorsC")
      .Attribute(object::LuauAPIAttribute());
  // This one drives the parts and is not one of them: it derives from Behaviour, and its Apply
  // takes a single seed where theirs take a rarity value, a seed and a random value. The value
  // property has no setter.
  object::Register<AccessoryRandomizer>(m, kNamespace, "AccessoryRandomizer")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&AccessoryRandomizer::rarityCurve>("rarityCurve")
      .Field<&AccessoryRandomizer::randomComponents>("randomComponents")
      .Field<&AccessoryRandomizer::rarityValue>("rarityValue")
      .Field<&AccessoryRandomizer::seed>("seed")
      .Field<&AccessoryRandomizer::randomValue>("randomValue")
      .Property<&AccessoryRandomizer::value>("value")
      .InstanceMethod<&ApplyRandomizer>("Apply", {Arg("randomSeed")})
      .Attribute(object::LuauAPIAttribute());
}

void RegisterCombiner(object::Module& m) {
  using object::Arg;
  object::Register<MeshCombinerBone>(m, kNamespace, "MeshCombinerBone")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&MeshCombinerBone::boneName>("boneName")
      .Field<&MeshCombinerBone::rotationOffset>("rotationOffset")
      .Field<&MeshCombinerBone::scale>("scale")
      .Field<&MeshCombinerBone::positionOffset>("positionOffset")
      .Method<&MeshCombinerBone::GetMeshTransform>("GetMeshTransform")
      .Attribute(object::LuauAPIAttribute());
  // Has no parameterless constructor: a reference is always made from its source, which is a
  // transform, an active accessory, or a skinned renderer together with its colour component. The
  // overloads are told apart by the number and types of their arguments.
  object::Register<MeshCopyReference>(m, kNamespace, "MeshCopyReference")
      .Constructor<engine::Transform*>({Arg("transform")})
      .Constructor<ActiveAccessory*>({Arg("activeAccessory")})
      .Constructor<engine::SkinnedMeshRenderer*, MaterialColor*>({Arg("skinnedMeshRenderer"), Arg("matColor")})
      .Field<&MeshCopyReference::name>("name")
      .Field<&MeshCopyReference::enabled>("enabled")
      .Field<&MeshCopyReference::transform>("transform")
      .Field<&MeshCopyReference::maskThisMesh>("maskThisMesh")
      .Field<&MeshCopyReference::activeAccessory>("activeAccessory")
      .Field<&MeshCopyReference::skinnedMeshRenderer>("skinnedMeshRenderer")
      .Field<&MeshCopyReference::matColor>("matColor")
      .Method<&MeshCopyReference::ManualClone>("ManualClone")
      .InstanceMethod<&ReferenceText>("ToString")
      .Attribute(object::LuauAPIAttribute());
  // Two script names differ from what lies behind them. "Start" runs StartBindPoses, and lodCount
  // is a property without a setter, while the builder's lodCount is a field that scripts can
  // write.
  object::Register<MeshCombiner>(m, kNamespace, "MeshCombiner")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&MeshCombiner::outputSkinnedMeshRenderers>("outputSkinnedMeshRenderers")
      .Field<&MeshCombiner::outputBaseMeshMatColors>("outputBaseMeshMatColors")
      .Field<&MeshCombiner::rootBone>("rootBone")
      .Field<&MeshCombiner::createOverlayMesh>("createOverlayMesh")
      .Field<&MeshCombiner::hiddenSurfaces>("hiddenSurfaces")
      .Field<&MeshCombiner::firstPerson>("firstPerson")
      .Field<&MeshCombiner::rig>("rig")
      .Field<&MeshCombiner::cacheId>("cacheId")
      .Field<&MeshCombiner::skinColor>("skinColor")
      .Property<&CombinerLodCount>("lodCount")
      .Event<&MeshCombiner::OnCombineComplete>("OnCombineComplete")
      .Method<&MeshCombiner::ClearSourceReferences>("ClearSourceReferences")
      .Method<&MeshCombiner::AddSourceReference>("AddSourceReference", {Arg("activeAccessory")})
      .Method<&MeshCombiner::CombineMeshes>("CombineMeshes", {Arg("skinColor")})
      .Method<&MeshCombiner::CombineMesh>("CombineMesh", {Arg("skinColor")})
      .Method<&MeshCombiner::LoadMeshCopies>("LoadMeshCopies")
      .Method<&MeshCombiner::DisableBaseRenderers>("DisableBaseRenderers")
      .Method<&MeshCombiner::StartBindPoses>("Start")
      .InstanceMethod<&CombinerText>("ToString")
      .Attribute(object::LuauAPIAttribute());
}

// ---- JSON asset types: {"$type": "AccessoryOutfit", "accessories": [{"$asset": ...}], ...}

using Json = nlohmann::ordered_json;

// Fills the target from a JSON object, one registered field per key. Keys that are absent leave
// the field as the constructor set it. The first unknown key or unusable value throws, with the
// earlier fields already written, so a caller must not go on using the target after an exception.
template <class T>
void ReadMembers(const Json& json, T& target, std::string_view typeName) {
  // Checked first because items() also walks arrays, with the indexes as keys. Without this, [1,
  // 2] would be refused for an unknown field "0", which says little about the real mistake.
  if (!json.is_object()) throw std::invalid_argument(std::string(typeName) + " is not a JSON object");
  engine::ValueJsonReferences refs;
  // Turns an asset path into an object of the type the field asks for. ValueFromJson gets it
  // through refs, so it also serves references nested inside lists.
  refs.resolveAsset = [](std::string_view path, const object::Type& expected) {
    // A component names a template ("*.prefab"): its root's component of that type, as a
    // gear's accessory templates do.
    if (object::TypeOf<engine::Component>().IsAssignableFrom(expected)) {
      // The bundle is asked for a SceneObject, not for the expected component type, since what the
      // path names is the whole template.
      const Ref<object::Object> root =
          engine::AssetBundle::LoadAssetFromAnyBundle(path, object::TypeOf<engine::SceneObject>());
      // The cast gives null both when nothing was loaded and when the asset is something else.
      // Those cases and a root without the component all end in an empty value instead of an
      // exception from here.
      auto* templ = dynamic_cast<engine::SceneObject*>(root.get());
      engine::Component* component = templ ? templ->GetComponent(expected) : nullptr;
      return component ? object::Value(Ref<object::Object>(component)) : object::Value();
    }
    // Every other type, including a SceneObject field such as an outfit's accessories, is loaded
    // from the path directly as that type.
    return object::Value(engine::AssetBundle::LoadAssetFromAnyBundle(path, expected));
  };
  // Fields are looked up by the names given at registration, which need not be the names of the
  // C++ members.
  const object::Type& type = object::TypeOf<T>();
  for (const auto& [key, value] : json.items()) {
    // This key tells which kind of asset the file holds and has no field behind it, so without the
    // skip it would be refused as unknown.
    if (key == "$type") continue;
    const object::Field* field = type.FindField(key);
    // Refusing unknown keys makes a misspelt field show up at load time instead of being silently
    // ignored. The throw stands outside the try below, so its text is not wrapped a second time.
    if (field == nullptr) throw std::invalid_argument(std::string(typeName) + ": unknown field \"" + key + "\"");
    try {
      // The field's own type steers the conversion, so the same JSON value can become a colour, a
      // list or an asset. The target is passed by address so that the write lands in the caller's
      // object.
      field->SetValue(object::Value(&target), engine::ValueFromJson(value, field->FieldType(), refs));
    } catch (const std::exception& e) {
      // Conversion errors do not say where they arose, so type and key are put in front. A number
      // given for AccessoryFace's serverClassId is reported as "AccessoryFace.serverClassId: "
      // followed by the original message.
      throw std::invalid_argument(std::string(typeName) + "." + key + ": " + e.what());
    }
  }
}

template <class T>
void RegisterJsonAsset(const char* name) {
  // The lambda keeps only the pointer to the name, so the string must live as long as the loader
  // stays registered. The literals passed by RegisterAssetTypes do.
  engine::RegisterJsonAssetType<T>(name, {}, [name](const Json& json) {
    // Each load fills a fresh object. If ReadMembers throws, the half filled asset is released and
    // the exception goes on to whoever asked for the load.
    auto asset = MakeRef<T>();
    ReadMembers(json, *asset, name);
    return asset;
  });
}

// Each name is both the key under which the registry finds the loader and the prefix of its error
// messages. Only the loader is set up here; the fields come from the type registrations, which is
// why RegisterAvatar runs those first.
void RegisterAssetTypes() {
  RegisterJsonAsset<AccessoryOutfit>("AccessoryOutfit");
  RegisterJsonAsset<AccessoryFace>("AccessoryFace");
  RegisterJsonAsset<AvatarAccessoryCollection>("AvatarAccessoryCollection");
  RegisterJsonAsset<AnimationEventData>("AnimationEventData");
  RegisterJsonAsset<EntityFaceData>("EntityFaceData");
  RegisterJsonAsset<BaseClipPreset>("BaseClipPreset");
  RegisterJsonAsset<QuvAssetBundle>("QuvAssetBundle");
  RegisterJsonAsset<PlatformGear>("PlatformGear");
  RegisterJsonAsset<PlatformGearBundleManifest>("PlatformGearBundleManifest");
}

}  // namespace

void RegisterAvatarTypes() {
  static bool done = false;
  if (done) return;
  // Set before the work starts, so a call made while the registrations are running returns at once
  // and does not register the types twice.
  done = true;
  using object::Arg;
  using object::LuauAPIAttribute;
  // The helpers below all add to this one module, so a new group of types needs a function that
  // takes m and a call at the end of this one.
  object::Module& m = object::DefineModule("Corvend.Avatar");
  object::Register<DestroyWatcher>(m, kNamespace, "DestroyWatcher")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&DestroyWatcher::IsDestroyed>("IsDestroyed")
      .Event<&DestroyWatcher::destroyedEvent>("destroyedEvent")
      .Event<&DestroyWatcher::disabledEvent>("disabledEvent")
      .Attribute(LuauAPIAttribute());
  // The raw fields and the maxDistance property are registered side by side. Only the property
  // updates the square; a script that writes _maxDistance directly leaves maxDistanceSqrd at its
  // old value.
  object::Register<CanvasDistanceCondition>(m, kNamespace, "CanvasDistanceCondition")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&CanvasDistanceCondition::_maxDistance>("_maxDistance")
      .Field<&CanvasDistanceCondition::maxDistanceSqrd>("maxDistanceSqrd")
      .Property<&MaxDistanceOf, &SetMaxDistance>("maxDistance")
      .Attribute(LuauAPIAttribute());
  object::Register<CanvasDistanceManager>(m, kNamespace, "CanvasDistanceManager")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Method<&CanvasDistanceManager::Register>("Register", {Arg("condition")})
      .Method<&CanvasDistanceManager::SetCamera>("SetCamera", {Arg("camera")})
      .Attribute(LuauAPIAttribute());
  // The slot enum goes in ahead of the accessory types, whose signatures such as GetSlotTransform
  // use it.
  RegisterEnums(m);
  RegisterMaterialColor(m);
  RegisterAccessories(m);
  RegisterRandomizers(m);
  RegisterCombiner(m);
  detail::RegisterCreatorTypes(m);
  detail::RegisterGearTypes(m);
}

// May be called any number of times: the types are registered by the first call only, while the
// loaders, hooks and service are set again by each one.
void RegisterAvatar() {
  RegisterAvatarTypes();
  // Re-registered on every call: a process reset may have dropped them.
  RegisterAssetTypes();
  // The loaded gear bundles are the process's; a process start empties their table.
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "QuvAssetBundle.OnReload",
                                 &QuvAssetBundle::OnReload);
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "PlatformGear.OnReload",
                                 &PlatformGear::OnReload);
  // Static because only its address is published: a plain local would be gone on return and leave
  // the api pointing at a dead object. Later calls publish the same instance again.
  static PresentationService presentation;
  api::ApiHooks::presentation = &presentation;
}

}  // namespace corvend::avatar
