#pragma once

// A game package folder laid out as the package cache keeps it, for `corvend run
// --package`: a resources bundle packed by `corvend bundle pack` from source files, and
// a code archive (ZIP) of compiled-script sources, component metadata and build info.


#include <string>
#include <utility>
#include <vector>

#include "content/testing/zip_writer.h"
#include "tests/corvend_run_fixture.h"

namespace corvend::e2e {

using Files = std::vector<std::pair<std::string, std::string>>;

class GamePackage : public RunCommand {
 protected:
  static bool WriteZip(const fs::path& path, const Files& entries) { return content::testing::WriteZip(path, entries); }

  // The game `name` at asset version 1 and code version 1 in its cache folder.
  fs::path MakePackage(const std::string& name, const Files& resources, const Files& code) {
    for (const auto& [file, text] : resources) Write(name + "-src/" + file, text);
    const fs::path package = dir_ / "Games" / (name + "_v1");
    fs::create_directories(package / "Linux" / "shared");
    const std::string pack = "'" CORVEND_EXE "' bundle pack '" + (dir_ / (name + "-src")).string() +
                             "' -o '" + (package / "Linux/shared/resources").string() + "' > /dev/null";
    EXPECT_EQ(std::system(pack.c_str()), 0);
    Write("Games/" + name + "_v1/Linux/shared/resources_downloadSuccess.txt", "");
    EXPECT_TRUE(WriteZip(package / "code.zip", code));
    Write("Games/" + name + "_v1/code_version_1.txt", "success");
    return package;
  }
};

}  // namespace corvend::e2e
