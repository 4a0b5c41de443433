/*
 * Writes and reads the container that carries a translated script. Both writing paths end in
 * SealContainer, which fills in the header and appends the checksum, always in the newest version,
 * while ReadContainer also takes the older one. The reader checks magic, version, lengths and
 * checksum in that order and hands out views into the input, so the input has to outlive them.
 */
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "plugin/compiler/compiler.h"
#include "plugin/compiler/container_format.h"

namespace corvend::luau {
namespace {

// "CVLU", version, chunk name, translated source, then a 64-bit checksum of all bytes
// before it. Integers are little-endian. Version 1 sums with FNV-1a, a byte at a time;
// version 2 with XXH3, which costs next to nothing beside the load. Both are read.
constexpr char kMagic[4] = {'C', 'V', 'L', 'U'};
// Version numbers are stored in the file, so they must keep their meaning as long as such
// containers are read.
constexpr int32_t kFnvVersion = 1;
constexpr int32_t kVersion = 2;
// Magic and version only; the two length fields are checked as they are read.
constexpr size_t kHeaderSize = 4 + 4;
constexpr size_t kChecksumSize = 8;

uint64_t Fnv1a(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

uint64_t Checksum(int32_t version, std::string_view bytes) {
    return version == kFnvVersion ? Fnv1a(bytes) : XXH3_64bits(bytes.data(), bytes.size());
}

// Stores the lowest byte first whatever the host's byte order: 300 in four bytes becomes 2C 01 00
// 00.
void SetLE(char* at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The caller must have checked that `width` bytes exist at `at`. Going through unsigned char keeps
// bytes from 0x80 up from being sign-extended over the higher ones.
uint64_t GetLE(std::string_view bytes, size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

}  // namespace

BytecodeVersion ContainerVersions() { return {kFnvVersion, kVersion, kVersion}; }

namespace detail {
// `bytes` must already start with the header room, followed by the source. The name goes at offset
// 12 and the source length into the last four header bytes; for the name "m" that is offset 13,
// with the source from 17.
void SealContainer(std::string& bytes, std::string_view chunkName) {
    const size_t header = ContainerHeaderSize(chunkName.size());
    char* d = bytes.data();
    std::memcpy(d, kMagic, sizeof kMagic);
    SetLE(d + 4, static_cast<uint32_t>(kVersion), 4);
    SetLE(d + 8, static_cast<uint32_t>(chunkName.size()), 4);
    if (!chunkName.empty()) std::memcpy(d + 12, chunkName.data(), chunkName.size());
    SetLE(d + header - 4, static_cast<uint32_t>(bytes.size() - header), 4);
    char sum[kChecksumSize];
    // The sum covers the finished header, so it comes after every other write and before its own
    // bytes are appended.
    SetLE(sum, XXH3_64bits(bytes.data(), bytes.size()), 8);
    bytes.append(sum, sizeof sum);
}
}  // namespace detail

std::string WriteContainer(std::string_view chunkName, std::string_view translatedSource) {
    const size_t header = detail::ContainerHeaderSize(chunkName.size());
    std::string out;
    out.reserve(header + translatedSource.size() + kChecksumSize);
    out.resize(header);
    out.append(translatedSource);
    detail::SealContainer(out, chunkName);
    return out;
}

bool ReadContainer(std::string_view bytes, Container& out, std::string& error) {
    if (!bytes.empty() && bytes[0] == '\x1b') {
        error = "VM binary chunks are not accepted";
        return false;
    }
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        error = "not a compiled script (bad magic)";
        return false;
    }
    const auto version = static_cast<int32_t>(GetLE(bytes, 4, 4));
    const BytecodeVersion range = ContainerVersions();
    if (version < range.min || version > range.max) {
        error = "unsupported compiled script version " + std::to_string(version) + " (supported " +
                std::to_string(range.min) + " to " + std::to_string(range.max) + ")";
        return false;
    }
    size_t at = kHeaderSize;
    std::string_view parts[2];
    for (std::string_view& part : parts) {
        // `at` never passes the end, so comparing against what remains cannot wrap, as adding an
        // untested length to `at` might.
        if (bytes.size() - at < 4) {
            error = "truncated compiled script";
            return false;
        }
        const uint64_t length = GetLE(bytes, at, 4);
        at += 4;
        if (length > bytes.size() - at) {
            error = "truncated compiled script";
            return false;
        }
        part = bytes.substr(at, length);
        at += length;
    }
    // Exactly the checksum must remain; extra bytes are refused as well as missing ones.
    if (bytes.size() - at != kChecksumSize) {
        error = bytes.size() - at < kChecksumSize ? "truncated compiled script" : "trailing bytes after compiled script";
        return false;
    }
    if (GetLE(bytes, at, 8) != Checksum(version, bytes.substr(0, at))) {
        error = "compiled script checksum mismatch";
        return false;
    }
    // A valid checksum says nothing about what the source is, so its first byte is tested
    // separately.
    if (!parts[1].empty() && parts[1][0] == '\x1b') {
        error = "VM binary chunks are not accepted";
        return false;
    }
    // `out` is written only after the last check, so a refused input leaves it as it was.
    out.chunkName = parts[0];
    out.source = parts[1];
    return true;
}

}  // namespace corvend::luau
