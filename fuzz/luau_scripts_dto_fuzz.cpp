// Compiled-script bundles arrive from game servers and from the client's cache file: any
// bytes must be refused with the reader's or zstd's error, and a bundle that reads must
// write back to bytes that read as the same scripts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "content/luau_scripts_dto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvend::content::LuauScriptsDto;
  using corvend::content::LuauScriptsDtoSerializer;
  // Smaller limits than a client's keep each input fast; the checks are the same.
  static const bool ready = [] {
    LuauScriptsDtoSerializer::limits().maxScriptBytes = 1u << 20;
    LuauScriptsDtoSerializer::limits().maxSetBytes = 8u << 20;
    return true;
  }();
  (void)ready;
  LuauScriptsDtoSerializer::ClearCache();
  LuauScriptsDto dto;
  try {
    corvend::netfw::NetworkReader reader(std::span<const uint8_t>(data, size));
    dto = LuauScriptsDtoSerializer::ReadLuauScriptsDto(reader);
  } catch (const corvend::netfw::NetworkReadError&) {
    return 0;
  } catch (const corvend::content::ZstdException&) {
    return 0;
  }
  corvend::netfw::NetworkWriter writer;
  LuauScriptsDtoSerializer::WriteLuauScriptsDto(writer, dto);
  corvend::netfw::NetworkReader again(writer.data());
  if (!(LuauScriptsDtoSerializer::ReadLuauScriptsDto(again) == dto) || again.remaining() != 0) std::abort();
  (void)LuauScriptsDtoSerializer::ComputeScriptsHash(dto);
  return 0;
}
