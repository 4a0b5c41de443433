// The program's messages and records from a hostile peer: the first byte picks a row of
// the codec table, the rest is read as that type. Whatever reads must write back to the
// bytes it read (a row with compressed fields: to bytes that, read again, write back the
// same), and nothing may crash or hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <span>
#include <vector>

#include "content/luau_scripts_dto.h"
#include "net/network_codecs.h"

using corvend::net::NetworkCodecs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NetworkCodecs::InitReadWriters();
  corvend::content::LuauScriptsDtoSerializer::Register();
  if (size == 0) return 0;
  const auto& rows = NetworkCodecs::Entries();
  const NetworkCodecs::Entry& row = rows[data[0] % rows.size()];
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  std::vector<std::uint8_t> again;
  std::size_t read = 0;
  try {
    read = row.readWrite(body, again);
  } catch (const corvend::netfw::NetworkReadError&) {
    return 0;
  }
  if (read > body.size()) std::abort();
  if (!row.sameBytes) {
    std::vector<std::uint8_t> third;
    if (row.readWrite(again, third) != again.size() || third != again) std::abort();
    return 0;
  }
  if (again.size() != read || !std::equal(again.begin(), again.end(), body.begin())) std::abort();
  return 0;
}
