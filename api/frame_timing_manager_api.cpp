#include "api/frame_timing_manager_api.h"

#include "api/api_call_args.h"
#include "platform/engine/media/system_info.h"

namespace corvend::api {

const object::Type& FrameTimingManagerAPI::GetAPIType() const {
  return detail::TypeNamed("Corvend.Engine.FrameTimingManager");
}

int32_t FrameTimingManagerAPI::OverrideStaticMethod(core::LuauContext, void* thread, std::string_view methodName,
                                                    int32_t numParameters, std::span<const int32_t> kinds,
                                                    std::span<const void* const> data,
                                                    std::span<const int32_t> sizes) {
  if (methodName != "GetLatestTimings") return -1;
  if (numParameters != 1) return detail::Refuse(thread, kCountError);
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  // Unsigned, so every negative count is too many as well.
  const auto count = static_cast<uint32_t>(args.Int(0));
  if (count > kMaxFrames) return detail::Refuse(thread, kTooManyError);
  std::vector<engine::FrameTiming> timings(count);
  engine::FrameTimingManager::GetLatestTimings(count, timings);
  // Entries past the filled count stay zero records; the table has them all.
  timings.resize(count);
  return detail::PushTable(thread, std::move(timings));
}

}  // namespace corvend::api
