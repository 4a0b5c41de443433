#pragma once

#include <string>
#include <string_view>

#include "bridge/custom_type_api.h"

namespace corvend::api {

// Screen captures. A Game script picks the file name, so its captures go only into the
// program's screenshots folder, under a plain file name (no folder part, no "..", no
// absolute path); anything else is refused. The platform's own scripts keep the engine's
// member as it is.
class ScreenCaptureAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(ScreenCaptureAPI)

 public:
  static constexpr std::string_view kScreenshotsFolderName = "Screenshots";
  // The longest file name a folder entry can have here.
  static constexpr size_t kMaxFileNameBytes = 255;

  // <persistent data path>/Screenshots.
  static std::string ScreenshotsFolder();
  // Empty when `name` is a plain file name, else why it is not.
  static std::string WhyNotPlainFileName(std::string_view name);

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<ScreenCaptureAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
