/*
 * Tests the bundle reader, the entry name rules and the writer's refusals. Valid bundles come from
 * BundleWriter; broken ones come from RawZip, which packs whatever entries it is given, and from
 * Patch, which then overwrites header fields in the finished bytes. OpenError and a local
 * readError turn a BundleError into its message, or an empty string on success, so that tables of
 * cases can compare expected text. Damage to the directory or manifest must show at open, and
 * damage to a payload on read.
 */
#include "platform/engine/scene/bundle_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/detail/zip_memory_io.h"

namespace corvend::engine {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A ZIP with exactly these entries, bypassing the writer's checks.
std::vector<uint8_t> RawZip(const Entries& entries) {
    // The stream writes into this vector through its pointer, so the vector must outlive the ZIP
    // handle.
    std::vector<uint8_t> out;
    detail::ZipMemoryStream stream;
    stream.output = &out;
    zlib_filefunc64_def io = detail::ZipMemoryFunctions();
    zipFile zip = zipOpen2_64(&stream, APPEND_STATUS_CREATE, nullptr, &io);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0);
        zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zip);
    }
    // Writes the central directory, so out is not a complete archive before this.
    zipClose(zip, nullptr);
    return out;
}

// Builds the manifest text by plain concatenation, so a test can pass in broken or repeated
// assets. An empty assetsJson gives an empty list; extra goes in after the array and must bring
// its own leading comma.
std::string Manifest(const std::string& assetsJson, const std::string& extra = "") {
    return R"({"magic":"corvend-bundle","formatVersion":1,"name":"b","assets":[)" + assetsJson + "]" + extra + "}";
}

// Builds a new writer on each call, so the round-trip test can write the same content several
// times and compare the bytes.
BundleWriter SmallBundle() {
    BundleWriter writer("shared/resources");
    writer.AddAsset("assets/readme.txt", "TextAsset", std::string_view("hello"));
    writer.AddAsset("assets/data/blob.bytes", "TextAsset", std::string(5000, 'x'));
    writer.AddScene("assets/scenes/main.scene", R"({"objects":[]})");
    writer.AddDependency("core/shared/resources");
    return writer;
}

// Where a ZIP record keeps its entry name: the signature, the name length's offset and
// the name's offset.
struct RecordLayout {
    const char* signature;
    size_t nameLength;
    size_t name;
};
constexpr RecordLayout kCentralRecord{"PK\1\2", 28, 46};
constexpr RecordLayout kLocalHeader{"PK\3\4", 26, 30};  // minizip checks it against the directory

// Overwrites a 32-bit little-endian field of the named entry's record.
void Patch(const RecordLayout& layout, std::vector<uint8_t>& zip, std::string_view name, size_t offset,
           uint32_t value) {
    // Tries each byte offset, as records have no fixed spacing. The bound keeps the fixed part of
    // the header inside the buffer.
    for (size_t i = 0; i + layout.name <= zip.size(); ++i) {
        if (std::memcmp(&zip[i], layout.signature, 4) != 0) continue;
        // The length is little-endian: bytes 12 and 0 give 12, the length of "assets/a.txt".
        const size_t nameLength = zip[i + layout.nameLength] | (zip[i + layout.nameLength + 1] << 8);
        if (std::string_view(reinterpret_cast<const char*>(&zip[i + layout.name]), nameLength) != name) continue;
        // Lowest byte first: 5000 is 0x1388 and is written as 88 13 00 00.
        for (int b = 0; b < 4; ++b) zip[i + offset + b] = static_cast<uint8_t>(value >> (8 * b));
        // Changes just the first match, so with two entries of one name the second keeps its
        // header.
        return;
    }
    // FAIL returns from this function alone and needs it to be void; the calling test runs on with
    // the bytes unpatched.
    FAIL() << "no " << layout.signature << " record for " << name;
}
void PatchCentral(std::vector<uint8_t>& zip, std::string_view name, size_t offset, uint32_t value) {
    Patch(kCentralRecord, zip, name, offset, value);
}
void PatchLocal(std::vector<uint8_t>& zip, std::string_view name, size_t offset, uint32_t value) {
    Patch(kLocalHeader, zip, name, offset, value);
}
// Offsets count from the start of the record. The central ones are 2 higher because that record
// has an extra two-byte version field near its front.
constexpr size_t kLocalCrc = 14;
constexpr size_t kLocalUncompressedSize = 22;
constexpr size_t kCentralCrc = 16;
constexpr size_t kCentralCompressedSize = 20;
constexpr size_t kCentralUncompressedSize = 24;

// Returns the message of the BundleError, or an empty string if the bundle opens. Another
// exception type is not caught and fails the test.
std::string OpenError(std::vector<uint8_t> bytes, BundleLimits limits = {}) {
    try {
        BundleArchive::OpenMemory(std::move(bytes), "test.bundle", limits);
    } catch (const BundleError& e) {
        return e.what();
    }
    return "";
}

TEST(BundleArchive, RoundTripThroughMemoryAndFile) {
    const std::vector<uint8_t> bytes = SmallBundle().WriteMemory();
    const auto path = std::filesystem::path(testing::TempDir()) / "round_trip.bundle";
    // Puts a different bundle at the path first, so the name check below would notice if the
    // second write left the old content behind.
    BundleWriter("other").WriteFile(path);
    SmallBundle().WriteFile(path);  // replaces the file whole
    std::unique_ptr<BundleArchive> archives[] = {BundleArchive::OpenMemory(bytes), BundleArchive::OpenFile(path)};
    for (const auto& archive : archives) {
        const BundleManifest& m = archive->Manifest();
        EXPECT_EQ(m.name, "shared/resources");
        // Fatal on mismatch, because the next lines index into assets.
        ASSERT_EQ(m.assets.size(), 2u);
        EXPECT_EQ(m.assets[0].path, "assets/readme.txt");
        EXPECT_EQ(m.assets[1].type, "TextAsset");
        EXPECT_EQ(m.scenes, std::vector<std::string>{"assets/scenes/main.scene"});
        EXPECT_EQ(m.dependencies, std::vector<std::string>{"core/shared/resources"});
        EXPECT_EQ(archive->ReadText("assets/readme.txt"), "hello");
        EXPECT_EQ(archive->ReadText("assets/data/blob.bytes"), std::string(5000, 'x'));
        EXPECT_EQ(archive->FindEntry("assets/data/blob.bytes")->size, 5000u);
        EXPECT_EQ(archive->FindEntry("assets/missing"), nullptr);
        EXPECT_THROW(archive->Read("assets/missing"), BundleError);
    }
    // Holds only while the writer puts nothing into the archive that varies between runs, such as
    // the current time.
    EXPECT_EQ(SmallBundle().WriteMemory(), bytes) << "the same input gives the same bytes";
}

TEST(BundleArchive, CorruptAndMaliciousBundlesFailWithAClearError) {
    const std::string text = R"({"path":"assets/a.txt","type":"TextAsset"})";
    const std::vector<uint8_t> good = RawZip({{"manifest.json", Manifest(text)}, {"assets/a.txt", "abc"}});
    // The control: if the undamaged bundle did not open, the failures of its patched copies would
    // prove nothing.
    ASSERT_EQ(OpenError(good), "");
    // Patching the central record is enough here, because Index compares the sizes in the
    // directory and refuses before the entry's local header is read.
    auto patched = [&](size_t field, uint32_t value) {
        auto zip = good;
        PatchCentral(zip, "assets/a.txt", field, value);
        return zip;
    };

    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        std::string error;  // expected part of the message
        // Default limits unless a case lowers them to reach a bound with a tiny bundle.
        BundleLimits limits = {};
    };
    // The size cases each aim at one check in Index. 0xfffffff0 is 4294967280, over the entry
    // limit. 100 << 20 is 104857600, which passes that limit but not the deflate ratio for the few
    // bytes "abc" packs into. A compressed size of 0x7fffffff exceeds the archive itself. With
    // maxEntries at 2, three entries are refused from the declared count.
    const Case cases[] = {
        {"empty file", [] { return std::vector<uint8_t>{}; }, "not a ZIP archive"},
        {"random bytes", [] { return std::vector<uint8_t>(300, 0x5a); }, "not a ZIP archive"},
        {"truncated", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2); },
         "truncated"},
        {"no manifest", [] { return RawZip({{"assets/a.txt", "abc"}}); }, "has no \"manifest.json\""},
        {"bad magic",
         [] { return RawZip({{"manifest.json", R"({"magic":"zip","formatVersion":1,"name":"b"})"}}); },
         "bad magic"},
        {"manifest not JSON", [] { return RawZip({{"manifest.json", "{\"magic\":"}}); }, "not valid JSON"},
        {"manifest nested without end",
         [] { return RawZip({{"manifest.json", "{\"magic\":" + std::string(50000, '[')}}); }, "nests deeper"},
        {"newer format",
         [] { return RawZip({{"manifest.json", R"({"magic":"corvend-bundle","formatVersion":2,"name":"b"})"}}); },
         "format version 2"},
        {"parent traversal", [&] { return RawZip({{"manifest.json", Manifest("")}, {"../evil.sh", "x"}}); },
         "refused entry name '../evil.sh'"},
        {"nested traversal",
         [&] { return RawZip({{"manifest.json", Manifest("")}, {"assets/../../evil", "x"}}); }, "\"..\""},
        {"absolute path", [&] { return RawZip({{"manifest.json", Manifest("")}, {"/etc/passwd", "x"}}); },
         "absolute path"},
        {"drive letter", [&] { return RawZip({{"manifest.json", Manifest("")}, {"C:/x", "x"}}); }, "colon"},
        {"backslash", [&] { return RawZip({{"manifest.json", Manifest("")}, {"..\\evil", "x"}}); }, "backslash"},
        {"manifest names a missing entry", [&] { return RawZip({{"manifest.json", Manifest(text)}}); },
         "manifest names 'assets/a.txt' but the bundle has no such entry"},
        {"asset path outside assets/",
         [] {
             // The entry exists under the very path the manifest names, so the path rule alone can
             // cause the failure; the next two cases do the same.
             return RawZip({{"manifest.json", Manifest(R"({"path":"other/a.txt","type":"TextAsset"})")},
                            {"other/a.txt", "x"}});
         },
         "does not begin with \"assets/\""},
        {"upper-case asset path",
         [] {
             return RawZip({{"manifest.json", Manifest(R"({"path":"assets/A.txt","type":"TextAsset"})")},
                            {"assets/A.txt", "x"}});
         },
         "not lower-case"},
        {"asset without a type",
         [] {
             return RawZip({{"manifest.json", Manifest(R"({"path":"assets/a.txt","type":""})")},
                            {"assets/a.txt", "x"}});
         },
         "no type"},
        {"asset listed twice",
         [&] { return RawZip({{"manifest.json", Manifest(text + "," + text)}, {"assets/a.txt", "x"}}); },
         "twice"},
        {"two entries of one name",
         [&] { return RawZip({{"manifest.json", Manifest(text)}, {"assets/a.txt", "x"}, {"assets/a.txt", "y"}}); },
         "two entries named 'assets/a.txt'"},
        {"huge declared size",
         [&] { return patched(kCentralUncompressedSize, 0xfffffff0u); },
         "declares 4294967280 bytes (limit"},
        {"declared size beyond deflate's ratio",
         [&] { return patched(kCentralUncompressedSize, 100u << 20); },
         "more than deflate can produce"},
        {"compressed size beyond the archive",
         [&] { return patched(kCentralCompressedSize, 0x7fffffffu); },
         "larger than the archive"},
        {"too many entries",
         [&] { return RawZip({{"manifest.json", Manifest("")}, {"assets/a", "1"}, {"assets/b", "2"}}); },
         "entries (limit 2)", BundleLimits{.maxEntries = 2}},
        {"manifest too large", [&] { return good; }, "manifest declares", BundleLimits{.maxManifestSize = 16}},
    };
    for (const Case& c : cases) {
        const std::string error = OpenError(c.make(), c.limits);
        // An unexpected success gives an empty string, in which no expected text is found, so it
        // fails here too.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": got \"" << error << "\"";
        EXPECT_NE(error.find("test.bundle"), std::string::npos) << c.what << ": the error names the bundle";
    }
}

// Opening reads the payload of the manifest alone, so damage to the asset's data or checksum stays
// unnoticed until Read asks for it.
TEST(BundleArchive, DamagedPayloadsFailOnRead) {
    const std::string payload(4000, 'q');
    const std::string manifest = Manifest(R"({"path":"assets/a.txt","type":"TextAsset"})");
    // Builds a new archive per call, so one case's damage cannot reach the next. The catch covers
    // opening as well as reading.
    auto readError = [&](const std::function<void(std::vector<uint8_t>&)>& damage) -> std::string {
        std::vector<uint8_t> zip = RawZip({{"manifest.json", manifest}, {"assets/a.txt", payload}});
        damage(zip);
        try {
            auto archive = BundleArchive::OpenMemory(std::move(zip), "test.bundle");
            archive->Read("assets/a.txt");
        } catch (const BundleError& e) {
            return e.what();
        }
        return "";
    };
    // The control: without damage, both opening and reading succeed.
    EXPECT_EQ(readError([](auto&) {}), "");
    // Sets both headers to one value, because minizip compares them when it opens the entry and
    // would stop there. With 4000 bytes of payload, a declared 10 reads 10 bytes whose checksum
    // does not match, and a declared 5000 runs out after 4000. Patching the central checksum alone
    // gives the local header error instead.
    auto patchBoth = [](size_t central, size_t local, uint32_t value) {
        return [=](std::vector<uint8_t>& zip) {
            PatchCentral(zip, "assets/a.txt", central, value);
            PatchLocal(zip, "assets/a.txt", local, value);
        };
    };
    // Headers that agree with each other but not with the data.
    const std::pair<std::string, std::string> cases[] = {
        {readError(patchBoth(kCentralUncompressedSize, kLocalUncompressedSize, 10)), "fails its checksum"},
        {readError(patchBoth(kCentralUncompressedSize, kLocalUncompressedSize, 5000)), "truncated"},
        {readError(patchBoth(kCentralCrc, kLocalCrc, 0x12345678u)), "fails its checksum"},
        {readError([](auto& zip) { PatchCentral(zip, "assets/a.txt", kCentralCrc, 1); }), "corrupt local header"},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_NE(error.find(expected), std::string::npos) << error;
        // The message must name the entry as well as the fault.
        EXPECT_NE(error.find("assets/a.txt"), std::string::npos) << error;
    }
}

TEST(BundleArchive, EntryNameRules) {
    // A trailing slash is accepted, as folder entries have one, and so are spaces and non-ASCII
    // bytes. An empty part, a dot part, a colon, a backslash or a control character is refused
    // wherever it stands.
    const std::pair<const char*, bool> cases[] = {
        {"assets/a.png", true},    {"assets/sub dir/ü.txt", true}, {"assets/folder/", true},
        {"", false},               {"/abs", false},                {"a//b", false},
        {"./a", false},            {"a/./b", false},               {"a/..", false},
        {"..", false},             {"c:evil", false},              {"a\\b", false},
        {"a\nb", false},           {"a/b:c", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(CheckEntryName(name).empty(), ok) << name;
    // Relies on the default length limit being under 2000 bytes.
    EXPECT_FALSE(CheckEntryName(std::string(2000, 'a')).empty());
    // Shows all three steps: prefix added, backslashes turned, letters lowered.
    EXPECT_EQ(AssetPathFromRelative("Scenes\\Main.Scene"), "assets/scenes/main.scene");
}

// Each refusal mirrors a rule of the manifest reader: a ".." part, upper case, an empty type, and
// a path used twice.
TEST(BundleWriter, RefusesWhatTheReaderWouldRefuse) {
    BundleWriter writer("b");
    EXPECT_THROW(writer.AddAsset("assets/../x", "TextAsset", std::string_view("")), BundleError);
    EXPECT_THROW(writer.AddAsset("Assets/X.txt", "TextAsset", std::string_view("")), BundleError);
    EXPECT_THROW(writer.AddAsset("assets/x.txt", "", std::string_view("")), BundleError);
    writer.AddAsset("assets/x.txt", "TextAsset", std::string_view(""));
    // The path is already taken by an asset; assets and scenes share one set of paths.
    EXPECT_THROW(writer.AddScene("assets/x.txt", "{}"), BundleError);
    // Opening the result also shows that the refused calls left nothing behind that the reader
    // rejects.
    auto archive = BundleArchive::OpenMemory(writer.WriteMemory());
    // An entry of zero bytes must read back as empty, not as truncated.
    EXPECT_EQ(archive->ReadText("assets/x.txt"), "");
}

}  // namespace
}  // namespace corvend::engine
