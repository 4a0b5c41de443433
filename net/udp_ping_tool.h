#pragma once
// Round-trip time to a game-server cluster: one 16-byte datagram (a fresh random GUID) to
// "IP:Port", timed until an echo of the same bytes comes back. The socket lives on a
// thread of its own for the one call, so the caller never blocks; the task completes on
// that thread, and nothing is logged here.

#include <cstdint>
#include <string>

#include "platform/object/task.h"

namespace corvend::net {

class UdpPingTool final {
 public:
  static constexpr const char* kEmptyUrl = "Server URL cannot be null or empty.";
  static constexpr const char* kBadUrlFormat = "Invalid server URL format. Expected format: IP:Port";
  static constexpr const char* kBadTimeout = "Time-out must be a positive number of milliseconds.";
  static constexpr const char* kTimedOut = "Ping request timed out.";
  static constexpr const char* kInvalidResponse = "Invalid response received from server.";
  static constexpr std::size_t kPayloadSize = 16;

  UdpPingTool() = delete;

  // The round trip in whole milliseconds. Bad arguments fault the returned task at once
  // (with CheckArguments' text); a missing echo faults it after the time-out, an echo of
  // other bytes with kInvalidResponse, a socket failure with the system's message.
  static object::Ref<object::TaskOf<std::int64_t>> GetPing(const std::string& serverUrl,
                                                          std::int32_t timeoutMilliseconds);

  // The argument error GetPing would fail with, or "" when the arguments are usable. The
  // address must be a dotted IPv4 quad and the port 1-65535; host names are not resolved.
  static std::string CheckArguments(const std::string& serverUrl, std::int32_t timeoutMilliseconds);
};

}  // namespace corvend::net
