/*
 * Content assets hold templates as scene objects, and AccessoryBuilder keeps what it has placed as
 * ActiveAccessory records in activeAccessories_. The slot ties the pieces together:
 * AccessoryComponent declares it, CharacterRig::GetSlotTransform turns it into an attach
 * transform, and the builder's lookups and removals take it as their key. Callers change the set
 * through Add, AddRange, LoadOutfit and the Remove methods, and can follow changes through the
 * builder's events. Combined meshes are reported through an event of their own, apart from
 * additions and removals.
 */
#pragma once
// Accessories on a character rig: the slot table, the accessory metadata on a template's
// root, the content assets (outfits, faces, catalogues), the rig itself and the builder
// that copies templates onto it, one accessory per slot. Main thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "avatar/material_color.h"
#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/event.h"
#include "platform/object/value.h"

namespace corvend::engine {
class ParticleSystem;
}

namespace corvend::avatar {

using object::MakeRef;
using object::Ref;

// A declaration is enough here because the header only holds Refs to the combiner. Calling its
// methods needs the full type.
class MeshCombiner;

// The numbers are written out because they leave the enum: GetSlotNumber returns them and
// OnAccessoryRemoved can carry them. They run from 0 to 36 without a gap, so a new slot takes 37
// at the end, and renumbering an old one would change the meaning of stored values.
enum class AccessorySlot : std::int32_t {
  Root = 0, Head = 1, Hair = 2, Face = 3, Neck = 4, Torso = 5, RightHand = 6, LeftHand = 7, Waist = 8,
  Legs = 9, Feet = 10, Ears = 11, Nose = 12, TorsoOuter = 13, TorsoInner = 14, Backpack = 15, Hands = 16,
  HandsOuter = 17, LeftWrist = 18, RightWrist = 19, LegsOuter = 20, LegsInner = 21, FeetInner = 22,
  LeftFoot = 23, RightFoot = 24, LeftLegUpper = 25, LeftLegLower = 26, RightLegUpper = 27, RightLegLower = 28,
  LeftArmUpper = 29, LeftArmLower = 30, RightArmUpper = 31, RightArmLower = 32, RightShoulder = 33,
  LeftShoulder = 34, FrontChest = 35, BackChest = 36,
};
// One more than the highest slot, BackChest = 36. Nothing derives it from the enum, so it has to
// be raised by hand whenever a slot is added.
inline constexpr int kAccessorySlotCount = 37;

// These are plain choices, not bit flags: ThirdPerson | FirstPerson would be 0 | 1 = 1, which is
// FirstPerson and not Both. Compare with equality.
enum class VisibilityMode : std::int32_t { ThirdPerson = 0, FirstPerson = 1, Both = 2 };

// Regions of the body surface an accessory covers (bit i = 2^i).
enum class BodyMask : std::int32_t {
  // The flags use bits 0 to 30 and leave the sign bit alone, so any combination stays non-negative
  // in the 32-bit integer that stores it.
  NONE = 0,
  HAIR = 1 << 0, FACE = 1 << 1, R_ARM_UPPER = 1 << 2, L_ARM_UPPER = 1 << 3, EARS = 1 << 4, UNUSED1 = 1 << 5,
  UNUSED2 = 1 << 6, L_ARM_LOWER = 1 << 7, L_HAND = 1 << 8, R_HAND = 1 << 9, R_ARM_LOWER = 1 << 10,
  R_ARM_JOINTS = 1 << 11, L_ARM_JOINTS = 1 << 12, UNUSED5 = 1 << 13, UNUSED6 = 1 << 14, L_LEG_UPPER = 1 << 15,
  HIPS = 1 << 16, TORSO = 1 << 17, R_LEG_UPPER = 1 << 18, R_LEG_JOINTS = 1 << 19, L_LEG_JOINTS = 1 << 20,
  UNUSED9 = 1 << 21, UNUSED10 = 1 << 22, L_LEG_LOWER = 1 << 23, L_FOOT = 1 << 24, R_FOOT = 1 << 25,
  R_LEG_LOWER = 1 << 26, UNUSED11 = 1 << 27, UNUSED12 = 1 << 28, UNUSED13 = 1 << 29, UNUSED14 = 1 << 30,
};

struct BodyMaskInspectorData {
  std::string name;
  BodyMask bodyMask = BodyMask::NONE;
};

class AccessoryComponent : public engine::Behaviour {
  CORVEND_OBJECT(AccessoryComponent)

 public:
  static const std::vector<BodyMaskInspectorData>& BodyMaskInspectorDatas();
  // "NONE" for 0; else the entry for 1 << (bit mod 32), "UNUSED" without one.
  static std::string GetBodyMaskName(int bit);

  // A component left at its defaults is a right-hand item for both views.
  AccessorySlot accessorySlot = AccessorySlot::RightHand;
  VisibilityMode visibilityMode = VisibilityMode::Both;
  bool skinnedToCharacter = false;
  // Entry k is the mesh of level of detail k + 1.
  std::vector<Ref<engine::Mesh>> meshLods;
  bool canMeshCombine = false;
  // A plain integer rather than a BodyMask, so that several regions can be combined without
  // casting back to the enum: HIPS and TORSO together are 65536 + 131072 = 196608.
  std::int32_t bodyMask = 0;
  std::string serverClassId;
  std::string serverClassIdStaging;
  std::string serverInstanceId;

  // The pose accessors keep no copy of their own. They read and write this object's transform, so
  // the values are relative to its parent and take on another world pose when the parent changes.
  engine::Vector3 localPosition() const { return transform()->localPosition(); }
  void SetLocalPosition(const engine::Vector3& v) { transform()->SetLocalPosition(v); }
  engine::Quaternion localRotation() const { return transform()->localRotation(); }
  void SetLocalRotation(const engine::Quaternion& q) { transform()->SetLocalRotation(q); }
  engine::Vector3 localScale() const { return transform()->localScale(); }
  void SetLocalScale(const engine::Vector3& v) { transform()->SetLocalScale(v); }

  // The reference points at the field itself, so it shows later changes and must not be kept
  // longer than the component.
  const std::string& GetServerClassId() const { return serverClassId; }
  const std::string& GetServerInstanceId() const { return serverInstanceId; }
  int GetSlotNumber() const { return static_cast<int>(accessorySlot); }
  // Stores the id; an AccessoryRandomizer on the same object then varies the look by it.
  void SetInstanceId(const std::string& id);
  // One shared bit is enough. With bodyMask 196608 (HIPS and TORSO), HIPS gives 65536 and passes,
  // while HAIR gives 0 and fails. A flag value combining several regions passes on a partial
  // match, and NONE never passes.
  bool HasFlag(BodyMask flag) const { return (static_cast<std::int32_t>(flag) & bodyMask) != 0; }
  void Copy(AccessoryComponent* other);

 protected:
  void Start() override;
};

// A face is a texture asset rather than a scene object and has no slot, which is why an outfit
// keeps it in faceDecal, apart from its templates.
class AccessoryFace : public engine::EngineObject {
  CORVEND_OBJECT(AccessoryFace)

 public:
  std::string serverClassId;
  std::string serverClassIdStaging;
  std::string serverInstanceId;
  Ref<engine::Texture2D> decalTexture;
  const std::string& GetServerClassId() const { return serverClassId; }
};

class AccessoryOutfit : public engine::EngineObject {
  CORVEND_OBJECT(AccessoryOutfit)

 public:
  // Has the element type that AddRange takes, so the list can be passed on without conversion.
  std::vector<Ref<engine::SceneObject>> accessories;
  Ref<AccessoryFace> faceDecal;
  bool forceSkinColor = false;
  engine::Color skinColor{0.85f, 0.65f, 0.5f, 1};
};

class AvatarAccessoryCollection : public engine::EngineObject {
  CORVEND_OBJECT(AvatarAccessoryCollection)

 public:
  std::vector<Ref<engine::SceneObject>> accessories;
  std::vector<Ref<AccessoryFace>> faces;
  std::vector<engine::Color> skinColors;
};

class AccessoryHelper : public engine::Behaviour {
  CORVEND_OBJECT(AccessoryHelper)

 public:
  Ref<engine::Transform> rightHand;
  engine::Transform* RightHand() const { return rightHand.get(); }
};

class CharacterRig : public engine::Behaviour {
  CORVEND_OBJECT(CharacterRig)

 public:
  using SkinnedRef = Ref<engine::SkinnedMeshRenderer>;
  using TransformRef = Ref<engine::Transform>;

  SkinnedRef bodyMesh, armsMesh, headMesh;
  // Held as the base Renderer, unlike the skinned body parts, so code using it cannot count on
  // bones or a skinned mesh.
  Ref<engine::Renderer> faceMesh;
  SkinnedRef viewmodelArmsMesh;
  std::vector<SkinnedRef> bodyMeshLOD, armsMeshLOD, headMeshLOD;
  TransformRef rigHolder, rootMotion, master, hips, spine, head, upperArmL, forearmL, handL, fingersL, thumbL,
      upperArmR, forearmR, handR, fingersR, thumbR, thighL, shinL, footL, thighR, shinR, footR, headTop, neck,
      spineChest, chestBack, chestFront, heldItemL, heldItemR, shoulderItemL, shoulderItemR;
  Ref<MaterialColor> headColor, bodyColor, armsColor, viewmodelArmsColor;
  std::vector<Ref<engine::Renderer>> baseMeshes;

  // The attach transform of a slot; `Root` is the rig's own, unknown values `rootMotion`.
  engine::Transform* GetSlotTransform(AccessorySlot slot) const;

 protected:
  void Awake() override;
};

// One placed accessory (or one of its extra level-of-detail copies).
class ActiveAccessory : public object::Object {
  CORVEND_OBJECT(ActiveAccessory)

 public:
  // The member shares its type's name and hides it inside this class, so the type has to be
  // qualified with avatar:: here.
  Ref<avatar::AccessoryComponent> AccessoryComponent;
  std::int32_t lodLevel = 0;
  std::int32_t maxLodLevel = 0;
  Ref<engine::Transform> rootTransform;
  std::vector<Ref<engine::SceneObject>> gameObjects;
  std::vector<Ref<engine::MeshRenderer>> meshRenderers;
  std::vector<Ref<engine::SkinnedMeshRenderer>> skinnedMeshRenderers;
  std::vector<Ref<engine::Renderer>> renderers;
  std::vector<Ref<engine::MeshFilter>> meshFilters;
  // Extra copies hang off their main record, because the slot map has room for just one record per
  // slot.
  std::vector<Ref<ActiveAccessory>> lods;
};

class AccessoryBuilder : public engine::Behaviour {
  CORVEND_OBJECT(AccessoryBuilder)

 public:
  AccessoryBuilder();
  ~AccessoryBuilder() override;

  Ref<CharacterRig> rig;
  Ref<avatar::MeshCombiner> meshCombiner;
  bool firstPerson = false;
  std::int32_t lodCount = 3;
  Ref<AccessoryOutfit> currentOutfit;
  std::string currentUserId;
  std::string currentUserName;
  std::vector<AccessorySlot> firstPersonAllowedSlots;
  // Starts with zero alpha, so it differs from any opaque colour passed in later.
  engine::Color skinColor{0, 0, 0, 0};

  // (usedMeshCombiner, first output renderer, first output renderer)
  object::Event<object::Value, object::Value, object::Value> OnMeshCombined;
  // Array of ActiveAccessory placed by one AddRange.
  object::Event<object::Value> OnAccessoryAdded;
  // Array of ActiveAccessory, or of slot numbers from RemoveClothingAccessories.
  object::Event<object::Value> OnAccessoryRemoved;

  Ref<ActiveAccessory> Add(engine::SceneObject* accessoryTemplate);
  std::vector<Ref<ActiveAccessory>> AddRange(const std::vector<Ref<engine::SceneObject>>& accessoryTemplates);
  std::vector<Ref<ActiveAccessory>> LoadOutfit(AccessoryOutfit* outfit);
  void RemoveBySlot(AccessorySlot slot);
  void RemoveAll();
  void RemoveClothingAccessories();
  // Only stores the colour. No material is touched by this call.
  void SetSkinColor(const engine::Color& color) { skinColor = color; }
  void SetFaceTexture(engine::Texture* texture);
  void UpdateCombinedMesh();
  Ref<ActiveAccessory> GetActiveAccessoryBySlot(AccessorySlot target) const;
  // Returned by value, so a caller can remove accessories while looping over the result.
  std::vector<Ref<ActiveAccessory>> GetActiveAccessories() const;
  // A borrowed pointer, unlike the Refs returned nearby: holding it does not keep the renderer
  // alive.
  engine::SkinnedMeshRenderer* GetCombinedSkinnedMesh() const;
  std::vector<Ref<engine::Renderer>> GetAllAccessoryRenderers() const;
  std::vector<Ref<engine::MeshRenderer>> GetAllMeshRenderers() const;
  std::vector<Ref<engine::SkinnedMeshRenderer>> GetAllSkinnedMeshRenderers() const;
  std::vector<Ref<engine::MeshRenderer>> GetAccessoryRenderers(AccessorySlot slot) const;
  std::vector<Ref<engine::ParticleSystem>> GetAccessoryParticles(AccessorySlot slot) const;
  void SetCreateOverlayMeshOnCombine(bool on);

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  // Logs the missing rig once; false when the builder cannot act.
  bool HasRig();
  void DestroyAccessory(ActiveAccessory& accessory);
  void BindAccessoriesToRig();
  void OnCombineComplete();
  template <class T>
  std::vector<Ref<T>> CollectRenderers(bool includeOutputs) const;
  // A position in activeAccessories_, not a slot number: if Hair (2) was added before Head (1),
  // Hair comes first. Erasing an entry shifts those behind it, so look the position up again after
  // a change.
  int IndexOf(AccessorySlot slot) const;

  // Slot map in insertion order.
  std::vector<std::pair<AccessorySlot, Ref<ActiveAccessory>>> activeAccessories_;
  object::EventToken combineToken_ = 0;
  // The token means something only to the combiner that issued it. Since meshCombiner is public
  // and can be replaced, the one subscribed to is remembered here for unsubscribing.
  Ref<avatar::MeshCombiner> subscribedTo_;
  bool rigErrorLogged_ = false;
};

}  // namespace corvend::avatar
