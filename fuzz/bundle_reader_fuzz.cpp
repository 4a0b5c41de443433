// Bundle files of untrusted origin: the ZIP directory, the manifest and every payload.
#include <cstddef>
#include <cstdint>

#include "platform/engine/scene/bundle_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvend::engine::BundleLimits limits;
    limits.maxEntrySize = 1u << 20;  // keeps the fuzzer under its memory limit
    limits.maxTotalSize = 16u << 20;
    try {
        auto archive = corvend::engine::BundleArchive::OpenMemory({data, data + size}, "fuzz", limits);
        for (const auto& entry : archive->Entries()) {
            try {
                if (archive->Read(entry.name).size() != entry.size) __builtin_trap();
            } catch (const corvend::engine::BundleError&) {
            }
        }
    } catch (const corvend::engine::BundleError&) {
    }
    return 0;
}
