#pragma once

// A package's cache folder: which package it holds, and the compile step of the package
// loader (SystemRoot::LoadPackages), which compiles its code archive into script assets
// filed under the package id. Main thread.
//
// Cache folder of a package (under the persistent data folder P):
//   game:    P/Games/<id>_v<asset version>/
//   library: P/Packages/@<scope>/<name>_v<asset version>/
// holding "code.zip" with its marker "code_version_<code version>.txt" ("success"), and
// <platform>/shared/resources, <platform>/shared/scenes, each with "_downloadSuccess.txt".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "content/corvend_package.h"
#include "content/system_root.h"

namespace corvend::content {

class PackageLoader {
 public:
  static constexpr std::string_view kCodeArchive = "code.zip";
  static constexpr std::string_view kDownloadSuccessSuffix = "_downloadSuccess.txt";
  static constexpr std::string_view kSharedScenesBundle = "shared/scenes";

  // The package a cache folder holds, from its name and place ("<id>_v<N>" under "Games",
  // or "<name>_v<N>" under "Packages/@<scope>") and its code-version marker (the highest
  // when there are several). Null with `error` set when the folder is not one.
  static std::optional<CorvendPackage> PackageFromFolder(const std::filesystem::path& folder, std::string& error);

  // The compile step for one package: every script of "code.zip" compiled (component
  // classes are those with a "<entry>.json~" beside them) and filed under the package id,
  // client-only (".lua.client~") and server-only (".lua.server~") scripts in their own
  // tables. A missing archive is logged and skipped; an archive that cannot be opened is
  // logged and answers false (the whole load ends). `count` is the number compiled.
  // A package's three script tables are replaced whole. An archive that does not open
  // also has the package's code markers removed, so the next download fetches it again.
  // `logSummary` logs "Compiled N Luau scripts in T ms." for this package alone.
  static bool CompileCodeArchive(SystemRoot& root, const CorvendPackage& package,
                                 const std::filesystem::path& folder, int& count, bool logSummary = true);

};

}  // namespace corvend::content
