// A package's code archive arrives from the content server: any bytes must either be
// refused with a reason or read entry by entry within the archive's bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/code_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvend::content::CodeArchive;
  using corvend::content::CodeArchiveError;
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("code_archive_fuzz-" + std::to_string(::getpid()) + ".zip");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::unique_ptr<CodeArchive> archive;
  try {
    archive = CodeArchive::OpenFile(path);
  } catch (const CodeArchiveError& e) {
    if (std::string(e.what()).empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (archive->Entries().size() > CodeArchive::kMaxEntries) std::abort();
  uint64_t total = 0;
  for (size_t i = 0; i < archive->Entries().size(); ++i) {
    const CodeArchive::Entry& entry = archive->Entries()[i];
    if (entry.size > CodeArchive::kMaxEntrySize || entry.name.size() > CodeArchive::kMaxNameLength) std::abort();
    total += entry.size;
    try {
      if (archive->ReadText(i).size() != entry.size) std::abort();
    } catch (const CodeArchiveError&) {
    }
  }
  if (total > CodeArchive::kMaxTotalSize) std::abort();
  return 0;
}
