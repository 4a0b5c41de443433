/*
 * Takes over the static script call GetLatestTimings, checking its single count before the engine
 * fills the records and refusing bad calls with the messages kept here.
 */
#pragma once

#include "bridge/custom_type_api.h"

namespace corvend::api {

// The engine's frame-timing statistics: the latest timings as a table of records.
class FrameTimingManagerAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(FrameTimingManagerAPI)

 public:
  // Inclusive: 1000 is accepted and 1001 refused. A count of -1 is compared as 4294967295, so it
  // gets kTooManyError too.
  static constexpr uint32_t kMaxFrames = 1000;
  static constexpr std::string_view kCountError = "GetLatestTimings expects 1 parameter.";
  static constexpr std::string_view kTooManyError = "Requested too many frames (>1000) from GetLatestTimings.";

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<FrameTimingManagerAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
