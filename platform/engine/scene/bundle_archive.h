#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/scene/bundle_manifest.h"

namespace corvend::engine {

// A bundle file opened for reading: the ZIP directory checked and indexed, the manifest
// read and checked against it. Payloads are read on demand. Every failure, at open or
// on a read, is a BundleError naming the bundle and the entry. Reads may come from any
// thread.
class BundleArchive {
public:
    struct Entry {
        std::string name;
        uint64_t size = 0;            // uncompressed size as declared
        uint64_t compressedSize = 0;  // as declared
    };

    static std::unique_ptr<BundleArchive> OpenFile(const std::filesystem::path& path, BundleLimits limits = {});
    // `source` names the bytes in errors.
    static std::unique_ptr<BundleArchive> OpenMemory(std::vector<uint8_t> bytes, std::string source = "<memory>",
                                                     BundleLimits limits = {});

    ~BundleArchive();
    BundleArchive(const BundleArchive&) = delete;
    BundleArchive& operator=(const BundleArchive&) = delete;

    const BundleManifest& Manifest() const;
    const std::string& Source() const;
    std::span<const Entry> Entries() const;  // in archive order
    const Entry* FindEntry(std::string_view name) const;

    // The entry's bytes, checked against its declared size and checksum.
    std::vector<uint8_t> Read(std::string_view name) const;
    std::string ReadText(std::string_view name) const;

private:
    struct Impl;
    explicit BundleArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvend::engine
