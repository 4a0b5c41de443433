/*
 * Turns package ids and versions into content-server URLs and cache paths, and JSON text into
 * records and back. A package's URL and folder builders run Validate before joining any text, and
 * its cache paths grow from GetPersistentDataDirectory, so one check covers them. Parsing goes
 * through ParseText and then one Read per key; it checks types but not ids or versions, so a
 * parsed document's strings are first checked when the package made by ToPackage is asked for a
 * URL or path. The only lasting state is the version hash, kept until Reset.
 */
#include "content/corvend_package.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/resources.h"
#include "platform/engine/scene/text_asset.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged: "@Vorn/Core" becomes "@vorn/core".
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Shown in errors: printable bytes as they are, others as \xNN, cut at 160 bytes.
std::string Shown(std::string_view value) {
  // The limit counts input bytes, not output: 160 control bytes still come out as 640 characters,
  // plus the dots if more input follows.
  static constexpr size_t kMaxShown = 160;
  std::string out;
  for (size_t i = 0; i < value.size() && i < kMaxShown; ++i) {
    // Where char is signed, a byte of 0x80 or above would be negative, pass the test below 0x20
    // and index kHex out of range. As unsigned it counts as printable and is copied as it is.
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (value.size() > kMaxShown) out += "...";
  return out;
}

// Never returns, so the checks that call it need no else: code after a failed check can rely on
// what was checked.
[[noreturn]] void Invalid(std::string_view field, std::string_view value, std::string_view why) {
  throw std::invalid_argument("Invalid " + std::string(field) + " \"" + Shown(value) + "\": " + std::string(why));
}

// "" when every "/"-separated part is a plain name, else why not.
std::string PartsProblem(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return "it holds a control character";
    if (ch == '\\') return "it holds a backslash";
  }
  // Walks the parts from slash to slash. A trailing slash is caught too: for "a/" the second round
  // starts at 2, the end of the text, and finds an empty part. A leading slash gives an empty
  // first part, which keeps absolute paths out.
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    const std::string_view part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty()) return "it has an empty part";
    if (part == "." || part == "..") return "it has a \".\" or \"..\" part";
    if (slash == std::string_view::npos) return "";
    start = slash + 1;
  }
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end test is what refuses "12a".
  // Overflow such as "2147483648" comes back in ec. A minus sign is accepted here; IsValidVersion
  // rules it out before parsing.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// --- JSON field readers ---

const char* TypeName(const Json& v) { return v.type_name(); }

// Hands back its own argument, so the result lives only as long as the value passed in.
const Json& RequireObject(const Json& v, std::string_view record) {
  if (!v.is_object())
    throw std::invalid_argument(std::string(record) + ": expected an object, got " + TypeName(v));
  return v;
}

// A JSON null counts as a missing key, so both leave the default in place. The pointer refers into
// the object and must not outlive it.
const Json* Field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void WrongType(std::string_view record, std::string_view key, const char* expected, const Json& v) {
  throw std::invalid_argument(std::string(record) + "." + std::string(key) + ": expected " + expected + ", got " +
                              TypeName(v));
}

// The overloads write to out only when the key is present with the right type; otherwise the value
// the record was built with stays, or the call throws.
void Read(const Json& o, std::string_view record, std::string_view key, std::string& out) {
  if (const Json* v = Field(o, key)) {
    if (!v->is_string()) WrongType(record, key, "a string", *v);
    out = v->get<std::string>();
  }
}

void Read(const Json& o, std::string_view record, std::string_view key, bool& out) {
  if (const Json* v = Field(o, key)) {
    if (!v->is_boolean()) WrongType(record, key, "a boolean", *v);
    out = v->get<bool>();
  }
}

void Read(const Json& o, std::string_view record, std::string_view key, int32_t& out) {
  if (const Json* v = Field(o, key)) {
    if (v->is_number_integer()) {
      // The parser stores non-negative integers as unsigned. Reading those as uint64_t keeps
      // values above the int64_t range from turning negative and slipping past the check:
      // 4294967297 is refused here, where a plain cast to 32 bits would give 1. A number written
      // as 3.0 is a float and ends in WrongType.
      if (v->is_number_unsigned()) {
        const auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
          throw std::invalid_argument(std::string(record) + "." + std::string(key) + ": " + std::to_string(u) +
                                      " does not fit a 32-bit integer");
        out = static_cast<int32_t>(u);
        return;
      }
      const auto i = v->get<int64_t>();
      if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
        throw std::invalid_argument(std::string(record) + "." + std::string(key) + ": " + std::to_string(i) +
                                    " does not fit a 32-bit integer");
      out = static_cast<int32_t>(i);
      return;
    }
    WrongType(record, key, "an integer", *v);
  }
}

template <class T, class F>
void ReadList(const Json& o, std::string_view record, std::string_view key, std::vector<T>& out, F each) {
  if (const Json* v = Field(o, key)) {
    if (!v->is_array()) WrongType(record, key, "an array", *v);
    // A present list replaces what out held, while a missing or null one leaves it alone. Each
    // item goes through the reader, so one bad item throws and the whole parse fails.
    out.clear();
    for (const Json& item : *v) out.push_back(each(item));
  }
}

Json ParseText(std::string_view text, std::string_view record) {
  // With exceptions turned off, bad text gives a discarded value instead of the library's own
  // exception, so callers see only std::invalid_argument. Empty text ends up here as well.
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) throw std::invalid_argument(std::string(record) + ": not valid JSON");
  // RequireObject returns a reference to the local root; returning by value copies it before root
  // is destroyed.
  return RequireObject(root, record);
}

Package ReadPackage(const Json& v) {
  RequireObject(v, "Package");
  Package p;
  Read(v, "Package", "assetVersionNumber", p.assetVersionNumber);
  Read(v, "Package", "codeVersionNumber", p.codeVersionNumber);
  Read(v, "Package", "publishNumber", p.publishNumber);
  return p;
}

// Versions are JSON integers in this record but strings in CorvendPackageDocument, so the two
// readers can't be swapped.
RequiredPackageDto ReadRequiredPackage(const Json& v) {
  constexpr std::string_view r = "RequiredPackageDto";
  RequireObject(v, r);
  RequiredPackageDto p;
  Read(v, r, "packageSlug", p.packageSlug);
  Read(v, r, "packetVersionId", p.packetVersionId);
  Read(v, r, "assetVersionNumber", p.assetVersionNumber);
  Read(v, r, "codeVersionNumber", p.codeVersionNumber);
  Read(v, r, "publishVersionNumber", p.publishVersionNumber);
  return p;
}

// Versions must be JSON strings here: "12" is read, a bare 12 throws. Their content is not
// checked, so an empty or malformed version gets through until a path or URL is built from it.
CorvendPackageDocument ReadDocument(const Json& v) {
  constexpr std::string_view r = "CorvendPackageDocument";
  RequireObject(v, r);
  CorvendPackageDocument d;
  Read(v, r, "id", d.id);
  Read(v, r, "assetVersion", d.assetVersion);
  Read(v, r, "codeVersion", d.codeVersion);
  Read(v, r, "publishVersionNumber", d.publishVersionNumber);
  Read(v, r, "game", d.game);
  Read(v, r, "localSource", d.localSource);
  Read(v, r, "disabled", d.disabled);
  Read(v, r, "defaultPackage", d.defaultPackage);
  Read(v, r, "forceLatestVersion", d.forceLatestVersion);
  return d;
}

// The ordered JSON type writes keys in the order listed here. The names must match those in
// ReadDocument, since a key that is not found there is skipped without an error.
Json DocumentJson(const CorvendPackageDocument& d) {
  return Json{{"id", d.id},
              {"assetVersion", d.assetVersion},
              {"codeVersion", d.codeVersion},
              {"publishVersionNumber", d.publishVersionNumber},
              {"game", d.game},
              {"localSource", d.localSource},
              {"disabled", d.disabled},
              {"defaultPackage", d.defaultPackage},
              {"forceLatestVersion", d.forceLatestVersion}};
}

}  // namespace

// --- validation ---

bool PackageIds::IsValidVersion(std::string_view version) {
  // Checking digits first rules out signs and spaces. Empty text passes this loop and fails in
  // ParseInt32. Leading zeros are allowed, and the text is used in paths as written, so "7" and
  // "007" are both valid yet name different folders.
  for (const char c : version)
    if (c < '0' || c > '9') return false;
  const std::optional<int32_t> value = ParseInt32(version);
  return value.has_value() && *value >= 0;
}

void PackageIds::ValidateVersion(std::string_view field, std::string_view version) {
  // Tested apart from the digits only to give a clearer message; IsValidVersion refuses empty text
  // too.
  if (version.empty()) Invalid(field, version, "it is empty");
  if (!IsValidVersion(version)) Invalid(field, version, "not decimal digits that fit a 32-bit integer");
}

void PackageIds::ValidateId(std::string_view field, std::string_view id, CorvendPackageType type) {
  // Must come before the front() call below, which is undefined on an empty view.
  if (id.empty()) Invalid(field, id, "it is empty");
  if (id.size() > kMaxIdBytes) Invalid(field, id, "longer than 128 bytes");
  if (type == CorvendPackageType::Package) {
    // Exactly one slash, with at least one character between it and the "@": "@a/b" has its slash
    // at 2 and passes, "@/b" has it at 1 and fails. An empty name, as in "@a/", is left to
    // PartsProblem.
    const size_t slash = id.find('/');
    if (id.front() != '@' || slash == std::string_view::npos || id.find('/', slash + 1) != std::string_view::npos ||
        slash < 2)
      Invalid(field, id, "a library id is \"@scope/name\"");
  } else if (id.find('/') != std::string_view::npos) {
    Invalid(field, id, "a game id has no \"/\"");
  }
  if (const std::string why = PartsProblem(id); !why.empty()) Invalid(field, id, why);
}

// Refusing a leading slash matters most here: joining an absolute path to a folder with the
// filesystem operator drops the folder.
void PackageIds::ValidateFileName(std::string_view field, std::string_view fileName) {
  if (fileName.empty()) Invalid(field, fileName, "it is empty");
  if (fileName.size() > kMaxIdBytes) Invalid(field, fileName, "longer than 128 bytes");
  if (const std::string why = PartsProblem(fileName); !why.empty()) Invalid(field, fileName, why);
}

// The id goes first because the next two field names contain it as raw text; by then it is known
// to be short and free of control characters.
void CorvendPackage::Validate(bool withCode) const {
  PackageIds::ValidateId("package id", id, packageType);
  PackageIds::ValidateVersion("asset version of " + id, assetVersion);
  if (withCode) PackageIds::ValidateVersion("code version of " + id, codeVersion);
}

// --- URLs ---

std::vector<RemoteBundleFile> CorvendPackage::GetPublicRemoteBundleFiles(std::string_view cdnUrl,
                                                                         CorvendPlatform platform) const {
  Validate(false);
  // Changes the URL only. GetBundleFilePath uses the platform it is given, so on a Linux player a
  // file fetched from ".../Windows/" is cached under "Linux".
  if (platform == CorvendPlatform::Linux) platform = CorvendPlatform::Windows;
  std::vector<std::string_view> names{kSharedResources, kSharedScenes};
  if (packageType == CorvendPackageType::Package && core::RunCore::IsServer()) names.push_back(kServerResources);
  // For library "@Vorn/Core" at asset version 12 on Linux the first URL is
  // <cdn>/package/@vorn/core/assets/12/Windows/shared/resources. The CDN address is joined with a
  // slash, so it should come without a trailing one.
  const std::string base = std::string(cdnUrl) + "/" + (packageType == CorvendPackageType::Package ? "package" : "game") +
                           "/" + Lower(id) + "/assets/" + assetVersion + "/" +
                           CorvendPlatformUtil::GetStringName(platform) + "/";
  std::vector<RemoteBundleFile> files;
  // The id goes along in its original case; only the URL holds the lower-case form.
  for (const std::string_view name : names) files.emplace_back(std::string(name), base + std::string(name), id, assetVersion);
  return files;
}

// Writes "/package/" whatever the package type, so callers must ask for libraries only. The code
// version must be filled in, as an empty one throws.
std::string CorvendPackage::GetCodeArchiveUrl(std::string_view cdnUrl) const {
  Validate(true);
  return std::string(cdnUrl) + "/package/" + Lower(id) + "/code/" + codeVersion + "/code.zip";
}

// Unlike the asset and code archive URLs, this one keeps the case of the id.
std::string CorvendPackage::GetGameConfigUrl(std::string_view cdnUrl) const {
  Validate(true);
  return std::string(cdnUrl) + "/game/" + id + "/code/" + codeVersion + "/gameConfig.json";
}

// --- cache paths ---

fs::path CorvendPackage::CacheRoot() const { return fs::path(engine::Application::persistentDataPath()); }

// Needs a validated library id. Without a slash, find gives npos and npos + 1 wraps to 0, so both
// halves would be the whole id; callers check the type first.
std::pair<std::string, std::string> CorvendPackage::ScopeAndName() const {
  const size_t slash = id.find('/');
  return {id.substr(0, slash), id.substr(slash + 1)};
}

// The base of the package's other cache paths. "@Vorn/Core" at asset version 12 gives
// Packages/@Vorn/Core_v12 under the cache root, a game "Arena" gives Games/Arena_v12.
// GetOlderDataDirectories takes these names apart again, so the "_v" form must change in both
// places.
fs::path CorvendPackage::GetPersistentDataDirectory() const {
  Validate(false);
  if (packageType == CorvendPackageType::Package) {
    const auto [scope, name] = ScopeAndName();
    return CacheRoot() / kPackagesFolder / scope / (name + "_v" + assetVersion);
  }
  return CacheRoot() / kGamesFolder / (id + "_v" + assetVersion);
}

fs::path CorvendPackage::GetPersistentDataDirectory(CorvendPlatform platform) const {
  return GetPersistentDataDirectory() / CorvendPlatformUtil::GetStringName(platform);
}

fs::path CorvendPackage::GetBundleFilePath(CorvendPlatform platform, std::string_view fileName) const {
  PackageIds::ValidateFileName("bundle file name", fileName);
  return GetPersistentDataDirectory(platform) / fs::path(std::string(fileName));
}

// Appends to the whole path as text, so the marker lies beside its bundle: "resources" gets
// "resources_downloadSuccess.txt". The path is not validated and should come from
// GetBundleFilePath.
fs::path CorvendPackage::GetSuccessMarkerPath(const fs::path& bundleFile) {
  return fs::path(bundleFile.string() + std::string(kDownloadSuccessSuffix));
}

// The file name holds no code version, so code versions under one asset version share this path;
// only the marker's name carries the number.
fs::path CorvendPackage::GetCodeArchivePath() const { return GetPersistentDataDirectory() / kCodeArchive; }

fs::path CorvendPackage::GetCodeMarkerPath() const {
  // The code version becomes part of a file name here, so it is checked as well as the id and
  // asset version.
  Validate(true);
  return GetPersistentDataDirectory() /
         (std::string(kCodeMarkerPrefix) + codeVersion + std::string(kCodeMarkerSuffix));
}

bool CorvendPackage::IsCodeMarkerName(std::string_view name) {
  if (!name.starts_with(kCodeMarkerPrefix) || !name.ends_with(kCodeMarkerSuffix)) return false;
  // The prefix and suffix can't overlap, so a name that has both is at least 13 + 4 = 17
  // characters and the subtraction can't wrap. For "code_version_7.txt", 18 - 17 leaves one
  // character, "7".
  const std::string_view digits =
      name.substr(kCodeMarkerPrefix.size(), name.size() - kCodeMarkerPrefix.size() - kCodeMarkerSuffix.size());
  // "code_version_.txt" has no digits and is not a marker.
  return !digits.empty() && PackageIds::IsValidVersion(digits);
}

std::vector<fs::path> CorvendPackage::GetOlderDataDirectories(CorvendPlatform) const {
  Validate(false);
  // The optional can be dereferenced without a test because Validate has just accepted the
  // version.
  const int32_t current = *ParseInt32(assetVersion);
  fs::path parent;
  std::string marker;
  if (packageType == CorvendPackageType::Game) {
    parent = CacheRoot() / kGamesFolder;
    marker = id + "_v";
  } else {
    const auto [scope, name] = ScopeAndName();
    parent = CacheRoot() / kPackagesFolder / scope;
    marker = name + "_v";
  }
  std::vector<fs::path> older;
  std::error_code ec;
  // symlink_status looks at the folder itself, so a linked parent is refused like the linked
  // entries below. A parent that doesn't exist yet simply gives an empty list.
  if (!fs::is_directory(fs::symlink_status(parent, ec))) return older;
  // The error_code forms keep disk errors from throwing: a failure to advance ends the scan and
  // returns what was found so far.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    // A link is never a cache folder: deleting through one would reach outside P.
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    const std::string folder = it->path().filename().string();
    // The "_v" in the marker keeps "CoreExtra_v3" from counting as a version of "Core". A folder
    // "Core_v2_v3" does match, but its rest "2_v3" is not a number, so it is logged and skipped.
    if (!folder.starts_with(marker)) continue;
    const std::string_view rest = std::string_view(folder).substr(marker.size());
    const std::optional<int32_t> version = PackageIds::IsValidVersion(rest) ? ParseInt32(rest) : std::nullopt;
    if (!version) {
      engine::Debug::LogError("Failed to parse the version of the cached package folder \"" + Shown(folder) + "\"");
      continue;
    }
    // Compares numbers, not text: with current version 10, "Core_v9" is older though "9" sorts
    // after "10". The current folder and newer ones are left out. Paths are only collected here;
    // nothing is deleted.
    if (*version < current) older.push_back(it->path());
  }
  return older;
}

// --- documents ---

CorvendPackage CorvendPackageDocument::ToPackage() const {
  // Checks nothing and drops the flags other than game, so a caller that cares about disabled or
  // localSource must read them from the document.
  return CorvendPackage(id, assetVersion, codeVersion, publishVersionNumber,
                        game ? CorvendPackageType::Game : CorvendPackageType::Package);
}

fs::path CorvendPackageDocument::FindPathFromDocument(const CorvendPackageDocument& document) {
  PackageIds::ValidateId("package id", document.id,
                         document.game ? CorvendPackageType::Game : CorvendPackageType::Package);
  // Relative to the working directory. The slash of a library id makes two folder levels, "@scope"
  // and then the name.
  const fs::path folder = fs::path(".") / "Assets" / "CorvendPackages" / document.id;
  std::error_code ec;
  // A disk error counts as "not there" and gives an empty path, but an invalid id has already
  // thrown above.
  return fs::is_directory(folder, ec) ? folder : fs::path();
}

bool CorvendPackageDocument::IsDownloaded() const {
  const fs::path folder = FindPathFromDocument(*this);
  std::error_code ec;
  // Looks only for the marker file and not at the package's content. The empty-path test comes
  // first, or the marker would be sought in the working directory itself.
  return !folder.empty() && fs::exists(folder / "corvend_pkg_download_success.txt", ec);
}

// --- platforms and version ---

CorvendPlatform CorvendPlatformUtil::FromRuntimePlatform(engine::RuntimePlatform) {
  // The engine runs only Linux players and servers.
  return CorvendPlatform::Linux;
}

CorvendPlatform CorvendPlatformUtil::GetLocalPlatform() { return FromRuntimePlatform(engine::Application::platform()); }

// These names are part of both the URLs and the cache folders, so changing one orphans files
// already cached under it.
std::string CorvendPlatformUtil::GetStringName(CorvendPlatform platform) {
  switch (platform) {
    case CorvendPlatform::iOS: return "iOS";
    case CorvendPlatform::Android: return "Android";
    case CorvendPlatform::Mac: return "Mac";
    case CorvendPlatform::Windows: return "Windows";
    case CorvendPlatform::Linux: return "Linux";
  }
  // Reached only by a number outside the enum, such as a cast integer. Without a default case,
  // compilers can warn when a new platform isn't handled.
  return "Windows";
}

namespace {
// Holds the cached hash for GetVersionHash and Reset; an empty optional means it has not been
// looked up yet.
std::optional<std::string>& VersionHash() {
  static std::optional<std::string> hash;
  return hash;
}
}  // namespace

std::string CorvendVersion::GetVersionHash() {
  if (!VersionHash()) {
    // Set before the load, so a missing resource is remembered too and is not looked up again on
    // each call.
    VersionHash() = "unknown";
    if (object::Ref<engine::TextAsset> text = engine::Resources::Load<engine::TextAsset>("GitHash"))
      VersionHash() = text->text();
  }
  return *VersionHash();
}

// The next GetVersionHash loads the resource again.
void CorvendVersion::Reset() { VersionHash().reset(); }

std::vector<uint8_t> StreamHelper::ReadToEnd(std::istream& stream) {
  static constexpr size_t kChunk = 4096;
  // tellg gives -1 on a stream that can't report a position; such a stream is read from where it
  // stands and isn't moved back.
  const std::istream::pos_type start = stream.tellg();
  const bool seekable = start != std::istream::pos_type(-1);
  if (seekable) stream.seekg(0);
  std::vector<uint8_t> bytes;
  char buffer[kChunk];
  while (stream) {
    stream.read(buffer, kChunk);
    // A short last read sets the fail state but still delivers bytes, so the count decides and not
    // the stream's state. 5000 bytes arrive as 4096 and then 904, after which the loop condition
    // ends it; exactly 4096 bytes need a second read that gets 0.
    const std::streamsize got = stream.gcount();
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  if (seekable) {
    // Reading to the end leaves the fail bit set, and seekg does nothing while it is set.
    stream.clear();
    stream.seekg(start);
  }
  return bytes;
}

// --- records ---

PackageLatestVersionResponse PackageRecords::ParsePackageLatestVersionResponse(std::string_view json) {
  const Json root = ParseText(json, "PackageLatestVersionResponse");
  PackageLatestVersionResponse r;
  // A missing "version" or "package" leaves the three numbers at 0, which the caller can't tell
  // from zeros that were sent.
  if (const Json* version = Field(root, "version")) {
    RequireObject(*version, "PackageLatestVersionResponse.version");
    if (const Json* package = Field(*version, "package")) r.version.package = ReadPackage(*package);
  }
  return r;
}

RequiredPackagesDto PackageRecords::ParseRequiredPackages(std::string_view json) {
  const Json root = ParseText(json, "RequiredPackagesDto");
  RequiredPackagesDto r;
  ReadList(root, "RequiredPackagesDto", "packages", r.packages, ReadRequiredPackage);
  return r;
}

PackageSlugResponse PackageRecords::ParsePackageSlugResponse(std::string_view json) {
  const Json root = ParseText(json, "PackageSlugResponse");
  PackageSlugResponse r;
  // Errors in this object name "PackageDto" and not the "pkg" key it sits under.
  if (const Json* pkg = Field(root, "pkg")) {
    constexpr std::string_view n = "PackageDto";
    RequireObject(*pkg, n);
    PackageDto& d = r.pkg;
    Read(*pkg, n, "id", d.id);
    Read(*pkg, n, "slug", d.slug);
    Read(*pkg, n, "slugProperCase", d.slugProperCase);
    Read(*pkg, n, "name", d.name);
    Read(*pkg, n, "description", d.description);
    Read(*pkg, n, "organizationId", d.organizationId);
    Read(*pkg, n, "createdAt", d.createdAt);
    Read(*pkg, n, "lastVersionUpdate", d.lastVersionUpdate);
  }
  return r;
}

PublishPackageResponse PackageRecords::ParsePublishPackageResponse(std::string_view json) {
  constexpr std::string_view n = "PublishPackageResponse";
  const Json root = ParseText(json, n);
  PublishPackageResponse r;
  // Of the four, only the package id is a string; packageVersionId must be an integer.
  Read(root, n, "packageId", r.packageId);
  Read(root, n, "packageVersionId", r.packageVersionId);
  Read(root, n, "assetVersionNumber", r.assetVersionNumber);
  Read(root, n, "codeVersionNumber", r.codeVersionNumber);
  return r;
}

CorvendPackageDocument PackageRecords::ParsePackageDocument(std::string_view json) {
  // The parsed JSON is a temporary that lives until the end of this statement; ReadDocument copies
  // out what it needs.
  return ReadDocument(ParseText(json, "CorvendPackageDocument"));
}

StartupConfig PackageRecords::ParseStartupConfig(std::string_view json) {
  constexpr std::string_view n = "StartupConfig";
  const Json root = ParseText(json, n);
  StartupConfig c;
  // Key lookup is case-sensitive, and these names are capitalized except for "packages":
  // "gameBundleId" would be ignored and the field left empty without an error.
  Read(root, n, "GameBundleId", c.GameBundleId);
  Read(root, n, "GameAssetVersion", c.GameAssetVersion);
  Read(root, n, "GameCodeVersion", c.GameCodeVersion);
  Read(root, n, "StartingSceneName", c.StartingSceneName);
  Read(root, n, "GamePublishVersion", c.GamePublishVersion);
  Read(root, n, "CdnUrl", c.CdnUrl);
  ReadList(root, n, "packages", c.packages, ReadDocument);
  return c;
}

std::string PackageRecords::ToJson(const PackageLatestVersionResponse& r) {
  const Package& p = r.version.package;
  // The doubled braces make each level an object of key/value pairs; with single ones, "package"
  // and its value would become a two-element array. In the dump, -1 means one line without
  // indentation, and the replace handler swaps invalid UTF-8 for U+FFFD, where the default would
  // throw.
  return Json{{"version",
               {{"package",
                 {{"assetVersionNumber", p.assetVersionNumber},
                  {"codeVersionNumber", p.codeVersionNumber},
                  {"publishNumber", p.publishNumber}}}}}}
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string PackageRecords::ToJson(const RequiredPackagesDto& r) {
  // Starts as an array on purpose: a default Json is null, so an empty package list would be
  // written as null instead of [].
  Json list = Json::array();
  for (const RequiredPackageDto& p : r.packages)
    list.push_back({{"packageSlug", p.packageSlug},
                    {"packetVersionId", p.packetVersionId},
                    {"assetVersionNumber", p.assetVersionNumber},
                    {"codeVersionNumber", p.codeVersionNumber},
                    {"publishVersionNumber", p.publishVersionNumber}});
  return Json{{"packages", list}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string PackageRecords::ToJson(const PackageSlugResponse& r) {
  const PackageDto& d = r.pkg;
  return Json{{"pkg",
               {{"id", d.id},
                {"slug", d.slug},
                {"slugProperCase", d.slugProperCase},
                {"name", d.name},
                {"description", d.description},
                {"organizationId", d.organizationId},
                {"createdAt", d.createdAt},
                {"lastVersionUpdate", d.lastVersionUpdate}}}}
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string PackageRecords::ToJson(const PublishPackageResponse& r) {
  return Json{{"packageId", r.packageId},
              {"packageVersionId", r.packageVersionId},
              {"assetVersionNumber", r.assetVersionNumber},
              {"codeVersionNumber", r.codeVersionNumber}}
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string PackageRecords::ToJson(const CorvendPackageDocument& d) { return DocumentJson(d).dump(-1, ' ', false, Json::error_handler_t::replace); }

GameConfigDto PackageRecords::ParseGameConfigDto(std::string_view json) {
  constexpr std::string_view n = "GameConfigDto";
  const Json root = ParseText(json, n);
  GameConfigDto c;
  Read(root, n, "gameId", c.gameId);
  ReadList(root, n, "packages", c.packages, ReadDocument);
  return c;
}

std::string PackageRecords::ToJson(const GameConfigDto& c) {
  Json list = Json::array();
  for (const CorvendPackageDocument& d : c.packages) list.push_back(DocumentJson(d));
  return Json{{"gameId", c.gameId}, {"packages", list}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Must write the same key names that ParseStartupConfig reads. A name changed on one side leaves
// the reader with a default value and no error.
std::string PackageRecords::ToJson(const StartupConfig& c) {
  Json list = Json::array();
  for (const CorvendPackageDocument& d : c.packages) list.push_back(DocumentJson(d));
  return Json{{"GameBundleId", c.GameBundleId},
              {"GameAssetVersion", c.GameAssetVersion},
              {"GameCodeVersion", c.GameCodeVersion},
              {"StartingSceneName", c.StartingSceneName},
              {"GamePublishVersion", c.GamePublishVersion},
              {"CdnUrl", c.CdnUrl},
              {"packages", list}}
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvend::content
