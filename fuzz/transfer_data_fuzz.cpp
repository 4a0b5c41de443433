// The coordinator's transfer validation reply arrives from the network at every login:
// any text must read as a record or be refused, never crash; what reads must write out
// and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/platform_records.h"

namespace {

using corvend::services::TransferData;
using corvend::services::User;

bool Same(const User& a, const User& b) {
  return a.uid == b.uid && a.username == b.username && a.usernameLower == b.usernameLower &&
         a.lastUsernameChangeTime == b.lastUsernameChangeTime && a.profileImageId == b.profileImageId;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto record = corvend::services::ReadRecord<TransferData>(text, &error);
  if (!record) return 0;
  const std::string written = corvend::services::WriteRecord(*record);
  const auto back = corvend::services::ReadRecord<TransferData>(written, &error);
  if (!back || !Same(back->user, record->user) || back->orgRoleName != record->orgRoleName) std::abort();
  return 0;
}
