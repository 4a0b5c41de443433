// The console's preference reader takes whatever bytes sit in "devconsole.dat": any input
// must read as a store or be refused, never crash. A store it accepts must write back to a
// text that reads as the same store, and that text must not change on a second round.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devconsole/dev_console_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvend::devconsole::DevConsoleData;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto read = DevConsoleData::Parse(text, &why);
  if (!read) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  const std::string written = DevConsoleData::Serialize(*read);
  const auto again = DevConsoleData::Parse(written, &why);
  if (!again || *again != *read) __builtin_trap();
  if (DevConsoleData::Serialize(*again) != written) __builtin_trap();
  return 0;
}
