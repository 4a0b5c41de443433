/*
 * Calls OpenPath on an existing directory, an existing file and a missing path, and checks that
 * each logs one line, in call order.
 */
#include "core/cross_platform_file_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/engine/debug.h"

namespace corvend::core {
namespace {

TEST(CrossPlatformFileAPITest, OpenPathOnlyTellsWhatItCannotDo) {
  std::vector<std::string> lines;
  engine::Debug::SetSink([&](engine::LogType, const std::string& line) { lines.push_back(line); });
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("corvend_core_open_path_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file.txt") << "x";

  CrossPlatformFileAPI::OpenPath(dir.string());
  CrossPlatformFileAPI::OpenPath((dir / "file.txt").string());
  CrossPlatformFileAPI::OpenPath((dir / "missing").string());
  // The sink refers to the local vector, so it must be removed before the test returns.
  engine::Debug::SetSink(nullptr);
  std::filesystem::remove_all(dir);

  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("OpenFolder is not supported on this platform."), std::string::npos);
  EXPECT_NE(lines[1].find("OpenFolder is not supported on this platform."), std::string::npos);
  EXPECT_NE(lines[2].find("Directory does not exist: " + (dir / "missing").string()),
            std::string::npos);
}

}  // namespace
}  // namespace corvend::core
