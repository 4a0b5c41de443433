/*
 * Dresses a character by copying accessory templates onto its rig and merging the skinned ones
 * into one mesh. AddRange makes the copies and records one accessory per slot in
 * activeAccessories_, the list that removal, lookup and the renderer queries work from. Adding and
 * removing do not rebuild the merged mesh; UpdateCombinedMesh does. It hands the skinned
 * accessories to the mesh combiner, whose completion event returns through OnCombineComplete, or
 * merely binds them to the rig's bones when no combiner can run. Both ways end in OnMeshCombined,
 * whose first argument says whether a combine took place.
 */
#include "avatar/accessory.h"

#include <fmt/format.h>

#include "avatar/accessory_randomizer.h"
#include "avatar/mesh_combiner.h"
#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/media/particle_system.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/object/containers.h"

namespace corvend::avatar {

using engine::Debug;
using engine::EngineObject;
using engine::Transform;

namespace {

// A Ref may still hold an engine object that has been destroyed, so testing it for null is not
// enough.
template <class T>
bool Alive(const Ref<T>& r) {
  return EngineObject::IsAlive(r.get());
}

// Script handlers receive lists as array values, so each event's vector is wrapped here first.
template <class T>
object::Value ArrayValue(const std::vector<T>& items) {
  return object::Value(object::Array::FromVector(items));
}

}  // namespace

// ---- AccessoryComponent

const std::vector<BodyMaskInspectorData>& AccessoryComponent::BodyMaskInspectorDatas() {
  // Built once, on first use. GetBodyMaskName returns the first entry that matches.
  static const std::vector<BodyMaskInspectorData> datas = {
      {"Hips", BodyMask::HIPS},
      {"Torso", BodyMask::TORSO},
      {"Face", BodyMask::FACE},
      {"Hair", BodyMask::HAIR},
      {"Ears", BodyMask::EARS},
      {"Left Arm Upper", BodyMask::L_ARM_UPPER},
      {"Left Arm Joints", BodyMask::L_ARM_JOINTS},
      {"Left Arm Lower", BodyMask::L_ARM_LOWER},
      {"Left Hand", BodyMask::L_HAND},
      {"Right Arm Upper", BodyMask::R_ARM_UPPER},
      {"Right Arm Joints", BodyMask::R_ARM_JOINTS},
      {"Right Arm Lower", BodyMask::R_ARM_LOWER},
      {"Right Hand", BodyMask::R_HAND},
      {"Left Leg Upper", BodyMask::L_LEG_UPPER},
      {"Left Leg Joints", BodyMask::L_LEG_JOINTS},
      {"Left Leg Lower", BodyMask::L_LEG_LOWER},
      {"Left Foot", BodyMask::L_FOOT},
      {"Right Leg Upper", BodyMask::R_LEG_UPPER},
      {"Right Leg Joints", BodyMask::R_LEG_JOINTS},
      {"Right Leg Lower", BodyMask::R_LEG_LOWER},
      {"Right Foot", BodyMask::R_FOOT},
  };
  return datas;
}

// Takes a bit position, not a mask: 3 becomes 1 << 3 = 8, and the entry whose mask equals 8 gives
// the name. Zero is answered up front as "NONE".
std::string AccessoryComponent::GetBodyMaskName(int bit) {
  if (bit == 0) return "NONE";
  // The remainder keeps the shift within 0 to 31, where it is defined: 33 is treated as 1.
  // Converting to unsigned first makes negative input wrap too instead of giving a negative shift.
  const auto shift = static_cast<unsigned>(bit) % 32u;
  const auto value = static_cast<std::int32_t>(1u << shift);
  for (const auto& d : BodyMaskInspectorDatas())
    if (static_cast<std::int32_t>(d.bodyMask) == value) return d.name;
  return "UNUSED";
}

void AccessoryComponent::SetInstanceId(const std::string& id) {
  serverInstanceId = id;
  // An accessory without a randomizer only stores the id.
  if (auto* randomizer = GetComponent<AccessoryRandomizer>()) randomizer->Apply(id);
}

// Takes over the local placement and the settings for slot, visibility and skinning. The instance
// id and the level-of-detail meshes stay this component's own.
void AccessoryComponent::Copy(AccessoryComponent* other) {
  if (!EngineObject::IsAlive(other)) return;
  Transform* mine = transform();
  Transform* theirs = other->transform();
  mine->SetLocalPosition(theirs->localPosition());
  mine->SetLocalRotation(theirs->localRotation());
  mine->SetLocalScale(theirs->localScale());
  accessorySlot = other->accessorySlot;
  visibilityMode = other->visibilityMode;
  skinnedToCharacter = other->skinnedToCharacter;
}

void AccessoryComponent::Start() {
  // A device without a material's shader draws it with the standard lit one instead.
  if (!core::RunCore::IsClient()) return;
  for (auto* r : sceneObject()->GetComponentsInChildren<engine::MeshRenderer>(false)) {
    const Ref<engine::Material> m = r->sharedMaterial();
    // Changes the shared material itself, so other renderers that use the same material switch
    // with it.
    if (m && m->shader() && !m->shader()->isSupported()) m->SetShader(engine::Shader::Find(engine::Shader::kStandardLit));
  }
}

// ---- CharacterRig

void CharacterRig::Awake() {
  // Cleared first so that a repeated call does not list a mesh twice. Meshes the rig lacks are
  // left out, so the list can be shorter than three.
  baseMeshes.clear();
  for (const auto* r : {&bodyMesh, &armsMesh, &headMesh})
    if (*r) baseMeshes.push_back(Ref<engine::Renderer>(r->get()));
}

// Gives the bone that a rigid accessory hangs from; skinned ones are parented to the rig's root
// instead. Several slots share a bone, for example Torso and Waist. The pointer is borrowed, and
// is null when the rig has no transform assigned for that slot.
Transform* CharacterRig::GetSlotTransform(AccessorySlot slot) const {
  using S = AccessorySlot;
  switch (slot) {
    case S::Root: return transform();
    case S::Head: case S::Hair: case S::Face: case S::Ears: case S::Nose: return head.get();
    case S::Neck: return neck.get();
    case S::Torso: case S::Waist: case S::FrontChest: return chestFront.get();
    case S::RightHand: case S::Hands: return heldItemR.get();
    case S::LeftHand: return heldItemL.get();
    case S::Legs: case S::Feet: return hips.get();
    case S::TorsoOuter: case S::TorsoInner: return spine.get();
    case S::Backpack: return spineChest.get();
    case S::LeftWrist: return handL.get();
    case S::RightWrist: return handR.get();
    case S::LeftFoot: return footL.get();
    case S::RightFoot: return footR.get();
    case S::LeftLegUpper: return thighL.get();
    case S::LeftLegLower: return shinL.get();
    case S::RightLegUpper: return thighR.get();
    case S::RightLegLower: return shinR.get();
    case S::LeftArmUpper: return upperArmL.get();
    case S::LeftArmLower: return forearmL.get();
    case S::RightArmUpper: return upperArmR.get();
    case S::RightArmLower: return forearmR.get();
    case S::RightShoulder: return shoulderItemR.get();
    case S::LeftShoulder: return shoulderItemL.get();
    case S::BackChest: return chestBack.get();
    default: return rootMotion.get();  // HandsOuter, LegsOuter, LegsInner, FeetInner, unknown values
  }
}

// ---- AccessoryBuilder

AccessoryBuilder::AccessoryBuilder() {
  using S = AccessorySlot;
  // The slots a first-person character may fill. Head is not among them, so AddRange skips a hat
  // there whatever its visibility mode.
  firstPersonAllowedSlots = {S::LeftHand,      S::RightHand,     S::Root,          S::LeftWrist,
                             S::RightWrist,    S::LeftArmUpper,  S::RightArmUpper, S::LeftArmLower,
                             S::RightArmLower, S::Torso,         S::TorsoOuter,    S::TorsoInner};
}

AccessoryBuilder::~AccessoryBuilder() = default;

// The gate in front of the operations that need the rig. The error is logged once per builder, as
// a missing rig would otherwise be reported on each call.
bool AccessoryBuilder::HasRig() {
  if (Alive(rig)) return true;
  if (!rigErrorLogged_) {
    rigErrorLogged_ = true;
    Debug::LogError("AccessoryBuilder: the rig reference must be assigned on the character's template", this);
  }
  return false;
}

// Called for its error message alone, so a missing rig shows up at start and not at the first
// accessory.
void AccessoryBuilder::Awake() { HasRig(); }

void AccessoryBuilder::OnEnable() {
  // subscribedTo_ remembers which combiner was subscribed, so OnDisable removes the handler from
  // that same one even if meshCombiner has been reassigned. It also prevents a second
  // subscription.
  if (Alive(meshCombiner) && !subscribedTo_) {
    subscribedTo_ = meshCombiner;
    combineToken_ = meshCombiner->OnCombineComplete.Add([this] { OnCombineComplete(); });
  }
  if (engine::Application::isPlaying() && Alive(rig) && Alive(rig->faceMesh)) {
    const Ref<engine::Material> m = rig->faceMesh->material();
    // A face without a texture is hidden until SetFaceTexture shows it again.
    if (!m || !m->mainTexture()) rig->faceMesh->sceneObject()->SetActive(false);
  }
}

void AccessoryBuilder::OnDisable() {
  if (subscribedTo_) {
    subscribedTo_->OnCombineComplete.Remove(combineToken_);
    // Makes a second call harmless, which OnDestroy relies on, and lets the next OnEnable
    // subscribe again.
    subscribedTo_ = nullptr;
  }
}

void AccessoryBuilder::OnDestroy() {
  OnDisable();
  meshCombiner = nullptr;
}

// The index holds only until activeAccessories_ next changes; -1 means the slot is empty.
int AccessoryBuilder::IndexOf(AccessorySlot slot) const {
  for (size_t i = 0; i < activeAccessories_.size(); ++i)
    if (activeAccessories_[i].first == slot) return static_cast<int>(i);
  return -1;
}

// Null when the template was skipped or no copy could be made; AddRange logs an error for a
// missing rig, a missing template or a missing component, but not for a first-person refusal.
Ref<ActiveAccessory> AccessoryBuilder::Add(engine::SceneObject* accessoryTemplate) {
  auto result = AddRange({Ref<engine::SceneObject>(accessoryTemplate)});
  return result.empty() ? nullptr : result.front();
}

// An unusable template is skipped and the rest still go on. The result lists only the main copies;
// the lower levels of detail hang off each one's lods. The added event is raised once for the
// whole batch, even when it is empty, but not when the rig is missing.
std::vector<Ref<ActiveAccessory>> AccessoryBuilder::AddRange(const std::vector<Ref<engine::SceneObject>>& templates) {
  std::vector<Ref<ActiveAccessory>> result;
  if (!HasRig()) return result;
  for (const auto& templ : templates) {
    if (!Alive(templ)) {
      Debug::LogError("AccessoryBuilder: skipped an accessory template that is missing", this);
      continue;
    }
    AccessoryComponent* info = templ->GetComponent<AccessoryComponent>();
    if (info == nullptr) {
      Debug::LogError(fmt::format("AccessoryBuilder: skipped '{}': its root has no AccessoryComponent", templ->name()),
                      this);
      continue;
    }
    const AccessorySlot slot = info->accessorySlot;
    if (firstPerson) {
      bool allowed = false;
      for (AccessorySlot s : firstPersonAllowedSlots) allowed = allowed || s == slot;
      // Decided before the slot is cleared, so a refused template leaves the slot's current
      // accessory in place.
      if (info->visibilityMode == VisibilityMode::ThirdPerson || !allowed) continue;
    }
    // The old accessory goes first, so handlers see its removal before the addition. Of two
    // templates for one slot in the same call, the later one stays.
    RemoveBySlot(slot);
    // The template's settings are read before copying: a copy may run scripts.
    const bool skinned = info->skinnedToCharacter;
    const std::vector<Ref<engine::Mesh>> meshLods = info->meshLods;
    const std::string templName = templ->name();
    // At least one level, so a lodCount of zero or less still yields the main copy.
    const int levels = std::max(1, lodCount);
    Ref<ActiveAccessory> main;
    std::vector<Ref<ActiveAccessory>> levelCopies;
    // Level 0 is the template itself and level j uses meshLods[j - 1], so there is at most one
    // copy more than there are meshes. With lodCount 3 and one mesh, j runs over 0 and 1 and two
    // copies are made.
    for (int j = 0; j < levels && j <= static_cast<int>(meshLods.size()); ++j) {
      // Rigid accessories get only the main copy.
      if (j > 0 && !skinned) break;
      // A skinned copy is moved by its bones and can sit at the rig's root; a rigid one has to
      // follow the bone of its slot.
      Transform* parent = skinned ? rig->transform() : rig->GetSlotTransform(slot);
      engine::SceneObject* copy = engine::Instantiate(templ.get(), parent);
      if (copy == nullptr) break;
      auto a = MakeRef<ActiveAccessory>();
      if (skinned) {
        for (auto* r : copy->GetComponentsInChildren<engine::SkinnedMeshRenderer>(false))
          a->skinnedMeshRenderers.emplace_back(r);
        if (j > 0) {
          copy->SetName(fmt::format("{} (LOD {})", templName, j));
          // Only the first skinned renderer receives the simpler mesh; further ones keep the
          // template's.
          if (!a->skinnedMeshRenderers.empty()) a->skinnedMeshRenderers[0]->SetSharedMesh(meshLods[static_cast<size_t>(j - 1)]);
        }
        if (a->skinnedMeshRenderers.empty())
          Debug::LogError("Accessory is marked as skinned but has no skinned mesh renderers: " + templName, this);
      } else {
        for (auto* r : copy->GetComponentsInChildren<engine::MeshRenderer>(false)) a->meshRenderers.emplace_back(r);
      }
      for (auto* f : copy->GetComponentsInChildren<engine::MeshFilter>(false)) a->meshFilters.emplace_back(f);
      if (j == 0) copy->SetName(templName);
      const int rigLayer = rig->sceneObject()->layer();
      // Records the object behind each renderer. Objects on layer 0 take the rig's layer, while a
      // layer chosen in the template is kept.
      auto adopt = [&](engine::Renderer* r) {
        engine::SceneObject* o = r->sceneObject();
        a->gameObjects.emplace_back(o);
        if (o->layer() == 0) o->SetLayer(rigLayer);
      };
      for (auto& r : a->meshRenderers) adopt(r.get());
      for (auto& r : a->skinnedMeshRenderers) adopt(r.get());
      // renderers repeats whichever of the two typed lists was filled above, so queries can go
      // through one list for both kinds.
      if (skinned)
        for (auto& r : a->skinnedMeshRenderers) a->renderers.emplace_back(r.get());
      else
        for (auto& r : a->meshRenderers) a->renderers.emplace_back(r.get());
      a->AccessoryComponent = Ref<AccessoryComponent>(copy->GetComponent<AccessoryComponent>());
      a->lodLevel = j;
      // Counts the meshes the template offers, which can be more than the copies made when
      // lodCount is lower.
      a->maxLodLevel = static_cast<std::int32_t>(meshLods.size());
      a->rootTransform = Ref<Transform>(copy->transform());
      if (j == 0) {
        main = a;
        result.push_back(a);
        // Looked up again, because scripts run by the copying may have filled the slot since it
        // was cleared.
        const int at = IndexOf(slot);
        if (at >= 0)
          activeAccessories_[static_cast<size_t>(at)].second = a;
        else
          activeAccessories_.emplace_back(slot, a);
      } else {
        levelCopies.push_back(a);
      }
    }
    // Without a main copy there is nothing to attach: the loop then ended at level 0 and
    // levelCopies is empty.
    if (main) main->lods = std::move(levelCopies);
  }
  OnAccessoryAdded.Raise(ArrayValue(result));
  return result;
}

// Replaces only the slots its accessories use; whatever is worn in other slots stays.
std::vector<Ref<ActiveAccessory>> AccessoryBuilder::LoadOutfit(AccessoryOutfit* outfit) {
  if (!HasRig() || !EngineObject::IsAlive(outfit)) return {};
  currentOutfit = Ref<AccessoryOutfit>(outfit);
  // Only stored here; it reaches the mesh when UpdateCombinedMesh passes it to the combiner.
  skinColor = outfit->skinColor;
  if (Alive(outfit->faceDecal) && Alive(outfit->faceDecal->decalTexture)) SetFaceTexture(outfit->faceDecal->decalTexture.get());
  return AddRange(outfit->accessories);
}

// Destroys the scene objects of all levels but leaves the record and the slot list alone, so
// callers take the entry out of activeAccessories_ themselves.
void AccessoryBuilder::DestroyAccessory(ActiveAccessory& accessory) {
  const bool playing = engine::Application::isPlaying();
  auto destroy = [&](const Ref<Transform>& root) {
    if (!Alive(root)) return;
    engine::SceneObject* o = root->sceneObject();
    if (playing) {
      // Destroy does not remove the object at once, so it is switched off to disappear
      // immediately.
      o->SetActive(false);
      EngineObject::Destroy(o);
    } else {
      EngineObject::DestroyImmediate(o);
    }
  };
  for (auto& lod : accessory.lods)
    if (lod) destroy(lod->rootTransform);
  destroy(accessory.rootTransform);
}

void AccessoryBuilder::RemoveBySlot(AccessorySlot slot) {
  const int at = IndexOf(slot);
  if (at < 0) return;
  Ref<ActiveAccessory> a = activeAccessories_[static_cast<size_t>(at)].second;
  // Taken out before anything is destroyed or raised, so a handler finds the slot empty and may
  // fill it. The local reference keeps the record alive for the event.
  activeAccessories_.erase(activeAccessories_.begin() + at);
  if (a) DestroyAccessory(*a);
  OnAccessoryRemoved.Raise(ArrayValue(std::vector<Ref<ActiveAccessory>>{a}));
}

void AccessoryBuilder::RemoveAll() {
  std::vector<Ref<ActiveAccessory>> removed;
  // The entries move to a local list, so scripts that run during destruction can change
  // activeAccessories_ without disturbing the loop.
  auto slots = std::move(activeAccessories_);
  // A moved-from vector has no guaranteed content, hence the explicit clear.
  activeAccessories_.clear();
  for (auto& [slot, a] : slots) {
    if (a) DestroyAccessory(*a);
    removed.push_back(a);
  }
  OnAccessoryRemoved.Raise(ArrayValue(removed));
}

// Removes everything except what is held in the two hands. Unlike the other removals, its event
// carries slot numbers, not accessories.
void AccessoryBuilder::RemoveClothingAccessories() {
  std::vector<AccessorySlot> removed;
  std::vector<std::pair<AccessorySlot, Ref<ActiveAccessory>>> kept;
  auto slots = std::move(activeAccessories_);
  activeAccessories_.clear();
  for (auto& [slot, a] : slots) {
    if (slot == AccessorySlot::RightHand || slot == AccessorySlot::LeftHand) {
      kept.emplace_back(slot, a);
      continue;
    }
    if (a) DestroyAccessory(*a);
    removed.push_back(slot);
  }
  // Slots placed by handlers meanwhile stay too.
  for (auto& e : activeAccessories_) kept.push_back(std::move(e));
  activeAccessories_ = std::move(kept);
  // The outfit is no longer worn as a whole.
  currentOutfit = nullptr;
  std::vector<std::int32_t> numbers;
  for (AccessorySlot s : removed) numbers.push_back(static_cast<std::int32_t>(s));
  OnAccessoryRemoved.Raise(ArrayValue(numbers));
}

void AccessoryBuilder::SetFaceTexture(engine::Texture* texture) {
  if (!HasRig() || !Alive(rig->faceMesh)) return;
  engine::MaterialPropertyBlock block;
  // The override applies to this renderer alone, so the face material itself stays unchanged.
  block.SetTexture("_BaseMap", Ref<engine::Texture>(texture));
  rig->faceMesh->SetPropertyBlock(&block);
  // Undoes the hiding OnEnable does for a face without a texture.
  rig->faceMesh->sceneObject()->SetActive(true);
  rig->faceMesh->SetEnabled(true);
}

// Binds main copies to the skeleton of the arms mesh and the lower levels to that of the body
// mesh. The caller must have checked the rig, which is used here without a test.
void AccessoryBuilder::BindAccessoriesToRig() {
  const bool armsAlive = Alive(rig->armsMesh);
  const bool bodyAlive = Alive(rig->bodyMesh);
  for (auto& [slot, a] : activeAccessories_) {
    if (!a) continue;
    if (armsAlive)
      for (auto& r : a->skinnedMeshRenderers)
        if (Alive(r)) {
          // A skinned mesh refers to bones by index, so taking over the whole list makes it move
          // with the character, provided it was skinned against the same bone order.
          r->rootBone = rig->armsMesh->rootBone;
          r->bones = rig->armsMesh->bones;
        }
    if (bodyAlive)
      for (auto& lod : a->lods)
        if (lod)
          for (auto& r : lod->skinnedMeshRenderers)
            if (Alive(r)) {
              r->rootBone = rig->bodyMesh->rootBone;
              r->bones = rig->bodyMesh->bones;
            }
  }
}

// Call it after adding or removing accessories to bring the visible mesh up to date. Without an
// enabled combiner, or outside play mode, it binds the bones and raises the event at once with
// false.
void AccessoryBuilder::UpdateCombinedMesh() {
  if (!HasRig()) return;
  const bool combinerOn = Alive(meshCombiner) && meshCombiner->enabled();
  if (!combinerOn || !engine::Application::isPlaying()) {
    BindAccessoriesToRig();
    engine::SkinnedMeshRenderer* out = GetCombinedSkinnedMesh();
    OnMeshCombined.Raise(object::Value(false), object::Value(out), object::Value(out));
    return;
  }
  // The sources are gathered anew each time, so removed accessories drop out of the mesh.
  meshCombiner->ClearSourceReferences();
  // In first person the accessories follow the separate viewmodel arms, not the body.
  const Ref<engine::SkinnedMeshRenderer>& skeleton = firstPerson ? rig->viewmodelArmsMesh : rig->bodyMesh;
  const bool skeletonAlive = Alive(skeleton);
  auto slots = activeAccessories_;  // handlers of activation may change the map
  for (auto& [slot, a] : slots) {
    // Rigid accessories are not merged and keep drawing through their own renderers.
    if (!a || !Alive(a->AccessoryComponent) || !a->AccessoryComponent->skinnedToCharacter) continue;
    meshCombiner->AddSourceReference(a.get());
    auto bind = [&](ActiveAccessory& x) {
      if (!skeletonAlive) return;
      for (auto& r : x.skinnedMeshRenderers)
        if (Alive(r)) {
          r->rootBone = skeleton->rootBone;
          r->bones = skeleton->bones;
        }
    };
    bind(*a);
    for (auto& lod : a->lods)
      if (lod) bind(*lod);
    const VisibilityMode mode = a->AccessoryComponent->visibilityMode;
    // Hides the accessory's own renderers when its mode covers the current view. Both hides them
    // in either view; ThirdPerson hides them only when firstPerson is false, and in first person
    // they are set active.
    const bool hide = ((mode == VisibilityMode::ThirdPerson || mode == VisibilityMode::Both) && !firstPerson) ||
                      ((mode == VisibilityMode::FirstPerson || mode == VisibilityMode::Both) && firstPerson);
    for (auto& r : a->renderers)
      if (Alive(r)) r->sceneObject()->SetActive(!hide);
    // The lower levels serve only as sources for the combiner and are never drawn by themselves.
    for (auto& lod : a->lods)
      if (lod)
        for (auto& r : lod->skinnedMeshRenderers)
          if (Alive(r)) r->sceneObject()->SetActive(false);
  }
  // The result is announced by the combiner's event, not by this call's return.
  meshCombiner->CombineMeshes(skinColor);
}

// Reached only through the subscription made in OnEnable, so a disabled builder does not pass the
// event on.
void AccessoryBuilder::OnCombineComplete() {
  engine::SkinnedMeshRenderer* out = GetCombinedSkinnedMesh();
  OnMeshCombined.Raise(object::Value(true), object::Value(out), object::Value(out));
}

Ref<ActiveAccessory> AccessoryBuilder::GetActiveAccessoryBySlot(AccessorySlot target) const {
  const int at = IndexOf(target);
  return at < 0 ? nullptr : activeAccessories_[static_cast<size_t>(at)].second;
}

std::vector<Ref<ActiveAccessory>> AccessoryBuilder::GetActiveAccessories() const {
  std::vector<Ref<ActiveAccessory>> out;
  for (const auto& [slot, a] : activeAccessories_) out.push_back(a);
  return out;
}

// Gives the first output only, borrowed from the combiner; null when there is no combiner or it
// has no output yet.
engine::SkinnedMeshRenderer* AccessoryBuilder::GetCombinedSkinnedMesh() const {
  if (!Alive(meshCombiner) || meshCombiner->outputSkinnedMeshRenderers.empty()) return nullptr;
  return meshCombiner->outputSkinnedMeshRenderers[0].get();
}

// Gathers the renderers of type T from the main copies and their lower levels. The cast does the
// filtering and also drops empty references. The combined outputs are added on request, and only
// while the combiner is enabled.
template <class T>
std::vector<Ref<T>> AccessoryBuilder::CollectRenderers(bool includeOutputs) const {
  std::vector<Ref<T>> out;
  auto take = [&](const ActiveAccessory& a) {
    for (const auto& r : a.renderers)
      if (auto* t = dynamic_cast<T*>(r.get())) out.emplace_back(t);
  };
  for (const auto& [slot, a] : activeAccessories_) {
    if (!a) continue;
    take(*a);
    for (const auto& lod : a->lods)
      if (lod) take(*lod);
  }
  if (includeOutputs && Alive(meshCombiner) && meshCombiner->enabled())
    for (const auto& r : meshCombiner->outputSkinnedMeshRenderers)
      if (auto* t = dynamic_cast<T*>(r.get())) out.emplace_back(t);
  return out;
}

std::vector<Ref<engine::Renderer>> AccessoryBuilder::GetAllAccessoryRenderers() const {
  return CollectRenderers<engine::Renderer>(true);
}
std::vector<Ref<engine::MeshRenderer>> AccessoryBuilder::GetAllMeshRenderers() const {
  // The combined outputs are skinned renderers and would not pass the cast to MeshRenderer, so
  // they are not asked for.
  return CollectRenderers<engine::MeshRenderer>(false);
}
std::vector<Ref<engine::SkinnedMeshRenderer>> AccessoryBuilder::GetAllSkinnedMeshRenderers() const {
  return CollectRenderers<engine::SkinnedMeshRenderer>(true);
}

// Covers rigid accessories only: for a skinned one, or an empty slot, the list is empty.
std::vector<Ref<engine::MeshRenderer>> AccessoryBuilder::GetAccessoryRenderers(AccessorySlot slot) const {
  Ref<ActiveAccessory> a = GetActiveAccessoryBySlot(slot);
  return a ? a->meshRenderers : std::vector<Ref<engine::MeshRenderer>>{};
}

std::vector<Ref<engine::ParticleSystem>> AccessoryBuilder::GetAccessoryParticles(AccessorySlot slot) const {
  std::vector<Ref<engine::ParticleSystem>> out;
  Ref<ActiveAccessory> a = GetActiveAccessoryBySlot(slot);
  if (!a) return out;
  // The search starts from the objects that carry a renderer, so a particle system outside them is
  // not found.
  for (const auto& o : a->gameObjects)
    if (Alive(o))
      for (auto* p : o->GetComponentsInChildren<engine::ParticleSystem>(false)) out.emplace_back(p);
  return out;
}

void AccessoryBuilder::SetCreateOverlayMeshOnCombine(bool on) {
  // Without a combiner the setting is dropped, not remembered for one assigned later.
  if (Alive(meshCombiner)) meshCombiner->createOverlayMesh = on;
}

}  // namespace corvend::avatar
