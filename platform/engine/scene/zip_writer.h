#pragma once
// Writes a ZIP archive to disk, one file at a time, deflated. Create starts a new archive
// (an existing file at the path is replaced); AddFile streams a file's bytes in under an
// entry name; Close finishes the central directory. Every failure throws ZipWriteError
// naming the archive and the entry, and leaves the writer closed.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace corvend::engine {

class ZipWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ZipWriter {
 public:
  ZipWriter() = default;
  ~ZipWriter();  // closes an archive still open (errors then are dropped)
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void Create(const std::string& path);
  // An entry name is relative: no leading "/", no "..", no "\", no control characters.
  void AddFile(const std::string& sourcePath, const std::string& entryName);
  void AddBytes(const std::string& entryName, const std::string& bytes);
  void Close();
  bool isOpen() const { return zip_ != nullptr; }

  // Called after each chunk of AddFile with the bytes of that file written so far (a
  // caller on a worker thread may use it to yield). Chunks are kChunkBytes.
  static constexpr std::size_t kChunkBytes = 256 * 1024;
  std::function<void(std::uint64_t)> onChunk;

 private:
  void Fail(const std::string& what);
  void OpenEntry(const std::string& entryName);
  void Write(const void* data, std::size_t size, const std::string& entryName);
  void CloseEntry(const std::string& entryName);
  void* zip_ = nullptr;
  std::string path_;
};

}  // namespace corvend::engine
