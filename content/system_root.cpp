#include "content/system_root.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/luau_compiler.h"
#include "core/string_util.h"

namespace corvend::content {
namespace {

bool IsScriptSource(const std::filesystem::path& path) {
  const std::string ext = core::ToLowerAscii(path.extension().string());
  return ext == ".lua" || ext == ".luau";
}

}  // namespace

LoadedAssetBundle::LoadedAssetBundle(std::string_view packageId, CorvendPackageType type,
                                     std::string_view file, object::Ref<engine::AssetBundle> bundle,
                                     uint16_t collectionId)
    : assetBundle(std::move(bundle)),
      packageType(type),
      bundleId(core::ToLowerAscii(packageId)),
      netCollectionId(collectionId),
      assetBundleFile(core::ToLowerAscii(file)) {}

void SystemRoot::Awake() { engine::EngineObject::DontDestroyOnLoad(this); }

void SystemRoot::AddLuauFile(const std::string& packageKey, object::Ref<core::CorvendScript> script) {
  if (!script) return;
  const std::string path = script->m_path;
  luauFiles[packageKey][path] = std::move(script);
}

void SystemRoot::AddLoadedAssetBundle(const std::string& key, LoadedAssetBundle bundle) {
  loadedAssetBundles[key] = std::move(bundle);
}

std::string SystemRoot::GetLoadedAssetBundleKey(std::string_view packageId,
                                                std::string_view assetBundleFile) {
  return std::string(packageId) + "_" + std::string(assetBundleFile);
}

std::string SystemRoot::LuauFileKey(std::string_view relativePath) {
  std::string key = "assets/" + core::ToLowerAscii(relativePath);
  std::replace(key.begin(), key.end(), '\\', '/');
  if (key.ends_with(".luau")) key.pop_back();
  return key;
}

std::vector<object::Ref<core::CorvendScript>> SystemRoot::CompileLocalPackage(
    const std::string& packageKey, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(root)) {
    throw std::runtime_error("cannot read the script folder " + folder + ": " +
                             (ec ? ec.message() : std::string("not a folder")));
  }
  // Sorted, so two runs compile (and report) in the same order.
  std::vector<fs::path> sources;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && IsScriptSource(it->path())) sources.push_back(it->path());
  }
  if (ec) throw std::runtime_error("cannot list the script folder " + folder + ": " + ec.message());
  std::sort(sources.begin(), sources.end());

  std::vector<object::Ref<core::CorvendScript>> failed;
  for (const fs::path& source : sources) {
    std::ifstream in(source, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
      throw std::runtime_error("cannot read the script " + source.string());
    }
    auto script = object::MakeRef<core::CorvendScript>();
    script->scriptLanguage = core::CorvendScriptLanguage::Luau;
    core::LuauCompiler::RuntimeCompile(LuauFileKey(fs::relative(source, root).generic_string()),
                                       text.str(), *script, false);
    if (!script->m_compiled) failed.push_back(script);
    AddLuauFile(packageKey, std::move(script));
  }
  return failed;
}

}  // namespace corvend::content
