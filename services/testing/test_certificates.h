#pragma once
// Certificates for tests' TLS peers, made with the openssl tool in a folder of the
// caller's: "ca.crt" (and its key), "server.crt" and "server.key" signed by it for the
// name "localhost" only, and "other-ca.crt", a CA that signed nothing here.

#include <string>

namespace corvend::services::testing {

// False with the failing command in `error`.
bool MakeTestCertificates(const std::string& folder, std::string& error);
// True when the openssl tool is on the path.
bool HaveOpensslTool();

}  // namespace corvend::services::testing
