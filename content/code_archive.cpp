/*
 * Opens a ZIP file through minizip and hands out its entries as text. OpenFile walks the whole
 * directory once and rejects the archive on the first entry that breaks a limit, before anything
 * is inflated; ReadText later inflates one entry and checks it against the size recorded then. The
 * entry list and the handle's positions grow together, so one index serves both. Failures the code
 * detects are thrown as CodeArchiveError with the archive's path.
 */
#include "content/code_archive.h"

#include <unzip.h>

#include <algorithm>
#include <unordered_set>

namespace corvend::content {
namespace {

constexpr int kMethodStored = 0;
constexpr int kMethodDeflate = Z_DEFLATED;
// Bit 0 of a ZIP entry's general purpose flags.
constexpr uLong kFlagEncrypted = 1;
// Deflate cannot expand data by more than about 1032:1; a directory claiming more lies.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Room on top of the ratio: an entry of 10 compressed bytes may declare up to 10 * 1032 + 64 =
// 10,384.
constexpr uint64_t kDeflateSlack = 64;

}  // namespace

// Owns the open ZIP, so a throw half way through OpenFile still closes it.
struct CodeArchive::Handle {
  unzFile zip = nullptr;
  std::vector<unz64_file_pos> positions;  // of each entry, for reading it again
  ~Handle() {
    if (zip != nullptr) unzClose(zip);
  }
};

// Defined here because destroying the handle needs the complete Handle type.
CodeArchive::~CodeArchive() = default;

std::unique_ptr<CodeArchive> CodeArchive::OpenFile(const std::filesystem::path& path) {
  std::unique_ptr<CodeArchive> archive(new CodeArchive());
  archive->source_ = path.string();
  const auto fail = [&](const std::string& what) -> void {
    throw CodeArchiveError("code archive '" + archive->source_ + "': " + what);
  };
  std::error_code ec;
  const uint64_t fileSize = std::filesystem::file_size(path, ec);
  if (ec) fail(ec.message());
  archive->handle_ = std::make_unique<Handle>();
  unzFile zip = archive->handle_->zip = unzOpen64(archive->source_.c_str());
  if (zip == nullptr) fail("not a ZIP archive");

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) fail("the ZIP directory is corrupt");
  if (global.number_entry > kMaxEntries) fail("declares more than " + std::to_string(kMaxEntries) + " entries");
  uint64_t total = 0;
  std::unordered_set<std::string> names;
  std::string name;
  int status = unzGoToFirstFile(zip);
  while (status == UNZ_OK) {
    unz_file_info64 info{};
    // The first call only learns the name's length, which is checked before the buffer is sized
    // from it; the second fills in the name.
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      fail("the ZIP directory is corrupt");
    if (info.size_filename == 0 || info.size_filename > kMaxNameLength) fail("has an entry name of a bad length");
    name.assign(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
      fail("the ZIP directory is corrupt");
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      fail("has an entry name with a control character");
    const auto entryFail = [&](const std::string& what) { fail("entry '" + name + "' " + what); };
    if (info.flag & kFlagEncrypted) entryFail("is encrypted");
    if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflate)
      entryFail("uses compression method " + std::to_string(info.compression_method));
    if (info.uncompressed_size > kMaxEntrySize) entryFail("is larger than " + std::to_string(kMaxEntrySize) + " bytes");
    // Comes before the ratio check, so the product there is bounded by the real file size.
    if (info.compressed_size > fileSize) entryFail("is larger than the archive (truncated?)");
    if (info.compression_method == kMethodStored && info.compressed_size != info.uncompressed_size)
      entryFail("is stored with two different sizes");
    if (info.compression_method == kMethodDeflate &&
        info.uncompressed_size > info.compressed_size * kMaxDeflateRatio + kDeflateSlack)
      entryFail("declares more bytes than deflate can produce");
    total += info.uncompressed_size;
    if (total > kMaxTotalSize) fail("declares more than " + std::to_string(kMaxTotalSize) + " bytes in all");
    unz64_file_pos pos{};
    if (unzGetFilePos64(zip, &pos) != UNZ_OK) fail("the ZIP directory is corrupt");
    // Directory entries pass the same checks and count towards the total but are not listed.
    // back() is valid because empty names were refused above.
    if (name.back() != '/') {
      if (!names.insert(name).second) entryFail("is listed twice");
      archive->entries_.push_back({name, info.uncompressed_size});
      archive->handle_->positions.push_back(pos);
    }
    status = unzGoToNextFile(zip);
  }
  if (status != UNZ_END_OF_LIST_OF_FILE) fail("the ZIP directory is corrupt or truncated");
  return archive;
}

bool CodeArchive::Contains(const std::string& name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
}

// Moves the one current position of the shared ZIP handle although it is const, so reads of the
// same archive must not overlap.
std::string CodeArchive::ReadText(size_t index) const {
  const Entry& entry = entries_.at(index);
  const auto fail = [&](const std::string& what) -> void {
    throw CodeArchiveError("code archive '" + source_ + "': entry '" + entry.name + "' " + what);
  };
  unzFile zip = handle_->zip;
  unz64_file_pos pos = handle_->positions[index];
  if (unzGoToFilePos64(zip, &pos) != UNZ_OK) fail("cannot be found in the ZIP directory");
  if (unzOpenCurrentFile(zip) != UNZ_OK) fail("has a corrupt local header");
  std::string out(entry.size, '\0');
  uint64_t done = 0;
  int n = 0;
  while (done < out.size()) {
    // Reads at most 1 MiB at a time, so the count fits minizip's unsigned parameter.
    const unsigned want = static_cast<unsigned>(std::min<uint64_t>(1u << 20, out.size() - done));
    n = unzReadCurrentFile(zip, out.data() + done, want);
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  char extra = 0;
  // After the declared size, one more read must return 0. For an empty entry this is the first
  // read.
  if (n >= 0 && done == out.size()) n = unzReadCurrentFile(zip, &extra, 1);
  // Closed before any of the checks can throw, so the handle is ready for the next entry.
  const int closed = unzCloseCurrentFile(zip);
  if (n < 0) fail("is corrupt (error " + std::to_string(n) + " while inflating)");
  if (done < out.size()) fail("is truncated");
  if (n > 0) fail("holds more data than it declares");
  if (closed == UNZ_CRCERROR) fail("fails its checksum");
  if (closed != UNZ_OK) fail("cannot be closed cleanly");
  return out;
}

}  // namespace corvend::content
