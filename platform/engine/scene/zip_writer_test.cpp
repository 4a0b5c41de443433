// The archive writer against minizip's own reader.
#include "platform/engine/scene/zip_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <unzip.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace corvend::engine {
namespace {

namespace fs = std::filesystem;

// Reads the whole archive back into a map from entry name to content. An archive that cannot be
// opened gives an empty map, so the caller's check on the entry count is what reports it. Entries
// sharing a name would collapse into one.
std::map<std::string, std::string> ReadZip(const fs::path& path) {
  std::map<std::string, std::string> out;
  unzFile z = unzOpen64(path.string().c_str());
  if (z == nullptr) return out;
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    char name[512];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // Sized from the entry's recorded length, so one read call can take the whole entry.
    std::string data(info.uncompressed_size, '\0');
    unzOpenCurrentFile(z);
    unzReadCurrentFile(z, data.data(), static_cast<unsigned>(data.size()));
    unzCloseCurrentFile(z);
    out[name] = data;
  }
  unzClose(z);
  return out;
}

// The process id in the folder name keeps test processes that run side by side out of each other's
// files.
class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("corvend-zip-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ZipWriterTest, StreamsFilesUnderTheirEntryNamesAndReplacesALeftover) {
  // Two full chunks and 17 bytes more, so the last chunk is a short one.
  std::string big(ZipWriter::kChunkBytes * 2 + 17, '\0');
  // The pattern repeats after 251 bytes, which helps to show up misplaced data.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // writer opens it.
  std::ofstream(dir / "big.log", std::ios::binary) << big;
  std::ofstream(dir / "small.log") << "one line\n";
  std::ofstream(dir / "logs.zip") << "a leftover that is not an archive";

  ZipWriter zip;
  std::vector<std::uint64_t> chunks;
  zip.onChunk = [&](std::uint64_t written) { chunks.push_back(written); };
  zip.Create((dir / "logs.zip").string());
  zip.AddFile((dir / "big.log").string(), "Player.log");
  zip.AddFile((dir / "small.log").string(), "logs/Player-prev.log");
  zip.AddBytes("empty.txt", "");
  zip.Close();
  EXPECT_FALSE(zip.isOpen());
  // The empty entry reports no chunk.
  EXPECT_EQ(chunks.size(), 4u);  // three chunks of the big file, one of the small
  const auto entries = ReadZip(dir / "logs.zip");
  ASSERT_EQ(entries.size(), 3u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print both large strings.
  EXPECT_TRUE(entries.at("Player.log") == big);
  EXPECT_EQ(entries.at("logs/Player-prev.log"), "one line\n");
  EXPECT_EQ(entries.at("empty.txt"), "");
}

TEST_F(ZipWriterTest, RefusesBadNamesAndMissingSourcesAndClosesTheArchive) {
  std::ofstream(dir / "a.log") << "x";
  for (const char* bad : {"", "/abs", "../up", "a/../b", "a\\b", "a//b", "dir/", "tab\tname"}) {
    SCOPED_TRACE(bad);
    // A refused name closes the archive, so each name gets a fresh writer.
    ZipWriter zip;
    zip.Create((dir / "bad.zip").string());
    EXPECT_THROW(zip.AddFile((dir / "a.log").string(), bad), ZipWriteError);
    EXPECT_FALSE(zip.isOpen());
  }
  ZipWriter zip;
  zip.Create((dir / "missing.zip").string());
  try {
    zip.AddFile((dir / "none.log").string(), "none.log");
    ADD_FAILURE() << "a missing source was added";
  } catch (const ZipWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("none.log"), std::string::npos);
  }
  // Create does not make missing parent folders.
  EXPECT_THROW(ZipWriter().Create((dir / "no-such-folder" / "x.zip").string()), ZipWriteError);
}

}  // namespace
}  // namespace corvend::engine
