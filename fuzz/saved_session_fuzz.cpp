// The saved-session reader takes whatever bytes sit in "account.json": any input must
// open as a record or be refused, never crash. Each input is also sealed under the
// harness's key: it must open back to the same record, and a sealed file with any one
// byte changed must not open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/saved_session.h"

namespace {

using corvend::services::AuthSave;
using corvend::services::OpenSession;
using corvend::services::SessionKey;

SessionKey Key(unsigned char first) {
  SessionKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(first + i);
  return k;
}

bool Same(const std::optional<AuthSave>& a, const std::optional<AuthSave>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->refreshToken == b->refreshToken && a->time == b->time);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const SessionKey keys[] = {Key(0), Key(100)};
  const auto plain = OpenSession(bytes, keys, true);
  const auto sealedOnly = OpenSession(bytes, keys, false);
  if (sealedOnly.save && sealedOnly.wasPlain) std::abort();  // plain text read after the migration
  if (plain.save && !plain.wasPlain && !Same(plain.save, sealedOnly.save)) std::abort();

  const std::string sealed = corvend::services::SealSession(bytes, keys[1]);
  const auto back = OpenSession(sealed, keys, false);
  const auto direct = corvend::services::ReadRecord<AuthSave>(bytes);
  if (back.wasPlain || !Same(back.save, direct)) std::abort();
  std::string altered = sealed;
  const std::size_t at = size == 0 ? 0 : data[0] % altered.size();
  altered[at] = static_cast<char>(altered[at] ^ 0x20);
  if (OpenSession(altered, keys, false).save) std::abort();
  return 0;
}
