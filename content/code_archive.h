#pragma once

// A package's code archive ("code.zip"): compiled-script sources, component metadata
// files ("<script>.json~") and the build info. Read with bounds checked before anything
// is allocated: entry count, name, declared sizes and their sum, compression method (stored
// or deflate), no encryption, and each entry's size and checksum on reading. Entries are
// only read, never written to disk.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvend::content {

class CodeArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CodeArchive {
 public:
  static constexpr uint64_t kMaxEntries = 65'536;
  static constexpr uint64_t kMaxEntrySize = 64ull << 20;
  static constexpr uint64_t kMaxTotalSize = 512ull << 20;
  static constexpr uint32_t kMaxNameLength = 1024;

  struct Entry {
    std::string name;  // full name inside the archive
    uint64_t size = 0;
  };

  // Throws CodeArchiveError naming the file when it cannot be opened or its directory
  // breaks a bound.
  static std::unique_ptr<CodeArchive> OpenFile(const std::filesystem::path& path);
  ~CodeArchive();
  CodeArchive(const CodeArchive&) = delete;
  CodeArchive& operator=(const CodeArchive&) = delete;

  // Files only, in archive order.
  const std::vector<Entry>& Entries() const { return entries_; }
  bool Contains(const std::string& name) const;
  // The entry's bytes as text; throws CodeArchiveError when it is corrupt.
  std::string ReadText(size_t index) const;

 private:
  CodeArchive() = default;
  struct Handle;
  std::string source_;
  std::unique_ptr<Handle> handle_;
  std::vector<Entry> entries_;
};

}  // namespace corvend::content
