#pragma once

// The package model shared by the downloader and the loader: packages and package lists,
// platforms, where a package's files live on the content server and in the on-disk cache
// (under the persistent data folder P), the success markers, and the records of the
// deployment service.
//
// Remote layout:  <cdn>/<"game"|"package">/<id lower case>/assets/<asset version>/<platform>/<file>
//                 <cdn>/package/<id lower case>/code/<code version>/code.zip
// Cache layout:   P/Games/<id>_v<asset version>/            (a game)
//                 P/Packages/@<scope>/<name>_v<asset version>/  (a library "@scope/name")
//                 ... /<local platform>/<file> with <file>_downloadSuccess.txt (empty)
//                 ... /code.zip with code_version_<code version>.txt ("success")
//
// Ids and versions arrive from servers, the orchestrator and JSON and become paths: every
// operation that builds a path or a URL from them validates them first and throws
// std::invalid_argument naming the field and the value, before touching the disk.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/application.h"

namespace corvend::content {

enum class CorvendPackageType : int32_t { Game = 0, Package = 1 };

enum class CorvendPlatform : int32_t { iOS = 0, Android = 1, Mac = 2, Windows = 3, Linux = 4 };

// The checks that keep ids, versions and file names from steering a path.
class PackageIds {
 public:
  static constexpr size_t kMaxIdBytes = 128;

  // A library id is "@scope/name", a game id has no "/"; neither has an empty, "." or ".."
  // part, a backslash or a control character, and neither is longer than 128 bytes.
  static void ValidateId(std::string_view field, std::string_view id, CorvendPackageType type);
  // Decimal digits that fit a 32-bit signed integer.
  static void ValidateVersion(std::string_view field, std::string_view version);
  // A relative file name of "/"-separated parts ("shared/resources"), same part rules as ids.
  static void ValidateFileName(std::string_view field, std::string_view fileName);
  static bool IsValidVersion(std::string_view version);
};

// One file to fetch.
class RemoteBundleFile {
 public:
  RemoteBundleFile(std::string fileName, std::string url, std::string bundleId, std::string bundleVersion)
      : fileName_(std::move(fileName)), url_(std::move(url)), bundleId_(std::move(bundleId)),
        bundleVersion_(std::move(bundleVersion)) {}
  const std::string& fileName() const { return fileName_; }
  const std::string& Url() const { return url_; }
  const std::string& BundleId() const { return bundleId_; }
  const std::string& BundleVersion() const { return bundleVersion_; }

 private:
  std::string fileName_, url_, bundleId_, bundleVersion_;
};

// One package to download and load.
class CorvendPackage {
 public:
  static constexpr std::string_view kSharedResources = "shared/resources";
  static constexpr std::string_view kSharedScenes = "shared/scenes";
  static constexpr std::string_view kServerResources = "server/resources";
  static constexpr std::string_view kServerScenes = "server/scenes";
  static constexpr std::string_view kCodeArchive = "code.zip";
  static constexpr std::string_view kDownloadSuccessSuffix = "_downloadSuccess.txt";
  static constexpr std::string_view kCodeMarkerPrefix = "code_version_";
  static constexpr std::string_view kCodeMarkerSuffix = ".txt";
  static constexpr std::string_view kCodeMarkerText = "success";
  static constexpr std::string_view kGamesFolder = "Games";
  static constexpr std::string_view kPackagesFolder = "Packages";

  CorvendPackage() = default;
  CorvendPackage(std::string id, std::string assetVersion, std::string codeVersion, std::string publishVersionNumber,
                 CorvendPackageType packageType)
      : id(std::move(id)), assetVersion(std::move(assetVersion)), codeVersion(std::move(codeVersion)),
        publishVersionNumber(std::move(publishVersionNumber)), packageType(packageType) {}

  std::string id;
  std::string assetVersion;
  std::string codeVersion;
  std::string publishVersionNumber;
  CorvendPackageType packageType = CorvendPackageType::Game;

  // "shared/resources", "shared/scenes" and, for a library on a game server,
  // "server/resources"; Linux is served the Windows files.
  std::vector<RemoteBundleFile> GetPublicRemoteBundleFiles(std::string_view cdnUrl, CorvendPlatform platform) const;
  // <cdn>/package/<id lower case>/code/<code version>/code.zip (libraries only).
  std::string GetCodeArchiveUrl(std::string_view cdnUrl) const;
  // <cdn>/game/<id>/code/<code version>/gameConfig.json
  std::string GetGameConfigUrl(std::string_view cdnUrl) const;

  // The package's cache folder, and its per-platform bundle folder.
  std::filesystem::path GetPersistentDataDirectory() const;
  std::filesystem::path GetPersistentDataDirectory(CorvendPlatform platform) const;
  // The cached bundle file, its success marker, the code archive and its marker.
  std::filesystem::path GetBundleFilePath(CorvendPlatform platform, std::string_view fileName) const;
  static std::filesystem::path GetSuccessMarkerPath(const std::filesystem::path& bundleFile);
  std::filesystem::path GetCodeArchivePath() const;
  std::filesystem::path GetCodeMarkerPath() const;
  // Whether a file name is a code marker ("code_version_<digits>.txt").
  static bool IsCodeMarkerName(std::string_view name);

  // Cache folders of older asset versions of this package: folders directly under
  // P/Games (or P/Packages/<scope>) named by this package's prefix and a smaller number,
  // never links. A folder whose suffix is not a number is logged and passed over.
  std::vector<std::filesystem::path> GetOlderDataDirectories(CorvendPlatform platform) const;

  // Throws std::invalid_argument for an invalid id or asset version (and code version when
  // `withCode`).
  void Validate(bool withCode) const;

 private:
  // The scope ("@Vorn") and name ("Core") of a library id.
  std::pair<std::string, std::string> ScopeAndName() const;
  std::filesystem::path CacheRoot() const;
};

// One entry of a game's package list.
struct CorvendPackageDocument {
  std::string id;
  std::string assetVersion;
  std::string codeVersion;
  std::string publishVersionNumber;
  bool game = false;
  bool localSource = false;
  bool disabled = false;
  bool defaultPackage = false;
  bool forceLatestVersion = false;

  CorvendPackage ToPackage() const;
  // Authoring helpers: "Assets/CorvendPackages/<id>" when that folder exists, else empty;
  // whether it holds "corvend_pkg_download_success.txt".
  static std::filesystem::path FindPathFromDocument(const CorvendPackageDocument& document);
  bool IsDownloaded() const;
};

// The content of a game's "gameConfig.json": its id and package list.
struct GameConfigDto {
  std::string gameId;
  std::vector<CorvendPackageDocument> packages;
};

// What a game server runs and tells each joining client.
struct StartupConfig {
  std::string GameBundleId;
  std::string GameAssetVersion;
  std::string GameCodeVersion;
  std::string StartingSceneName;
  std::string GamePublishVersion;
  std::string CdnUrl;
  std::vector<CorvendPackageDocument> packages;
};

class CorvendPlatformUtil {
 public:
  static CorvendPlatform GetLocalPlatform();
  static CorvendPlatform FromRuntimePlatform(engine::RuntimePlatform platform);
  static std::string GetStringName(CorvendPlatform platform);
  static bool IsDeviceSimulator() { return false; }
};

class CorvendVersion {
 public:
  // The text resource "GitHash", read once; "unknown" without it.
  static std::string GetVersionHash();
  static void Reset();
};

class StreamHelper {
 public:
  // Every byte of the stream; a seekable stream is read from its start and left where it was.
  static std::vector<uint8_t> ReadToEnd(std::istream& stream);
};

// The deployment service's records. Missing keys take the defaults; a key of the wrong type
// throws std::invalid_argument naming the record, the key and the type found.
struct Package {
  int32_t assetVersionNumber = 0;
  int32_t codeVersionNumber = 0;
  int32_t publishNumber = 0;
};
struct PackageVersionResponse {
  Package package;
};
struct PackageLatestVersionResponse {
  PackageVersionResponse version;
};
struct RequiredPackageDto {
  std::string packageSlug;
  std::string packetVersionId;
  int32_t assetVersionNumber = 0;
  int32_t codeVersionNumber = 0;
  int32_t publishVersionNumber = 0;
};
struct RequiredPackagesDto {
  std::vector<RequiredPackageDto> packages;
};
struct PackageDto {
  std::string id, slug, slugProperCase, name, description, organizationId, createdAt, lastVersionUpdate;
};
struct PackageSlugResponse {
  PackageDto pkg;
};
struct PublishPackageResponse {
  std::string packageId;
  int32_t packageVersionId = 0;
  int32_t assetVersionNumber = 0;
  int32_t codeVersionNumber = 0;
};

// The deployment service's path for a package's latest versions.
inline constexpr std::string_view kPackageVersionsPath = "/package-versions/packageSlug/";

// JSON text to and from the records; parsing throws std::invalid_argument for text that is
// not JSON, a top level that is not an object, or a key of the wrong type.
class PackageRecords {
 public:
  static PackageLatestVersionResponse ParsePackageLatestVersionResponse(std::string_view json);
  static RequiredPackagesDto ParseRequiredPackages(std::string_view json);
  static PackageSlugResponse ParsePackageSlugResponse(std::string_view json);
  static PublishPackageResponse ParsePublishPackageResponse(std::string_view json);
  static CorvendPackageDocument ParsePackageDocument(std::string_view json);
  static StartupConfig ParseStartupConfig(std::string_view json);
  static GameConfigDto ParseGameConfigDto(std::string_view json);

  static std::string ToJson(const PackageLatestVersionResponse& r);
  static std::string ToJson(const RequiredPackagesDto& r);
  static std::string ToJson(const PackageSlugResponse& r);
  static std::string ToJson(const PublishPackageResponse& r);
  static std::string ToJson(const CorvendPackageDocument& d);
  static std::string ToJson(const StartupConfig& c);
  // {"gameId", "packages"} in that order, compact.
  static std::string ToJson(const GameConfigDto& c);
};

}  // namespace corvend::content
