#pragma once
// Which addresses a request may reach. A request marked public-only (a creator's script
// picked the URL) connects only to public addresses: loopback, private, link-local,
// shared, multicast and reserved ranges are refused. The check runs on every address a
// connection is opened to, so redirects and names that resolve (or re-resolve) to an
// internal address are caught where the socket is made.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace corvend::engine::egress {

// True for an address a script-chosen URL must not reach.
bool IsInternalAddress(const sockaddr* address);
// The same for a numeric address text ("10.0.0.1", "::1", "[::1]"); false for anything else.
bool IsInternalAddressText(std::string_view numeric);

using AddressCheck = std::function<bool(const sockaddr*)>;
// Tests stand in their own notion of "internal" (to reach a loopback server through the
// gate); empty puts IsInternalAddress back.
void SetAddressCheckForTesting(AddressCheck isInternal);
// The check in force (the test's, else IsInternalAddress).
bool IsRefused(const sockaddr* address);

struct CheckedHost {
  std::vector<std::string> addresses;  // numeric, deduplicated
  std::string error;                   // set when refused or unresolvable
};
// Resolves the host (a name or a numeric address, IPv6 with or without brackets) and
// checks every address it gives.
CheckedHost ResolvePublicHost(const std::string& host, int port);

// The absolute URL a Location header names, relative to `base`; empty when unusable.
std::string ResolveRedirect(const std::string& base, const std::string& location);

// The message of a connection refused at the socket.
inline constexpr const char* kRefusedConnection = "[Corvend] Access denied when trying to connect to an internal address";

}  // namespace corvend::engine::egress
