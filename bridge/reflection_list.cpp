/*
 * Decides which types and members a script context may reach, and turns type names given as text
 * into types. Reset fills the live mask table from the two built-in tables, AddToReflectionList
 * and RegisterMemberInfoContextMask extend it, and IsAllowed and IsMemberAllowed test a context's
 * bit against the masks. IsAllowedFromString resolves a name first, asking TypeReflection's
 * short-name records before the modules, and then applies the same type check. All of this is
 * static state shared by every caller, and a built-in entry goes live only if its type is
 * registered when Reset runs.
 */
#include "bridge/reflection_list.h"

#include <array>
#include <charconv>

#include "core/binding_generation.h"
#include "platform/engine/debug.h"
#include "platform/object/member.h"

namespace corvend::bridge {

namespace {

constexpr int32_t kAll = ReflectionList::LuauContextAll;
constexpr int32_t kProtected = static_cast<int32_t>(LuauContext::Protected);

// One shared bit is enough: mask 3 admits Game and Protected, mask 2 only Protected, and a context
// of 0 is admitted by no mask.
bool Admits(int32_t mask, LuauContext context) { return (mask & static_cast<int32_t>(context)) != 0; }

std::string E(std::string_view name) { return "Corvend.Engine." + std::string(name); }

// One remembered result of IsMemberAllowed, valid only while type, member, context and generation
// all match. The default generation 0 never matches, because the tables' counter starts at 1.
struct MemberAnswer {
  const object::Type* type = nullptr;
  const object::Member* member = nullptr;
  uint64_t generation = 0;
  LuauContext context{};
  bool allowed = false;
};
// A type and member pair maps to one slot, and a colliding pair overwrites it. A collision costs a
// fresh computation but cannot give a wrong answer, since the whole key is compared.
std::array<MemberAnswer, 256> memberAnswers;

}  // namespace

// Roles of the built-in table that our engine has types for, grouped by area. Roles
// without a type yet (the navigation agent, builder, obstacle, path, links and query
// filter, the networking framework's network transforms, animator and predicted-state
// types, 2D physics bodies and colliders, the point light, the audio resource, the UI toolkit's image and
// button, the grid, the rich-text dropdown, text base and UI text, the depth-of-field
// override) are added when those types land.
const std::vector<std::pair<std::string, int32_t>>& ReflectionList::AllowedTypes() {
  static const std::vector<std::pair<std::string, int32_t>> table = [] {
    std::vector<std::pair<std::string, int32_t>> t;
    // Entries are plain text until Reset looks them up, so the table can name types that are not
    // registered. Without an explicit mask an entry gets 3, open to both contexts.
    auto add = [&](std::string name, int32_t mask = kAll) { t.emplace_back(std::move(name), mask); };
    // values and objects
    for (const char* n : {"Vector2", "Vector3", "Vector4", "Color"}) add(E(n));
    add(std::string(object::TypeOf<std::string>().FullName()));
    for (const char* n : {"Object", "SceneObject", "Transform", "RectTransform", "Component", "Camera", "Debug",
                          "LayerMask", "Scene"})
      add(E(n));
    // Mask 2 shares no bit with Game, so Game scripts are refused. Protected scripts pass before
    // the table is read; for them the entry only makes the type show up in LiveTypes and LiveMask.
    add(E("SceneManager"), kProtected);
    // diagnostics and shaders
    for (const char* n : {"Profiler", "ShaderWarmup", "ShaderVariantCollection"}) add(E(n));
    // navigation
    for (const char* n : {"NavMesh", "NavMeshHit", "NavMeshSurface", "NavMeshModifier", "NavMeshData"}) add(E(n));
    // the networking framework
    for (const char* n : {"NetworkServer", "NetworkClient", "NetworkIdentity", "LocalConnectionToClient",
                          "NetworkConnectionToClient", "NetworkConnectionToServer", "NetworkConnection",
                          "NetworkTime", "LagCompensator"})
      add(std::string("Corvend.Netfw.") + n);
    // physics
    for (const char* n : {"CharacterController", "Physics", "Physics2D", "Rigidbody", "ContactPoint", "BoxCollider",
                          "CapsuleCollider", "Collider", "WheelCollider", "SphereCollider", "MeshCollider", "RaycastHit",
                          "RaycastHit[]", "ConstantForce", "FixedJoint", "CharacterJoint", "Bounds",
                          "TerrainCollider", "Terrain", "TreeInstance"})
      add(E(n));
    // UI
    add(E("Canvas"));
    add(E("CanvasGroup"));
    add("Corvend.Engine.UI.CanvasScaler");
    add("Corvend.Engine.EventSystems.EventSystem");
    for (const char* n : {"RawImage", "Image", "HorizontalLayoutGroup", "VerticalLayoutGroup", "GridLayoutGroup",
                          "LayoutRebuilder", "Button", "ToggleGroup", "Dropdown"})
      add(std::string("Corvend.Engine.UI.") + n);
    add("Corvend.RichText.RichTextLabel");
    add("Corvend.RichText.RichTextInputField");
    for (const char* n : {"Slider", "Toggle", "Mask", "ContentSizeFitter", "AspectRatioFitter", "InputField",
                          "Scrollbar", "ScrollRect", "Text", "RectMask2D"})
      add(std::string("Corvend.Engine.UI.") + n);
    // wheels, effects, lights, animation and audio
    for (const char* n : {"WheelFrictionCurve", "WheelHit", "JointSpring"}) add(E(n));
    for (const char* n : {"ParticleSystem", "ParticleSystemRenderer", "TrailRenderer", "Light", "LightType",
                          "Animator", "Animation", "AnimationCurve", "RuntimeAnimatorController", "AnimationClip",
                          "AudioClip", "AudioListener", "AudioRolloffMode", "AudioSource"})
      add(E(n));
    add("Corvend.Engine.Audio.AudioMixerGroup");
    add("Corvend.Engine.Audio.AudioMixerSnapshot");
    // rendering
    for (const char* n : {"Graphics", "Material", "Texture2D", "Texture2DArray", "RenderTexture", "Renderer",
                          "LineRenderer", "MeshRenderer", "SkinnedMeshRenderer", "MeshFilter", "Sprite",
                          "DecalProjector", "LODGroup"})
      add(E(n));
    // splines, math and rigging
    for (const char* n : {"Spline", "BezierCurve", "CurveUtility", "SplineUtility", "BezierKnot"})
      add(std::string("Corvend.Splines.") + n);
    add("Corvend.Mathematics.float3");
    add("Corvend.Splines.SplineAnimate");
    add("Corvend.Splines.SplineContainer");
    add("Corvend.Animation.Rigging.TwoBoneIKConstraint");
    add("Corvend.Animation.Rigging.MultiAimConstraint");
    // the rest
    add("Corvend.Engine.EventSystems.EventTrigger");
    add(E("SpriteRenderer"));
    add(E("MinMaxGradient"));
    add(E("Input"));
    add(std::string(kTweenNamespace) + ".Tween");
    add(E("VisualEffect"));
    add("Corvend.Engine.Rendering.Volume");
    add("Corvend.Engine.Rendering.VolumeProfile");
    add("Corvend.Engine.UI.GraphicRaycaster");
    return t;
  }();
  return table;
}

const std::vector<std::pair<std::string, int32_t>>& ReflectionList::AllowedTypeStrings() {
  static const std::vector<std::pair<std::string, int32_t>> table = [] {
    std::vector<std::pair<std::string, int32_t>> t;
    for (const char* n : {"LocalScale", "GraphicAlpha", "Position", "Rotation", "AnchoredPositionY",
                          "AnchoredPositionX", "AnchoredPosition", "SizeDelta", "LocalPosition", "LocalRotation"})
      t.emplace_back(std::string(kTweenNamespace) + ".Tween+" + n, kAll);
    // A bare name, which is why this table is resolved through AttemptGetTypeFromString: the
    // short-name seeds map it to the UI type.
    t.emplace_back("Toggle", kAll);
    return t;
  }();
  return table;
}

const std::unordered_set<std::string>& ReflectionList::SkipNamespaces() {
  static const std::unordered_set<std::string> skip{"Corvend.Engine.Internal"};
  return skip;
}

// A repeated add widens the mask and never narrows it: 1 followed by 2 gives 3. The type enters
// liveOrder_ only the first time, so that list holds no duplicates. Types are keyed by address and
// must outlive the table.
void ReflectionList::AddToReflectionList(const object::Type& t, int32_t contextMask) {
  ++generation_;
  core::BindingGeneration::Advance();
  auto [it, added] = allowedTypesInternal_.try_emplace(&t, contextMask);
  if (added)
    liveOrder_.push_back(&t);
  else
    it->second |= contextMask;
}

bool ReflectionList::RegisterMemberInfoContextMask(const object::Member& info, int32_t contextMask) {
  // The counters move even when the member already has a mask and nothing is recorded; that merely
  // discards remembered answers.
  ++generation_;
  core::BindingGeneration::Advance();
  return memberInfoContextMasks_.try_emplace(&info, contextMask).second;
}

// Null means the type has no entry of its own. The pointer leads into the live table, so it shows
// later widening and must not be kept across Reset, which clears the table.
const int32_t* ReflectionList::LiveMask(const object::Type& t) {
  auto it = allowedTypesInternal_.find(&t);
  return it == allowedTypesInternal_.end() ? nullptr : &it->second;
}

bool ReflectionList::IsAllowed(const object::Type& type, LuauContext context) {
  if (Admits(kProtected, context)) return true;
  const object::Type* t = &type;
  if (t->IsGenericType()) {
    // Dictionaries are open only as far as what they hold is.
    const object::Type* def = t->GenericDefinition();
    // Requiring two arguments keeps the loop below from passing with nothing checked. Nested
    // dictionaries recurse: a dictionary from int to Vector3 passes because int is primitive and
    // Vector3 has mask 3. A failed check does not refuse yet, as the dictionary type may still
    // have its own entry.
    if (def == &object::TypeOf<object::Dictionary>() && t->GenericArguments().size() == 2) {
      bool all = true;
      for (const object::Type* arg : t->GenericArguments())
        all = all && arg != nullptr && (arg->IsPrimitive() || arg == &object::TypeOf<std::string>() ||
                                        IsAllowed(*arg, context));
      if (all) return true;
    }
  }
  // Only one array level is removed. An array of RaycastHit[] is therefore judged by the entry for
  // RaycastHit[], not by the one for RaycastHit.
  if (t->IsArray() && t->ElementType() != nullptr) t = t->ElementType();
  if (const int32_t* mask = LiveMask(*t); mask != nullptr && Admits(*mask, context)) return true;
  const std::string_view ns = t->Namespace();
  // The character after the prefix must be a dot, so Corvend.Tweening.Extras is open while
  // Corvend.TweeningExtras is not. No mask is consulted here, which lets even a context of 0
  // through.
  if (ns == kTweenNamespace ||
      (ns.size() > kTweenNamespace.size() && ns.starts_with(kTweenNamespace) && ns[kTweenNamespace.size()] == '.'))
    return true;
  return false;
}

bool ReflectionList::IsMemberAllowed(const object::Type& classType, const object::Member& memberInfo,
                                     LuauContext context) {
  if (Admits(kProtected, context)) return true;
  // The shifts drop low address bits that alignment leaves mostly alike, and folding in higher
  // bits spreads neighbouring objects over the 256 slots.
  const auto spread = (reinterpret_cast<uintptr_t>(&classType) >> 4) ^ (reinterpret_cast<uintptr_t>(&memberInfo) >> 3);
  MemberAnswer& e = memberAnswers[(spread ^ (spread >> 8)) % memberAnswers.size()];
  if (e.generation == generation_ && e.type == &classType && e.member == &memberInfo && e.context == context)
    return e.allowed;
  bool allowed = false;
  // A member's own mask replaces the type's answer in both directions: it can close a member of an
  // open type or open a member of a closed one.
  if (auto it = memberInfoContextMasks_.find(&memberInfo); it != memberInfoContextMasks_.end())
    allowed = Admits(it->second, context);
  else
    allowed = IsAllowed(classType, context);
  e = MemberAnswer{&classType, &memberInfo, generation_, context, allowed};
  return allowed;
}

// Only the name's resolution is cached, by success or by failure. The permission is worked out on
// each call, so a mask added later applies to names already resolved. A name without a type is
// refused in every context, Protected included.
bool ReflectionList::IsAllowedFromString(std::string_view typeStr, LuauContext context) {
  const object::Type* t = nullptr;
  if (auto it = stringToTypeCache_.find(typeStr); it != stringToTypeCache_.end()) {
    t = it->second;
  } else {
    // A changed module count may make old misses findable, so they are all dropped before the set
    // is consulted.
    const size_t modules = object::Modules().size();
    if (modules != missCacheModules_) {
      missCache_.clear();
      missCacheModules_ = modules;
    }
    if (missCache_.find(typeStr) != missCache_.end()) return false;
    t = AttemptGetTypeFromString(typeStr);
    if (t == nullptr) {
      if (missCache_.size() >= kMaxRememberedMisses) missCache_.clear();
      missCache_.emplace(typeStr);
      return false;
    }
    stringToTypeCache_.emplace(std::string(typeStr), t);
  }
  return IsAllowed(*t, context);
}

// Tries the text as a full name first, then behind each namespace of the module that is not
// skipped. On false, out is null.
bool ReflectionList::TryModule(const object::Module& m, std::string_view typeStr, const object::Type*& out) {
  if ((out = m.FindType(typeStr)) != nullptr) return true;
  const auto& skip = SkipNamespaces();
  std::string qualified;
  for (const std::string& ns : m.Namespaces()) {
    if (skip.count(ns) != 0) continue;
    qualified.assign(ns).append(".").append(typeStr);
    if ((out = m.FindType(qualified)) != nullptr) return true;
  }
  return false;
}

const object::Type* ReflectionList::AttemptGetTypeFromString(std::string_view typeStr) {
  if (typeStr.empty()) return nullptr;
  bool recorded = false;
  // A recorded short name settles the matter, even when the record is a failure: null is returned
  // without searching any module.
  const object::Type* shortName = TypeReflection::Recorded(typeStr, recorded);
  if (recorded) return shortName;
  if (const object::Type* t = object::FindType(typeStr)) return t;
  const object::Type* found = nullptr;
  // Modules that answered earlier are searched first, so when two modules know the same bare name,
  // the one already used wins.
  for (const object::Module* m : assemblyNamespacesUsed_)
    if (TryModule(*m, typeStr, found)) return found;
  // Modules defined after the last reset are searched too.
  for (const object::Module* m : object::Modules()) {
    if (usedSet_.count(m) != 0) continue;
    if (TryModule(*m, typeStr, found)) {
      assemblyNamespacesUsed_.push_back(m);
      usedSet_.insert(m);
      return found;
    }
  }
  return nullptr;
}

void ReflectionList::Reset() {
  // Remembered member answers lapse through the new generation, so the array itself needs no
  // clearing.
  ++generation_;
  core::BindingGeneration::Advance();
  allowedTypesInternal_.clear();
  liveOrder_.clear();
  stringToTypeCache_.clear();
  missCache_.clear();
  missCacheModules_ = 0;
  memberInfoContextMasks_.clear();
  assemblyNamespacesUsed_.clear();
  usedSet_.clear();
  // These names must match in full; one without a registered type is logged and skipped, and the
  // rest still load.
  for (const auto& [name, mask] : AllowedTypes()) {
    if (const object::Type* t = object::FindType(name))
      AddToReflectionList(*t, mask);
    else
      engine::Debug::LogError("Failed to find type \"" + name + "\"");
  }
  for (const auto& [name, mask] : AllowedTypeStrings()) {
    const object::Type* t = AttemptGetTypeFromString(name);
    if (t == nullptr) {
      engine::Debug::LogError("Failed to find type \"" + name + "\"");
      continue;
    }
    // Types already listed keep their mask, so this table can add types but not widen them.
    if (LiveMask(*t) == nullptr) AddToReflectionList(*t, mask);
  }
}

// ---- TypeReflection ----

void TypeReflection::Seed() {
  // Each method that records a name seeds first, so the map is empty here and the erase below
  // cannot remove a remembered failure.
  if (seeded_) return;
  seeded_ = true;
  for (const char* n : {"Image", "Button", "Toggle", "Slider"})
    shortTypeNames_.try_emplace(n, object::FindType(std::string("Corvend.Engine.UI.") + n));
  for (const char* n : {"Transform", "RectTransform", "Color"})
    shortTypeNames_.try_emplace(n, object::FindType(E(n)));
  // A seed whose type is not registered yet is left for the lookup to find later.
  std::erase_if(shortTypeNames_, [](const auto& e) { return e.second == nullptr; });
}

// Seeding waits for the next lookup, which lets types registered in between be picked up.
void TypeReflection::Clear() {
  shortTypeNames_.clear();
  seeded_ = false;
}

const object::Type* TypeReflection::Recorded(std::string_view name, bool& found) {
  Seed();
  auto it = shortTypeNames_.find(name);
  found = it != shortTypeNames_.end();
  return found ? it->second : nullptr;
}

const object::Type* TypeReflection::GetTypeFromString(std::string_view name) {
  bool found = false;
  const object::Type* t = Recorded(name, found);
  if (found) return t;
  t = GetTypeByName(name);
  // This records failures as null. A success was already recorded by GetTypeByName, and then the
  // call changes nothing.
  shortTypeNames_.try_emplace(std::string(name), t);
  return t;
}

// Within each module Corvend.Engine is tried before the module's own namespaces, but the first
// module with a match wins, even if a later one has the name in Corvend.Engine. The bare text is
// never tried alone, and an existing record, even a null one, is left as it is.
const object::Type* TypeReflection::GetTypeByName(std::string_view name) {
  std::string qualified;
  for (const object::Module* m : object::Modules()) {
    qualified.assign(std::string_view("Corvend.Engine")).append(".").append(name);
    const object::Type* t = m->FindType(qualified);
    for (size_t i = 0; t == nullptr && i < m->Namespaces().size(); ++i) {
      qualified.assign(m->Namespaces()[i]).append(".").append(name);
      t = m->FindType(qualified);
    }
    if (t != nullptr) {
      Seed();
      shortTypeNames_.try_emplace(std::string(name), t);
      return t;
    }
  }
  return nullptr;
}

void TypeReflection::RegisterBaseAPI(const object::Type& servedType) {
  Seed();
  // Unlike the lookups, this overwrites: the served type replaces a seed or a remembered failure
  // of the same short name.
  shortTypeNames_.insert_or_assign(std::string(servedType.Name()), &servedType);
}

}  // namespace corvend::bridge
