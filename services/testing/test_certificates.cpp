/*
 * Writes a test CA, an unrelated second CA and a localhost server certificate by running shell
 * commands in turn. The commands are joined by &&, so the first failure stops the rest and its
 * command line is what the caller gets. The server request and the CA must be on disk before the
 * signing step, which reads both.
 */
#include "services/testing/test_certificates.h"

#include <cstdlib>

namespace corvend::services::testing {

namespace {

// The tool's output is discarded, and `error` is written on failure only.
bool Run(const std::string& command, std::string& error) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
  error = "failed: " + command;
  return false;
}

}  // namespace

bool HaveOpensslTool() {
  return std::system("command -v openssl >/dev/null 2>&1") == 0;
}

bool MakeTestCertificates(const std::string& folder, std::string& error) {
  // Quoted so that a space in the folder path does not split the argument.
  const std::string d = "'" + folder + "'";
  const std::string subj = " -subj /CN=";
  return Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + d + "/ca.key -out " + d + "/ca.crt" + subj +
                 "corvend-test-ca",
             error) &&
         Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + d + "/other-ca.key -out " + d +
                 "/other-ca.crt" + subj + "corvend-other-ca",
             error) &&
         Run("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/server.key -out " + d + "/server.csr" + subj +
                 "localhost",
             error) &&
         Run("printf 'subjectAltName=DNS:localhost\\n' > " + d + "/san.ext", error) &&
         Run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d + "/server.crt",
             error);
}

}  // namespace corvend::services::testing
