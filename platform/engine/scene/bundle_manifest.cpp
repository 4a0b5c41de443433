/*
 * Converts the bundle manifest between JSON text and BundleManifest, and holds the rules for entry
 * names and asset paths. FromJson checks nesting, syntax, magic and version in that order before
 * it reads the lists, and passes each asset and scene path through CheckAssetPath, which builds on
 * CheckEntryName. The check functions return the reason for a refusal, or an empty string if the
 * name is fine, and leave it to the caller to throw.
 */
#include "platform/engine/scene/bundle_manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "platform/engine/scene/detail/json_depth.h"

namespace corvend::engine {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(std::string_view source, std::string_view what) {
    throw BundleError(fmt::format("bundle '{}': manifest {}", source, what));
}

// The returned reference points into object, so it is valid only while that JSON value lives.
const Json& Member(const Json& object, const char* key, std::string_view source) {
    auto it = object.find(key);
    if (it == object.end()) Fail(source, fmt::format("has no \"{}\"", key));
    return *it;
}

std::string StringMember(const Json& object, const char* key, std::string_view source) {
    const Json& value = Member(object, key, source);
    if (!value.is_string()) Fail(source, fmt::format("\"{}\" is not a string", key));
    return value.get<std::string>();
}

// A missing key gives an empty list, but a key with another kind of value, null included, is an
// error.
std::vector<std::string> StringList(const Json& object, const char* key, std::string_view source) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end()) return out;
    if (!it->is_array()) Fail(source, fmt::format("\"{}\" is not an array", key));
    for (const Json& item : *it) {
        if (!item.is_string()) Fail(source, fmt::format("\"{}\" holds a value that is not a string", key));
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

// Changes A to Z alone, whatever the locale, so the bytes of UTF-8 letters such as "Ü" pass
// through intact.
std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The reasons are worded to follow "it" or the path in the caller's message, so a new one must
// read on in the same way.
std::string CheckEntryName(std::string_view name, uint32_t maxLength) {
    if (name.empty()) return "is empty";
    if (name.size() > maxLength) return fmt::format("is longer than {} bytes", maxLength);
    // Unsigned matters: as signed char, UTF-8 bytes from 0x80 up would be negative and be taken
    // for control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return "holds a control character";
        if (c == '\\') return "holds a backslash";
        if (c == ':') return "holds a colon (a drive letter or stream name)";
    }
    if (name.front() == '/') return "is an absolute path";
    // Directory entries end with "/"; their name is checked without it.
    std::string_view rest = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    // Takes one part per turn: "assets/../../evil" passes "assets" and is refused at the first
    // "..". "a//b" gives an empty second part.
    while (true) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty()) return "has an empty path part";
        if (part == "." || part == "..") return "has a \".\" or \"..\" part";
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return {};
}

std::string CheckAssetPath(std::string_view path) {
    if (!path.starts_with(kAssetPathPrefix)) return "does not begin with \"assets/\"";
    // The prefix test has ruled out an empty path, so back() is valid. "assets/" alone is refused
    // here.
    if (path.back() == '/') return "names a folder";
    std::string why = CheckEntryName(path);
    if (!why.empty()) return why;
    if (ToLowerAscii(path) != path) return "is not lower-case";
    return {};
}

// Converts without checking: "../x" becomes "assets/../x", which CheckAssetPath then refuses.
std::string AssetPathFromRelative(std::string_view relativePath) {
    std::string path(kAssetPathPrefix);
    for (char c : relativePath) path += c == '\\' ? '/' : c;
    return ToLowerAscii(path);
}

BundleManifest BundleManifest::FromJson(std::string_view text, std::string_view source) {
    // Measured on the raw text, so input that nests too deeply is refused before the parser builds
    // anything from it.
    if (detail::JsonNestingDepth(text) > detail::kMaxJsonDepth)
        Fail(source, fmt::format("nests deeper than {} levels", detail::kMaxJsonDepth));
    // With exceptions off, a syntax error gives a discarded value, which the next line reports as
    // a BundleError like the other failures.
    const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) Fail(source, "is not valid JSON");
    if (!json.is_object()) Fail(source, "is not a JSON object");
    auto magic = json.find("magic");
    // Tested before the version, so that unrelated JSON is reported as no bundle rather than as a
    // wrong version.
    if (magic == json.end() || !magic->is_string() || magic->get<std::string>() != kBundleMagic)
        throw BundleError(fmt::format("bundle '{}': bad magic (not a bundle of this program)", source));
    const Json& version = Member(json, "formatVersion", source);
    if (!version.is_number_integer()) Fail(source, "\"formatVersion\" is not an integer");
    if (version.get<int64_t>() != kBundleFormatVersion)
        Fail(source, fmt::format("has format version {}; this build reads version {}", version.dump(),
                                 kBundleFormatVersion));

    BundleManifest manifest;
    manifest.name = StringMember(json, "name", source);
    // Shared by assets and scenes, so a path may appear once across both lists.
    std::unordered_set<std::string> seen;
    auto claim = [&](const std::string& path, std::string_view role) {
        std::string why = CheckAssetPath(path);
        if (!why.empty()) Fail(source, fmt::format("{} path '{}' {}", role, path, why));
        if (!seen.insert(path).second) Fail(source, fmt::format("lists '{}' twice", path));
    };
    if (auto assets = json.find("assets"); assets != json.end()) {
        if (!assets->is_array()) Fail(source, "\"assets\" is not an array");
        for (const Json& item : *assets) {
            if (!item.is_object()) Fail(source, "\"assets\" holds a value that is not an object");
            BundleAssetEntry entry{StringMember(item, "path", source), StringMember(item, "type", source)};
            // Must run before entry is moved into the list below.
            claim(entry.path, "asset");
            if (entry.type.empty()) Fail(source, fmt::format("gives asset '{}' no type", entry.path));
            manifest.assets.push_back(std::move(entry));
        }
    }
    manifest.scenes = StringList(json, "scenes", source);
    for (const std::string& scene : manifest.scenes) claim(scene, "scene");
    // Dependencies do not go through claim: they need no "assets/" prefix and may repeat.
    manifest.dependencies = StringList(json, "dependencies", source);
    return manifest;
}

// Json is an ordered type, so keys come out in the order set here and equal manifests give equal
// text. The fields are written as they are, without the checks of FromJson.
std::string BundleManifest::ToJson() const {
    Json json;
    json["magic"] = kBundleMagic;
    json["formatVersion"] = kBundleFormatVersion;
    json["name"] = name;
    Json list = Json::array();
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    for (const BundleAssetEntry& asset : assets) list.push_back({{"path", asset.path}, {"type", asset.type}});
    json["assets"] = std::move(list);
    json["scenes"] = scenes;
    json["dependencies"] = dependencies;
    return json.dump(2);
}

}  // namespace corvend::engine
