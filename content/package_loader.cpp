/*
 * Reads which package a cache folder holds, and fills a SystemRoot with the scripts of that
 * folder's code archive. The two public methods share no state: PackageFromFolder derives the id,
 * type and versions from names and marker files, and CompileCodeArchive uses the package's id as
 * the key under which the tables are filed. The first reports trouble through its error text, the
 * second through the log and its result. In the compile step a bad script costs only itself, while
 * an archive that does not open ends the step before the root is touched.
 */
#include "content/package_loader.h"

#include <charconv>
#include <chrono>
#include <fstream>

#include "content/code_archive.h"
#include "core/luau_compiler.h"
#include "core/run_core.h"
#include "core/string_util.h"
#include "platform/engine/debug.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClientSuffix = ".lua.client~";
constexpr std::string_view kServerSuffix = ".lua.server~";
constexpr std::string_view kMetadataSuffix = ".json~";

// The whole text must be consumed, so "12a" fails, and a number too large for int fails with an
// out-of-range error. The sign test is needed because from_chars accepts a leading minus.
bool IsDecimal(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

long long Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The name must end with the suffix, since the cut is by length alone: "c.lua.client~" loses 12
// characters and becomes "c" + ".lua".
std::string ReplaceSuffix(const std::string& name, std::string_view suffix, std::string_view with) {
  return name.substr(0, name.size() - suffix.size()) + std::string(with);
}

}  // namespace

std::optional<CorvendPackage> PackageLoader::PackageFromFolder(const fs::path& folder, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = "'" + folder.string() + "' is not a folder";
    return std::nullopt;
  }
  // Resolved first because the id comes from the last two path components, which a path such as
  // "." does not show.
  const fs::path clean = fs::weakly_canonical(folder, ec);
  const std::string name = clean.filename().string();
  // The last "_v" splits the name, so an id may contain one: "my_v2_game_v5" gives id "my_v2_game"
  // and version "5". A mark at 0 would leave an empty id.
  const size_t mark = name.rfind("_v");
  if (mark == std::string::npos || mark == 0 || !IsDecimal(std::string_view(name).substr(mark + 2))) {
    error = "'" + name + "' is not a package cache folder (<id>_v<asset version>)";
    return std::nullopt;
  }
  CorvendPackage package;
  package.assetVersion = name.substr(mark + 2);
  const std::string parent = clean.parent_path().filename().string();
  if (parent.starts_with("@")) {
    package.id = parent + "/" + name.substr(0, mark);
    package.packageType = CorvendPackageType::Package;
  } else {
    package.id = name.substr(0, mark);
    package.packageType = CorvendPackageType::Game;
  }
  // Starts below zero so that a marker for version 0 can still win. If no marker qualifies,
  // codeVersion stays empty and the folder is still accepted.
  long best = -1;
  for (const fs::directory_entry& entry : fs::directory_iterator(clean, ec)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("code_version_") || !file.ends_with(".txt")) continue;
    // 13 is the length of "code_version_" and 4 that of ".txt": "code_version_7.txt" has 18
    // characters, which leaves one, "7".
    const std::string version = file.substr(13, file.size() - 13 - 4);
    if (!IsDecimal(version)) continue;
    std::ifstream in(entry.path());
    std::string text;
    std::getline(in, text);
    if (text != "success") continue;
    // Compared as numbers, because as text "9" would beat "12". IsDecimal has already limited the
    // value to int, so stol cannot throw here.
    if (const long v = std::stol(version); v > best) {
      best = v;
      package.codeVersion = version;
    }
  }
  if (ec) {
    error = "cannot list '" + clean.string() + "': " + ec.message();
    return std::nullopt;
  }
  return package;
}

bool PackageLoader::CompileCodeArchive(SystemRoot& root, const CorvendPackage& package, const fs::path& folder,
                                       int& count, bool logSummary) {
  const auto started = std::chrono::steady_clock::now();
  // Reset before the early returns, so a missing or unopenable archive reports 0.
  count = 0;
  const fs::path zipPath = folder / kCodeArchive;
  std::error_code ec;
  // Returning here leaves the tables already filed under this id as they are.
  if (!fs::is_regular_file(zipPath, ec)) {
    engine::Debug::Log("code.zip not found for package " + package.id);
    return true;
  }
  std::unique_ptr<CodeArchive> archive;
  try {
    archive = CodeArchive::OpenFile(zipPath);
  } catch (const CodeArchiveError& e) {
    engine::Debug::LogError(std::string("Failed to open code.zip file: ") + e.what());
    engine::Debug::LogError("Zip was null. This is bad.");
    // The archive counts as not downloaded: the next download fetches it again.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
      if (CorvendPackage::IsCodeMarkerName(entry.path().filename().string())) fs::remove(entry.path(), ec);
    }
    return false;
  }
  // The package's three tables are built anew and each swapped in whole, so a script the
  // new archive dropped is gone from all of them.
  ScriptTable shared, client, server;
  const std::vector<CodeArchive::Entry>& entries = archive->Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& full = entries[i].name;
    const size_t slash = full.rfind('/');
    const std::string_view last = std::string_view(full).substr(slash == std::string::npos ? 0 : slash + 1);
    if (last.ends_with("json~") || last.ends_with(".asbuildinfo")) continue;
    std::string path = full;
    ScriptTable* table = &shared;
    // The side is carried by the table and the key loses its suffix, so a client and a server
    // script may both be filed as "c.lua".
    if (last.ends_with(kClientSuffix)) {
      path = ReplaceSuffix(full, kClientSuffix, ".lua");
      table = &client;
    } else if (last.ends_with(kServerSuffix)) {
      path = ReplaceSuffix(full, kServerSuffix, ".lua");
      table = &server;
    }
    // The lookup uses the entry's full name, not the shortened path: "c.lua.client~" is a
    // component only if "c.lua.client~.json~" exists.
    const bool component = archive->Contains(full + std::string(kMetadataSuffix));
    auto script = object::MakeRef<core::CorvendScript>();
    script->scriptLanguage = core::CorvendScriptLanguage::Luau;
    try {
      core::LuauCompiler::RuntimeCompile(path, archive->ReadText(i), *script, component);
    } catch (const CodeArchiveError& e) {
      // An unreadable entry is that script's failure, filed like a failed compile.
      engine::Debug::LogError("Failed to compile " + path + ": " + e.what());
      // ReadText threw before the compiler was called, so the fields that describe the failure are
      // filled in here.
      script->m_path = path;
      script->m_compiled = false;
      script->m_compilationError = e.what();
      script->SetName(std::string(last));
    }
    (*table)[path] = std::move(script);
    ++count;
  }
  root.ReplaceLuauFiles(package.id, std::move(shared), std::move(client), std::move(server));
  if (logSummary)
    engine::Debug::Log("Compiled " + std::to_string(count) + " Luau scripts in " +
                     std::to_string(Milliseconds(started)) + " ms.");
  return true;
}

}  // namespace corvend::content
