// Build info and editor metadata arrive inside downloaded bundles: any text must either
// parse or fail with the documented errors, never crash or throw anything else.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "core/corvend_build_info.h"
#include "core/editor_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    if (data[0] % 2 == 0) {
      corvend::core::CorvendBuildInfo info(corvend::core::CorvendBuildData::FromJsonData(text));
      info.Index();
      for (const auto& meta : info.data.corvendBehaviourMetas) {
        (void)info.GetScriptPathByTypeName(meta.className);
        (void)info.Inherits(meta.filePath, meta.filePath);
      }
    } else {
      corvend::core::EditorMetadataJson::FromJsonData(text);
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
