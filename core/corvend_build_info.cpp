/*
 * Turns build-info JSON into a list of script classes and a list of parents with their children,
 * then answers path and inheritance questions from them. FromJsonData validates and flattens the
 * JSON, and Instance loads the asset once through the bridge, indexes it and keeps it until
 * ResetOnLoad. Class lookups read the index, so an object built by hand needs Index() first.
 * Type-name and inheritance queries scan the lists and cache each answer under the exact input
 * text, so the data must be final before the first query.
 */
#include "core/corvend_build_info.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "core/core_log.h"
#include "core/corvend_script.h"
#include "core/i_asset_bridge.h"
#include "core/luau_script.h"
#include "core/string_util.h"
#include "platform/engine/scene.h"

namespace corvend::core {
namespace {

using Json = nlohmann::ordered_json;

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// A missing key and a null both read as an empty string; another kind of value throws, as
// "filePath": 3 does.
std::string StringField(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("build info: \"") + key + "\" is not a string");
  return it->get<std::string>();
}

// Null counts as an empty list, and a single non-string item rejects the whole list. The second
// argument only serves the error text.
std::vector<std::string> StringList(const Json& value, const std::string& where) {
  std::vector<std::string> out;
  if (value.is_null()) return out;
  if (!value.is_array()) throw std::invalid_argument("build info: " + where + " is not an array");
  for (const Json& item : value) {
    if (!item.is_string()) throw std::invalid_argument("build info: " + where + " holds a non-string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

CorvendBuildData CorvendBuildData::FromJsonData(std::string_view json) {
  // The false argument turns parse exceptions off, so broken syntax and a non-object top level end
  // in the same invalid_argument.
  Json top = Json::parse(json, nullptr, false);
  if (top.is_discarded() || !top.is_object()) {
    throw std::invalid_argument("build info is not a JSON object");
  }
  CorvendBuildData data;
  // Class name -> index into the metas; a null entry is known but empty (npos).
  std::map<std::string, size_t> byName;
  // Positions are stored instead of pointers because push_back may move the metas while the list
  // grows.
  constexpr size_t kEmpty = static_cast<size_t>(-1);
  if (auto it = top.find("behaviours"); it != top.end() && !it->is_null()) {
    if (!it->is_object()) throw std::invalid_argument("build info: \"behaviours\" is not an object");
    for (const auto& [name, value] : it->items()) {
      if (value.is_null()) {
        byName[name] = kEmpty;
        continue;
      }
      if (!value.is_object()) throw std::invalid_argument("build info: behaviour " + name + " is not an object");
      CorvendBehaviourMeta meta;
      meta.className = name;
      // A component flag that is not a boolean is ignored and stays false, unlike a bad filePath,
      // which throws.
      if (auto c = value.find("component"); c != value.end() && c->is_boolean()) meta.component = c->get<bool>();
      meta.filePath = Slashes(StringField(value, "filePath"));
      if (auto e = value.find("extends"); e != value.end()) meta.extends = StringList(*e, name + ".extends");
      // The size before the push is the position the meta is about to take: 0 for the first class.
      byName[name] = data.corvendBehaviourMetas.size();
      data.corvendBehaviourMetas.push_back(std::move(meta));
    }
  }
  if (auto it = top.find("extends"); it != top.end() && !it->is_null()) {
    if (!it->is_object()) throw std::invalid_argument("build info: \"extends\" is not an object");
    const auto lookup = [&](const std::string& name) -> const CorvendBehaviourMeta* {
      auto found = byName.find(name);
      if (found == byName.end()) {
        throw std::out_of_range("build info: class " + name +
                                " is listed under \"extends\" but has no behaviour entry");
      }
      // The pointer stays valid because no class is added once the "extends" section is being
      // read.
      return found->second == kEmpty ? nullptr : &data.corvendBehaviourMetas[found->second];
    };
    for (const auto& [name, value] : it->items()) {
      // The lookup comes before the null test, so an unknown parent throws even when its child
      // list is empty. The child list is also validated before an empty parent is skipped.
      const CorvendBehaviourMeta* parent = lookup(name);
      std::vector<std::string> children = StringList(value, "extends." + name);
      if (parent == nullptr) continue;
      CorvendExtendsMeta meta;
      meta.id = name;
      meta.scriptPath = parent->filePath;
      // An empty child keeps its name but adds no path, so the two lists can differ in length:
      // three names and two paths for Sword, Bow and Empty. Do not pair them by position.
      for (const std::string& child : children) {
        if (const CorvendBehaviourMeta* c = lookup(child)) meta.extendsScriptPaths.push_back(c->filePath);
      }
      meta.extends = std::move(children);
      data.corvendExtendsMetas.push_back(std::move(meta));
    }
  }
  return data;
}

CorvendBuildInfo* CorvendBuildInfo::Instance() {
  if (_instance) return _instance.get();
  // Stands after the cached check, so build info that is already loaded is still returned in the
  // main menu; otherwise the menu gets null without a warning.
  if (engine::Scene::GetActive().name() == kMainMenuSceneName) return nullptr;
  if (LuauScript::AssetBridge != nullptr && LuauScript::AssetBridge->IsLoaded()) {
    _instance = LuauScript::AssetBridge->LoadAssetInternal<CorvendBuildInfo>(BundlePath, true);
  }
  if (_instance) {
    _instance->Index();
  } else {
    // A failure is not remembered: the next call tries to load again and warns again.
    detail::Log(detail::LogLevel::Warning, "Failed to load CorvendBuildInfo");
  }
  return _instance.get();
}

void CorvendBuildInfo::Index() {
  for (const CorvendBehaviourMeta& meta : data.corvendBehaviourMetas) {
    _classes.emplace(meta.className, meta);
  }
}

// Misses are cached as well as hits. The scan reads the data itself, so this works without
// Index().
std::optional<std::string> CorvendBuildInfo::GetScriptPathByTypeName(std::string_view typeName) {
  const std::string key(typeName);
  if (auto it = scriptPathByTypeNameCache.find(key); it != scriptPathByTypeNameCache.end()) {
    return it->second;
  }
  ++typeNameScans_;
  std::optional<std::string> result;
  for (const CorvendBehaviourMeta& meta : data.corvendBehaviourMetas) {
    if (meta.className == typeName) {
      result = Slashes(meta.filePath);
      break;
    }
  }
  scriptPathByTypeNameCache.emplace(key, result);
  return result;
}

bool CorvendBuildInfo::HasCorvendBehaviourClass(std::string_view className) const {
  return _classes.count(std::string(className)) != 0;
}

// The reference points into the class index and must not outlive this object.
const std::string& CorvendBuildInfo::GetScriptPath(std::string_view className) const {
  auto it = _classes.find(std::string(className));
  if (it == _classes.end()) {
    throw std::out_of_range("build info has no script class " + std::string(className));
  }
  return it->second.filePath;
}

// The prefix is seven characters long, matched in any case and removed once: "AsSeTs/x" becomes
// "x", while "assetsx" has no slash and stays.
std::string CorvendBuildInfo::StripAssetPrefix(std::string_view path) {
  if (path.size() >= 7 && ToLowerAscii(path.substr(0, 7)) == "assets/") return std::string(path.substr(7));
  return std::string(path);
}

// The key keeps the caller's spelling, so two spellings of one path take two cache entries. Case
// and the "Assets/" prefix are evened out for the comparison, but separators are not, so paths
// need forward slashes.
bool CorvendBuildInfo::Inherits(std::string_view childPath, std::string_view parentPath) {
  const auto key = std::make_pair(std::string(childPath), std::string(parentPath));
  if (auto it = inheritanceCheckCache.find(key); it != inheritanceCheckCache.end()) return it->second;
  const std::string child = ToLowerAscii(StripAssetPrefix(childPath));
  const std::string parent = ToLowerAscii(StripAssetPrefix(parentPath));
  bool result = child == parent;
  if (!result) {
    for (const CorvendExtendsMeta& meta : data.corvendExtendsMetas) {
      // Stored paths are compared without stripping a prefix. Only the first entry for the parent
      // is consulted and its children are not followed further, so a grandchild counts only if
      // that entry lists it.
      if (ToLowerAscii(meta.scriptPath) != parent) continue;
      for (const std::string& path : meta.extendsScriptPaths) {
        if (ToLowerAscii(path) == child) result = true;
      }
      break;
    }
  }
  inheritanceCheckCache.emplace(key, result);
  return result;
}

bool CorvendBuildInfo::Inherits(const CorvendScript& child, const CorvendScript& parent) {
  return Inherits(child.m_path, parent.m_path);
}

bool CorvendBuildInfo::Inherits(const CorvendScript& child, std::string_view parentPath) {
  return Inherits(child.m_path, parentPath);
}

}  // namespace corvend::core
