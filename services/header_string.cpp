/*
 * Turns a caller's header string into name and value pairs, or into an error with no pairs.
 * ParseHeaderString looks for forbidden characters in the whole text before splitting it, then
 * checks each name for form, ownership and repetition and stops at the first error. Names are
 * compared without regard to case.
 */
#include "services/header_string.h"

#include <cctype>

namespace corvend::services {

bool IsHeaderToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool SameHeaderName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IsReservedHeader(std::string_view name) {
  for (std::string_view owned : {"Host", "Content-Length", "Transfer-Encoding", "Connection"})
    if (SameHeaderName(name, owned)) return true;
  constexpr std::string_view kProxy = "x-vornproxy-";
  // Any name with this prefix is reserved: "X-VornProxy-Id" is, "x-vornproxy" without the final
  // hyphen is not.
  return name.size() >= kProxy.size() && SameHeaderName(name.substr(0, kProxy.size()), kProxy);
}

ParsedHeaders ParseHeaderString(std::string_view text) {
  ParsedHeaders out;
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    out.error = "Header string holds a line break or NUL";
    return out;
  }
  std::size_t start = 0;
  // For "A=1,B=2" the items start at 0 and 4; start then becomes 8, past the size of 7, and the
  // loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || item.find('=', eq + 1) != std::string_view::npos) continue;
    const std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
    if (!IsHeaderToken(name)) {
      out.error = "Header name '" + std::string(name) + "' is not a valid HTTP header name";
      break;
    }
    if (IsReservedHeader(name)) {
      out.error = "Header '" + std::string(name) + "' is set by the transport and cannot be given";
      break;
    }
    for (const auto& [n, v] : out.headers)
      if (SameHeaderName(n, name)) out.error = "Header '" + std::string(name) + "' is given twice";
    if (!out.ok()) break;
    out.headers.emplace_back(name, value);
  }
  if (!out.ok()) out.headers.clear();
  return out;
}

}  // namespace corvend::services
