#pragma once
// Compiled-script bundles: what a game server sends its clients of the shared and client
// scripts, and what a client keeps in its script cache file.
//
// Byte layout (little-endian, the networking framework's primitives): int32 package count;
// per package its key (string: uint16 UTF-8 length + 1, 0 = null, then the bytes) and an
// int32 script count; per script its path (string), an int32 length N, N bytes of one zstd
// frame holding the bytecode (its header carries the content size) and a bool component
// flag. No header, version or trailer: the empty bundle is 00 00 00 00.
//
// Bundles arrive from servers and from disk, so the reader trusts no size: every count is
// checked against the bytes left before anything is allocated, every frame must declare
// its content size, at most Limits::maxScriptBytes, and a bundle (and a merged set) holds
// at most Limits::maxSetBytes of bytecode.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/system_root.h"
#include "content/zstd/zstd.h"
#include "platform/netfw/network_writer.h"

namespace corvend::content {

// One compiled script.
struct LuauFileDto {
  std::string path;             // its key in its package's script table
  std::vector<uint8_t> bytes;   // the bytecode, uncompressed
  bool corvendBehaviour = false;

  bool operator==(const LuauFileDto&) const = default;
};

// One bundle: package key -> its scripts, in insertion order.
struct LuauScriptsDto {
  std::vector<std::pair<std::string, std::vector<LuauFileDto>>> files;

  // The list under the key, appended at the end when the key is new.
  std::vector<LuauFileDto>& ListFor(std::string_view key);
  const std::vector<LuauFileDto>* Find(std::string_view key) const;
  size_t ScriptCount() const;
  size_t BytecodeSize() const;

  bool operator==(const LuauScriptsDto&) const = default;
};

// The wire type of a bundle field (LuauBytesMessage.scriptsDto): never null once read; a
// null one is written as the empty bundle.
using LuauScriptsDtoRef = std::shared_ptr<const LuauScriptsDto>;

// A script compressed once, with what it was made from so that it serves only that
// bytecode.
struct CachedCompressedFile {
  std::vector<uint8_t> compressedBytes;  // may be longer than the frame
  int32_t compressedLength = 0;          // the valid bytes at its start
  uint64_t sourceHash = 0;               // XXH3-64 of the bytecode
  std::vector<uint8_t> source;           // the bytecode itself

  bool MadeFrom(std::span<const uint8_t> bytecode, uint64_t hash) const;
};

class LuauScriptsDtoSerializer {
 public:
  // Bundles close once they hold this much bytecode.
  static constexpr size_t kBundleTargetBytes = 50000;

  struct Limits {
    uint64_t maxScriptBytes = 16ull << 20;  // one frame's content size
    uint64_t maxSetBytes = 256ull << 20;    // a bundle's, and a merged set's, bytecode
  };
  static Limits& limits();

  // Appends the bundle's bytes. Scripts come from compressedFileCache when an entry made
  // from the same bytecode is there, else are compressed and stored. Throws ZstdException
  // on a compression failure, std::length_error for a string past the writer's limit or a
  // script over the frame limit.
  static void WriteLuauScriptsDto(netfw::NetworkWriter& writer, const LuauScriptsDto& scripts);
  // Reads one bundle. netfw::NetworkReadError for a malformed layout (ends early, a
  // repeated or null key, a negative or too large count or length, a size over a limit),
  // ZstdException for a frame without content size or a corrupt one.
  static LuauScriptsDto ReadLuauScriptsDto(netfw::NetworkReader& reader);

  // The cut of the shared then the client tables into bundles of about
  // kBundleTargetBytes: whole scripts, a bundle closing after the script that brings it to
  // the target or over; the open bundle carries over between packages and tables. No
  // scripts give no bundles. Server-only scripts never enter one.
  static std::vector<LuauScriptsDto> CutIntoBundles(const InsertionOrderedMap<ScriptTable>& shared,
                                                    const InsertionOrderedMap<ScriptTable>& client);
  // The bundles merged as the cache file holds them: keys in first-seen order, each key's
  // scripts in arrival order. NetworkReadError when the set is over maxSetBytes.
  static LuauScriptsDto Merge(const std::vector<LuauScriptsDto>& bundles);
  // SHA-1 over the merged set (per key and script: key and path as strings, int32 length,
  // bytecode, flag byte), as 20 uppercase hex pairs joined by "-". The cut does not change
  // it; a key, path, flag, byte or order does.
  static std::string ComputeScriptsHash(const std::vector<LuauScriptsDto>& bundles);
  static std::string ComputeScriptsHash(const LuauScriptsDto& merged);

  // "packageKey:path" -> the script's compressed frame.
  static std::unordered_map<std::string, CachedCompressedFile>& compressedFileCache();
  // Empties the cache; runs as a start-up hook when the process loads its code.
  static void ClearCache();
  // Registers the bundle as the framework's codec of LuauScriptsDtoRef (idempotent; its
  // reader gives zstd failures as the framework's read error) and the cache-clearing
  // start-up hook.
  static void Register();

  static Zstd& zstd();
};

// The client's script cache: one bundle holding the game's whole set, at
// <persistent data>/Scripts/<hash>.bytes, counting only beside its marker
// "<hash>.bytes.success-2". The hash comes from the server, so only the hash's own form
// (20 uppercase hex pairs joined by "-") ever names a file.
class ScriptCacheFile {
 public:
  static constexpr std::string_view kMarkerSuffix = ".success-2";

  static bool IsValidHash(std::string_view hash);
  // Empty for a text that is not a hash.
  static std::filesystem::path PathFor(std::string_view hash);
  static std::filesystem::path MarkerFor(const std::filesystem::path& file);
  // Writes the set (already checked against its hash) and then the marker; false, logged,
  // when the hash is malformed or a write fails (nothing half-written is left to count).
  static bool Write(std::string_view hash, const LuauScriptsDto& merged);
  // The set when the file and its marker exist, the file is within the set limit, reads
  // exactly and hashes to `hash`. A file that fails any of that is deleted with its marker;
  // every failure is a miss.
  static std::optional<LuauScriptsDto> Read(std::string_view hash);
};

}  // namespace corvend::content
