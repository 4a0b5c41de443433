// Bundle files of untrusted origin: the ZIP directory, the manifest, every payload and
// the scene files.
#include <cstddef>
#include <cstdint>

#include "platform/engine/scene/bundle_archive.h"
#include "platform/engine/scene/scene_document.h"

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
        for (const std::string& scene : archive->Manifest().scenes) {
            try {
                corvend::engine::SceneDocument::Parse(archive->ReadText(scene), scene);
            } catch (const corvend::engine::BundleError&) {
            } catch (const corvend::engine::SceneFileError&) {
            }
        }
    } catch (const corvend::engine::BundleError&) {
    }
    return 0;
}
