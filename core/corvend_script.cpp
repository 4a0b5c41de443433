#include "core/corvend_script.h"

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
  for (size_t i = 0; i < m_directives->size(); ++i) {
    if ((*m_directives)[i] == directive) return (*m_directiveValues)[i];
  }
  return std::nullopt;
}

}  // namespace corvend::core
