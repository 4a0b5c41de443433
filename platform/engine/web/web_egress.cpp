/*
 * Decides whether a socket address is internal and refuses such addresses, both when a host name
 * is resolved and when a socket is about to open. Addresses are matched by bit prefix, and IPv6
 * forms that carry an IPv4 address are unpacked and judged by the IPv4 ranges. ResolvePublicHost
 * passes the addresses it resolves to IsRefused, which uses a replaceable check kept behind a
 * mutex or, when that is empty, IsInternalAddress. ResolveRedirect stands apart: it joins URLs and
 * checks no address.
 */
#include "platform/engine/web/web_egress.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace corvend::engine::egress {


namespace {

bool IsInternalV4(std::uint32_t a) {  // host byte order
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8)       // "this" network
         || in(0x0A000000, 8)    // private
         || in(0x64400000, 10)   // shared address space (carrier NAT, cluster networks)
         || in(0x7F000000, 8)    // loopback
         || in(0xA9FE0000, 16)   // link-local, cloud metadata services
         || in(0xAC100000, 12)   // private
         || in(0xC0000000, 24)   // protocol assignments
         || in(0xC0A80000, 16)   // private
         || in(0xC6120000, 15)   // benchmarking
         || in(0xE0000000, 4)    // multicast
         || in(0xF0000000, 4);   // reserved, broadcast
}

bool IsInternalV6(const std::uint8_t* b) {
  static constexpr std::uint8_t kZero[16] = {};
  auto embeddedV4 = [b] {
    return (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
  };
  if (std::memcmp(b, kZero, 12) == 0) return true;  // unspecified, loopback and the old v4-compatible form
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMapped, 12) == 0) return IsInternalV4(embeddedV4());
  static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, kNat64, 12) == 0) return IsInternalV4(embeddedV4());
  if ((b[0] & 0xFE) == 0xFC) return true;                  // unique local
  // The /10 prefix ends inside the second byte, so fe80 through febf match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // old site-local
  if (b[0] == 0xFF) return true;                           // multicast
  return false;
}

std::string NumericText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

std::string StripBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}
}  // namespace

bool IsInternalAddress(const sockaddr* address) {
  if (!address) return true;
  if (address->sa_family == AF_INET)
    return IsInternalV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  if (address->sa_family == AF_INET6)
    return IsInternalV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  return true;  // no other family is a web destination
}

// A host name parses as neither family and gives false, which says nothing about where that name
// resolves.
bool IsInternalAddressText(std::string_view numeric) {
  const std::string s = StripBrackets(std::string(numeric));
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, s.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return IsInternalAddress(reinterpret_cast<const sockaddr*>(&v4));
  }
  if (inet_pton(AF_INET6, s.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return IsInternalAddress(reinterpret_cast<const sockaddr*>(&v6));
  }
  return false;
}

namespace {
AddressCheck& TestCheck() {
  static AddressCheck check;
  return check;
}
std::mutex& TestCheckMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void SetAddressCheckForTesting(AddressCheck isInternal) {
  std::lock_guard<std::mutex> lock(TestCheckMutex());
  TestCheck() = std::move(isInternal);
}

bool IsRefused(const sockaddr* address) {
  // Copied under the lock and called after it is released, so a slow check holds up no other
  // thread and a check may replace itself without deadlock.
  AddressCheck check;
  {
    std::lock_guard<std::mutex> lock(TestCheckMutex());
    check = TestCheck();
  }
  return check ? check(address) : IsInternalAddress(address);
}

// All or nothing: one internal address among several refuses the host, since a connection could
// pick any of them.
CheckedHost ResolvePublicHost(const std::string& rawHost, int port) {
  CheckedHost out;
  const std::string host = StripBrackets(rawHost);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    out.error = "Cannot resolve destination host " + host;
    return out;
  }
  for (const addrinfo* a = list; a; a = a->ai_next) {
    const std::string text = NumericText(a->ai_addr);
    if (IsRefused(a->ai_addr)) {
      out.error = "[Corvend] Access denied when trying to reach " + host +
                  ": it resolves to an internal address (" + text + ")";
      // Drops the public addresses gathered so far, so a refused host yields none; the loop is
      // left by break so that the list is still freed.
      out.addresses.clear();
      break;
    }
    if (std::find(out.addresses.begin(), out.addresses.end(), text) == out.addresses.end())
      out.addresses.push_back(text);
  }
  freeaddrinfo(list);
  if (out.error.empty() && out.addresses.empty()) out.error = "Cannot resolve destination host " + host;
  return out;
}

std::string ResolveRedirect(const std::string& base, const std::string& location) {
  CURLU* h = curl_url();
  if (!h) return {};
  std::string out;
  char* full = nullptr;
  if (curl_url_set(h, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(h, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(h, CURLUPART_URL, &full, 0) == CURLUE_OK && full)
    out = full;
  curl_free(full);
  curl_url_cleanup(h);
  return out;
}

}  // namespace corvend::engine::egress
