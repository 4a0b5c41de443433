#include <cstring>

#include "plugin/compiler/compiler.h"

namespace corvend::luau {
namespace {

// "CVLU", version, chunk name, translated source, then an FNV-1a 64 checksum of all
// bytes before it. Integers are little-endian.
constexpr char kMagic[4] = {'C', 'V', 'L', 'U'};
constexpr int32_t kVersion = 1;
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

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t GetLE(std::string_view bytes, size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

}  // namespace

BytecodeVersion ContainerVersions() { return {kVersion, kVersion, kVersion}; }

std::string WriteContainer(std::string_view chunkName, std::string_view translatedSource) {
    std::string out;
    out.reserve(kHeaderSize + 8 + chunkName.size() + translatedSource.size() + kChecksumSize);
    out.append(kMagic, sizeof kMagic);
    PutU32(out, static_cast<uint32_t>(kVersion));
    PutU32(out, static_cast<uint32_t>(chunkName.size()));
    out.append(chunkName);
    PutU32(out, static_cast<uint32_t>(translatedSource.size()));
    out.append(translatedSource);
    PutU64(out, Fnv1a(out));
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
    if (bytes.size() - at != kChecksumSize) {
        error = bytes.size() - at < kChecksumSize ? "truncated compiled script" : "trailing bytes after compiled script";
        return false;
    }
    if (GetLE(bytes, at, 8) != Fnv1a(bytes.substr(0, at))) {
        error = "compiled script checksum mismatch";
        return false;
    }
    if (!parts[1].empty() && parts[1][0] == '\x1b') {
        error = "VM binary chunks are not accepted";
        return false;
    }
    out.chunkName = std::string(parts[0]);
    out.source = std::string(parts[1]);
    return true;
}

}  // namespace corvend::luau
