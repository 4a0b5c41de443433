// JSON from the deployment service, the orchestrator and gameConfig.json: every record
// parser, then the package each document names (its paths are only built when valid).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "content/corvend_package.h"

// Gives the same bytes to each parser in turn, so one input can exercise them all.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvend::content::PackageRecords;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  // Writes each parsed record back to JSON as well. Only std::invalid_argument counts as a proper
  // refusal; another exception type escapes and is reported as a crash.
  auto tryParse = [&](auto parse) {
    try {
      (void)PackageRecords::ToJson(parse(json));
    } catch (const std::invalid_argument&) {
    }
  };
  tryParse(PackageRecords::ParsePackageLatestVersionResponse);
  tryParse(PackageRecords::ParseRequiredPackages);
  tryParse(PackageRecords::ParsePackageSlugResponse);
  tryParse(PackageRecords::ParsePublishPackageResponse);
  tryParse(PackageRecords::ParsePackageDocument);
  try {
    const corvend::content::StartupConfig config = PackageRecords::ParseStartupConfig(json);
    for (const auto& document : config.packages) {
      const corvend::content::CorvendPackage package = document.ToPackage();
      // Caught for each package, so one with an invalid id or version does not keep the packages
      // after it from being tried.
      try {
        (void)package.GetPublicRemoteBundleFiles(config.CdnUrl, corvend::content::CorvendPlatform::Linux);
        (void)package.GetCodeMarkerPath();
      } catch (const std::invalid_argument&) {
      }
    }
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
