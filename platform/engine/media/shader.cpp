/*
 * Holds the process-wide shader state: a registry of shaders by name, a set of global keywords,
 * and a table that gives each property name one integer id. The registry fills itself with the
 * built-in shaders the first time it is touched. A Shader turns its property names into ids when
 * constructed, so FindProperty works from an id and needs no string. Resetting the registry leaves
 * the ids alone, so an id stored earlier stays valid.
 */
#include "platform/engine/media/shader.h"

#include <mutex>
#include <set>
#include <unordered_map>

namespace corvend::engine {
namespace {

using T = ShaderPropertyType;

ShaderProperty P(const char* name, T type, Vector4 def = {}, const char* tex = "") {
  ShaderProperty p;
  p.name = name;
  p.type = type;
  p.defaultValue = def;
  p.defaultTexture = tex;
  if (type == T::Range) p.range = {0, 1};
  return p;
}

struct Registry {
  std::map<std::string, Ref<Shader>> shaders;
  std::set<std::string> globalKeywords;
};

// Takes the registry as a parameter because it also runs inside R()'s initialiser, where calling
// R() would re-enter a static still being built.
void AddBuiltIns(Registry& r) {
  const Vector4 white(1, 1, 1, 1), black(0, 0, 0, 1);
  auto add = [&](const char* name, std::vector<ShaderProperty> props, int queue = Shader::kGeometryQueue) {
    r.shaders[name] = MakeRef<Shader>(name, std::move(props), queue, true);
  };
  add(Shader::kStandardLit, {P("_BaseMap", T::Texture, {}, "white"), P("_BaseColor", T::Color, white),
                             P("_Cutoff", T::Range, {0.5f, 0, 0, 0}), P("_Smoothness", T::Range, {0.5f, 0, 0, 0}),
                             P("_Metallic", T::Range), P("_BumpMap", T::Texture, {}, "bump"),
                             P("_BumpScale", T::Float, {1, 0, 0, 0}), P("_EmissionColor", T::Color, black),
                             P("_EmissionMap", T::Texture, {}, "white"), P("_Surface", T::Float),
                             P("_MainTex", T::Texture, {}, "white"), P("_Color", T::Color, white)});
  add("Universal Render Pipeline/Unlit", {P("_BaseMap", T::Texture, {}, "white"), P("_BaseColor", T::Color, white),
                                          P("_Cutoff", T::Range, {0.5f, 0, 0, 0}), P("_Surface", T::Float)});
  add("Universal Render Pipeline/Particles/Unlit", {P("_BaseMap", T::Texture, {}, "white"), P("_BaseColor", T::Color, white)},
      Shader::kTransparentQueue);
  add("Standard", {P("_Color", T::Color, white), P("_MainTex", T::Texture, {}, "white"),
                   P("_Glossiness", T::Range, {0.5f, 0, 0, 0}), P("_Metallic", T::Range),
                   P("_BumpMap", T::Texture, {}, "bump"), P("_EmissionColor", T::Color, black)});
  add("Sprites/Default", {P("_MainTex", T::Texture, {}, "white"), P("_Color", T::Color, white)}, Shader::kTransparentQueue);
  add("UI/Default", {P("_MainTex", T::Texture, {}, "white"), P("_Color", T::Color, white)}, Shader::kTransparentQueue);
  add("Unlit/Color", {P("_Color", T::Color, white)});
  add("Unlit/Texture", {P("_MainTex", T::Texture, {}, "white")});
  add("Skybox/Procedural", {P("_SunSize", T::Range, {0.04f, 0, 0, 0}), P("_AtmosphereThickness", T::Range, {1, 0, 0, 0}),
                            P("_SkyTint", T::Color, {0.5f, 0.5f, 0.5f, 1}), P("_GroundColor", T::Color, {0.37f, 0.35f, 0.34f, 1}),
                            P("_Exposure", T::Range, {1.3f, 0, 0, 0})},
      1000);
  add(Shader::kErrorShader, {});
}

Registry& R() {
  static Registry registry = [] {
    Registry r;
    AddBuiltIns(r);
    return r;
  }();
  return registry;
}

// ids and names mirror each other: an id is the name's index in names, so entries must not be
// removed or reordered.
struct PropertyIds {
  std::mutex mutex;  // ids may be asked for from worker threads
  std::unordered_map<std::string, int> ids;
  std::vector<std::string> names;
};

// Kept apart from R(), because Shader's constructor asks for ids while R() is still being built.
PropertyIds& Ids() {
  static PropertyIds ids;
  return ids;
}

}  // namespace

Shader::Shader(std::string name, std::vector<ShaderProperty> properties, int renderQueue, bool supported)
    : EngineObject(std::move(name)), properties_(std::move(properties)), renderQueue_(renderQueue), supported_(supported) {
  // Reads properties_, since the parameter has been moved from. If a name occurs twice, the later
  // index wins.
  for (std::size_t i = 0; i < properties_.size(); ++i) byId_[PropertyToID(properties_[i].name)] = static_cast<int>(i);
}

Ref<Shader> Shader::Find(const std::string& name) {
  auto& shaders = R().shaders;
  auto it = shaders.find(name);
  return it == shaders.end() ? nullptr : it->second;
}

Ref<Shader> Shader::Register(const std::string& name, std::vector<ShaderProperty> properties, int renderQueue,
                             bool supported) {
  auto shader = MakeRef<Shader>(name, std::move(properties), renderQueue, supported);
  // Replaces the entry, not the old object: a Ref taken earlier still points at the previous
  // shader.
  R().shaders[name] = shader;
  return shader;
}

// The built-ins are made anew, so a Ref from before the reset no longer equals what Find returns.
// Global keywords are cleared too.
void Shader::ResetRegistry() {
  R().shaders.clear();
  R().globalKeywords.clear();
  AddBuiltIns(R());
}

int Shader::PropertyToID(const std::string& name) {
  auto& ids = Ids();
  std::lock_guard lock(ids.mutex);
  // The next free index is used when the name is new. The first two names get 0 and 1; asking for
  // the first again gives 0 and adds nothing.
  auto [it, added] = ids.ids.try_emplace(name, static_cast<int>(ids.names.size()));
  if (added) ids.names.push_back(name);
  return it->second;
}

std::string Shader::IdToPropertyName(int id) {
  auto& ids = Ids();
  std::lock_guard lock(ids.mutex);
  // Returns a copy made under the lock, as another thread's push_back may move the strings.
  return id >= 0 && id < static_cast<int>(ids.names.size()) ? ids.names[id] : std::string();
}

// Keywords form a set, not a count: one Disable undoes any number of Enables.
void Shader::EnableKeyword(const std::string& keyword) { R().globalKeywords.insert(keyword); }
void Shader::DisableKeyword(const std::string& keyword) { R().globalKeywords.erase(keyword); }
bool Shader::IsKeywordEnabled(const std::string& keyword) { return R().globalKeywords.count(keyword) != 0; }

const ShaderProperty* Shader::GetProperty(int index) const {
  return index >= 0 && index < GetPropertyCount() ? &properties_[index] : nullptr;
}

std::string Shader::GetPropertyName(int index) const {
  const ShaderProperty* p = GetProperty(index);
  return p ? p->name : std::string();
}

ShaderPropertyType Shader::GetPropertyType(int index) const {
  const ShaderProperty* p = GetProperty(index);
  return p ? p->type : ShaderPropertyType::Float;
}

// Asking for a name not seen before still gives it an id in the process table; the shader itself
// is unchanged.
int Shader::FindPropertyIndex(const std::string& name) const {
  auto it = byId_.find(PropertyToID(name));
  return it == byId_.end() ? -1 : it->second;
}

const ShaderProperty* Shader::FindProperty(int id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &properties_[it->second];
}

}  // namespace corvend::engine
