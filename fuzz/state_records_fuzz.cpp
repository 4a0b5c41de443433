// The sample state system's records from a hostile peer: each reader takes or refuses
// any bytes without crashing, and whatever it takes writes back to the bytes it read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "simulation/test_movement.h"

using namespace corvend;
using namespace corvend::simulation;

namespace {

template <class T>
void Check(std::span<const std::uint8_t> bytes, std::shared_ptr<T> (*read)(netfw::NetworkReader&),
           void (*write)(netfw::NetworkWriter&, const std::shared_ptr<T>&)) {
  netfw::NetworkReader r(bytes);
  std::shared_ptr<T> value;
  try {
    value = read(r);
  } catch (const netfw::NetworkReadError&) {
    return;
  }
  netfw::NetworkWriter w;
  write(w, value);
  const std::size_t used = r.position();
  if (w.data().size() != used || !std::equal(w.data().begin(), w.data().end(), bytes.begin())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: Check<TestMovementState>(bytes, &ReadTestMovementState, &WriteTestMovementState); break;
    case 1: Check<TestMovementDiff>(bytes, &ReadTestMovementDiff, &WriteTestMovementDiff); break;
    default: Check<TestMovementInput>(bytes, &ReadTestMovementInput, &WriteTestMovementInput); break;
  }
  return 0;
}
