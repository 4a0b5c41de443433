// The character's records: wire bytes, diffs, the CRC, Compare, copies, and what the
// readers and ApplyDiff refuse from a peer.

#include "simulation/character/character_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace corvend::simulation {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Ser = CharacterSnapshotDataSerializer;

Bytes Hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes WrittenState(const CharacterSnapshotData& s) {
  netfw::NetworkWriter w;
  Ser::WriteCharacterSnapshotData(w, s.CloneState());
  return Bytes(w.data().begin(), w.data().end());
}

// The state as the wire carries it, without its time (a diff carries time in ms).
Bytes WrittenWithoutTime(const CharacterSnapshotData& s) {
  Bytes b = WrittenState(s);
  const std::ptrdiff_t at = 5 + (s.customData ? s.customData->dataSize() : 0);
  b.erase(b.begin() + at, b.begin() + at + 8);
  return b;
}

CharacterSnapshotPtr ReadState(const Bytes& b) {
  netfw::NetworkReader r(b);
  auto s = Ser::ReadCharacterSnapshotData(r);
  EXPECT_EQ(r.remaining(), 0u);
  return s;
}

// Grounded, sprinting, with a speed of 6.125 (a half at the second decimal).
CharacterSnapshotData Fixed(bool custom) {
  CharacterSnapshotData s;
  s.isGrounded = true;
  s.isSprinting = true;
  s.time = 1.5;
  s.tick = 1234;
  s.lastProcessedCommand = 1200;
  s.position = {1, 2, 3};
  s.velocity = {-1, 0.5f, 4};
  s.lookVector = {0.6f, 0, -0.8f};
  s.currentSpeed = 6.125f;
  s.speedModifier = 1.5f;
  s.canJump = 255;
  s.state = CharacterState::Sprinting;
  s.jumpCount = 1;
  if (custom) s.customData = core::BinaryBlob(Bytes{0xAA, 0xBB});
  return s;
}

// What the fixed state is on the wire (worked out by hand with Python's struct).
constexpr std::string_view kFixedWithCustom =
    "8402000000aabb000000000000f83fd2040000b00400000000803f0000004000004040000080bf0000003f0000804058020000e0fc0000"
    "c440dc05ff0301";

TEST(CharacterRecords, GoldenBytes) {
  const Bytes withCustom = Hex(kFixedWithCustom);
  ASSERT_EQ(withCustom.size(), 62u);
  EXPECT_EQ(WrittenState(Fixed(true)), withCustom);
  // Without custom bytes: length 0 and nothing in their place.
  Bytes plain = withCustom;
  plain[1] = 0;
  plain.erase(plain.begin() + 5, plain.begin() + 7);
  ASSERT_EQ(plain.size(), Ser::kFixedBytes);
  EXPECT_EQ(WrittenState(Fixed(false)), plain);

  auto back = ReadState(withCustom);
  ASSERT_TRUE(back->customData);
  EXPECT_EQ(back->customData->data(), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(back->_crc32, 0u);
  EXPECT_EQ(WrittenState(*back), withCustom);
  EXPECT_FALSE(ReadState(plain)->customData);  // none, not an empty blob

  CharacterInputData in;
  in.crouch = true;
  in.sprint = true;
  in.commandNumber = 77;
  in.tick = 5;  // not sent
  in.lookVector = {0.6f, 0, -0.8f};
  in.moveDir = {0, 0, -1};
  netfw::NetworkWriter wi;
  CharacterInputDataSerializer::WriteCharacterInputData(wi, std::make_shared<CharacterInputData>(*in.CloneInput()));
  const Bytes input = Hex("054d00000058020000e0fc0000000000000000000080bf");
  ASSERT_EQ(input.size(), CharacterInputDataSerializer::kFixedBytes);
  EXPECT_EQ(Bytes(wi.data().begin(), wi.data().end()), input);
  {
    netfw::NetworkReader r(input);
    auto got = CharacterInputDataSerializer::ReadCharacterInputData(r);
    EXPECT_EQ(got->tick, 0);
    EXPECT_FALSE(got->customData);
    EXPECT_TRUE(got->crouch && got->sprint && !got->jump);
    EXPECT_EQ(got->commandNumber, 77);
  }
  // Custom bytes run to the end, with no length.
  in.customData = core::BinaryBlob(Bytes{9, 8, 7});
  netfw::NetworkWriter wc;
  CharacterInputDataSerializer::WriteCharacterInputData(wc, in.CloneInput());
  Bytes inputCustom = input;
  inputCustom.insert(inputCustom.end(), {9, 8, 7});
  EXPECT_EQ(Bytes(wc.data().begin(), wc.data().end()), inputCustom);
  {
    netfw::NetworkReader r(inputCustom);
    auto got = CharacterInputDataSerializer::ReadCharacterInputData(r);
    ASSERT_TRUE(got->customData);
    EXPECT_EQ(got->customData->data(), (Bytes{9, 8, 7}));
  }

  auto d = std::make_shared<CharacterStateDiff>();
  d->baseTick = 1000;
  d->crc32 = 0xDEADBEEF;
  d->data = {1, 2, 3};
  netfw::NetworkWriter wd;
  CharacterDiffDataSerializer::WriteCharacterStateDiff(wd, d);
  const Bytes diffBytes{0xE8, 0x03, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 1, 2, 3};
  EXPECT_EQ(Bytes(wd.data().begin(), wd.data().end()), diffBytes);
  netfw::NetworkReader rd(diffBytes);
  auto dr = CharacterDiffDataSerializer::ReadCharacterStateDiff(rd);
  EXPECT_EQ(dr->baseTick, 1000);
  EXPECT_EQ(dr->crc32, 0xDEADBEEFu);
  EXPECT_EQ(dr->data, (Bytes{1, 2, 3}));

  // Through the framework's registry, as the remote calls carry them.
  RegisterCharacterRecordCodecs();
  netfw::NetworkWriter wr;
  netfw::Write<CharacterSnapshotPtr>(wr, Fixed(true).CloneState());
  EXPECT_EQ(Bytes(wr.data().begin(), wr.data().end()), withCustom);
  netfw::NetworkReader rr(withCustom);
  EXPECT_EQ(netfw::Read<CharacterSnapshotPtr>(rr)->tick, 1234);

  netfw::NetworkWriter wn;
  EXPECT_THROW(Ser::WriteCharacterSnapshotData(wn, nullptr), std::invalid_argument);
}

TEST(CharacterRecords, Crc32AgainstZlib) {
  // zlib.crc32 of the CRC input worked out in Python: 6.125 rounds to 6.12 (half to even).
  EXPECT_EQ(Fixed(false).ComputeCrc32(), 0xDF6A62FCu);
  EXPECT_EQ(Fixed(true).ComputeCrc32(), 0x6CE1754Fu);
  EXPECT_DOUBLE_EQ(RoundSpeed(6.125f), 6.12);
  EXPECT_DOUBLE_EQ(RoundSpeed(6.375f), 6.38);
  EXPECT_DOUBLE_EQ(RoundSpeed(-0.125f), -0.12);
}

// Changes one field of `s`; the mask bit it should set.
struct FieldChange {
  const char* name;
  int bit;
  std::size_t bytes;
  void (*change)(CharacterSnapshotData&);
};

TEST(CharacterRecords, DiffPerMaskBit) {
  const CharacterSnapshotData base = Fixed(false);
  {
    auto d = std::static_pointer_cast<CharacterStateDiff>(base.CreateDiff(base));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->data, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d->baseTick, base.tick);
    netfw::NetworkWriter w;
    CharacterDiffDataSerializer::WriteCharacterStateDiff(w, d);
    EXPECT_EQ(w.size(), 16u);
  }
  const FieldChange cases[] = {
      {"flags", 0, 1, [](CharacterSnapshotData& s) { s.isCrouching = true; }},
      {"position", 1, 12, [](CharacterSnapshotData& s) { s.position.y += 0.25f; }},
      {"velocity", 2, 12, [](CharacterSnapshotData& s) { s.velocity.x = 3; }},
      {"lookVector", 3, 6, [](CharacterSnapshotData& s) { s.lookVector = {0, 0, 1}; }},
      {"currentSpeed", 4, 4, [](CharacterSnapshotData& s) { s.currentSpeed = 3.5f; }},
      {"speedModifier", 5, 2, [](CharacterSnapshotData& s) { s.speedModifier = 0.75f; }},
      {"jumpCount", 6, 1, [](CharacterSnapshotData& s) { s.jumpCount = 2; }},
      {"state", 7, 1, [](CharacterSnapshotData& s) { s.state = CharacterState::Airborne; }},
      {"canJump", 8, 1, [](CharacterSnapshotData& s) { s.canJump = 6; }},
  };
  for (const FieldChange& c : cases) {
    SCOPED_TRACE(c.name);
    CharacterSnapshotData next = base;
    next._crc32 = 0;
    c.change(next);
    next.tick += 3;
    next.lastProcessedCommand += 2;
    next.time += 0.075;
    auto d = std::static_pointer_cast<CharacterStateDiff>(base.CreateDiff(next));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->data.size(), 8u + c.bytes);
    EXPECT_EQ(d->data[0] | d->data[1] << 8, 75);
    EXPECT_EQ(d->data[2] | d->data[3] << 8, 3);
    EXPECT_EQ(d->data[4] | d->data[5] << 8, 2);
    EXPECT_EQ(d->data[6] | d->data[7] << 8, 1 << c.bit);
    EXPECT_EQ(d->crc32, next.ComputeCrc32());
    auto rebuilt = std::static_pointer_cast<CharacterSnapshotData>(base.ApplyDiff(*d));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(WrittenWithoutTime(*rebuilt), WrittenWithoutTime(next));
    EXPECT_NEAR(rebuilt->time, next.time, 1e-6);
  }
  // Below 1e-5 apart is no change.
  CharacterSnapshotData tiny = base;
  tiny.position.x += 5e-6f;
  auto d = std::static_pointer_cast<CharacterStateDiff>(base.CreateDiff(tiny));
  EXPECT_EQ(d->data.size(), 8u);
}

TEST(CharacterRecords, CustomSection) {
  CharacterSnapshotData base = Fixed(false);
  base.customData = core::BinaryBlob(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  CharacterSnapshotData next = base;
  next.customData = core::BinaryBlob(Bytes{1, 2, 0xFF, 4, 5, 6, 7, 8, 9, 10, 11});
  auto d = std::static_pointer_cast<CharacterStateDiff>(base.CreateDiff(next));
  ASSERT_TRUE(d);
  // After the 8 fixed bytes: the blob's own diff (mask length 2, bits 2 and 10, the two bytes).
  EXPECT_EQ(Bytes(d->data.begin() + 8, d->data.end()), (Bytes{2, 0x04, 0x04, 0xFF, 11}));
  auto rebuilt = std::static_pointer_cast<CharacterSnapshotData>(base.ApplyDiff(*d));
  ASSERT_TRUE(rebuilt && rebuilt->customData);
  EXPECT_EQ(rebuilt->customData->data(), next.customData->data());
}

std::shared_ptr<CharacterStateDiff> DiffOf(const CharacterSnapshotData& a, const CharacterSnapshotData& b) {
  return std::static_pointer_cast<CharacterStateDiff>(a.CreateDiff(b));
}
std::shared_ptr<CharacterSnapshotData> Applied(const CharacterSnapshotData& base, const CharacterStateDiff& d) {
  return std::static_pointer_cast<CharacterSnapshotData>(base.ApplyDiff(d));
}

struct FakeMovement final : NetworkedStateSystemBase, CharacterSnapshotComparer {
  int fired = 0;
  bool scriptVerdict = true;
  void FireTsCompare(const CharacterSnapshotData&, const CharacterSnapshotData&) override {
    ++fired;
    compareResult = scriptVerdict;
  }
};
struct OtherSystem final : NetworkedStateSystemBase {};

// One table of the edge cases: each builds a base and a new state (or a diff) and checks
// what follows.
TEST(CharacterRecords, Cases) {
  const CharacterSnapshotData f = Fixed(false);
  const core::BinaryBlob blob(Bytes{4, 5, 6});

  // The CRC does not see position, velocity or time.
  {
    CharacterSnapshotData g = f;
    g._crc32 = 0;
    g.position = {9, 9, 9};
    g.velocity = {0, -20, 0};
    g.time = 99;
    EXPECT_EQ(g.ComputeCrc32(), f.ComputeCrc32());
  }
  // Base without custom data, new with: no section, the rebuild fails the CRC.
  {
    CharacterSnapshotData g = f;
    g.customData = blob;
    auto d = DiffOf(f, g);
    EXPECT_EQ(d->data.size(), 8u);
    EXPECT_FALSE(Applied(f, *d));
  }
  // Base with, new without: no section, the rebuild has none and passes.
  {
    CharacterSnapshotData b = f;
    b.customData = blob;
    auto d = DiffOf(b, f);
    EXPECT_EQ(d->data.size(), 8u);
    auto r = Applied(b, *d);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->customData);
  }
  // Custom bytes in a diff for a base without any: none.
  {
    CharacterSnapshotData b = f;
    b.customData = blob;
    CharacterSnapshotData g = b;
    g.customData = core::BinaryBlob(Bytes{4, 5, 7});
    auto d = DiffOf(b, g);
    ASSERT_GT(d->data.size(), 8u);
    d->baseTick = f.tick;
    EXPECT_FALSE(Applied(f, *d));
  }
  // Time steps clamp to 0..65.535 s.
  for (double step : {70.0, -1.0}) {
    CharacterSnapshotData g = f;
    g.time = f.time + step;
    auto d = DiffOf(f, g);
    auto r = Applied(f, *d);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->time, f.time + (step > 0 ? 65.535 : 0.0), 1e-5);
  }
  // A tick step above 65535 or negative wraps, and the CRC refuses the rebuild.
  for (std::int32_t step : {65536 + 2, -1}) {
    CharacterSnapshotData g = f;
    g.tick = f.tick + step;
    EXPECT_FALSE(Applied(f, *DiffOf(f, g)));
    CharacterSnapshotData h = f;
    h.lastProcessedCommand = f.lastProcessedCommand + step;
    EXPECT_FALSE(Applied(f, *DiffOf(f, h)));
  }
  // A diff for another base: none.
  {
    auto d = DiffOf(f, f);
    d->baseTick = f.tick + 1;
    EXPECT_FALSE(Applied(f, *d));
  }
  // Beyond 2,040 custom bytes there is no diff: the full state goes.
  {
    CharacterSnapshotData b = f;
    b.customData = core::BinaryBlob(Bytes(2041, 1));
    CharacterSnapshotData g = b;
    EXPECT_EQ(b.CreateDiff(g), nullptr);
    b.customData = core::BinaryBlob(Bytes(2040, 1));
    g.customData = core::BinaryBlob(Bytes(2040, 2));
    auto d = DiffOf(b, g);
    ASSERT_TRUE(d);
    auto r = Applied(b, *d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->customData->data(), g.customData->data());
  }
  // A state whose CRC is 0 (four custom bytes solved for it in Python) stays uncached,
  // and a diff leading to it checks out.
  {
    CharacterSnapshotData zero = f;
    zero.customData = core::BinaryBlob(Bytes{0x8A, 0xDF, 0xDE, 0x75});
    EXPECT_EQ(zero.ComputeCrc32(), 0u);
    EXPECT_EQ(zero._crc32, 0u);
    EXPECT_EQ(zero.ComputeCrc32(), 0u);
    CharacterSnapshotData b = f;
    b.customData = core::BinaryBlob(Bytes{0, 0, 0, 0});
    auto d = DiffOf(b, zero);
    EXPECT_EQ(d->crc32, 0u);
    auto r = Applied(b, *d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->customData->data(), zero.customData->data());
  }
  // CopyFrom drops the cached CRC.
  {
    CharacterSnapshotData g = f;
    g._crc32 = 0;
    const std::uint32_t real = g.ComputeCrc32();
    EXPECT_EQ(g._crc32, real);
    CharacterSnapshotData other = f;
    other.tick = 1;
    g.CopyFrom(other);
    EXPECT_EQ(g._crc32, 0u);
    EXPECT_NE(g.ComputeCrc32(), real);
    EXPECT_EQ(f.Clone()->tick, f.tick);
    EXPECT_EQ(std::static_pointer_cast<CharacterSnapshotData>(f.Clone())->_crc32, 0u);
  }
  // speedModifier 70 travels as 65.535; a negative one as 0.
  for (auto [sent, got] : {std::pair{70.0f, 65.535f}, std::pair{-2.0f, 0.0f}}) {
    CharacterSnapshotData g = f;
    g.speedModifier = sent;
    EXPECT_FLOAT_EQ(ReadState(WrittenState(g))->speedModifier, got);
  }
  // Compare: 0.009 apart matches, 0.011 does not; canJump or lookVector alone still match.
  {
    FakeMovement m;
    CharacterSnapshotData g = f;
    g.position.x += 0.009f;
    EXPECT_TRUE(f.Compare(&m, g));
    g.velocity.z += 0.009f;
    EXPECT_TRUE(f.Compare(&m, g));
    g = f;
    g.position.x += 0.011f;
    EXPECT_FALSE(f.Compare(&m, g));
    g = f;
    g.velocity.y -= 0.011f;
    EXPECT_FALSE(f.Compare(&m, g));
    g = f;
    g.canJump = 3;
    g.lookVector = {1, 0, 0};
    g.tick = 5;
    g.time = 0;
    g.customData = blob;
    EXPECT_TRUE(f.Compare(&m, g));
    g = f;
    g.currentSpeed = 6.12f;  // the same to two decimals
    EXPECT_TRUE(f.Compare(&m, g));
    g.currentSpeed = 6.14f;
    EXPECT_FALSE(f.Compare(&m, g));
    g = f;
    g.alreadyJumped = true;
    EXPECT_FALSE(f.Compare(&m, g));
    g = f;
    g.speedModifier = 1.5004f;  // the same in fixed point
    EXPECT_TRUE(f.Compare(&m, g));
    // Scripts have the last word on a match, and are not asked on a mismatch.
    const int firedBefore = m.fired;
    m.scriptVerdict = false;
    EXPECT_FALSE(f.Compare(&m, f));
    g = f;
    g.jumpCount = 0;
    EXPECT_FALSE(f.Compare(&m, g));
    EXPECT_EQ(m.fired, firedBefore + 1);
    // The wrong system or snapshot type answers false.
    OtherSystem other;
    EXPECT_FALSE(f.Compare(&other, f));
    EXPECT_FALSE(f.Compare(nullptr, f));
    StateSnapshot plain;
    EXPECT_FALSE(f.Compare(&m, plain));
    EXPECT_THROW(f.CreateDiff(plain), std::invalid_argument);
    StateDiff plainDiff;
    EXPECT_THROW(f.ApplyDiff(plainDiff), std::invalid_argument);
  }
  // An input command's clone: deep custom data, tick 0.
  {
    CharacterInputData in;
    in.commandNumber = 4;
    in.tick = 9;
    in.customData = blob;
    in.jump = true;
    auto c = in.CloneInput();
    EXPECT_EQ(c->tick, 0);
    EXPECT_TRUE(c->jump);
    EXPECT_EQ(c->customData->data(), blob.data());
    EXPECT_NE(c->customData->data().data(), in.customData->data().data());
    EXPECT_EQ(in.ToString(), "command: 4");
  }
}

TEST(CharacterRecords, ToString) {
  CharacterSnapshotData s = Fixed(true);
  const std::string text = s.ToString();
  const char* lines[] = {"Time: 1.5\n", "Tick: 1234\n", "LastProcessedCommand: 1200\n", "Position: (1.00, 2.00, 3.00)\n",
                         "CurrentSpeed: 6.125\n", "SpeedModifier: 1.5 (1500)\n", "CanJump: 255\n", "State: Sprinting\n",
                         "IsGrounded: true\n", "IsSprinting: true\n", "JumpCount: 1\n", "InputDisabled: false\n",
                         "LookVector: (0.60, 0.00, -0.80) (600, 0, -800)\n"};
  std::size_t at = 0;
  for (const char* line : lines) {
    const std::size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  EXPECT_TRUE(text.ends_with("CustomData: Size: 2"));
  s.customData.reset();
  EXPECT_TRUE(s.ToString().ends_with("CustomData: null"));
}

// Bytes a peer could send: each is refused with a read error, nothing else.
TEST(CharacterRecords, MalformedReadsRefused) {
  const Bytes good = Hex(kFixedWithCustom);
  auto withLength = [&](std::int32_t n) {
    Bytes b = good;
    std::memcpy(b.data() + 1, &n, 4);
    return b;
  };
  auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  const Bytes states[] = {
      withLength(-1),
      withLength(std::numeric_limits<std::int32_t>::max()),
      withLength(61),                          // more than the bytes left
      patched(60, {5}),                        // state byte
      patched(23, {0x00, 0x00, 0xC0, 0x7F}),   // a position component NaN
      patched(35, {0x00, 0x00, 0x80, 0x7F}),   // a velocity component infinite
      patched(53, {0x00, 0x00, 0xC0, 0x7F}),   // currentSpeed NaN
      patched(7, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}),  // time infinite
      Bytes(good.begin(), good.end() - 1),     // one short
      Bytes{},
  };
  for (const Bytes& b : states) {
    netfw::NetworkReader r(b);
    EXPECT_THROW(Ser::ReadCharacterSnapshotData(r), netfw::NetworkReadError);
  }
  const Bytes input = Hex("054d00000058020000e0fc0000000000000000000080bf");
  Bytes badFlags = input;
  badFlags[0] = 0x08;
  Bytes nanMove = input;
  nanMove[22] = 0x7F;
  nanMove[21] = 0xC0;
  for (const Bytes& b : {badFlags, nanMove, Bytes(input.begin(), input.end() - 1)}) {
    netfw::NetworkReader r(b);
    EXPECT_THROW(CharacterInputDataSerializer::ReadCharacterInputData(r), netfw::NetworkReadError);
  }
  const Bytes seven{1, 2, 3, 4, 5, 6, 7};
  netfw::NetworkReader shortDiff(seven);
  EXPECT_THROW(CharacterDiffDataSerializer::ReadCharacterStateDiff(shortDiff), netfw::NetworkReadError);

  // Diff bodies: each answers none.
  CharacterSnapshotData base = Fixed(true);
  auto body = [&](Bytes data) {
    CharacterStateDiff d;
    d.baseTick = base.tick;
    d.crc32 = base.ComputeCrc32();
    d.data = std::move(data);
    return d;
  };
  const Bytes bodies[] = {
      {},                                            // no header
      {0, 0, 0, 0, 0},                               // header cut short
      {0, 0, 0, 0, 0, 0, 0x02, 0, 1, 2, 3},          // position with 3 of its 12 bytes
      {0, 0, 0, 0, 0, 0, 0xFF, 0x01},                // every field, no values
      {0, 0, 0, 0, 0, 0, 0x80, 0, 9},                // state byte 9
      {0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0xC0, 0x7F}, // currentSpeed NaN
      {0, 0, 0, 0, 0, 0, 0, 0, 9, 1},                // blob diff shorter than its 9-byte mask
  };
  for (const Bytes& b : bodies) EXPECT_EQ(base.ApplyDiff(body(b)), nullptr);
  // A blob diff of mask length 0 keeps the base's custom bytes.
  auto kept = Applied(base, body({0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->customData->data(), base.customData->data());
}

// Random pairs: ApplyDiff(CreateDiff) gives the newer state as the wire carries it.
TEST(CharacterRecords, DiffRoundTripProperty) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> coord(-50, 50);
  std::uniform_int_distribution<int> byte(0, 255), coin(0, 1), st(0, 4);
  auto random = [&](CharacterSnapshotData& s, bool keep) {
    if (!keep || coin(rng)) s.position = {coord(rng), coord(rng), coord(rng)};
    if (!keep || coin(rng)) s.velocity = {coord(rng), coord(rng), coord(rng)};
    if (!keep || coin(rng)) s.lookVector = engine::Vector3{coord(rng), coord(rng), coord(rng)}.normalized();
    if (!keep || coin(rng)) s.currentSpeed = coord(rng);
    if (!keep || coin(rng)) s.speedModifier = std::abs(coord(rng)) / 10;
    if (!keep || coin(rng)) s.jumpCount = static_cast<std::uint8_t>(byte(rng));
    if (!keep || coin(rng)) s.canJump = static_cast<std::uint8_t>(byte(rng));
    if (!keep || coin(rng)) s.state = static_cast<CharacterState>(st(rng));
    if (!keep || coin(rng)) {
      s.isGrounded = coin(rng);
      s.isFlying = coin(rng);
      s.prevStepUp = coin(rng);
      s.inputDisabled = coin(rng);
    }
    if (coin(rng)) {
      Bytes b(static_cast<std::size_t>(byte(rng)) + 1);
      for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng) % 4);
      s.customData = core::BinaryBlob(std::move(b));
    } else if (!keep) {
      s.customData.reset();
    }
  };
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    CharacterSnapshotData base;
    random(base, false);
    base.tick = byte(rng) * 1000;
    base.lastProcessedCommand = byte(rng);
    base.time = base.tick * 0.02;
    // The base as the client holds it: what the wire gave it.
    const auto held = ReadState(WrittenState(base));
    CharacterSnapshotData next = *held;
    random(next, true);
    next.tick = held->tick + 1 + byte(rng);
    next.lastProcessedCommand = held->lastProcessedCommand + byte(rng);
    next.time = held->time + 0.02 * (next.tick - held->tick);
    const bool blobOnlyInNew = !held->customData && next.customData;
    auto d = DiffOf(*held, next);
    ASSERT_TRUE(d);
    auto r = Applied(*held, *d);
    if (blobOnlyInNew) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(WrittenWithoutTime(*r), WrittenWithoutTime(*ReadState(WrittenState(next)))) << i;
    EXPECT_NEAR(r->time, next.time, 0.0006);
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace corvend::simulation

namespace corvend::simulation {
namespace {

// Random bytes and random cuts and flips of good records: the readers read or refuse,
// ApplyDiff rebuilds or answers null, and what a reader takes writes back the same.
TEST(CharacterRecords, RandomBytesNeverCrash) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  const Bytes good = Hex(kFixedWithCustom);
  const CharacterSnapshotData base = Fixed(true);
  CharacterSnapshotData next = base;
  next.position.x += 1;
  next.state = CharacterState::Airborne;
  next.customData = core::BinaryBlob(Bytes{0xAA, 0xBC, 1});
  const Bytes goodBody = DiffOf(base, next)->data;
  for (int i = 0; i < 3000; ++i) {
    Bytes b;
    switch (i % 3) {
      case 0:
        b.resize(static_cast<std::size_t>(byte(rng) % 90));
        for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
        break;
      case 1: b = good; break;
      default: b = goodBody; break;
    }
    if (i % 3 != 0 && !b.empty()) {
      b[static_cast<std::size_t>(byte(rng)) % b.size()] ^= static_cast<std::uint8_t>(1 + byte(rng) % 255);
      if (byte(rng) < 64) b.resize(static_cast<std::size_t>(byte(rng)) % b.size());
    }
    {
      netfw::NetworkReader r(b);
      try {
        auto s = Ser::ReadCharacterSnapshotData(r);
        Bytes back = WrittenState(*s);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), b.begin()) && back.size() == r.position()) << i;
      } catch (const netfw::NetworkReadError&) {
      }
    }
    {
      netfw::NetworkReader r(b);
      try {
        auto in = CharacterInputDataSerializer::ReadCharacterInputData(r);
        netfw::NetworkWriter w;
        CharacterInputDataSerializer::WriteCharacterInputData(w, in);
        EXPECT_EQ(Bytes(w.data().begin(), w.data().end()), b) << i;
      } catch (const netfw::NetworkReadError&) {
      }
    }
    CharacterStateDiff d;
    d.baseTick = base.tick;
    d.crc32 = next.ComputeCrc32();
    d.data = b;
    auto r = base.ApplyDiff(d);
    if (r) {
      EXPECT_EQ(std::static_pointer_cast<CharacterSnapshotData>(r)->ComputeCrc32(), d.crc32);
    }
  }
}

}  // namespace
}  // namespace corvend::simulation
