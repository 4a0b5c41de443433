/*
 * Turns sets of compiled scripts into bytes and back, for the network and for a client's disk
 * cache. Script tables are cut into bundles, each script travels as its own zstd frame, and the
 * bundles are merged again in arrival order and hashed. The size limits, the zstd instance and a
 * cache of compressed frames are shared by the whole process. The disk cache stores a merged set
 * as one bundle and accepts it back when the hash of the decoded scripts equals the file's name.
 * Order counts in that hash, so the steps keep it.
 */
#include "content/luau_scripts_dto.h"

#include <openssl/evp.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "core/corvend_script.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::content {
namespace {

// The least a package (key string, script count) and a script (path string, length, one
// byte of frame, flag) take on the wire: counts are checked against these.
constexpr size_t kMinPackageBytes = 2 + 4;
constexpr size_t kMinScriptBytes = 2 + 4 + 1 + 1;

// A 16-bit string as the framework writes it, for the hash input.
void AppendString(std::vector<uint8_t>& out, std::string_view s) {
  // The stored prefix is the length plus one, which leaves 0 for a null string: "a.lua" gives 06
  // 00 and an empty string 01 00.
  const auto prefix = static_cast<uint16_t>(s.size() + 1);
  out.push_back(static_cast<uint8_t>(prefix & 0xff));
  out.push_back(static_cast<uint8_t>(prefix >> 8));
  out.insert(out.end(), s.begin(), s.end());
}

void AppendInt32(std::vector<uint8_t>& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

constexpr size_t kSha1Bytes = 20;

std::string HexDigest(const unsigned char (&digest)[kSha1Bytes]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kSha1Bytes * 3 - 1);
  for (size_t i = 0; i < kSha1Bytes; ++i) {
    if (i > 0) text.push_back('-');
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xf]);
  }
  return text;
}

// A present string; a null one is no key or path.
std::string ReadPresent(netfw::NetworkReader& reader, std::string_view what) {
  std::optional<std::string> s = reader.ReadNullableString();
  if (!s) reader.Fail(what, "null string");
  return std::move(*s);
}

// A count or length: not negative and not more than the bytes left allow.
size_t ReadSize(netfw::NetworkReader& reader, std::string_view what, size_t minElementBytes) {
  const int32_t n = reader.ReadInt32();
  if (n < 0) reader.Fail(what, "negative " + std::string(what) + " " + std::to_string(n));
  const auto count = static_cast<size_t>(n);
  // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 80 bytes
  // left and 8 per script, 10 scripts pass and 11 are refused, which also bounds what a caller
  // reserves from the result.
  if (count > reader.remaining() / minElementBytes)
    reader.Fail(what, std::string(what) + " " + std::to_string(count) + " but " + std::to_string(reader.remaining()) +
                          " bytes left");
  return count;
}

void WriteRef(netfw::NetworkWriter& w, const LuauScriptsDtoRef& dto) {
  if (dto) {
    LuauScriptsDtoSerializer::WriteLuauScriptsDto(w, *dto);
  } else {
    w.WriteInt32(0);
  }
}

// On the wire a bad frame is an unreadable message like any other.
LuauScriptsDtoRef ReadRef(netfw::NetworkReader& r) {
  try {
    return std::make_shared<const LuauScriptsDto>(LuauScriptsDtoSerializer::ReadLuauScriptsDto(r));
  } catch (const ZstdException& e) {
    // Layout errors are already the framework's type and pass through; this turns the zstd ones
    // into it, so a caller of the codec has one type to catch.
    r.Fail("LuauScriptsDto", e.what());
  }
}

}  // namespace

std::vector<LuauFileDto>& LuauScriptsDto::ListFor(std::string_view key) {
  for (auto& [k, list] : files)
    if (k == key) return list;
  // Growing files may move every list, so a reference from an earlier call is not to be used after
  // a new key is added.
  files.emplace_back(std::string(key), std::vector<LuauFileDto>());
  return files.back().second;
}

const std::vector<LuauFileDto>* LuauScriptsDto::Find(std::string_view key) const {
  for (const auto& [k, list] : files)
    if (k == key) return &list;
  return nullptr;
}

size_t LuauScriptsDto::ScriptCount() const {
  size_t n = 0;
  for (const auto& [k, list] : files) n += list.size();
  return n;
}

size_t LuauScriptsDto::BytecodeSize() const {
  size_t n = 0;
  for (const auto& [k, list] : files)
    for (const LuauFileDto& f : list) n += f.bytes.size();
  return n;
}

bool CachedCompressedFile::MadeFrom(std::span<const uint8_t> bytecode, uint64_t hash) const {
  // Cheapest test first: length, then hash, then the bytes themselves, so that two scripts with
  // equal hashes are still told apart. An empty span may carry a null pointer, which memcmp must
  // not be given even for zero bytes.
  return source.size() == bytecode.size() && sourceHash == hash &&
         (bytecode.empty() || std::memcmp(source.data(), bytecode.data(), bytecode.size()) == 0);
}

LuauScriptsDtoSerializer::Limits& LuauScriptsDtoSerializer::limits() {
  static Limits value;
  return value;
}

Zstd& LuauScriptsDtoSerializer::zstd() {
  static Zstd instance(4096);
  return instance;
}

std::unordered_map<std::string, CachedCompressedFile>& LuauScriptsDtoSerializer::compressedFileCache() {
  static std::unordered_map<std::string, CachedCompressedFile> cache;
  return cache;
}

void LuauScriptsDtoSerializer::ClearCache() { compressedFileCache().clear(); }

// Appends as it goes: when a script is refused midway, what came before it is already in the
// writer, so a caller that catches the exception has to drop that writer's contents.
void LuauScriptsDtoSerializer::WriteLuauScriptsDto(netfw::NetworkWriter& writer, const LuauScriptsDto& scripts) {
  if (scripts.files.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::length_error("too many packages in one script bundle");
  writer.WriteInt32(static_cast<int32_t>(scripts.files.size()));
  auto& cache = compressedFileCache();
  std::string cacheKey;
  for (const auto& [key, list] : scripts.files) {
    writer.WriteString(key);
    if (list.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw std::length_error("too many scripts in package " + key);
    writer.WriteInt32(static_cast<int32_t>(list.size()));
    for (const LuauFileDto& file : list) {
      writer.WriteString(file.path);
      if (file.bytes.size() > limits().maxScriptBytes)
        throw std::length_error("script " + key + ":" + file.path + " has " + std::to_string(file.bytes.size()) +
                                " bytes, over the limit of " + std::to_string(limits().maxScriptBytes));
      cacheKey.assign(key).append(":").append(file.path);
      const uint64_t hash = XXH3_64bits(file.bytes.data(), file.bytes.size());
      auto it = cache.find(cacheKey);
      // Finding the name is not enough: a script recompiled under the same path must not go out
      // with its old frame.
      if (it == cache.end() || !it->second.MadeFrom(file.bytes, hash)) {
        CachedCompressedFile entry;
        entry.compressedBytes.resize(Zstd::GetCompressionBound(file.bytes.size()));
        const size_t n = zstd().Compress(file.bytes, entry.compressedBytes, Zstd::DefaultCompressionLevel());
        entry.compressedLength = static_cast<int32_t>(n);
        entry.compressedBytes.resize(n);
        entry.sourceHash = hash;
        entry.source = file.bytes;
        it = cache.insert_or_assign(cacheKey, std::move(entry)).first;
      }
      const CachedCompressedFile& entry = it->second;
      writer.WriteInt32(entry.compressedLength);
      writer.WriteBytes(entry.compressedBytes.data(), static_cast<size_t>(entry.compressedLength));
      writer.WriteBool(file.corvendBehaviour);
    }
  }
}

LuauScriptsDto LuauScriptsDtoSerializer::ReadLuauScriptsDto(netfw::NetworkReader& reader) {
  const Limits& lim = limits();
  LuauScriptsDto dto;
  const size_t packages = ReadSize(reader, "package count", kMinPackageBytes);
  // ReadSize has capped the count by the bytes left, 6 per package, so a wrong count cannot
  // reserve more than the input's size allows.
  dto.files.reserve(packages);
  std::unordered_set<std::string> keys;
  uint64_t total = 0;
  for (size_t p = 0; p < packages; ++p) {
    std::string key = ReadPresent(reader, "package key");
    // A second list under a key would be out of reach, since Find and ListFor stop at the first.
    // insert copies the key, which leaves it whole to be moved below.
    if (!keys.insert(key).second) reader.Fail("package key", "package key \"" + key + "\" occurs twice");
    const size_t scripts = ReadSize(reader, "script count", kMinScriptBytes);
    dto.files.emplace_back(std::move(key), std::vector<LuauFileDto>());
    std::vector<LuauFileDto>& list = dto.files.back().second;
    list.reserve(scripts);
    for (size_t s = 0; s < scripts; ++s) {
      LuauFileDto file;
      file.path = ReadPresent(reader, "script path");
      const size_t n = ReadSize(reader, "compressed length", 1);
      std::span<const uint8_t> frame = reader.ReadSpan(n, "compressed bytecode");
      // Exactly one frame that declares its size, within the limits, before allocating.
      const size_t frameSize = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
      if (ZSTD_isError(frameSize)) throw ZstdException(frameSize);
      if (frameSize != frame.size())
        throw ZstdException("Compressed script " + file.path + " holds " + std::to_string(frame.size() - frameSize) +
                            " bytes after its frame");
      const uint64_t size = Zstd::GetDecompressionBound(frame);
      if (size > lim.maxScriptBytes)
        reader.Fail("compressed bytecode", "script " + file.path + " declares " + std::to_string(size) +
                                               " bytes, over the limit of " + std::to_string(lim.maxScriptBytes));
      // Counted from the declared size before the buffer is made. With a limit of 8000 and two
      // scripts of 5000 bytes, the first passes at 5000 and the second is refused at 10000.
      total += size;
      if (total > lim.maxSetBytes)
        reader.Fail("compressed bytecode", "bundle holds over " + std::to_string(lim.maxSetBytes) + " bytes of bytecode");
      file.bytes.resize(static_cast<size_t>(size));
      // A script of no bytes has no buffer to decode into, so it takes the overload that returns
      // its own output; either way got is what the frame really held.
      const size_t got = size == 0 ? zstd().Decompress(frame).size() : zstd().Decompress(frame, file.bytes);
      if (got != size)
        throw ZstdException("Frame declares " + std::to_string(size) + " bytes but holds " + std::to_string(got));
      file.corvendBehaviour = reader.ReadBool();
      list.push_back(std::move(file));
    }
  }
  return dto;
}

std::vector<LuauScriptsDto> LuauScriptsDtoSerializer::CutIntoBundles(const InsertionOrderedMap<ScriptTable>& shared,
                                                                    const InsertionOrderedMap<ScriptTable>& client) {
  std::vector<LuauScriptsDto> bundles;
  bool open = false;
  size_t total = 0;
  // Shared scripts come before client ones, and this order carries through Merge into the hash;
  // swapping the tables would change the hash whenever both hold scripts.
  for (const InsertionOrderedMap<ScriptTable>* table : {&shared, &client}) {
    for (const auto& [key, scripts] : *table) {
      for (const auto& [path, script] : scripts) {
        if (!script) continue;
        // Opened when there is a script to put in, so a set that ends exactly on a full bundle
        // leaves no empty one behind.
        if (!open) {
          bundles.emplace_back();
          open = true;
        }
        LuauFileDto file;
        file.path = path;
        file.bytes = script->m_bytes;
        file.corvendBehaviour = script->corvendBehaviour;
        total += file.bytes.size();
        bundles.back().ListFor(key).push_back(std::move(file));
        // Tested after adding, so a bundle may go well past the target: 49,999 bytes followed by a
        // script of 60,000 make one bundle of 109,999.
        if (total >= kBundleTargetBytes) {
          open = false;
          total = 0;
        }
      }
    }
  }
  return bundles;
}

LuauScriptsDto LuauScriptsDtoSerializer::Merge(const std::vector<LuauScriptsDto>& bundles) {
  LuauScriptsDto merged;
  uint64_t total = 0;
  for (const LuauScriptsDto& bundle : bundles) {
    for (const auto& [key, list] : bundle.files) {
      // A package without scripts still gets its key in the merged set, though it adds nothing to
      // the hash. The reference holds for the inner loop because no key is added there.
      std::vector<LuauFileDto>& into = merged.ListFor(key);
      for (const LuauFileDto& file : list) {
        total += file.bytes.size();
        if (total > limits().maxSetBytes)
          throw netfw::NetworkReadError("LuauScriptsDto", 0,
                                        "script set holds over " + std::to_string(limits().maxSetBytes) + " bytes");
        into.push_back(file);
      }
    }
  }
  return merged;
}

namespace {

using HashOrder = std::vector<std::pair<std::string_view, std::vector<const LuauFileDto*>>>;

// Collects views of keys and pointers to scripts, not copies, so the bundles must outlive the
// order and stay unchanged until it is hashed.
void AddToOrder(HashOrder& order, const LuauScriptsDto& bundle) {
  for (const auto& [key, list] : bundle.files) {
    const std::string& k = key;  // clang 14 cannot capture a structured binding
    auto it = std::find_if(order.begin(), order.end(), [&](const auto& e) { return e.first == k; });
    if (it == order.end()) it = order.emplace(order.end(), key, std::vector<const LuauFileDto*>());
    for (const LuauFileDto& file : list) it->second.push_back(&file);
  }
}

std::string HashOrdered(const HashOrder& order) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) throw std::runtime_error("SHA-1 is unavailable");
  std::vector<uint8_t> head;
  for (const auto& [key, list] : order) {
    for (const LuauFileDto* file : list) {
      // Both names and the length go in ahead of the bytecode, and the key again for every script,
      // so no byte can pass from one field or script to the next without changing the input.
      head.clear();
      AppendString(head, key);
      AppendString(head, file->path);
      AppendInt32(head, static_cast<int32_t>(file->bytes.size()));
      EVP_DigestUpdate(ctx.get(), head.data(), head.size());
      EVP_DigestUpdate(ctx.get(), file->bytes.data(), file->bytes.size());
      const uint8_t flag = file->corvendBehaviour ? 1 : 0;
      EVP_DigestUpdate(ctx.get(), &flag, 1);
    }
  }
  unsigned char digest[kSha1Bytes];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return HexDigest(digest);
}

}  // namespace

std::string LuauScriptsDtoSerializer::ComputeScriptsHash(const LuauScriptsDto& merged) {
  HashOrder order;
  AddToOrder(order, merged);
  return HashOrdered(order);
}

std::string LuauScriptsDtoSerializer::ComputeScriptsHash(const std::vector<LuauScriptsDto>& bundles) {
  // Merged by reference: keys in first-seen order without copying bytecode.
  HashOrder order;
  for (const LuauScriptsDto& bundle : bundles) AddToOrder(order, bundle);
  return HashOrdered(order);
}

void LuauScriptsDtoSerializer::Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    netfw::RegisterCodec<LuauScriptsDtoRef>("LuauScriptsDto", &WriteRef, &ReadRef, 4);
    engine::StartupHooks::Register(engine::StartupPhase::AfterAssembliesLoaded, "LuauScriptsDtoSerializer.ClearCache",
                                   &LuauScriptsDtoSerializer::ClearCache);
  });
}

}  // namespace corvend::content

namespace corvend::content {

bool ScriptCacheFile::IsValidHash(std::string_view hash) {
  if (hash.size() != kSha1Bytes * 3 - 1) return false;
  for (size_t i = 0; i < hash.size(); ++i) {
    const char c = hash[i];
    // Every third character is a dash, as in DA-39-A3: positions 2, 5 and so on. With hex digits
    // elsewhere, no dot or slash can get through into a file name.
    if (i % 3 == 2) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::filesystem::path ScriptCacheFile::PathFor(std::string_view hash) {
  if (!IsValidHash(hash)) return {};
  return std::filesystem::path(engine::Application::persistentDataPath()) / "Scripts" / (std::string(hash) + ".bytes");
}

std::filesystem::path ScriptCacheFile::MarkerFor(const std::filesystem::path& file) {
  return std::filesystem::path(file.string() + std::string(kMarkerSuffix));
}

bool ScriptCacheFile::Write(std::string_view hash, const LuauScriptsDto& merged) {
  namespace fs = std::filesystem;
  const fs::path path = PathFor(hash);
  if (path.empty()) {
    engine::Debug::LogError("Not caching scripts under a malformed hash: " + std::string(hash.substr(0, 80)));
    return false;
  }
  const fs::path marker = MarkerFor(path);
  const fs::path partial = fs::path(path.string() + ".partial");
  try {
    netfw::NetworkWriter writer;
    LuauScriptsDtoSerializer::WriteLuauScriptsDto(writer, merged);
    std::error_code ec;
    // Taken away first: from here until the new marker is made, a process that stops leaves data
    // without a marker, which Read ignores.
    fs::remove(marker, ec);
    fs::create_directories(path.parent_path());
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(writer.data().data()), static_cast<std::streamsize>(writer.size()));
      // Closed by hand so that a failure to flush the last bytes shows in the stream before the
      // rename puts the file in place.
      out.close();
      if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, path);
    std::ofstream(marker, std::ios::binary | std::ios::trunc).close();
    if (!fs::exists(marker)) throw std::runtime_error("cannot write " + marker.string());
    return true;
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(partial, ec);
    fs::remove(marker, ec);
    engine::Debug::LogError(std::string("Failed to write the script cache: ") + e.what());
    return false;
  }
}

std::optional<LuauScriptsDto> ScriptCacheFile::Read(std::string_view hash) {
  namespace fs = std::filesystem;
  const fs::path path = PathFor(hash);
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path marker = MarkerFor(path);
  // A plain miss: nothing is logged or deleted, and data without its marker is replaced by the
  // next Write.
  if (!fs::is_regular_file(path, ec) || !fs::exists(marker, ec)) return std::nullopt;
  const auto discard = [&](const std::string& why) -> std::optional<LuauScriptsDto> {
    engine::Debug::LogWarning("Discarding the script cache " + path.filename().string() + ": " + why);
    std::error_code ignored;
    // Marker first, so that the data no longer counts even if removing it fails.
    fs::remove(marker, ignored);
    fs::remove(path, ignored);
    return std::nullopt;
  };
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return discard(ec.message());
  if (size > LuauScriptsDtoSerializer::limits().maxSetBytes) return discard("the file is over the size limit");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size())) return discard("cannot read it");
  }
  try {
    netfw::NetworkReader reader(bytes);
    LuauScriptsDto set = LuauScriptsDtoSerializer::ReadLuauScriptsDto(reader);
    // The reader stops after the last script, and extra bytes behind it would not show in the hash
    // of the decoded set, so they are tested for separately.
    reader.ExpectEnd("script cache");
    if (LuauScriptsDtoSerializer::ComputeScriptsHash(set) != hash) return discard("its scripts do not match the hash");
    return set;
  } catch (const std::exception& e) {
    return discard(e.what());
  }
}

}  // namespace corvend::content
