/*
 * Keeps the scripts and asset bundles of the loaded packages, and compiles scripts from local
 * source folders. Scripts sit in three tables (shared, client, server), each going from package
 * key to script path to script. Local sources reach the shared table in two ways:
 * CompileLocalPackage walks a whole folder at once, while AddLocalSourceFolder only records one
 * and CompileLocalScript compiles single files from it on request. Both ways build keys with the
 * same lower-case rule and must choose the same file when several share a key. Folder listings are
 * cached, so repeated requests do not read the disk again.
 */
#include "content/system_root.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/luau_compiler.h"
#include "core/string_util.h"
#include "platform/engine/debug.h"

namespace corvend::content {
namespace {

bool IsScriptSource(const std::filesystem::path& path) {
  const std::string ext = core::ToLowerAscii(path.extension().string());
  return ext == ".lua" || ext == ".luau";
}

// Reads and compiles one source file, filed under `key`. A compile error is logged by the
// compiler and leaves the script uncompiled; throws std::runtime_error when it cannot be read.
object::Ref<core::CorvendScript> CompileSource(const std::filesystem::path& source, const std::string& key) {
  std::ifstream in(source, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened sets the fail bit without the end-of-file bit and is caught here.
  // An empty file passes: the stream insertion then marks `text` as failed, not `in`, and the
  // compiler gets an empty string.
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read the script " + source.string());
  auto script = object::MakeRef<core::CorvendScript>();
  script->scriptLanguage = core::CorvendScriptLanguage::Luau;
  core::LuauCompiler::RuntimeCompile(key, text.str(), *script, false);
  return script;
}

// The folder's canonical path; throws std::runtime_error naming it when it is no folder.
std::filesystem::path ScriptFolder(const std::string& folder) {
  std::error_code ec;
  // canonical() fails on a path that does not exist and resolves links and "..", so later relative
  // paths are taken from a fixed absolute root.
  std::filesystem::path root = std::filesystem::canonical(folder, ec);
  if (ec || !std::filesystem::is_directory(root)) {
    throw std::runtime_error("cannot read the script folder " + folder + ": " +
                             (ec ? ec.message() : std::string("not a folder")));
  }
  return root;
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

// A delegating constructor cannot initialise further members, so the package is stored in the
// body.
LoadedAssetBundle::LoadedAssetBundle(const CorvendPackage& package, std::string_view file,
                                     object::Ref<engine::AssetBundle> bundle, uint16_t collectionId)
    : LoadedAssetBundle(package.id, package.packageType, file, std::move(bundle), collectionId) {
  corvendPackage = package;
}

// The object must outlive scene changes, or the tables would go with the scene they were loaded
// in.
void SystemRoot::Awake() { engine::EngineObject::DontDestroyOnLoad(this); }

void SystemRoot::Start() {
  RegisterCommands();
  if (loadExtraBundleOnStart) LoadExtraBundle();
}

// Files the script under its own m_path, replacing one already there; null is ignored. The path is
// copied first, so the key is not read through a reference that has been moved from.
void SystemRoot::AddLuauFile(const std::string& packageKey, object::Ref<core::CorvendScript> script) {
  if (!script) return;
  const std::string path = script->m_path;
  luauFiles[packageKey][path] = std::move(script);
}

void SystemRoot::AddClientLuauFile(const std::string& packageKey, object::Ref<core::CorvendScript> script) {
  if (!script) return;
  const std::string path = script->m_path;
  clientLuauFiles[packageKey][path] = std::move(script);
}

void SystemRoot::AddServerLuauFile(const std::string& packageKey, object::Ref<core::CorvendScript> script) {
  if (!script) return;
  const std::string path = script->m_path;
  serverLuauFiles[packageKey][path] = std::move(script);
}

// Swaps all three tables of a package together, so no script of the old set stays behind in one of
// them. An empty table removes the package's entry instead of leaving an empty one.
void SystemRoot::ReplaceLuauFiles(const std::string& packageKey, ScriptTable shared, ScriptTable client,
                                  ScriptTable server) {
  const auto swap = [&](InsertionOrderedMap<ScriptTable>& tables, ScriptTable table) {
    if (table.size() == 0) tables.Erase(packageKey);
    else tables[packageKey] = std::move(table);
  };
  swap(luauFiles, std::move(shared));
  swap(clientLuauFiles, std::move(client));
  swap(serverLuauFiles, std::move(server));
}

// Destroys the shared scripts, then drops the package from all three tables. The returned count
// covers the shared table only and is 0 when the package has none there.
size_t SystemRoot::RemoveLuauFiles(const std::string& packageKey) {
  size_t count = 0;
  if (const ScriptTable* shared = luauFiles.Find(packageKey)) {
    for (const auto& [path, script] : *shared) {
      if (script && engine::EngineObject::IsAlive(script.get())) engine::EngineObject::Destroy(script.get());
    }
    count = shared->size();
    luauFiles.Erase(packageKey);
  }
  clientLuauFiles.Erase(packageKey);
  serverLuauFiles.Erase(packageKey);
  return count;
}

void SystemRoot::AddLoadedAssetBundle(const std::string& key, LoadedAssetBundle bundle) {
  loadedAssetBundles[key] = std::move(bundle);
}

// The parts are joined in the case given: "@Vorn/Core" and "scenes" give "@Vorn/Core_scenes".
// LoadedAssetBundle stores both in lower case, so a key built from its fields can differ from one
// built from the original spelling.
std::string SystemRoot::GetLoadedAssetBundleKey(std::string_view packageId,
                                                std::string_view assetBundleFile) {
  return std::string(packageId) + "_" + std::string(assetBundleFile);
}

// Gives "Foo\Bar.luau" the key "assets/foo/bar.lua": dropping the last letter turns ".luau" into
// ".lua", so both extensions share one key.
std::string SystemRoot::LuauFileKey(std::string_view relativePath) {
  std::string key = "assets/" + core::ToLowerAscii(relativePath);
  std::replace(key.begin(), key.end(), '\\', '/');
  if (key.ends_with(".luau")) key.pop_back();
  return key;
}

// Returns the scripts that did not compile; these are filed in the table as well. A later source
// with the same key replaces an earlier one.
std::vector<object::Ref<core::CorvendScript>> SystemRoot::CompileLocalPackage(
    const std::string& packageKey, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = ScriptFolder(folder);
  // Sorted, so two runs compile (and report) in the same order.
  std::vector<fs::path> sources;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && IsScriptSource(it->path())) sources.push_back(it->path());
  }
  // Thrown before anything is compiled, so a listing that breaks off leaves the tables as they
  // were.
  if (ec) throw std::runtime_error("cannot list the script folder " + folder + ": " + ec.message());
  std::sort(sources.begin(), sources.end());

  std::vector<object::Ref<core::CorvendScript>> failed;
  for (const fs::path& source : sources) {
    auto script = CompileSource(source, LuauFileKey(fs::relative(source, root).generic_string()));
    if (!script->m_compiled) failed.push_back(script);
    AddLuauFile(packageKey, std::move(script));
  }
  return failed;
}

// Compiles nothing. The folder is checked before it is recorded, and CompileLocalScript searches
// the folders in the order they were added.
void SystemRoot::AddLocalSourceFolder(const std::string& packageKey, const std::string& folder) {
  localSourceFolders_.push_back(LocalSourceFolder{packageKey, ScriptFolder(folder).string()});
}

// Lists one folder, not its subfolders, and keeps the result, so files added later do not appear
// in a stored listing. Unlike the full walk, an error while listing does not throw: the entries
// read so far become the listing.
const SystemRoot::FolderListing& SystemRoot::ListFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  if (auto it = folderListings_.find(folder); it != folderListings_.end()) return it->second;
  FolderListing listing;
  // Sorted, so that of names differing only in case the same one wins on every run; of
  // "x.lua" and "x.luau" the latter, as both are filed under one key.
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    std::error_code typeError;
    const std::string name = core::ToLowerAscii(entry.filename().string());
    // Folders are entered as the full walk entered them: not through a link.
    if (fs::is_directory(fs::symlink_status(entry, typeError))) {
      listing.folders[name].push_back(entry.string());
    } else if (fs::is_regular_file(entry, typeError) && IsScriptSource(entry)) {
      listing.files[LuauFileKey(name)] = entry.string();
    }
  }
  return folderListings_.emplace(folder, std::move(listing)).first->second;
}

// Finds a script by key, compiling it on first request. For "assets/UI/Menu.lua" the parts are
// "ui" and "menu.lua", and the result is looked up under "assets/ui/menu.lua". The prefix itself
// must be in lower case. Returns null when no folder has the file or it cannot be read; a script
// with compile errors is still returned, so callers must look at m_compiled.
core::CorvendScript* SystemRoot::CompileLocalScript(std::string_view key) {
  constexpr std::string_view kPrefix = "assets/";
  if (!key.starts_with(kPrefix)) return nullptr;
  const std::string relative = core::ToLowerAscii(key.substr(kPrefix.size()));
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") return nullptr;  // stays inside the folder
  }
  const std::string fileKey = "assets/" + parts.back();
  for (const LocalSourceFolder& local : localSourceFolders_) {
    if (const ScriptTable* table = luauFiles.Find(local.packageKey)) {
      // A script already filed is returned as it is, even if its source has changed since.
      if (const auto* known = table->Find(std::string(kPrefix) + relative)) return known->get();
    }
    // Folders whose names differ only in case are one folder to the keys, as in the full
    // walk; of files under the same key, the last path in sorted order wins there too.
    std::vector<std::string> folders{local.root};
    // Goes down one level for each part but the last, which is the file name. For a file directly
    // under "assets/" the loop does not run and the root is searched.
    for (size_t i = 0; !folders.empty() && i + 1 < parts.size(); ++i) {
      std::vector<std::string> next;
      for (const std::string& folder : folders) {
        const FolderListing& listing = ListFolder(folder);
        if (auto sub = listing.folders.find(parts[i]); sub != listing.folders.end()) {
          next.insert(next.end(), sub->second.begin(), sub->second.end());
        }
      }
      folders = std::move(next);
    }
    std::string source;
    for (const std::string& folder : folders) {
      const FolderListing& listing = ListFolder(folder);
      // An empty string sorts before every path, so the first match replaces it and a greater path
      // replaces that.
      if (auto file = listing.files.find(fileKey); file != listing.files.end()) source = std::max(source, file->second);
    }
    if (source.empty()) continue;
    object::Ref<core::CorvendScript> script;
    try {
      script = CompileSource(source, std::string(kPrefix) + relative);
    } catch (const std::runtime_error& e) {
      engine::Debug::LogError(e.what());
      // An unreadable file ends the search; a later folder's file of the same key is not taken in
      // its place.
      return nullptr;
    }
    // The raw pointer is taken before the reference moves into the table, which then owns the
    // script. It must not be kept beyond the removal or replacement of that entry.
    core::CorvendScript* found = script.get();
    AddLuauFile(local.packageKey, std::move(script));
    return found;
  }
  return nullptr;
}

}  // namespace corvend::content
