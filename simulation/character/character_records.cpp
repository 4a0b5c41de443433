/*
 * Turns character state, input and state diffs into bytes and back, and decides whether two states
 * agree. A diff starts in CreateDiff, which writes the fields that changed against a base, and
 * ends in ApplyDiff, which clones the same base, overlays those fields and accepts the result just
 * when its CRC equals the one sent along. Compare and ComputeCrc32 work on quantized look, speed
 * and modifier values where they use them, because the receiving end does not hold the sender's
 * exact floats. Writers and readers mirror each other field by field without tags, so a change to
 * one side's order or widths needs the same change on the other.
 */
#include "simulation/character/character_records.h"

#include <fmt/format.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "core/bit_util.h"
#include "core/network_serialization_util.h"
#include "platform/engine/debug.h"

namespace corvend::simulation {

namespace {

using core::BitUtil;
using NSU = core::NetworkSerializationUtil;

// Left squared to spare the root, so callers must compare it with a squared threshold: points 3
// apart in x and 4 in z give 25, not 5.
float SqrDistance(const engine::Vector3& a, const engine::Vector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The negated less-than makes a NaN distance count as a difference, since each comparison with NaN
// is false. A distance exactly at the threshold counts as a difference too.
bool DiffersForDiff(const engine::Vector3& a, const engine::Vector3& b) {
  return !(SqrDistance(a, b) < CharacterSnapshotData::kDiffEpsilonSq);
}

// Takes 6 bytes where three floats would take 12, at the price of precision. Whatever compares or
// hashes a look vector across the wire has to use the same compressed form.
void WriteLook(netfw::NetworkWriter& w, const engine::Vector3& v) {
  w.WriteInt16(NSU::CompressToShort(v.x));
  w.WriteInt16(NSU::CompressToShort(v.y));
  w.WriteInt16(NSU::CompressToShort(v.z));
}

// Declarators in one declaration are evaluated from left to right, so x, y and z come off the wire
// in the order WriteLook put them there.
engine::Vector3 ReadLook(netfw::NetworkReader& r) {
  const std::int16_t x = r.ReadInt16(), y = r.ReadInt16(), z = r.ReadInt16();
  return {NSU::DecompressShort(x), NSU::DecompressShort(y), NSU::DecompressShort(z)};
}

// NaN and the infinities are valid bit patterns for a float, so the plain read accepts them. They
// are stopped here, before they reach a state, where a NaN position would make Compare fail even
// against itself.
float FiniteFloat(netfw::NetworkReader& r, const char* type) {
  const float v = r.ReadFloat();
  if (!std::isfinite(v)) r.Fail(type, "a number that is not finite");
  return v;
}

engine::Vector3 FiniteVector3(netfw::NetworkReader& r, const char* type) {
  const float x = FiniteFloat(r, type), y = FiniteFloat(r, type), z = FiniteFloat(r, type);
  return {x, y, z};
}

// The range is checked before the cast, so no state outside the enum's known values gets into a
// snapshot. The code after Fail relies on it not returning; ApplyDiff catches the read error and
// turns it into a refused diff.
CharacterState ReadStateByte(netfw::NetworkReader& r, const char* type) {
  const std::uint8_t b = r.ReadByte();
  if (b > kCharacterStateMax) r.Fail(type, fmt::format("character state {} (at most {})", b, kCharacterStateMax));
  return static_cast<CharacterState>(b);
}

// The inverse of EncodeBools: both must give each flag the same bit. It assigns all eight flags,
// so a diff that changes a single flag still carries the whole byte.
void DecodeBools(std::uint8_t bools, CharacterSnapshotData& s) {
  s.inputDisabled = BitUtil::GetBit(bools, 0);
  s.isFlying = BitUtil::GetBit(bools, 1);
  s.isSprinting = BitUtil::GetBit(bools, 2);
  s.airborneFromImpulse = BitUtil::GetBit(bools, 3);
  s.alreadyJumped = BitUtil::GetBit(bools, 4);
  s.isCrouching = BitUtil::GetBit(bools, 5);
  s.prevStepUp = BitUtil::GetBit(bools, 6);
  s.isGrounded = BitUtil::GetBit(bools, 7);
}

// Packs the flags so that Compare, CreateDiff and the CRC can treat eight bools as one number.
// canJump is not among them and has to be handled separately wherever the flags are.
std::uint8_t Flags(const CharacterSnapshotData& s) {
  std::uint8_t b = 0;
  CharacterSnapshotDataSerializer::EncodeBools(b, s);
  return b;
}

// Adds a 16-bit step to a 32-bit counter, wrapping as the wire does.
std::int32_t AddWrapped(std::int32_t value, std::uint16_t step) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + step);
}

// The difference modulo 65536, computed unsigned because signed overflow would be undefined. From
// 65530 to 65540 it is 10, and from 2147483647 to -2147483648 it is 1; AddWrapped restores both. A
// newer value that lies behind, or 65536 or more ahead, does not come back: from 10 to 5 gives
// 65531, which AddWrapped turns into 65541. The CRC covers both counters, so ApplyDiff can notice
// such a result.
std::uint16_t Low16Delta(std::int32_t newer, std::int32_t older) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(newer) - static_cast<std::uint32_t>(older));
}

// Bit positions in the diff's mask, which are part of the wire format. The optional fields follow
// the mask in this same order, from the lowest bit up. Nine bits are in use, which is why the mask
// is 16 bits wide and not a byte.
enum MaskBit : int32_t {
  kFlags = 0,
  kPosition = 1,
  kVelocity = 2,
  kLook = 3,
  kSpeed = 4,
  kSpeedModifier = 5,
  kJumpCount = 6,
  kStateBit = 7,
  kCanJump = 8,
};

constexpr const char* kDiffBody = "CharacterStateDiff body";

}  // namespace

// The switch has no default, so a compiler can warn when an enumerator is added without a name. A
// value cast from outside the enum falls through to the last return.
const char* CharacterStateName(CharacterState state) {
  switch (state) {
    case CharacterState::Idle: return "Idle";
    case CharacterState::Running: return "Running";
    case CharacterState::Airborne: return "Airborne";
    case CharacterState::Sprinting: return "Sprinting";
    case CharacterState::Crouching: return "Crouching";
  }
  return "Unknown";
}

double RoundSpeed(float currentSpeed) {
  // nearbyint rounds halves to even in the default rounding mode, which the program
  // never changes.
  return std::nearbyint(static_cast<double>(currentSpeed) * 100.0) / 100.0;
}

// ---- state

std::string CharacterSnapshotData::ToString() const {
  std::string s;
  s += fmt::format("Time: {}\n", time);
  s += fmt::format("Tick: {}\n", tick);
  s += fmt::format("LastProcessedCommand: {}\n", lastProcessedCommand);
  s += fmt::format("Position: {}\n", position.ToString());
  s += fmt::format("Velocity: {}\n", velocity.ToString());
  s += fmt::format("CurrentSpeed: {}\n", currentSpeed);
  // The compressed number stands beside the float because Compare and the CRC look at the
  // compressed one. Two dumps can show different floats here and still count as equal.
  s += fmt::format("SpeedModifier: {} ({})\n", speedModifier, NSU::CompressToUshort(speedModifier));
  s += fmt::format("CanJump: {}\n", canJump);
  s += fmt::format("State: {}\n", CharacterStateName(state));
  s += fmt::format("IsGrounded: {}\n", isGrounded);
  s += fmt::format("PrevStepUp: {}\n", prevStepUp);
  s += fmt::format("IsCrouching: {}\n", isCrouching);
  s += fmt::format("IsSprinting: {}\n", isSprinting);
  s += fmt::format("AlreadyJumped: {}\n", alreadyJumped);
  s += fmt::format("AirborneFromImpulse: {}\n", airborneFromImpulse);
  s += fmt::format("JumpCount: {}\n", jumpCount);
  s += fmt::format("IsFlying: {}\n", isFlying);
  s += fmt::format("InputDisabled: {}\n", inputDisabled);
  s += fmt::format("LookVector: {} ({}, {}, {})\n", lookVector.ToString(), NSU::CompressToShort(lookVector.x),
                   NSU::CompressToShort(lookVector.y), NSU::CompressToShort(lookVector.z));
  s += "CustomData: ";
  s += customData ? fmt::format("Size: {}", customData->dataSize()) : std::string("null");
  return s;
}

// Answers whether two snapshots agree closely enough, in two stages: the built-in fields first,
// then the movement component's script event. A system or snapshot of the wrong type logs a
// warning and counts as a mismatch, where CreateDiff and ApplyDiff throw. Time, tick, canJump, the
// look vector and the custom data are not part of the built-in stage.
bool CharacterSnapshotData::Compare(const NetworkedStateSystemBase* system, const StateSnapshot& other) const {
  auto* comparer = dynamic_cast<const CharacterSnapshotComparer*>(system);
  if (comparer == nullptr) {
    engine::Debug::LogWarning("Character snapshot comparison did not receive the correct state system. Report this.");
    return false;
  }
  auto* o = dynamic_cast<const CharacterSnapshotData*>(&other);
  if (o == nullptr) {
    engine::Debug::LogWarning("Character snapshot comparison did not receive the correct snapshot type. Report this.");
    return false;
  }
  // Speeds and modifiers are compared in rounded or compressed form, position and velocity by
  // squared distance. The negated less-than turns a NaN into a mismatch.
  if (Flags(*this) != Flags(*o) || jumpCount != o->jumpCount || lastProcessedCommand != o->lastProcessedCommand ||
      state != o->state || NSU::CompressToUshort(speedModifier) != NSU::CompressToUshort(o->speedModifier) ||
      RoundSpeed(currentSpeed) != RoundSpeed(o->currentSpeed) ||
      !(static_cast<double>(SqrDistance(position, o->position)) < kCompareEpsilonSq) ||
      !(static_cast<double>(SqrDistance(velocity, o->velocity)) < kCompareEpsilonSq)) {
    return false;
  }
  // The component is live; only its verdict field and its script event are touched.
  auto* movement = const_cast<CharacterSnapshotComparer*>(comparer);
  // The field keeps the verdict of the previous comparison, so it is set to true before the event
  // fires. An event that leaves it alone thus means a match. As this point is reached only after
  // the built-in checks passed, the event can reject a match but cannot overrule a mismatch.
  movement->compareResult = true;
  movement->FireTsCompare(*this, *o);
  return movement->compareResult;
}

// Builds the body that turns this snapshot into the newer one. A null result is no error: it tells
// the caller to send the full state. A newer snapshot of another type throws.
std::shared_ptr<StateDiff> CharacterSnapshotData::CreateDiff(const StateSnapshot& newer) const {
  auto* n = dynamic_cast<const CharacterSnapshotData*>(&newer);
  if (n == nullptr) throw std::invalid_argument("Invalid snapshot for diff generation.");

  std::optional<std::vector<std::uint8_t>> customDiff;
  if (customData && n->customData) {
    customDiff = customData->CreateDiff(*n->customData);
    // Too long for a blob diff: the full state goes instead.
    if (!customDiff) return nullptr;
  }

  // Position, velocity and look are left out while they move less than the threshold, so the
  // receiver keeps the base's value for them. The other fields are compared exactly, and a speed
  // change too small for RoundSpeed to show is still sent.
  const std::uint8_t baseFlags = Flags(*this), newFlags = Flags(*n);
  std::int16_t mask = 0;
  BitUtil::SetBit(mask, kFlags, baseFlags != newFlags);
  BitUtil::SetBit(mask, kPosition, DiffersForDiff(position, n->position));
  BitUtil::SetBit(mask, kVelocity, DiffersForDiff(velocity, n->velocity));
  BitUtil::SetBit(mask, kLook, DiffersForDiff(lookVector, n->lookVector));
  BitUtil::SetBit(mask, kSpeed, currentSpeed != n->currentSpeed);
  BitUtil::SetBit(mask, kSpeedModifier, speedModifier != n->speedModifier);
  BitUtil::SetBit(mask, kJumpCount, jumpCount != n->jumpCount);
  BitUtil::SetBit(mask, kStateBit, state != n->state);
  BitUtil::SetBit(mask, kCanJump, canJump != n->canJump);

  netfw::NetworkWriterPool::Handle w = netfw::NetworkWriterPool::Get();
  // Time, tick and command number are written whether or not they changed, as steps from the base.
  // With the mask they make 8 bytes, so a diff in which only the position changed is 8 + 12 = 20
  // bytes long.
  w->WriteUInt16(NSU::CompressToUshort(n->time - time));
  w->WriteUInt16(Low16Delta(n->tick, tick));
  w->WriteUInt16(Low16Delta(n->lastProcessedCommand, lastProcessedCommand));
  w->WriteInt16(mask);
  if (BitUtil::GetBit(mask, kFlags)) w->WriteByte(newFlags);
  if (BitUtil::GetBit(mask, kPosition)) w->WriteVector3(n->position);
  if (BitUtil::GetBit(mask, kVelocity)) w->WriteVector3(n->velocity);
  if (BitUtil::GetBit(mask, kLook)) WriteLook(*w, n->lookVector);
  if (BitUtil::GetBit(mask, kSpeed)) w->WriteFloat(n->currentSpeed);
  if (BitUtil::GetBit(mask, kSpeedModifier)) w->WriteUInt16(NSU::CompressToUshort(n->speedModifier));
  if (BitUtil::GetBit(mask, kJumpCount)) w->WriteByte(n->jumpCount);
  if (BitUtil::GetBit(mask, kStateBit)) w->WriteByte(static_cast<std::uint8_t>(n->state));
  if (BitUtil::GetBit(mask, kCanJump)) w->WriteByte(n->canJump);
  // The custom part has no length of its own and must stay last, because ApplyDiff takes
  // everything after the masked fields as custom bytes. Nothing is written unless both snapshots
  // have a blob.
  if (customDiff) w->WriteBytes(customDiff->data(), customDiff->size());

  auto diff = std::make_shared<CharacterStateDiff>();
  diff->baseTick = tick;
  // Hashes the newer snapshot itself, not the base with the diff applied, so the receiver checks
  // its rebuilt state against the sender's real one. The call also caches the value in the newer
  // snapshot.
  diff->crc32 = n->ComputeCrc32();
  diff->data.assign(w->data().begin(), w->data().end());
  return diff;
}

// Rebuilds the newer snapshot from this base and leaves the base untouched. A wrong diff type
// throws, while a wrong base, a malformed body or a CRC mismatch gives null, so callers must test
// the result.
std::shared_ptr<StateSnapshot> CharacterSnapshotData::ApplyDiff(const StateDiff& diff) const {
  auto* d = dynamic_cast<const CharacterStateDiff*>(&diff);
  if (d == nullptr) throw std::invalid_argument("Invalid snapshot for applying diff.");
  // The body holds steps relative to one particular base. A step of 3 made for tick 100 would turn
  // a base at tick 90 into 93 instead of 103.
  if (tick != d->baseTick) {
    engine::Debug::LogWarning(fmt::format(
        "Snapshot diff was applied to the wrong base snapshot. Report this. Diff base {} was applied to {}", d->baseTick,
        tick));
    return nullptr;
  }

  // Starting from a full copy is what gives the fields absent from the mask their values. The copy
  // comes with its cached CRC cleared, which the check at the end depends on.
  std::shared_ptr<CharacterSnapshotData> result = CloneState();
  netfw::NetworkReader r(d->data);
  try {
    // The time step went through 16 bits, so the result may differ slightly from the sender's
    // time. Time is for that reason no input of the CRC.
    result->time = time + NSU::DecompressUShort(r.ReadUInt16());
    result->tick = AddWrapped(tick, r.ReadUInt16());
    result->lastProcessedCommand = AddWrapped(lastProcessedCommand, r.ReadUInt16());
    const std::int16_t mask = r.ReadInt16();
    if (BitUtil::GetBit(mask, kFlags)) DecodeBools(r.ReadByte(), *result);
    if (BitUtil::GetBit(mask, kPosition)) result->position = FiniteVector3(r, kDiffBody);
    if (BitUtil::GetBit(mask, kVelocity)) result->velocity = FiniteVector3(r, kDiffBody);
    if (BitUtil::GetBit(mask, kLook)) result->lookVector = ReadLook(r);
    if (BitUtil::GetBit(mask, kSpeed)) result->currentSpeed = FiniteFloat(r, kDiffBody);
    if (BitUtil::GetBit(mask, kSpeedModifier)) result->speedModifier = NSU::DecompressUShort(r.ReadUInt16());
    if (BitUtil::GetBit(mask, kJumpCount)) result->jumpCount = r.ReadByte();
    if (BitUtil::GetBit(mask, kStateBit)) result->state = ReadStateByte(r, kDiffBody);
    if (BitUtil::GetBit(mask, kCanJump)) result->canJump = r.ReadByte();
    // An exhausted body means the new state has no custom data, so the blob cloned from the base
    // must be dropped and not kept.
    if (r.remaining() == 0) {
      result->customData.reset();
    } else if (customData) {
      result->customData = customData->ApplyDiff(r.ReadSpan(r.remaining(), kDiffBody));
    } else {
      return nullptr;  // custom bytes for a base that has none
    }
  } catch (const netfw::NetworkReadError&) {
    return nullptr;  // a body shorter than its mask needs, or a value no state holds
  } catch (const std::out_of_range&) {
    return nullptr;  // a custom-bytes diff the blob refuses
  }
  // Must come after the last field is set, because the first call caches its value. It catches
  // wrong counters, flags, state or custom bytes. Time, position and velocity are outside the CRC,
  // since the diff may carry them inexactly or omit small changes.
  if (result->ComputeCrc32() != d->crc32) return nullptr;
  return result;
}

std::shared_ptr<StateSnapshot> CharacterSnapshotData::Clone() const { return CloneState(); }

std::shared_ptr<CharacterSnapshotData> CharacterSnapshotData::CloneState() const {
  auto c = std::make_shared<CharacterSnapshotData>();
  c->CopyFrom(*this);
  return c;
}

// Each field is listed by hand, so a new one has to be added here or clones, and with them
// ApplyDiff, lose it silently. Copying onto itself returns early and keeps the cached CRC.
void CharacterSnapshotData::CopyFrom(const CharacterSnapshotData& s) {
  if (&s == this) return;
  lastProcessedCommand = s.lastProcessedCommand;
  time = s.time;
  tick = s.tick;
  inputDisabled = s.inputDisabled;
  isFlying = s.isFlying;
  isSprinting = s.isSprinting;
  airborneFromImpulse = s.airborneFromImpulse;
  alreadyJumped = s.alreadyJumped;
  isCrouching = s.isCrouching;
  prevStepUp = s.prevStepUp;
  isGrounded = s.isGrounded;
  position = s.position;
  velocity = s.velocity;
  lookVector = s.lookVector;
  currentSpeed = s.currentSpeed;
  speedModifier = s.speedModifier;
  jumpCount = s.jumpCount;
  state = s.state;
  canJump = s.canJump;
  customData = s.customData;  // a deep copy: the blob owns its bytes
  // Cleared rather than copied: ApplyDiff edits its clone afterwards, and an inherited value would
  // describe the base instead of the result.
  _crc32 = 0;
}

// Both ends must feed identical bytes to the hash, so field order, widths and quantization here
// are as binding as the wire format. The result is cached, so fields must not change after the
// first call unless CopyFrom resets the object. Zero means not yet computed; a state whose CRC
// really is zero is just computed again with the same result.
std::uint32_t CharacterSnapshotData::ComputeCrc32() const {
  if (_crc32 != 0) return _crc32;
  // The fixed part in wire order (little-endian), then the custom bytes, chained.
  std::uint8_t buf[32];
  std::size_t n = 0;
  // Copies without a bounds check. The fixed fields take 1 + 4 + 4 + 6 + 8 + 2 + 1 + 1 + 1 = 28
  // bytes, and the custom count adds 4, which fills the 32-byte buffer exactly. Another field
  // needs a larger buffer.
  auto put = [&](const void* p, std::size_t k) {
    std::memcpy(buf + n, p, k);
    n += k;
  };
  static_assert(std::endian::native == std::endian::little, "the CRC input is little-endian");
  const std::uint8_t flags = Flags(*this);
  put(&flags, 1);
  put(&tick, 4);
  put(&lastProcessedCommand, 4);
  const std::int16_t look[3] = {NSU::CompressToShort(lookVector.x), NSU::CompressToShort(lookVector.y),
                                NSU::CompressToShort(lookVector.z)};
  put(look, 6);
  const double speed = RoundSpeed(currentSpeed);
  put(&speed, 8);
  const std::uint16_t modifier = NSU::CompressToUshort(speedModifier);
  put(&modifier, 2);
  put(&canJump, 1);
  const auto stateByte = static_cast<std::uint8_t>(state);
  put(&stateByte, 1);
  put(&jumpCount, 1);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  if (customData) {
    // The count is the blob's size plus one, and both ends must keep that form: 5 custom bytes put
    // 6 into the hash. Without a blob no count is hashed at all.
    const auto count = static_cast<std::uint32_t>(customData->data().size() + 1);
    put(&count, 4);
    crc = ::crc32(crc, buf, static_cast<uInt>(n));
    crc = ::crc32(crc, customData->data().data(), static_cast<uInt>(customData->data().size()));
  } else {
    crc = ::crc32(crc, buf, static_cast<uInt>(n));
  }
  _crc32 = static_cast<std::uint32_t>(crc);
  return _crc32;
}

// ---- input

std::string CharacterInputData::ToString() const { return fmt::format("command: {}", commandNumber); }

std::shared_ptr<InputCommand> CharacterInputData::Clone() const { return CloneInput(); }

// Copies field by field into a fresh object, so a new input field must be added here as well as to
// the writer and the reader.
std::shared_ptr<CharacterInputData> CharacterInputData::CloneInput() const {
  auto c = std::make_shared<CharacterInputData>();
  c->commandNumber = commandNumber;
  c->moveDir = moveDir;
  c->jump = jump;
  c->crouch = crouch;
  c->sprint = sprint;
  c->lookVector = lookVector;
  c->customData = customData;
  return c;
}

// ---- serializers

void CharacterSnapshotDataSerializer::EncodeBools(std::uint8_t& bools, const CharacterSnapshotData& v) {
  BitUtil::SetBit(bools, 0, v.inputDisabled);
  BitUtil::SetBit(bools, 1, v.isFlying);
  BitUtil::SetBit(bools, 2, v.isSprinting);
  BitUtil::SetBit(bools, 3, v.airborneFromImpulse);
  BitUtil::SetBit(bools, 4, v.alreadyJumped);
  BitUtil::SetBit(bools, 5, v.isCrouching);
  BitUtil::SetBit(bools, 6, v.prevStepUp);
  BitUtil::SetBit(bools, 7, v.isGrounded);
}

void CharacterSnapshotDataSerializer::WriteCharacterSnapshotData(netfw::NetworkWriter& w,
                                                                 const CharacterSnapshotPtr& value) {
  // The format has no marker for null, so a null pointer is refused before any byte is written.
  if (!value) throw std::invalid_argument("CharacterSnapshotData cannot be written as null");
  const CharacterSnapshotData& s = *value;
  w.WriteByte(Flags(s));
  if (s.customData) {
    // Here the custom bytes sit in the middle of the record, so they need a length in front,
    // unlike in inputs and diffs. A length of 0 stands for no custom data.
    w.WriteInt32(s.customData->dataSize());
    w.WriteBytes(s.customData->data().data(), s.customData->data().size());
  } else {
    w.WriteInt32(0);
  }
  w.WriteDouble(s.time);
  w.WriteInt32(s.tick);
  w.WriteInt32(s.lastProcessedCommand);
  w.WriteVector3(s.position);
  w.WriteVector3(s.velocity);
  WriteLook(w, s.lookVector);
  w.WriteFloat(s.currentSpeed);
  w.WriteUInt16(NSU::CompressToUshort(s.speedModifier));
  w.WriteByte(s.canJump);
  w.WriteByte(static_cast<std::uint8_t>(s.state));
  w.WriteByte(s.jumpCount);
}

CharacterSnapshotPtr CharacterSnapshotDataSerializer::ReadCharacterSnapshotData(netfw::NetworkReader& r) {
  constexpr const char* kType = "CharacterSnapshotData";
  auto s = std::make_shared<CharacterSnapshotData>();
  DecodeBools(r.ReadByte(), *s);
  const std::int32_t length = r.ReadInt32();
  // The fixed part after the custom bytes must still fit.
  if (length < 0 || static_cast<std::size_t>(length) > r.remaining())
    r.Fail(kType, fmt::format("custom length {} with {} bytes left", length, r.remaining()));
  // Length 0 leaves customData null. The copy gives the snapshot its own bytes, independent of the
  // reader's buffer.
  if (length > 0) s->customData = core::BinaryBlob::CopyOf(r.ReadSpan(static_cast<std::size_t>(length), kType));
  s->time = r.ReadDouble();
  if (!std::isfinite(s->time)) r.Fail(kType, "a time that is not finite");
  s->tick = r.ReadInt32();
  s->lastProcessedCommand = r.ReadInt32();
  s->position = FiniteVector3(r, kType);
  s->velocity = FiniteVector3(r, kType);
  s->lookVector = ReadLook(r);
  s->currentSpeed = FiniteFloat(r, kType);
  s->speedModifier = NSU::DecompressUShort(r.ReadUInt16());
  s->canJump = r.ReadByte();
  s->state = ReadStateByte(r, kType);
  s->jumpCount = r.ReadByte();
  return s;
}

void CharacterInputDataSerializer::WriteCharacterInputData(netfw::NetworkWriter& w, const CharacterInputPtr& value) {
  if (!value) throw std::invalid_argument("CharacterInputData cannot be written as null");
  const CharacterInputData& in = *value;
  std::uint8_t flags = 0;
  BitUtil::SetBit(flags, 0, in.crouch);
  BitUtil::SetBit(flags, 1, in.jump);
  BitUtil::SetBit(flags, 2, in.sprint);
  w.WriteByte(flags);
  w.WriteInt32(in.commandNumber);
  WriteLook(w, in.lookVector);
  w.WriteVector3(in.moveDir);
  // No length is written, so the custom bytes run to the end of the data. An input must therefore
  // be the last thing its reader sees.
  if (in.customData) w.WriteBytes(in.customData->data().data(), in.customData->data().size());
}

CharacterInputPtr CharacterInputDataSerializer::ReadCharacterInputData(netfw::NetworkReader& r) {
  constexpr const char* kType = "CharacterInputData";
  auto in = std::make_shared<CharacterInputData>();
  const std::uint8_t flags = r.ReadByte();
  // Three flags use bits 0 to 2, so 7 is the largest valid byte. Anything above it has a bit set
  // that the writer leaves at 0, and the input is refused instead of partly understood.
  if (flags > 7) r.Fail(kType, fmt::format("input flags {:#04x} (bits 3 to 7 must be 0)", flags));
  in->crouch = BitUtil::GetBit(flags, 0);
  in->jump = BitUtil::GetBit(flags, 1);
  in->sprint = BitUtil::GetBit(flags, 2);
  in->commandNumber = r.ReadInt32();
  in->lookVector = ReadLook(r);
  in->moveDir = FiniteVector3(r, kType);
  if (r.remaining() > 0) in->customData = core::BinaryBlob::CopyOf(r.ReadSpan(r.remaining(), kType));
  return in;
}

void CharacterDiffDataSerializer::WriteCharacterStateDiff(netfw::NetworkWriter& w, const CharacterDiffPtr& diff) {
  if (!diff) throw std::invalid_argument("CharacterStateDiff cannot be written as null");
  w.WriteInt32(diff->baseTick);
  w.WriteUInt32(diff->crc32);
  w.WriteBytes(diff->data.data(), diff->data.size());
}

// The body is only stored, not parsed, because decoding it needs the base snapshot; ApplyDiff
// checks its contents. Taking all remaining bytes means nothing may follow a diff.
CharacterDiffPtr CharacterDiffDataSerializer::ReadCharacterStateDiff(netfw::NetworkReader& r) {
  auto d = std::make_shared<CharacterStateDiff>();
  d->baseTick = r.ReadInt32();
  d->crc32 = r.ReadUInt32();
  const auto body = r.ReadSpan(r.remaining(), "CharacterStateDiff");
  d->data.assign(body.begin(), body.end());
  return d;
}

// May be called repeatedly and from several threads: the registrations run once, and concurrent
// callers wait until they are done. Should one throw, the next call runs the whole block again.
void RegisterCharacterRecordCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    netfw::RegisterCodec<CharacterSnapshotPtr>("Code.Simulation.Character.CharacterSnapshotData",
                                               &CharacterSnapshotDataSerializer::WriteCharacterSnapshotData,
                                               &CharacterSnapshotDataSerializer::ReadCharacterSnapshotData,
                                               CharacterSnapshotDataSerializer::kFixedBytes);
    netfw::RegisterCodec<CharacterInputPtr>("Code.Simulation.Character.CharacterInputData",
                                            &CharacterInputDataSerializer::WriteCharacterInputData,
                                            &CharacterInputDataSerializer::ReadCharacterInputData,
                                            CharacterInputDataSerializer::kFixedBytes);
    netfw::RegisterCodec<CharacterDiffPtr>("Code.Simulation.Character.CharacterStateDiff",
                                           &CharacterDiffDataSerializer::WriteCharacterStateDiff,
                                           &CharacterDiffDataSerializer::ReadCharacterStateDiff,
                                           CharacterDiffDataSerializer::kFixedBytes);
  });
}

}  // namespace corvend::simulation
