/*
 * Answers which directives a script asset carries and what MD5 its source file has. The directive
 * lookups read two optional parallel arrays and touch no file, while the hash reads the whole file
 * again on each call.
 */
#include "core/corvend_script.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace corvend::core {

bool CorvendScript::HasDirective(std::string_view directive) const {
  if (!m_directives) return false;
  for (const std::string& d : *m_directives) {
    if (d == directive) return true;
  }
  return false;
}

std::optional<std::string> CorvendScript::GetDirectiveValue(std::string_view directive) const {
  if (!m_directives || !m_directiveValues || m_directives->size() != m_directiveValues->size()) {
    return std::nullopt;
  }
  // The first match wins, so a repeated directive gives its earliest value.
  for (size_t i = 0; i < m_directives->size(); ++i) {
    if ((*m_directives)[i] == directive) return (*m_directiveValues)[i];
  }
  return std::nullopt;
}

std::string CorvendScript::sourceFileHash() const {
  std::ifstream in(assetPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the script source " + assetPath);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half goes first and leading zeros stay: byte 0x0a becomes "0a".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace corvend::core
