/*
 * Converts a world save between its in-memory form and ordered JSON. Reading walks the known
 * members in turn, checks each one's type and size, and copies it into a fresh save; a member that
 * is absent or null leaves the save's default in place. Integers pass through one range check, and
 * the compressed payload passes through the base64 helpers as opaque bytes, so nothing is
 * decompressed here. Writing builds the same members in a fixed order from the save.
 */
#include "voxel/world_save_file_json.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace corvend::voxel {

namespace {

using Json = nlohmann::ordered_json;

// Base64 turns each started group of 3 bytes into 4 characters, so 5 bytes need 4 * ((5 + 2) / 3)
// = 8. EVP_EncodeBlock also writes a terminating NUL, which lands on the string's own terminator,
// and its return value leaves that NUL out.
std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<std::uint8_t> Base64Decode(const std::string& text) {
  // The upper limit keeps the size within int, which is what EVP_DecodeBlock takes.
  if (text.size() % 4 != 0 || text.size() > 0x7FFFFFF0u) throw std::runtime_error("\"chunksCompressed\" is not base64");
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An '=' counts as padding only in the last two places, and one in the second-last place needs
    // another after it. "ab=c" and "a=bc" both fail here.
    const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || pad))
      throw std::runtime_error("\"chunksCompressed\" is not base64");
  }
  std::vector<std::uint8_t> out(3 * (text.size() / 4));
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("\"chunksCompressed\" is not base64");
  // EVP_DecodeBlock decodes padding as zero bytes and counts them, so its result is a multiple of
  // 3. "QQ==" gives n = 3; taking off 2 leaves the one real byte.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Compares in 64 bits before narrowing, so 65536 read as a uint16 throws instead of turning into
// 0. A number written as 1.0 is a float to the JSON library and is refused too.
template <class T>
T Bounded(const Json& v, const char* what) {
  if (!v.is_number_integer() && !v.is_number_unsigned()) throw std::runtime_error(std::string("\"") + what + "\" holds a non-integer");
  const auto x = v.get<std::int64_t>();
  if (x < static_cast<std::int64_t>(std::numeric_limits<T>::min()) || x > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    throw std::runtime_error(std::string("\"") + what + "\" holds " + std::to_string(x) + ", out of range");
  return static_cast<T>(x);
}

}  // namespace

Ref<WorldSaveFile> WorldSaveFileFromJson(const Json& json) {
  auto save = MakeRef<WorldSaveFile>();
  if (auto it = json.find("chunks"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) throw std::runtime_error("\"chunks\" is not an array");
    for (const Json& c : *it) {
      if (!c.is_object()) throw std::runtime_error("a chunk is not an object");
      WorldSaveFile::SaveChunk chunk;
      // Unlike the lists below, the key is required: at() throws when it is missing.
      const Json& key = c.at("key");
      if (!key.is_array() || key.size() != 3) throw std::runtime_error("a chunk's \"key\" is not [x, y, z]");
      chunk.key = {Bounded<std::int32_t>(key[0], "key"), Bounded<std::int32_t>(key[1], "key"),
                   Bounded<std::int32_t>(key[2], "key")};
      // Either list may be absent or shorter than a full chunk. Whether their lengths fit each
      // other is left to the load into a world.
      for (const char* field : {"data", "color"}) {
        auto f = c.find(field);
        if (f == c.end() || f->is_null()) continue;
        if (!f->is_array()) throw std::runtime_error(std::string("a chunk's \"") + field + "\" is not an array");
        if (f->size() > static_cast<std::size_t>(Chunk::kVoxels))
          throw std::runtime_error(std::string("a chunk's \"") + field + "\" holds more than 4096 values");
        for (const Json& v : *f)
          if (field[0] == 'd')
            chunk.data.push_back(Bounded<std::uint16_t>(v, "data"));
          else
            chunk.color.push_back(Bounded<std::uint32_t>(v, "color"));
      }
      save->chunks.push_back(std::move(chunk));
    }
  }
  if (auto it = json.find("blockIdToScopeName"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) throw std::runtime_error("\"blockIdToScopeName\" is not an array");
    if (it->size() > static_cast<std::size_t>(WorldSaveFile::kMaxBlockMapEntries))
      throw std::runtime_error("\"blockIdToScopeName\" has more than 65536 entries");
    for (const Json& e : *it) {
      // The order of these tests matters: operator[] on a const JSON object requires the key to
      // exist, so contains() comes first.
      if (!e.is_object() || !e.contains("name") || !e["name"].is_string())
        throw std::runtime_error("a block map entry is not {\"id\": n, \"name\": s}");
      save->blockIdToScopeName.push_back({Bounded<std::uint16_t>(e.at("id"), "id"), e["name"].get<std::string>()});
    }
  }
  if (auto it = json.find("chunksCompressed"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) throw std::runtime_error("\"chunksCompressed\" is not a base64 string");
    save->chunksCompressed = Base64Decode(it->get<std::string>());
  }
  // This flag selects the decompressor for the payload.
  if (auto it = json.find("chunksCompressedV2"); it != json.end() && !it->is_null()) {
    if (!it->is_boolean()) throw std::runtime_error("\"chunksCompressedV2\" is not a bool");
    save->chunksCompressedV2 = it->get<bool>();
  }
  return save;
}

Json WorldSaveFileToJson(const WorldSaveFile& save) {
  Json out = Json::object();
  out["$type"] = "WorldSaveFile";
  // Starting from an explicit array makes a save without chunks write [] rather than null.
  Json chunks = Json::array();
  for (const WorldSaveFile::SaveChunk& c : save.chunks)
    chunks.push_back({{"key", {c.key.x, c.key.y, c.key.z}}, {"data", c.data}, {"color", c.color}});
  out["chunks"] = std::move(chunks);
  Json map = Json::array();
  for (const auto& e : save.blockIdToScopeName) map.push_back({{"id", e.id}, {"name", e.name}});
  out["blockIdToScopeName"] = std::move(map);
  out["chunksCompressed"] = Base64Encode(save.chunksCompressed);
  out["chunksCompressedV2"] = save.chunksCompressedV2;
  return out;
}

}  // namespace corvend::voxel
