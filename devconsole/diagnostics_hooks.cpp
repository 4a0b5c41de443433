/*
 * Empties the slots through which diagnostics reach other subsystems, and encodes text for use
 * inside a URL.
 */
#include "devconsole/diagnostics_hooks.h"

namespace corvend::devconsole {

void DiagnosticsHooks::Reset() {
  contentServiceUrl = nullptr;
  dashboardArtifactsUrl = nullptr;
  postWithToken = nullptr;
  getWithToken = nullptr;
  hasAuthToken = nullptr;
  post = nullptr;
  put = nullptr;
  sendAnalytics = nullptr;
  describeGame = nullptr;
  serverId = nullptr;
  versionHash = nullptr;
  applyProxy = nullptr;
  profileNetwork = nullptr;
  isDevelopmentBuild = nullptr;
}

std::string PercentEncodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and its shift would index before
    // kHex. As 195 it splits into 12 and 3 and gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace corvend::devconsole
