/*
 * Answers file searches from scripts by filtering names twice, first by a folder substring and
 * then by an RE2 pattern. The names come from the SystemRoot's script tables when it has any, else
 * from the asset names of the AssetBridge. Only the asset names are cached, in a static list that
 * stays as it is until OnLoad or ClearCache empties it, so asset names added after the first
 * search show up only after a clear.
 */
#include "content/vorn_file_service.h"

#include <re2/re2.h>

#include <mutex>

#include "content/asset_bridge.h"
#include "content/system_root.h"
#include "core/string_util.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/registration.h"

namespace corvend::content {
namespace {

const engine::StartupHook kStartup{engine::StartupPhase::SubsystemRegistration, "VornFileService.OnLoad",
                                   &VornFileService::OnLoad};


// Replaces from left to right and does not scan the inserted text again. `from` must not be empty:
// the search position would then never advance. With ".ts" to ".lua", "\.ts$" becomes "\.lua$",
// the backslash staying in place.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0;;) {
    const size_t found = text.find(from, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at)).append(to);
    at = found + from.size();
  }
}

// The compiled pattern, or null after logging why it is refused.
std::unique_ptr<RE2> Compile(std::string_view pattern) {
  // For scripts this measures the pattern after ".ts" was replaced, and each replacement adds a
  // character: 1,000 characters with one ".ts" become 1,001 and are refused.
  if (pattern.size() > VornFileService::kMaxPatternLength) {
    engine::Debug::LogError("GetFilesInPath: the search pattern is " + std::to_string(pattern.size()) +
                            " characters long, more than " + std::to_string(VornFileService::kMaxPatternLength));
    return nullptr;
  }
  RE2::Options options;
  // RE2's own logging is off because the error is reported through Debug below.
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    engine::Debug::LogError("GetFilesInPath: invalid search pattern \"" + std::string(pattern) + "\": " + re->error());
    return nullptr;
  }
  return re;
}

// The match is unanchored, so a pattern needs "^" and "$" to cover the whole name.
bool Matches(const RE2& re, std::string_view name) {
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), re);
}

}  // namespace

void VornFileService::OnLoad() { allFilesCache.clear(); }

void VornFileService::ClearCache() { allFilesCache.clear(); }

std::vector<std::string> VornFileService::GetFilesInPath(const std::string& rawPath, const std::string& searchPattern) {
  std::vector<std::string> out;
  const std::string path = core::ToLowerAscii(rawPath);
  SystemRoot* root = engine::EngineObject::FindFirstObjectByType<SystemRoot>(engine::FindObjectsInactive::Include);
  // Once any package is present the script tables decide alone: a search without a match returns
  // an empty list and does not fall back to the assets.
  if (root != nullptr && root->luauFiles.size() > 0) {
    const std::unique_ptr<RE2> re = Compile(ReplaceAll(searchPattern, ".ts", ".lua"));
    if (!re) return out;
    std::string key;
    for (const auto& [package, scripts] : root->luauFiles) {
      for (const auto& [name, script] : scripts) {
        key = core::ToLowerAscii(name);
        // The plain substring test comes first and spares the regex on names outside the folder.
        // It accepts the path anywhere in the key, and an empty path accepts every key. A key
        // found in two packages is listed twice.
        if (key.find(path) != std::string::npos && Matches(*re, key)) out.push_back(key);
      }
    }
    return out;
  }
  const std::unique_ptr<RE2> re = Compile(searchPattern);
  if (!re) return out;
  // An empty list doubles as "not fetched yet", so with no assets at all the bridge is asked again
  // on each search.
  if (allFilesCache.empty()) allFilesCache = AssetBridge::Instance().GetAllAssets();
  for (const std::string& name : allFilesCache) {
    if (name.find(path) != std::string::npos && Matches(*re, name)) out.push_back(name);
  }
  return out;
}

void VornFileService::Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content");
    object::Register<VornFileService>(module, "Corvend", "VornFileService")
        .Static()
        .Method<&VornFileService::OnLoad>("OnLoad")
        .Method<&VornFileService::ClearCache>("ClearCache")
        .Method<&VornFileService::GetFilesInPath>("GetFilesInPath")
        .Attribute(object::LuauAPIAttribute());
  });
}

}  // namespace corvend::content
