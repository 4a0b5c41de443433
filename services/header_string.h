#pragma once
// The header string callers pass request headers in: items separated by ",", each a
// name, "=" and a value. An empty item, one without "=" or with more than one is dropped.
// A name given twice, a name that is not an HTTP token or that the transport or the
// egress proxy owns, and a CR, LF or NUL anywhere fail the parse with a reason.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvend::services {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ParsedHeaders {
  HeaderList headers;  // in the string's order
  std::string error;   // empty when the string is fine
  bool ok() const { return error.empty(); }
};

ParsedHeaders ParseHeaderString(std::string_view text);

// True for an HTTP token (RFC 9110 tchar+).
bool IsHeaderToken(std::string_view name);
// True for a name only the transport or the proxy may set.
bool IsReservedHeader(std::string_view name);
bool SameHeaderName(std::string_view a, std::string_view b);

}  // namespace corvend::services
