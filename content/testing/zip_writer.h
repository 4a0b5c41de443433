#pragma once

// Test support: ZIP archives of in-memory entries, as the packages' code archives are.

#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvend::content::testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// The entries (name, contents), deflated, in order; false when any step fails.
inline bool WriteZip(const std::filesystem::path& path, const ZipEntries& entries) {
  zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool ok = true;
  for (const auto& [name, text] : entries) {
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace corvend::content::testing
