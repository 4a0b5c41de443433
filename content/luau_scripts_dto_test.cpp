/*
 * Checks the script bundle code from both ends: bytes built by hand against what the writer gives,
 * and damaged bytes against what the reader refuses. Write and Read wrap one bundle in a fresh
 * buffer, Add fills the shared and client tables that are cut into bundles, and Pattern supplies
 * bytecode that repeats from run to run. The serializer's frame cache and limits belong to the
 * process, so the fixture resets them around each test and a test may change them. The last test
 * takes a set through cutting, merging and hashing to a file and damages it.
 */
#include "content/luau_scripts_dto.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/core_registration.h"
#include "core/corvend_script.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"

namespace corvend::content {
namespace {

using Bytes = std::vector<uint8_t>;
using Serializer = LuauScriptsDtoSerializer;

Bytes Write(const LuauScriptsDto& dto) {
  netfw::NetworkWriter w;
  Serializer::WriteLuauScriptsDto(w, dto);
  return Bytes(w.data().begin(), w.data().end());
}

LuauScriptsDto Read(const Bytes& bytes) {
  netfw::NetworkReader r(bytes);
  LuauScriptsDto dto = Serializer::ReadLuauScriptsDto(r);
  // Bytes left over after the bundle fail here; the serializer's own read stops after the last
  // script and would not notice them.
  r.ExpectEnd("LuauScriptsDto");
  return dto;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  // Arithmetic on unsigned values wraps by rule, so a seed gives the same bytes on every platform,
  // and the + 1 keeps seed 0 from starting at 0. Bits 16 to 23 are taken because the low bits of
  // such a generator repeat after short cycles.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// Written out here rather than taken from NetworkWriter, so that an expected layout does not rest
// on the code being tested.
void PutInt32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}
void PutString(Bytes& b, std::string_view s) {
  const auto prefix = static_cast<uint16_t>(s.size() + 1);
  b.push_back(static_cast<uint8_t>(prefix));
  b.push_back(static_cast<uint8_t>(prefix >> 8));
  b.insert(b.end(), s.begin(), s.end());
}

class LuauScriptsDtoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core::RegisterCoreTypes(); }
  void SetUp() override {
    engine::Engine::Initialize();
    Serializer::ClearCache();
    Serializer::limits() = {};
  }
  void TearDown() override {
    Serializer::ClearCache();
    Serializer::limits() = {};
    shared_.Clear();
    client_.Clear();
    engine::Engine::Shutdown();
  }

  void Add(InsertionOrderedMap<ScriptTable>& table, const std::string& key, const std::string& path, Bytes bytes,
           bool behaviour = false) {
    auto script = object::MakeRef<core::CorvendScript>();
    script->m_path = path;
    script->m_bytes = std::move(bytes);
    script->m_compiled = true;
    script->corvendBehaviour = behaviour;
    table[key][path] = script;
  }

  // The bundles as (key, [path...]) lists, for comparing cuts.
  static std::vector<std::vector<std::pair<std::string, std::vector<std::string>>>> Shape(
      const std::vector<LuauScriptsDto>& bundles) {
    // Bytecode and flags are left out: the cut tests are about which script lands in which bundle,
    // and a failure then prints names instead of thousands of bytes.
    std::vector<std::vector<std::pair<std::string, std::vector<std::string>>>> out;
    for (const LuauScriptsDto& b : bundles) {
      auto& bundle = out.emplace_back();
      for (const auto& [key, list] : b.files) {
        auto& entry = bundle.emplace_back(key, std::vector<std::string>());
        for (const LuauFileDto& f : list) entry.second.push_back(f.path);
      }
    }
    return out;
  }

  InsertionOrderedMap<ScriptTable> shared_, client_;
};

TEST_F(LuauScriptsDtoTest, GoldenBytes) {
  EXPECT_EQ(Write(LuauScriptsDto()), (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(Read(Bytes{0, 0, 0, 0}).files.empty());
  EXPECT_EQ(Write(LuauScriptsDto()), Write(LuauScriptsDto()));

  LuauScriptsDto one;
  const Bytes code = {'r', 'e', 't', 'u', 'r', 'n', ' ', '1', 'r', 'e', 't', 'u', 'r', 'n'};
  one.ListFor("@Vorn/Core").push_back({"a/b.lua", code, true});
  const Bytes bytes = Write(one);

  // Around the frame, byte for byte.
  Bytes head;
  // These fields take 4 + 12 + 4 + 9 = 29 bytes, each string counting 2 for its prefix. The
  // frame's length follows at 29, the frame at 33 and the flag behind it.
  PutInt32(head, 1);
  PutString(head, "@Vorn/Core");
  PutInt32(head, 1);
  PutString(head, "a/b.lua");
  ASSERT_GT(bytes.size(), head.size() + 4 + 1);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
  const size_t at = head.size();
  const int32_t n = static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
  ASSERT_EQ(bytes.size(), at + 4 + static_cast<size_t>(n) + 1);
  EXPECT_EQ(bytes.back(), 1);
  // The frame is one zstd frame declaring its size and holding the bytecode.
  const uint8_t* frame = bytes.data() + at + 4;
  // Asked of the zstd library itself, not of the project's wrapper. The compressed bytes are not
  // pinned, as another release of zstd may produce different ones for the same input.
  EXPECT_EQ(ZSTD_getFrameContentSize(frame, static_cast<size_t>(n)), code.size());
  Bytes plain(code.size());
  EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), frame, static_cast<size_t>(n)), code.size());
  EXPECT_EQ(plain, code);
  EXPECT_EQ(Read(bytes), one);
}

TEST_F(LuauScriptsDtoTest, CutIntoBundles) {
  EXPECT_TRUE(Serializer::CutIntoBundles(shared_, client_).empty());

  // A first script over the target fills a bundle by itself.
  Add(shared_, "G", "big.lua", Bytes(60000, 1));
  Add(shared_, "G", "next.lua", Bytes(10, 2));
  using S = decltype(Shape({}));
  EXPECT_EQ(Shape(Serializer::CutIntoBundles(shared_, client_)),
            (S{{{"G", {"big.lua"}}}, {{"G", {"next.lua"}}}}));

  // Two packages of 30,000 share one bundle; the one bringing it to 50,000 closes it.
  shared_.Clear();
  Add(shared_, "@A/a", "a1.lua", Bytes(15000, 1));
  Add(shared_, "@A/a", "a2.lua", Bytes(15000, 2));
  Add(shared_, "@B/b", "b1.lua", Bytes(30000, 3));
  Add(shared_, "@C/c", "c1.lua", Bytes(5, 4));
  EXPECT_EQ(Shape(Serializer::CutIntoBundles(shared_, client_)),
            (S{{{"@A/a", {"a1.lua", "a2.lua"}}, {"@B/b", {"b1.lua"}}}, {{"@C/c", {"c1.lua"}}}}));

  // 120,000 bytes of one package spread over several bundles, each with a list under its key;
  // client scripts follow in the open bundle, joining the shared lists of their package.
  shared_.Clear();
  // The running total goes 20,000, 40,000, 60,000 and closes, then does so again, so the shared
  // table ends on a full bundle and the first client script opens the third.
  for (int i = 0; i < 6; ++i) Add(shared_, "G", "s" + std::to_string(i) + ".lua", Bytes(20000, uint8_t(i)));
  Add(client_, "G", "c.lua", Bytes(100, 9));
  Add(client_, "@A/a", "ca.lua", Bytes(100, 9));
  const std::vector<LuauScriptsDto> bundles = Serializer::CutIntoBundles(shared_, client_);
  EXPECT_EQ(Shape(bundles), (S{{{"G", {"s0.lua", "s1.lua", "s2.lua"}}},
                               {{"G", {"s3.lua", "s4.lua", "s5.lua"}}},
                               {{"G", {"c.lua"}}, {"@A/a", {"ca.lua"}}}}));
  const LuauScriptsDto merged = Serializer::Merge(bundles);
  EXPECT_EQ(merged.files.size(), 2u);
  EXPECT_EQ(merged.files[0].second.size(), 7u);
  EXPECT_EQ(merged.files[0].second.back().path, "c.lua");
}

TEST_F(LuauScriptsDtoTest, CompressesOnceAndOnlyForItsOwnBytecode) {
  LuauScriptsDto dto;
  dto.ListFor("G").push_back({"x.lua", Pattern(3000, 1), false});
  const Bytes first = Write(dto);
  ASSERT_EQ(Serializer::compressedFileCache().size(), 1u);
  // The pointer holds while the map changes, since unordered_map does not move its elements, but
  // it dies with ClearCache below and is not used after that.
  const CachedCompressedFile* entry = &Serializer::compressedFileCache().at("G:x.lua");
  // The second write takes the stored frame: corrupt it and the bytes show it.
  Serializer::compressedFileCache().at("G:x.lua").compressedBytes[entry->compressedLength - 1] ^= 0xff;
  Bytes second = Write(dto);
  EXPECT_NE(second, first);
  Serializer::ClearCache();
  EXPECT_EQ(Write(dto), first);

  // Changed bytecode under the same key: compressed again, same length and hash-collision
  // proof (the bytes are compared).
  dto.files[0].second[0].bytes[10] ^= 0x55;
  EXPECT_EQ(Read(Write(dto)), dto);
  EXPECT_EQ(Serializer::compressedFileCache().at("G:x.lua").source, dto.files[0].second[0].bytes);
  CachedCompressedFile& e = Serializer::compressedFileCache().at("G:x.lua");
  const uint64_t hash = e.sourceHash;
  Bytes other = e.source;
  other[0] ^= 1;
  // The stored hash is passed along with other bytes, as a collision would look; the byte
  // comparison alone can refuse it.
  EXPECT_FALSE(e.MadeFrom(other, hash));
  EXPECT_TRUE(e.MadeFrom(e.source, hash));
}

TEST_F(LuauScriptsDtoTest, HashCoversTheSetAsTheCacheFileHoldsIt) {
  EXPECT_EQ(Serializer::ComputeScriptsHash(std::vector<LuauScriptsDto>{}),
            "DA-39-A3-EE-5E-6B-4B-0D-32-55-BF-EF-95-60-18-90-AF-D8-07-09");  // SHA-1 of nothing

  // Three scripts bring the first bundle to 60,000; s3.lua and c.lua make a second. The set has to
  // span bundles or the comparison with the merged form would prove little.
  for (int i = 0; i < 4; ++i) Add(shared_, "G", "s" + std::to_string(i) + ".lua", Pattern(20000, uint8_t(i)));
  Add(client_, "G", "c.lua", Pattern(50, 7));
  const std::vector<LuauScriptsDto> bundles = Serializer::CutIntoBundles(shared_, client_);
  ASSERT_GT(bundles.size(), 1u);
  const std::string hash = Serializer::ComputeScriptsHash(bundles);
  EXPECT_EQ(hash.size(), 59u);
  EXPECT_EQ(hash, Serializer::ComputeScriptsHash(Serializer::Merge(bundles)));  // the cut does not matter

  auto changed = [&](const std::function<void(LuauScriptsDto&)>& change) {
    LuauScriptsDto merged = Serializer::Merge(bundles);
    change(merged);
    return Serializer::ComputeScriptsHash(merged);
  };
  EXPECT_NE(changed([](LuauScriptsDto& d) { d.files[0].second[0].path = "t.lua"; }), hash);
  EXPECT_NE(changed([](LuauScriptsDto& d) { d.files[0].second[0].corvendBehaviour = true; }), hash);
  EXPECT_NE(changed([](LuauScriptsDto& d) { d.files[0].second[1].bytes[5] ^= 1; }), hash);
  EXPECT_NE(changed([](LuauScriptsDto& d) { std::swap(d.files[0].second[0], d.files[0].second[1]); }), hash);
  EXPECT_NE(changed([](LuauScriptsDto& d) { d.files[0].first = "H"; }), hash);
  // Moving a byte from one script's end to the next one's start changes it (lengths count).
  EXPECT_NE(changed([](LuauScriptsDto& d) {
              auto& a = d.files[0].second[0].bytes;
              auto& b = d.files[0].second[1].bytes;
              b.insert(b.begin(), a.back());
              a.pop_back();
            }),
            hash);
}

// What the reader refuses, and how it names it.
TEST_F(LuauScriptsDtoTest, ReaderRefusals) {
  LuauScriptsDto dto;
  dto.ListFor("@Vorn/Core").push_back({"a.lua", Pattern(200, 1), false});
  dto.ListFor("G").push_back({"b.lua", Pattern(300, 2), true});
  const Bytes good = Write(dto);
  ASSERT_EQ(Read(good), dto);

  // Cut at every field (every byte short of the end): the reader's end-of-data error or a
  // frame that does not parse; never a set.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
    netfw::NetworkReader r(part);
    EXPECT_ANY_THROW(Serializer::ReadLuauScriptsDto(r));
  }

  const Bytes frame = Serializer::zstd().Compress(Bytes{1, 2, 3});
  // The length is passed apart from the frame so that a case can state a wrong one. The flag at
  // the end is 0.
  auto script = [&](Bytes b, std::string_view path, const Bytes& f, int32_t n) {
    PutString(b, path);
    PutInt32(b, n);
    b.insert(b.end(), f.begin(), f.end());
    b.push_back(0);
    return b;
  };
  auto package = [&](std::string_view key, int32_t count) {
    Bytes b;
    PutString(b, key);
    PutInt32(b, count);
    return b;
  };
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  auto count = [](int32_t n) {
    Bytes b;
    PutInt32(b, n);
    return b;
  };
  const int32_t fn = static_cast<int32_t>(frame.size());

  // A frame without its content size: the streaming form writes none.
  Bytes unsized(ZSTD_compressBound(3));
  {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    const Bytes src{1, 2, 3};
    // The arguments are evaluated before resize runs, so compression sees the full buffer and the
    // vector then shrinks to the bytes written.
    unsized.resize(ZSTD_compress2(c, unsized.data(), unsized.size(), src.data(), src.size()));
    ZSTD_freeCCtx(c);
  }
  Bytes corrupt = frame;
  // Magic, a single-segment descriptor with a one-byte size, then the first block header:
  // give that block the reserved type.
  ASSERT_EQ(corrupt[4], 0x20);
  // Bits 1 and 2 of the block header hold its type; setting both gives 3, the reserved one.
  corrupt[6] |= 0x06;
  Bytes garbage{0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x03, 0xff, 0xff, 0xff};
  const Bytes big = Serializer::zstd().Compress(Bytes(5000, 7));
  // zstd decodes frames placed end to end as one stream, so the refusal has to come from the
  // reader's own length comparison.
  Bytes trailing = frame;
  trailing.insert(trailing.end(), frame.begin(), frame.end());

  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
    size_t maxScript = 16u << 20;
    size_t maxSet = 256u << 20;
  };
  // Rows are built to get past the earlier checks and reach their own. For the repeated key, two
  // empty packages of 7 bytes leave 14 after the count, and 14 / 6 = 2 admits a count of 2. For
  // the null key, the zero script count is there to make up the 6 bytes a package needs. The
  // script of 5000 bytes is over a script limit of 4096, and two of them pass a set limit of 8000
  // at 10,000.
  const std::vector<Case> cases = {
      {"negative package count", count(-1), "negative package count -1"},
      {"package count past the end", count(2), "package count 2 but 0 bytes left"},
      {"repeated key", concat({count(2), package("G", 0), package("G", 0)}), "\"G\" occurs twice"},
      {"null key", concat({count(1), Bytes{0, 0}, count(0)}), "null string"},
      {"negative script count", concat({count(1), package("G", -3)}), "negative script count -3"},
      {"script count past the end", concat({count(1), package("G", 1000)}), "script count 1000"},
      {"negative length", script(concat({count(1), package("G", 1)}), "a.lua", frame, -1), "negative compressed length"},
      {"length past the end", script(concat({count(1), package("G", 1)}), "a.lua", frame, fn + 100),
       "compressed length"},
      {"null path", concat({count(1), package("G", 1), Bytes{0, 0}, count(fn), frame, Bytes{0}}), "null string"},
      {"frame without content size", script(concat({count(1), package("G", 1)}), "a.lua", unsized,
                                            static_cast<int32_t>(unsized.size())),
       "content size"},
      {"size over the script limit", script(concat({count(1), package("G", 1)}), "a.lua", big,
                                            static_cast<int32_t>(big.size())),
       "over the limit of 4096", 4096},
      {"size over the set limit",
       script(script(concat({count(1), package("G", 2)}), "a.lua", big, static_cast<int32_t>(big.size())), "b.lua",
              big, static_cast<int32_t>(big.size())),
       "over 8000 bytes", 16u << 20, 8000},
      {"corrupt frame", script(concat({count(1), package("G", 1)}), "a.lua", corrupt, fn), ""},
      {"not a frame", script(concat({count(1), package("G", 1)}), "a.lua", garbage, 9), ""},
      {"two frames in one", script(concat({count(1), package("G", 1)}), "a.lua", trailing,
                                   static_cast<int32_t>(trailing.size())),
       "after its frame"},
      {"flag not a bool", [&] {
         Bytes b = script(concat({count(1), package("G", 1)}), "a.lua", frame, fn);
         b.back() = 2;
         return b;
       }(), "neither 0 nor 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serializer::limits().maxScriptBytes = c.maxScript;
    Serializer::limits().maxSetBytes = c.maxSet;
    netfw::NetworkReader r(c.bytes);
    try {
      Serializer::ReadLuauScriptsDto(r);
      ADD_FAILURE() << "read";
    } catch (const std::exception& e) {
      // These two types are all a caller has to expect; a bad_alloc or a length_error from an
      // unchecked size would fail the test even though it is an exception.
      EXPECT_TRUE(dynamic_cast<const netfw::NetworkReadError*>(&e) || dynamic_cast<const ZstdException*>(&e))
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // The well-formed neighbour of the cases reads.
  EXPECT_EQ(Read(script(concat({count(1), package("G", 1)}), "a.lua", frame, fn)).files[0].second[0].bytes,
            (Bytes{1, 2, 3}));
}

// Every single-byte change of a bundle is refused or reads as a set that writes back the same.
TEST_F(LuauScriptsDtoTest, ChangedBytesAreRefusedOrRoundTrip) {
  LuauScriptsDto dto;
  dto.ListFor("G").push_back({"a.lua", Pattern(64, 1), false});
  dto.ListFor("@A/a").push_back({"b.lua", Bytes(200, 'x'), true});
  const Bytes good = Write(dto);
  size_t read = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    // 0 and 1 are the edges for counts and flags, 0x7f and 0xff make large and negative numbers,
    // and the last flips a single bit. A value may equal the byte already there; the bundle is
    // then unchanged and has to read.
    for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(0x7f), uint8_t(0xff), uint8_t(good[at] ^ 0x10)}) {
      Bytes bytes = good;
      bytes[at] = v;
      LuauScriptsDto got;
      try {
        netfw::NetworkReader r(bytes);
        // No check for the end of the data: a package count of 2 changed to 1 leaves the second
        // package unread and still gives a valid set.
        got = Serializer::ReadLuauScriptsDto(r);
      } catch (const netfw::NetworkReadError&) {
        continue;
      } catch (const ZstdException&) {
        continue;
      }
      ++read;
      // Sets are compared, not bytes, because a changed frame may decode to the same content that
      // the writer would compress differently.
      EXPECT_EQ(Read(Write(got)), got) << "byte " << at << " = " << int(v);
    }
  }
  EXPECT_GT(read, 0u);
}

TEST_F(LuauScriptsDtoTest, IsTheFrameworksCodecOfTheBundleField) {
  Serializer::Register();
  LuauScriptsDto dto;
  dto.ListFor("G").push_back({"a.lua", Pattern(100, 3), true});
  netfw::NetworkWriter w;
  netfw::Write(w, LuauScriptsDtoRef(std::make_shared<LuauScriptsDto>(dto)));
  netfw::Write(w, LuauScriptsDtoRef());
  EXPECT_EQ(Bytes(w.data().begin(), w.data().end()), [&] {
    Bytes b = Write(dto);
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
  }());
  netfw::NetworkReader r(w.data());
  EXPECT_EQ(*netfw::Read<LuauScriptsDtoRef>(r), dto);
  EXPECT_TRUE(netfw::Read<LuauScriptsDtoRef>(r)->files.empty());

  // A corrupt frame on the wire is the framework's read error.
  Bytes bad = Write(dto);
  // Package count 4, "G" 3, script count 4, "a.lua" 7, length 4: the frame begins at offset 22.
  bad[4 + 3 + 4 + 7 + 4] ^= 0xff;  // the frame's magic number
  netfw::NetworkReader badReader(bad);
  EXPECT_THROW(netfw::Read<LuauScriptsDtoRef>(badReader), netfw::NetworkReadError);
}

// The client's cache file: written with its marker, read only when it still hashes to its
// name; a file that does not is deleted; a server's hash of another form names no file.
TEST_F(LuauScriptsDtoTest, ScriptCacheFileHoldsOnlyAVerifiedSet) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("corvend-scriptcache-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  engine::Application::SetPersistentDataPath(dir.string());
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};

  // 70,000 bytes fill the first bundle alone, which leaves c.lua to a second; bundles[0] is thus a
  // valid set that lacks a script, as used further down. c.lua carries the flag so that the file
  // ends in a 1.
  Add(shared_, "G", "a.lua", Pattern(70000, 1));
  Add(client_, "G", "c.lua", Pattern(500, 2), true);
  const std::vector<LuauScriptsDto> bundles = Serializer::CutIntoBundles(shared_, client_);
  const LuauScriptsDto set = Serializer::Merge(bundles);
  const std::string hash = Serializer::ComputeScriptsHash(bundles);
  const fs::path file = ScriptCacheFile::PathFor(hash);
  EXPECT_EQ(file, dir / "Scripts" / (hash + ".bytes"));
  EXPECT_EQ(ScriptCacheFile::MarkerFor(file).filename().string(), hash + ".bytes.success-2");

  EXPECT_FALSE(ScriptCacheFile::Read(hash));  // nothing cached
  ASSERT_TRUE(ScriptCacheFile::Write(hash, set));
  ASSERT_TRUE(fs::exists(ScriptCacheFile::MarkerFor(file)));
  EXPECT_EQ(ScriptCacheFile::Read(hash), set);

  // Without its marker the file does not count.
  fs::remove(ScriptCacheFile::MarkerFor(file));
  EXPECT_FALSE(ScriptCacheFile::Read(hash));
  ASSERT_TRUE(ScriptCacheFile::Write(hash, set));

  // A tampered file is a miss and is deleted with its marker; so is one cut short.
  for (const bool truncate : {false, true}) {
    SCOPED_TRACE(truncate);
    ASSERT_TRUE(ScriptCacheFile::Write(hash, set));
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    if (truncate) {
      f.close();
      // Five bytes take the flag and the last four of the final frame, so the reader refuses this
      // one before any hash is computed.
      fs::resize_file(file, fs::file_size(file) - 5);
    } else {
      f.seekp(-1, std::ios::end);  // the last script's flag: the set reads but hashes otherwise
      f.put(0);
      f.close();
    }
    EXPECT_FALSE(ScriptCacheFile::Read(hash));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(ScriptCacheFile::MarkerFor(file)));
  }

  // Another game's set under this name does not count either.
  ASSERT_TRUE(ScriptCacheFile::Write(hash, bundles[0]));
  EXPECT_FALSE(ScriptCacheFile::Read(hash));

  // A path that climbs out of the directory, no text, lower case, a slash in an otherwise
  // well-formed hash of 59 characters, and the digits without dashes.
  for (const char* bad : {"../../evil", "", "da-39-a3-ee-5e-6b-4b-0d-32-55-bf-ef-95-60-18-90-af-d8-07-09",
                          "DA-39-A3-EE-5E-6B-4B-0D-32-55-BF-EF-95-60-18-90-AF-D8-07-0/", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(ScriptCacheFile::PathFor(bad).empty());
    EXPECT_FALSE(ScriptCacheFile::Write(bad, set));
    EXPECT_FALSE(ScriptCacheFile::Read(bad));
  }
  // The failed reads above deleted their files, and the refused names created none, not even a
  // .partial.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Scripts"), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace corvend::content
