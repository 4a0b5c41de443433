// The platform records' reader: any text either reads or fails with a reason, and a
// record that reads writes back to a body that reads to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/platform_records.h"

namespace {

template <class R>
void RoundTrip(std::string_view text) {
  using namespace corvend::services;
  std::string error;
  const std::optional<R> record = ReadRecord<R>(text, &error);
  if (!record) {
    if (!text.empty() && error.empty()) __builtin_trap();  // a refusal always says why
    return;
  }
  const std::string body = WriteRecord(*record);
  const std::optional<R> again = ReadRecord<R>(body);
  if (!again || WriteRecord(*again) != body) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend::services;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip<ActivePackage>(text);
  RoundTrip<ReportableError>(text);
  RoundTrip<CorvendAnalyticsServerDto>(text);
  RoundTrip<CorvendAnalyticsClientDto>(text);
  RoundTrip<PlatformUserData>(text);
  RoundTrip<UserResponse>(text);
  RoundTrip<User>(text);
  RoundTrip<TransferData>(text);
  RoundTrip<GearCreateRequest>(text);
  RoundTrip<GearCreateResponse>(text);
  RoundTrip<ItemInstanceDto>(text);
  RoundTrip<OutfitResponse>(text);
  return 0;
}
