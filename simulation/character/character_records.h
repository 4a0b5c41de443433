#pragma once
// The networked character's three records and their wire forms.
//
//   CharacterSnapshotData  the state at one tick: recorded, sent whole, compared in
//                          reconciliation and diffed against an older state
//   CharacterInputData     one input command of the owning client
//   CharacterStateDiff     a compact difference to a newer state, with the CRC-32 of
//                          that state so that the client can tell an exact rebuild
//
// Wire forms (little-endian, no presence byte; the remote call's payload delimits them):
//   state  flags u8, custom length i32, custom bytes, time f64, tick i32,
//          lastProcessedCommand i32, position 3f, velocity 3f, lookVector 3 x i16 (x1000),
//          currentSpeed f32, speedModifier u16 (x1000), canJump u8, state u8,
//          jumpCount u8                                             60 + custom bytes
//   input  flags u8 (crouch, jump, sprint), commandNumber i32, lookVector 3 x i16,
//          moveDir 3f, custom bytes to the end                      23 + custom bytes
//   diff   baseTick i32, crc32 u32, body to the end                 8 + body
// Diff body: time delta u16 (ms, clamped), tick and command deltas u16 (low 16 bits),
// change mask i16, the new values of the changed fields in bit order, then the custom
// bytes' BinaryBlob diff when both states carry custom bytes.
//
// Readers refuse a custom length outside 0..bytes left, a number that is not finite, a
// state byte above 4 and input flag bits 3 to 7, so whatever they take writes back to
// the bytes they read. ApplyDiff reads its body bounds-checked and answers null for a
// body it cannot read.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/binary_blob.h"
#include "platform/engine/vector.h"
#include "platform/netfw/network_writer.h"
#include "simulation/networked_state.h"

namespace corvend::simulation {

enum class CharacterState : std::int32_t { Idle = 0, Running = 1, Airborne = 2, Sprinting = 3, Crouching = 4 };
inline constexpr std::int32_t kCharacterStateMax = 4;
const char* CharacterStateName(CharacterState state);

struct CharacterSnapshotData;

// The movement component's part in Compare: after the fields match, scripts may give
// their own verdict (FireTsCompare raises the comparison event; a handler sets
// compareResult).
class CharacterSnapshotComparer {
 public:
  bool compareResult = false;
  virtual void FireTsCompare(const CharacterSnapshotData& a, const CharacterSnapshotData& b) = 0;

 protected:
  ~CharacterSnapshotComparer() = default;
};

// currentSpeed as Compare and the CRC see it: x 100 in double, rounded half to even, / 100.
double RoundSpeed(float currentSpeed);

struct CharacterStateDiff final : StateDiff {
  std::vector<std::uint8_t> data;  // the diff body
};

struct CharacterSnapshotData final : StateSnapshot {
  CharacterSnapshotData() = default;
  // Copies go through CopyFrom, so a copy never carries the CRC of other contents.
  CharacterSnapshotData(const CharacterSnapshotData& other) : StateSnapshot() { CopyFrom(other); }
  CharacterSnapshotData& operator=(const CharacterSnapshotData& other) {
    CopyFrom(other);
    return *this;
  }

  bool inputDisabled = false;
  bool isFlying = false;
  bool isSprinting = false;
  bool airborneFromImpulse = false;  // airborne by an impulse or teleport, not a jump or fall
  bool alreadyJumped = false;        // the current jump press has made its jump
  bool isCrouching = false;
  bool prevStepUp = false;
  bool isGrounded = false;
  engine::Vector3 position{0, 0, 0};
  engine::Vector3 velocity{0, 0, 0};
  engine::Vector3 lookVector{0, 0, 0};
  float currentSpeed = 0;
  float speedModifier = 1;
  std::uint8_t jumpCount = 0;
  CharacterState state = CharacterState::Idle;
  std::uint8_t canJump = 0;  // 255 while grounded, then the coyote ticks left
  std::optional<core::BinaryBlob> customData;
  // Cached CRC-32; 0 means not computed yet (a state whose CRC is 0 recomputes it).
  mutable std::uint32_t _crc32 = 0;

  // Squared-distance threshold of the diff's vector fields (1e-5 squared, in float).
  static constexpr float kDiffEpsilonSq = 9.9999994e-11f;
  // Compare's threshold on squared position and velocity distances.
  static constexpr double kCompareEpsilonSq = 1e-4;

  std::string ToString() const;
  // Flags, jumpCount, lastProcessedCommand, state, quantised speedModifier, rounded
  // currentSpeed, and positions and velocities within 0.01; then the scripts' verdict.
  // Needs the movement component as `system` (a CharacterSnapshotComparer).
  bool Compare(const NetworkedStateSystemBase* system, const StateSnapshot& other) const override;
  // Null when both carry custom bytes and those are too long for a blob diff.
  std::shared_ptr<StateDiff> CreateDiff(const StateSnapshot& newer) const override;
  // Null for a diff of another base, a body that cannot be read, custom bytes for a base
  // without any, or a rebuild that fails the CRC.
  std::shared_ptr<StateSnapshot> ApplyDiff(const StateDiff& diff) const override;
  std::shared_ptr<StateSnapshot> Clone() const override;
  std::shared_ptr<CharacterSnapshotData> CloneState() const;
  // Overwrites every field with the other's (custom bytes copied) and clears the cached
  // CRC, which belonged to the old contents.
  void CopyFrom(const CharacterSnapshotData& copySnapshot);
  std::uint32_t ComputeCrc32() const;
};

struct CharacterInputData final : InputCommand {
  engine::Vector3 moveDir{0, 0, 0};  // length at most 1 from honest clients
  bool jump = false;
  bool crouch = false;
  bool sprint = false;
  engine::Vector3 lookVector{0, 0, 0};
  std::optional<core::BinaryBlob> customData;

  // "command: " and the command number.
  std::string ToString() const;
  // The copy's tick is 0.
  std::shared_ptr<InputCommand> Clone() const override;
  std::shared_ptr<CharacterInputData> CloneInput() const;
};

using CharacterSnapshotPtr = std::shared_ptr<CharacterSnapshotData>;
using CharacterInputPtr = std::shared_ptr<CharacterInputData>;
using CharacterDiffPtr = std::shared_ptr<CharacterStateDiff>;

// The writers throw std::invalid_argument for a null record (the forms have no null).
struct CharacterSnapshotDataSerializer {
  static constexpr std::size_t kFixedBytes = 60;
  // Bits 0 to 7 of `bools` from the state's eight flags, in wire order.
  static void EncodeBools(std::uint8_t& bools, const CharacterSnapshotData& value);
  static void WriteCharacterSnapshotData(netfw::NetworkWriter& w, const CharacterSnapshotPtr& value);
  static CharacterSnapshotPtr ReadCharacterSnapshotData(netfw::NetworkReader& r);
};

struct CharacterInputDataSerializer {
  static constexpr std::size_t kFixedBytes = 23;
  static void WriteCharacterInputData(netfw::NetworkWriter& w, const CharacterInputPtr& value);
  static CharacterInputPtr ReadCharacterInputData(netfw::NetworkReader& r);
};

struct CharacterDiffDataSerializer {
  static constexpr std::size_t kFixedBytes = 8;
  static void WriteCharacterStateDiff(netfw::NetworkWriter& w, const CharacterDiffPtr& diff);
  static CharacterDiffPtr ReadCharacterStateDiff(netfw::NetworkReader& r);
};

// Registers the three codecs with the framework's codec registry; idempotent.
void RegisterCharacterRecordCodecs();

}  // namespace corvend::simulation
