/*
 * Writes a deflated archive entry by entry through minizip's C interface. AddFile and AddBytes
 * both go through OpenEntry, Write and CloseEntry in that order, between Create and Close. The
 * handle zip_ alone tells whether an archive is open; Fail closes it before throwing, so after
 * such an error Create has to be called again.
 */
#include "platform/engine/scene/zip_writer.h"

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace corvend::engine {

namespace {

bool SafeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  // Without the cast, bytes of UTF-8 text above 0x7f could be negative where char is signed, and
  // would be refused as control characters.
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  std::size_t start = 0;
  // The loop also runs when start equals the size, so the empty part after a trailing slash is
  // seen: "a/" is refused, as is "a//b".
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part == ".." || part == "." || part.empty()) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

ZipWriter::~ZipWriter() {
  if (zip_ != nullptr) zipClose(static_cast<zipFile>(zip_), nullptr);
}

void ZipWriter::Fail(const std::string& what) {
  if (zip_ != nullptr) zipClose(static_cast<zipFile>(zip_), nullptr);
  // Cleared before the throw so that the destructor does not close the handle again.
  zip_ = nullptr;
  throw ZipWriteError("zip '" + path_ + "': " + what);
}

void ZipWriter::Create(const std::string& path) {
  if (zip_ != nullptr) Fail("an archive is already open");
  path_ = path;
  std::error_code ec;
  std::filesystem::remove(path, ec);  // a leftover file is replaced, never appended to
  zip_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip_ == nullptr) throw ZipWriteError("zip '" + path + "': cannot create the archive");
}

void ZipWriter::OpenEntry(const std::string& entryName) {
  if (zip_ == nullptr) throw ZipWriteError("zip '" + path_ + "': no archive is open");
  if (!SafeEntryName(entryName)) Fail("the entry name '" + entryName + "' is not a plain relative name");
  zip_fileinfo info{};
  // The size is not known when the entry is opened, so zip64 is always on; without it an entry
  // could not pass 4 GiB.
  if (zipOpenNewFileInZip64(static_cast<zipFile>(zip_), entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION, /*zip64=*/1) != ZIP_OK)
    Fail("cannot add the entry '" + entryName + "'");
}

void ZipWriter::Write(const void* data, std::size_t size, const std::string& entryName) {
  if (size > 0 && zipWriteInFileInZip(static_cast<zipFile>(zip_), data, static_cast<unsigned>(size)) != ZIP_OK)
    Fail("writing the entry '" + entryName + "' failed");
}

void ZipWriter::CloseEntry(const std::string& entryName) {
  if (zipCloseFileInZip(static_cast<zipFile>(zip_)) != ZIP_OK) Fail("finishing the entry '" + entryName + "' failed");
}

void ZipWriter::AddFile(const std::string& sourcePath, const std::string& entryName) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(sourcePath.c_str(), "rb"), &std::fclose);
  // The source is opened before the entry, so an unreadable file adds no empty entry.
  if (!in) Fail("cannot read '" + sourcePath + "' for the entry '" + entryName + "'");
  OpenEntry(entryName);
  std::vector<char> chunk(kChunkBytes);
  std::uint64_t written = 0;
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get());
    if (n > 0) {
      Write(chunk.data(), n, entryName);
      written += n;
      if (onChunk) onChunk(written);
    }
    // A short read means the end or an error, and ferror tells them apart. A file of exactly one
    // chunk takes a second read, which returns 0.
    if (n < chunk.size()) {
      if (std::ferror(in.get())) Fail("reading '" + sourcePath + "' failed");
      break;
    }
  }
  CloseEntry(entryName);
}

void ZipWriter::AddBytes(const std::string& entryName, const std::string& bytes) {
  OpenEntry(entryName);
  Write(bytes.data(), bytes.size(), entryName);
  CloseEntry(entryName);
}

void ZipWriter::Close() {
  if (zip_ == nullptr) return;
  const int r = zipClose(static_cast<zipFile>(zip_), nullptr);
  zip_ = nullptr;
  if (r != ZIP_OK) throw ZipWriteError("zip '" + path_ + "': finishing the archive failed");
}

}  // namespace corvend::engine
