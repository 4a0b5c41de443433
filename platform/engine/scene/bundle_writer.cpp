/*
 * Collects assets and scenes in memory and turns them into a deflated zip archive with a JSON
 * manifest in front. The Add methods record each item twice, in the manifest and in the payload
 * list, and the archive is then built from these two, so they must stay in step. WriteMemory
 * produces the archive bytes and WriteFile puts those same bytes on disk. PackDirectory fills a
 * writer from a folder: it reads the side file first, sorts the files it finds by asset path,
 * picks a type for each and hands them to the same Add methods.
 */
#include "platform/engine/scene/bundle_writer.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <tuple>

#include "platform/engine/scene/detail/zip_memory_io.h"

namespace corvend::engine {
namespace {

using Json = nlohmann::ordered_json;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Serialized assets ("*.asset") name their own type in this key.
constexpr const char* kAssetTypeKey = "$type";

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};
// BuiltInAssetTypeForExtension lower-cases what it is given but compares with these entries as
// they stand, so an extension added here must be in lower case and begin with the dot.
constexpr std::array kBuiltInTypes = {
    ExtensionType{kTemplateExtension, kTemplateAssetType},
    ExtensionType{".png", kTextureAssetType},
    ExtensionType{".jpg", kTextureAssetType},
    ExtensionType{".jpeg", kTextureAssetType},
    ExtensionType{".wav", kAudioAssetType},
};

}  // namespace

BundleWriter::BundleWriter(std::string name) { manifest_.name = std::move(name); }

// Runs before the Add methods change anything, so a rejected path leaves the manifest and payloads
// as they were. Assets and scenes share one set of names, because both become archive entries: a
// scene cannot reuse the path of an asset. The search is linear in the number of payloads.
void BundleWriter::Claim(const std::string& path) {
    if (std::string why = CheckAssetPath(path); !why.empty())
        throw BundleError(fmt::format("bundle '{}': asset path '{}' {}", manifest_.name, path, why));
    for (const auto& [existing, bytes] : payloads_)
        if (existing == path) throw BundleError(fmt::format("bundle '{}': '{}' added twice", manifest_.name, path));
}

void BundleWriter::AddAsset(std::string path, std::string type, std::vector<uint8_t> bytes) {
    Claim(path);
    if (type.empty()) throw BundleError(fmt::format("bundle '{}': asset '{}' has no type", manifest_.name, path));
    // The path is copied here because the payload below still needs it; the move has to come last.
    manifest_.assets.push_back({path, std::move(type)});
    payloads_.emplace_back(std::move(path), std::move(bytes));
}

void BundleWriter::AddAsset(std::string path, std::string type, std::string_view text) {
    AddAsset(std::move(path), std::move(type), Bytes(text));
}

void BundleWriter::AddScene(std::string path, std::string_view json) {
    Claim(path);
    manifest_.scenes.push_back(path);
    payloads_.emplace_back(std::move(path), Bytes(json));
}

void BundleWriter::AddDependency(std::string bundleName) { manifest_.dependencies.push_back(std::move(bundleName)); }

// The manifest and payloads are only read, so a writer can be written several times and added to
// in between.
std::vector<uint8_t> BundleWriter::WriteMemory() const {
    std::vector<uint8_t> out;
    detail::ZipMemoryStream stream;
    // The archive handle works through the address of this stream, which in turn points at the
    // output vector, so both must outlive the closing call.
    stream.output = &out;
    zlib_filefunc64_def io = detail::ZipMemoryFunctions();
    zipFile zip = zipOpen2_64(&stream, APPEND_STATUS_CREATE, nullptr, &io);
    if (!zip) throw BundleError(fmt::format("bundle '{}': cannot start the archive", manifest_.name));
    auto add = [&](const std::string& name, std::span<const uint8_t> bytes) {
        zip_fileinfo info{};  // zero date: the same input gives the same bytes
        // Checked before the cast to unsigned below, which would cut off a larger size. The limit
        // is 256 MiB (256 << 20 = 268435456 bytes), well inside 32 bits.
        if (bytes.size() > BundleLimits{}.maxEntrySize) {
            zipClose(zip, nullptr);
            throw BundleError(fmt::format("bundle '{}': entry '{}' has {} bytes, more than a bundle may hold ({})",
                                          manifest_.name, name, bytes.size(), BundleLimits{}.maxEntrySize));
        }
        const bool large = false;  // entries stay below 4 GiB (the limit above)
        if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, large) != ZIP_OK ||
            (!bytes.empty() && zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK) ||
            zipCloseFileInZip(zip) != ZIP_OK) {
            // The handle is a plain C resource with no destructor, so it has to be closed before
            // the exception leaves.
            zipClose(zip, nullptr);
            throw BundleError(fmt::format("bundle '{}': cannot write entry '{}'", manifest_.name, name));
        }
    };
    // Written ahead of the payloads, which makes it the first entry of the archive.
    add(std::string(kBundleManifestEntry), Bytes(manifest_.ToJson()));
    for (const auto& [name, bytes] : payloads_) add(name, bytes);
    // Closing writes the zip central directory, so the output is a complete archive only after
    // this succeeds.
    if (zipClose(zip, nullptr) != ZIP_OK)
        throw BundleError(fmt::format("bundle '{}': cannot finish the archive", manifest_.name));
    return out;
}

void BundleWriter::WriteFile(const std::filesystem::path& path) const {
    const std::vector<uint8_t> bytes = WriteMemory();
    // The suffix is appended to the whole file name, so "ui.bundle" becomes "ui.bundle.partial" in
    // the same folder. Staying in that folder keeps the rename within one file system.
    std::filesystem::path temp = path;
    temp += ".partial";
    {
        // The inner block ends the life of the stream, so the file is closed before it is renamed.
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file.good()) throw BundleError(fmt::format("cannot write '{}'", temp.string()));
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        // This overwrites the error code of the rename, which is why the message below gives just
        // the path.
        std::filesystem::remove(temp, ec);
        throw BundleError(fmt::format("cannot write '{}'", path.string()));
    }
}

std::string BuiltInAssetTypeForExtension(std::string_view extension) {
    const std::string ext = ToLowerAscii(extension);
    for (const ExtensionType& e : kBuiltInTypes)
        if (e.extension == ext) return std::string(e.type);
    return {};
}

// Type choice per file runs from the most specific source to the least, and each later step
// applies only while the type is still empty. An empty string from the side file or the callback
// therefore counts as no answer.
BundleWriter PackDirectory(const std::filesystem::path& dir, const PackOptions& options) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw BundleError(fmt::format("'{}' is not a folder", dir.string()));

    auto readFile = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw BundleError(fmt::format("cannot read '{}'", file.string()));
        return bytes;
    };

    Json side = Json::object();
    const fs::path sidePath = dir / kBundleSideFile;
    if (fs::exists(sidePath, ec)) {
        const std::vector<uint8_t> text = readFile(sidePath);
        // With exceptions turned off, a syntax error gives a discarded value, which the next check
        // reports together with valid JSON that is not an object.
        side = Json::parse(text.begin(), text.end(), nullptr, false);
        if (side.is_discarded() || !side.is_object())
            throw BundleError(fmt::format("'{}' is not a JSON object", sidePath.string()));
    }
    auto sideString = [&](const char* key) -> std::string {
        auto it = side.find(key);
        if (it == side.end()) return {};
        if (!it->is_string()) throw BundleError(fmt::format("'{}': \"{}\" is not a string", sidePath.string(), key));
        return it->get<std::string>();
    };
    // An iterator into the side object that is used until the last file is typed, so that object
    // must not be changed after this point. Without a side file the object is empty and this
    // equals end().
    auto sideTypes = side.find("types");
    if (sideTypes != side.end() && !sideTypes->is_object())
        throw BundleError(fmt::format("'{}': \"types\" is not an object", sidePath.string()));

    std::string name = options.name;
    if (name.empty()) name = sideString("name");
    if (name.empty()) name = fs::absolute(dir).lexically_normal().filename().string();
    // A folder given with a trailing slash has an empty last component: "packs/ui/" yields "" from
    // filename(), while its parent path "packs/ui" yields "ui".
    if (name.empty()) name = fs::absolute(dir).lexically_normal().parent_path().filename().string();
    BundleWriter writer(name);
    if (auto deps = side.find("dependencies"); deps != side.end()) {
        if (!deps->is_array()) throw BundleError(fmt::format("'{}': \"dependencies\" is not an array", sidePath.string()));
        for (const Json& d : *deps) {
            if (!d.is_string()) throw BundleError(fmt::format("'{}': a dependency is not a string", sidePath.string()));
            writer.AddDependency(d.get<std::string>());
        }
    }

    // (asset path, relative path, file), in asset path order.
    std::vector<std::tuple<std::string, std::string, fs::path>> files;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    if (ec) throw BundleError(fmt::format("cannot list '{}': {}", dir.string(), ec.message()));
    for (; it != end; it.increment(ec)) {
        if (ec) throw BundleError(fmt::format("cannot list '{}': {}", dir.string(), ec.message()));
        const std::string leaf = it->path().filename().string();
        if (leaf.starts_with(".")) {
            // Skipping the entry alone would still descend into the folder and pack its contents.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::string relative = it->path().lexically_relative(dir).generic_string();
        // The comparison uses the whole relative path, so only the side file at the top is left
        // out; "data/bundle.json" is packed like other files.
        if (relative == kBundleSideFile) continue;
        // std::move is only a cast here, so the asset path is computed from the intact string
        // before the tuple takes it over.
        files.emplace_back(AssetPathFromRelative(relative), std::move(relative), it->path());
    }
    // Directory listing order is unspecified; sorting makes the bundle order repeatable and puts
    // equal asset paths next to each other for the duplicate check below.
    std::sort(files.begin(), files.end());

    for (size_t i = 0; i < files.size(); ++i) {
        const auto& [path, relative, file] = files[i];
        if (i > 0 && std::get<0>(files[i - 1]) == path)
            throw BundleError(fmt::format("'{}' and '{}' both become '{}' in lower case", std::get<1>(files[i - 1]),
                                          relative, path));
        std::vector<uint8_t> bytes = readFile(file);
        const std::string ext = ToLowerAscii(file.extension().string());

        std::string type;
        if (sideTypes != side.end()) {
            // The path key is matched in the original case of the file, the extension key in lower
            // case. "UI/Logo.PNG" is looked up as "UI/Logo.PNG" and then as "*.png", and the full
            // path wins when both exist.
            auto byPath = sideTypes->find(relative);
            auto byExt = sideTypes->find("*" + ext);
            auto pick = byPath != sideTypes->end() ? byPath : byExt;
            if (pick != sideTypes->end()) {
                if (!pick->is_string())
                    throw BundleError(fmt::format("'{}': the type of '{}' is not a string", sidePath.string(), relative));
                type = pick->get<std::string>();
            }
        }
        // A scene file that got a type from the side file does not come here and is stored as an
        // asset of that type.
        if (type.empty() && ext == kSceneExtension) {
            writer.AddScene(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            continue;
        }
        if (type.empty() && ext == kSerializedAssetExtension) {
            // A failed parse gives a discarded value, which is not an object, so it ends in the
            // same error as a missing or non-string type key.
            const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
            auto t = json.is_object() ? json.find(kAssetTypeKey) : json.end();
            if (t == json.end() || !t->is_string())
                throw BundleError(fmt::format("'{}' is not a JSON object with a \"{}\" string", relative, kAssetTypeKey));
            type = t->get<std::string>();
        }
        if (type.empty() && options.typeForExtension) type = options.typeForExtension(ext);
        if (type.empty()) type = BuiltInAssetTypeForExtension(ext);
        if (type.empty()) type = std::string(kTextAssetType);  // any other file is raw text/bytes
        writer.AddAsset(path, std::move(type), std::move(bytes));
    }
    return writer;
}

}  // namespace corvend::engine
