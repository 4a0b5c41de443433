// The character's records from a hostile peer: each reader takes or refuses any bytes
// without crashing, and whatever it takes writes back to the bytes it read; a diff body
// applied to a fixed base gives a state or null, never a crash, and a state it gives
// passes the diff's CRC.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "simulation/character/character_records.h"

using namespace corvend;
using namespace corvend::simulation;

namespace {

// Runs one read and write round trip. The reader may refuse with NetworkReadError, which ends the
// check; any other exception escapes and fails the run. Bytes left over after the value are
// allowed, since just the part the reader consumed is compared.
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
  // The size test comes first because std::equal walks the written length over the input and would
  // run past its end if the writer produced more than was read.
  if (w.data().size() != used || !std::equal(w.data().begin(), w.data().end(), bytes.begin())) std::abort();
}

// Both bases are built once and live until exit, so the returned reference stays valid. The second
// is a copy of the first plus a 12-byte custom blob, so it must be declared after it.
const CharacterSnapshotData& Base(bool withCustom) {
  static const CharacterSnapshotData plain = [] {
    CharacterSnapshotData s;
    s.tick = 100;
    s.lastProcessedCommand = 90;
    s.time = 2.5;
    s.position = {1, 2, 3};
    s.currentSpeed = 6;
    s.canJump = 255;
    s.isGrounded = true;
    return s;
  }();
  static const CharacterSnapshotData custom = [] {
    CharacterSnapshotData s = plain;
    s.customData = core::BinaryBlob(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    return s;
  }();
  return withCustom ? custom : plain;
}

void ApplyOnBase(std::span<const std::uint8_t> bytes, bool withCustom) {
  const CharacterSnapshotData& base = Base(withCustom);
  CharacterStateDiff diff;
  diff.baseTick = base.tick;
  // The checksum is read low byte first: 78 56 34 12 gives 0x12345678. With fewer than four bytes
  // crc32 keeps its initial value and all the bytes become the diff body.
  if (bytes.size() >= 4) {
    diff.crc32 = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                 static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    bytes = bytes.subspan(4);
  }
  diff.data.assign(bytes.begin(), bytes.end());
  auto rebuilt = base.ApplyDiff(diff);
  // Null counts as a refusal. The downcast is unchecked and relies on a character base rebuilding
  // a character snapshot.
  if (rebuilt && static_cast<CharacterSnapshotData&>(*rebuilt).ComputeCrc32() != diff.crc32) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  // A first byte of 7 gives 7 % 5 = 2, the input record.
  switch (data[0] % 5) {
    case 0:
      Check<CharacterSnapshotData>(bytes, &CharacterSnapshotDataSerializer::ReadCharacterSnapshotData,
                                   &CharacterSnapshotDataSerializer::WriteCharacterSnapshotData);
      break;
    case 1:
      Check<CharacterStateDiff>(bytes, &CharacterDiffDataSerializer::ReadCharacterStateDiff,
                                &CharacterDiffDataSerializer::WriteCharacterStateDiff);
      break;
    case 2:
      Check<CharacterInputData>(bytes, &CharacterInputDataSerializer::ReadCharacterInputData,
                                &CharacterInputDataSerializer::WriteCharacterInputData);
      break;
    case 3: ApplyOnBase(bytes, false); break;
    default: ApplyOnBase(bytes, true); break;
  }
  return 0;
}
