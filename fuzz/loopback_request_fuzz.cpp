// The sign-in redirect's request parser: whatever a local program sends to the loopback
// listener, it is read or refused with a reason, and an accepted answer yields a code
// only when its state is this sign-in's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/loopback_redirect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend::services;
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto request = ParseLoopbackRequest(head, &why);
  if (!request) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  if (request->method != "GET" || request->path.empty() || request->path.front() != '/') __builtin_trap();
  const RedirectOutcome theirs = ReadRedirect(*request, "expected-state");
  const auto state = request->query.find("state");
  const bool ours = state != request->query.end() && state->second == "expected-state";
  if (!ours && (theirs.code || theirs.cancelled || theirs.error.empty())) __builtin_trap();
  if (theirs.code && theirs.code->empty()) __builtin_trap();
  // An empty expected state matches nothing.
  if (ReadRedirect(*request, "").code) __builtin_trap();
  return 0;
}
