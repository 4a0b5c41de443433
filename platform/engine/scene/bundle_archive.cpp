/*
 * Opens a ZIP bundle from disk or memory and hands out its entries by name. Both open functions
 * fill an Impl, open a minizip handle on it and run Index, which checks the directory against the
 * limits, builds the name lookup, then reads the manifest and matches it with the entries. The
 * BundleArchive is constructed after Index returns, so a caller cannot hold a half-checked one.
 * From then on the index stays unchanged, and the mutex guards just the shared handle while a
 * payload is read.
 */
#include "platform/engine/scene/bundle_archive.h"

#include <fmt/format.h>
#include <unzip.h>

#include <mutex>
#include <unordered_map>

#include "platform/engine/scene/detail/zip_memory_io.h"

namespace corvend::engine {
namespace {

// Deflate cannot expand data by more than about 1032:1; a directory claiming more lies.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Leaves room for tiny entries: 3 compressed bytes may declare up to 3 * 1032 + 64 = 3160 bytes.
constexpr uint64_t kDeflateSlack = 64;
constexpr int kMethodStored = 0;
constexpr int kMethodDeflate = Z_DEFLATED;
constexpr uLong kFlagEncrypted = 1;

}  // namespace

struct BundleArchive::Impl {
    std::string source;
    BundleLimits limits;
    std::vector<uint8_t> bytes;  // memory mode only
    detail::ZipMemoryStream stream;
    unzFile zip = nullptr;
    uint64_t archiveSize = 0;
    BundleManifest manifest;
    std::vector<Entry> entries;
    // Parallel to entries: positions[i] locates entries[i], so the two must grow together.
    std::vector<unz64_file_pos> positions;
    // The keys are views into entries[i].name, so entries must not grow or be reordered once this
    // is filled.
    std::unordered_map<std::string_view, size_t> byName;
    mutable std::mutex mutex;  // minizip keeps one current entry per handle

    // The body runs before the members are destroyed, so the stream and bytes behind the handle
    // still exist during the close. The handle is null if opening failed.
    ~Impl() {
        if (zip) unzClose(zip);
    }

    [[noreturn]] void Fail(std::string_view what) const {
        throw BundleError(fmt::format("bundle '{}': {}", source, what));
    }

    void Index();
    std::vector<uint8_t> Read(size_t index) const;
};

// Refuses the bundle at the first broken rule. The mutex is not held here: Read takes it for the
// manifest, and locking it twice on one thread would be undefined.
void BundleArchive::Impl::Index() {
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) Fail("the ZIP directory is corrupt");
    if (global.number_entry > limits.maxEntries)
        Fail(fmt::format("declares {} entries (limit {})", global.number_entry, limits.maxEntries));

    uint64_t total = 0;
    std::string name;
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        if (entries.size() >= limits.maxEntries) Fail(fmt::format("has more than {} entries", limits.maxEntries));
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            Fail("the ZIP directory is corrupt");
        // The first query fetched just the sizes, so the name length is bounded before a buffer of
        // that length is allocated for the second.
        if (info.size_filename > limits.maxNameLength)
            Fail(fmt::format("has an entry name of {} bytes (limit {})", info.size_filename, limits.maxNameLength));
        name.assign(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
            Fail("the ZIP directory is corrupt");

        if (std::string why = CheckEntryName(name, limits.maxNameLength); !why.empty())
            Fail(fmt::format("refused entry name '{}': it {}", name, why));
        auto fail = [&](std::string_view what) { Fail(fmt::format("entry '{}' {}", name, what)); };
        if (info.flag & kFlagEncrypted) fail("is encrypted");
        if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflate)
            fail(fmt::format("uses compression method {} (only stored and deflate are read)",
                             info.compression_method));
        if (info.uncompressed_size > limits.maxEntrySize)
            fail(fmt::format("declares {} bytes (limit {})", info.uncompressed_size, limits.maxEntrySize));
        // Must come before the ratio test below, which multiplies compressed_size: bounded by the
        // real archive size, the product cannot wrap for an archive of any ordinary size.
        if (info.compressed_size > archiveSize) fail("is larger than the archive (truncated?)");
        if (info.compression_method == kMethodStored && info.compressed_size != info.uncompressed_size)
            fail("is stored with two different sizes");
        if (info.compression_method == kMethodDeflate &&
            info.uncompressed_size > info.compressed_size * kMaxDeflateRatio + kDeflateSlack)
            fail(fmt::format("declares {} bytes from {} compressed bytes, more than deflate can produce",
                             info.uncompressed_size, info.compressed_size));
        total += info.uncompressed_size;
        if (total > limits.maxTotalSize)
            Fail(fmt::format("declares more than {} bytes in all", limits.maxTotalSize));

        unz64_file_pos pos{};
        if (unzGetFilePos64(zip, &pos) != UNZ_OK) Fail("the ZIP directory is corrupt");
        // back() needs a non-empty name, which CheckEntryName has ensured.
        const bool isFolder = name.back() == '/';
        // Folder entries pass the same checks but are not indexed, so a lookup treats them as
        // absent.
        if (!isFolder) {
            entries.push_back({name, info.uncompressed_size, info.compressed_size});
            positions.push_back(pos);
        }
        status = unzGoToNextFile(zip);
    }
    // The loop also stops on an error code; just this status means the whole directory was walked.
    if (status != UNZ_END_OF_LIST_OF_FILE) Fail("the ZIP directory is corrupt or truncated");

    // Done after the walk because growing entries can move the strings that the keys view.
    for (size_t i = 0; i < entries.size(); ++i)
        if (!byName.emplace(entries[i].name, i).second) Fail(fmt::format("has two entries named '{}'", entries[i].name));

    auto manifestEntry = byName.find(kBundleManifestEntry);
    if (manifestEntry == byName.end()) Fail(fmt::format("has no \"{}\" (not a bundle?)", kBundleManifestEntry));
    // Checked before Read, which allocates the declared size up front.
    if (entries[manifestEntry->second].size > limits.maxManifestSize)
        Fail(fmt::format("manifest declares {} bytes (limit {})", entries[manifestEntry->second].size,
                         limits.maxManifestSize));
    const std::vector<uint8_t> text = Read(manifestEntry->second);
    manifest = BundleManifest::FromJson(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                        source);
    auto requireEntry = [&](const std::string& path) {
        if (!byName.contains(path)) Fail(fmt::format("manifest names '{}' but the bundle has no such entry", path));
    };
    // Assets and scenes must exist as entries; dependencies are not compared with the entries.
    for (const BundleAssetEntry& asset : manifest.assets) requireEntry(asset.path);
    for (const std::string& scene : manifest.scenes) requireEntry(scene);
}

// Inflates one entry into a buffer of its declared size. The lock spans seek, open, read and
// close, since those steps share the handle's current entry.
std::vector<uint8_t> BundleArchive::Impl::Read(size_t index) const {
    const Entry& entry = entries[index];
    auto fail = [&](std::string_view what) { Fail(fmt::format("entry '{}' {}", entry.name, what)); };
    std::lock_guard lock(mutex);
    unz64_file_pos pos = positions[index];
    if (unzGoToFilePos64(zip, &pos) != UNZ_OK) fail("cannot be found in the ZIP directory");
    if (unzOpenCurrentFile(zip) != UNZ_OK) fail("has a corrupt local header");

    std::vector<uint8_t> out(entry.size);
    uint64_t done = 0;
    constexpr unsigned kChunk = 1u << 20;
    int n = 0;
    while (done < out.size()) {
        // Chunking keeps each request within minizip's unsigned length and int result: a 2.5 MiB
        // entry is asked for as 1, 1 and 0.5 MiB.
        const unsigned want = static_cast<unsigned>(std::min<uint64_t>(kChunk, out.size() - done));
        n = unzReadCurrentFile(zip, out.data() + done, want);
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    uint8_t extra = 0;
    // Probes one byte past the declared end; an empty entry skips the loop and comes straight
    // here.
    if (n >= 0 && done == out.size()) n = unzReadCurrentFile(zip, &extra, 1);
    // Closed before any of the errors below is thrown, so the handle is ready for the next Read.
    // minizip reports a checksum mismatch from this call, once the entry has been read to its end.
    const int closed = unzCloseCurrentFile(zip);
    // Tested before the length, because a failed inflate also leaves done short and would pass for
    // truncation.
    if (n < 0) fail(fmt::format("is corrupt (error {} while inflating)", n));
    if (done < out.size()) fail(fmt::format("is truncated: {} of {} bytes", done, out.size()));
    if (n > 0) fail("holds more data than it declares");
    if (closed == UNZ_CRCERROR) fail("fails its checksum");
    if (closed != UNZ_OK) fail("cannot be closed cleanly");
    return out;
}

BundleArchive::BundleArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
BundleArchive::~BundleArchive() = default;

std::unique_ptr<BundleArchive> BundleArchive::OpenFile(const std::filesystem::path& path, BundleLimits limits) {
    auto impl = std::make_unique<Impl>();
    impl->source = path.string();
    impl->limits = limits;
    std::error_code ec;
    impl->archiveSize = std::filesystem::file_size(path, ec);
    if (ec) impl->Fail(fmt::format("cannot be read: {}", ec.message()));
    impl->zip = unzOpen64(impl->source.c_str());
    if (!impl->zip) impl->Fail("is not a ZIP archive, or it is truncated");
    impl->Index();
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<BundleArchive>(new BundleArchive(std::move(impl)));
}

std::unique_ptr<BundleArchive> BundleArchive::OpenMemory(std::vector<uint8_t> bytes, std::string source,
                                                         BundleLimits limits) {
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(source);
    impl->limits = limits;
    // The bytes must be in place before their size and the stream input are taken from them.
    impl->bytes = std::move(bytes);
    impl->archiveSize = impl->bytes.size();
    impl->stream.input = impl->bytes;
    zlib_filefunc64_def io = detail::ZipMemoryFunctions();
    // The handle keeps the address of stream, which holds because the Impl stays at one heap
    // address while its unique_ptr is moved.
    impl->zip = unzOpen2_64(&impl->stream, &io);
    if (!impl->zip) impl->Fail("is not a ZIP archive, or it is truncated");
    impl->Index();
    return std::unique_ptr<BundleArchive>(new BundleArchive(std::move(impl)));
}

const BundleManifest& BundleArchive::Manifest() const { return impl_->manifest; }
const std::string& BundleArchive::Source() const { return impl_->source; }
std::span<const BundleArchive::Entry> BundleArchive::Entries() const { return impl_->entries; }

// Returns null for an unknown name, where Read throws. The pointer is valid as long as the archive
// lives.
const BundleArchive::Entry* BundleArchive::FindEntry(std::string_view name) const {
    auto it = impl_->byName.find(name);
    return it == impl_->byName.end() ? nullptr : &impl_->entries[it->second];
}

std::vector<uint8_t> BundleArchive::Read(std::string_view name) const {
    auto it = impl_->byName.find(name);
    if (it == impl_->byName.end()) impl_->Fail(fmt::format("has no entry '{}'", name));
    return impl_->Read(it->second);
}

std::string BundleArchive::ReadText(std::string_view name) const {
    std::vector<uint8_t> bytes = Read(name);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace corvend::engine
