// The sample's records: their wire bytes, what the readers refuse, comparison and
// copies; and the base operations a state type leaves out.

#include "simulation/test_movement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace corvend::simulation {
namespace {

using Bytes = std::vector<std::uint8_t>;

// T is deduced from the pointer, so a null record must be passed as a typed empty shared_ptr, not
// as nullptr. The bytes are copied out because the writer dies on return.
template <class T, class W>
Bytes Written(W write, const std::shared_ptr<T>& v) {
  netfw::NetworkWriter w;
  write(w, v);
  return Bytes(w.data().begin(), w.data().end());
}

// Copies the float in host order, which matches the wire on a little-endian host; AppendInt shifts
// instead and puts the low byte first on any host.
void AppendFloat(Bytes& b, float f) {
  std::uint8_t raw[4];
  std::memcpy(raw, &f, 4);
  b.insert(b.end(), raw, raw + 4);
}
// Going through unsigned keeps the bits of negatives: 258 becomes 02 01 00 00 and -2 becomes FE FF
// FF FF.
void AppendInt(Bytes& b, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

// The rotation is of unit length (0.36 + 0.64 = 1), so its dot with itself is about 1 and passes
// Compare; the command number fills two bytes and the tick is negative, to exercise byte order and
// sign.
std::shared_ptr<TestMovementState> SampleState() {
  auto s = std::make_shared<TestMovementState>();
  s->position = {1, 2, 3};
  s->rotation = {0, 0.6f, 0, -0.8f};
  s->velocity = {-1, 0.25f, 4};
  s->angularVelocity = {0, 0, 8};
  s->jumpTicksUntil = 7;
  s->lastProcessedCommand = 258;
  s->time = 1.5;
  s->tick = -2;
  return s;
}

// The expected bytes are laid out by hand in wire order, so a swapped or resized field shows even
// when writer and reader agree with each other.
TEST(TestMovementRecords, GoldenBytes) {
  Bytes state{1};
  for (float f : {1.0f, 2.0f, 3.0f, 0.0f, 0.6f, 0.0f, -0.8f, -1.0f, 0.25f, 4.0f, 0.0f, 0.0f, 8.0f}) AppendFloat(state, f);
  AppendInt(state, 7);
  AppendInt(state, 258);
  for (std::uint8_t b : {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}) state.push_back(b);  // 1.5
  AppendInt(state, -2);
  EXPECT_EQ(state.size(), 1u + 72u);
  EXPECT_EQ(Written(&WriteTestMovementState, SampleState()), state);

  auto d = std::make_shared<TestMovementDiff>();
  d->baseTick = 1000;
  d->crc32 = 0xDEADBEEF;
  EXPECT_EQ(Written(&WriteTestMovementDiff, d), (Bytes{1, 0xE8, 0x03, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE}));

  auto in = std::make_shared<TestMovementInput>();
  in->moveDirection = {0, 0, -1};
  in->jump = true;
  in->commandNumber = 5;
  in->tick = 9;
  Bytes input{1};
  for (float f : {0.0f, 0.0f, -1.0f}) AppendFloat(input, f);
  input.push_back(1);
  AppendInt(input, 5);
  AppendInt(input, 9);
  EXPECT_EQ(input.size(), 1u + 21u);
  EXPECT_EQ(Written(&WriteTestMovementInput, in), input);

  // Each reads back to the same bytes; none is one presence byte 0 and reads as none.
  netfw::NetworkReader rs(state);
  // Writing the record again checks all its wire fields at once, bit for bit; the remaining count
  // shows that the reader took all 73 bytes.
  EXPECT_EQ(Written(&WriteTestMovementState, ReadTestMovementState(rs)), state);
  EXPECT_EQ(rs.remaining(), 0u);
  netfw::NetworkReader ri(input);
  EXPECT_EQ(Written(&WriteTestMovementInput, ReadTestMovementInput(ri)), input);
  EXPECT_EQ(Written(&WriteTestMovementState, std::shared_ptr<TestMovementState>()), Bytes{0});
  const Bytes none{0};
  netfw::NetworkReader r0(none), r1(none), r2(none);
  EXPECT_EQ(ReadTestMovementState(r0), nullptr);
  EXPECT_EQ(ReadTestMovementDiff(r1), nullptr);
  EXPECT_EQ(ReadTestMovementInput(r2), nullptr);
}

TEST(TestMovementRecords, ReadersRefuseWhatTheRecordsCannotHold) {
  const Bytes good = Written(&WriteTestMovementState, SampleState());
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // Overwrites four bytes in a fresh copy, so a case has one bad field. Offsets include the
  // presence byte: position starts at 1, rotation at 13, velocity at 29, angular velocity at 41
  // and time at 61.
  auto with = [&](std::size_t at, float f) {
    Bytes b = good;
    std::memcpy(b.data() + at, &f, 4);
    return b;
  };
  cases.push_back({"NaN position", with(1, nan)});
  cases.push_back({"infinite rotation", with(1 + 12 + 8, inf)});
  cases.push_back({"NaN velocity", with(1 + 28, nan)});
  cases.push_back({"NaN angular velocity", with(1 + 40 + 4, nan)});
  {
    Bytes b = good;
    const double t = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(b.data() + 1 + 60, &t, 8);
    cases.push_back({"NaN time", b});
  }
  cases.push_back({"presence 2", [&] {
                     Bytes b = good;
                     b[0] = 2;
                     return b;
                   }()});
  // 72 of the 73 bytes remain, so only the last field, tick, is incomplete.
  cases.push_back({"cut short", Bytes(good.begin(), good.end() - 1)});
  for (const Case& c : cases) {
    netfw::NetworkReader r(c.bytes);
    EXPECT_THROW(ReadTestMovementState(r), netfw::NetworkReadError) << c.what;
  }

  auto in = std::make_shared<TestMovementInput>();
  Bytes input = Written(&WriteTestMovementInput, in);
  Bytes badJump = input;
  // Byte 13 is the jump flag, after the presence byte and three floats. Offset 5 below is the y of
  // moveDirection, and the cut at 10 bytes ends inside its z.
  badJump[13] = 2;
  Bytes nanMove = input;
  std::memcpy(nanMove.data() + 5, &nan, 4);
  for (const Bytes& b : {badJump, nanMove, Bytes(input.begin(), input.begin() + 10)}) {
    netfw::NetworkReader r(b);
    EXPECT_THROW(ReadTestMovementInput(r), netfw::NetworkReadError);
  }
}

TEST(TestMovementRecords, CompareClonesAndTexts) {
  const auto a = SampleState();
  TestMovementState b = *a;
  EXPECT_TRUE(a->Compare(nullptr, b));
  b.velocity = {100, 100, 100};  // velocities are not compared
  EXPECT_TRUE(a->Compare(nullptr, b));
  struct Case {
    const char* what;
    void (*change)(TestMovementState&);
    bool equal;
  };
  const Case cases[] = {
      {"other command", [](TestMovementState& s) { s.lastProcessedCommand += 1; }, false},
      {"1e-6 away", [](TestMovementState& s) { s.position.x += 1e-6f; }, true},
      {"1e-4 away", [](TestMovementState& s) { s.position.x += 1e-4f; }, false},
      {"negated rotation",
       [](TestMovementState& s) { s.rotation = {-s.rotation.x, -s.rotation.y, -s.rotation.z, -s.rotation.w}; }, false},
  };
  for (const Case& c : cases) {
    // A new copy per case keeps the changes from adding up. Moving 1e-6 gives a squared distance
    // near 1e-12, under the limit of about 1e-10; 1e-4 gives 1e-8, over it. A negated quaternion
    // is the same orientation, but its dot with the original is -1, so it counts as different.
    TestMovementState changed = *a;
    c.change(changed);
    EXPECT_EQ(a->Compare(nullptr, changed), c.equal) << c.what;
  }
  struct Other : StateSnapshot {};
  Other other;
  // With equal command numbers, the foreign type alone has to make Compare answer false.
  other.lastProcessedCommand = a->lastProcessedCommand;
  EXPECT_FALSE(a->Compare(nullptr, other));

  // The sample has no diff: both answer none, so the manager sends full states.
  EXPECT_EQ(a->CreateDiff(b), nullptr);
  EXPECT_EQ(a->ApplyDiff(TestMovementDiff{}), nullptr);
  const auto copy = std::dynamic_pointer_cast<TestMovementState>(a->Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), a.get());
  // A state copy keeps its tick, unlike the input copy below, whose tick is 0 although the source
  // had 40.
  EXPECT_EQ(copy->tick, a->tick);
  EXPECT_EQ(copy->jumpTicksUntil, 7);

  TestMovementInput in;
  in.commandNumber = 12;
  in.tick = 40;
  in.jump = true;
  in.moveDirection = {1, 0, 0};
  const auto inCopy = std::dynamic_pointer_cast<TestMovementInput>(in.Clone());
  ASSERT_NE(inCopy, nullptr);
  EXPECT_EQ(inCopy->commandNumber, 12);
  EXPECT_EQ(inCopy->tick, 0);
  EXPECT_TRUE(inCopy->jump);
  EXPECT_EQ(in.ToString(), "cmd: 12 mov: " + in.moveDirection.ToString());
  EXPECT_EQ(a->ToString().rfind("lastcmd: 258 pos: ", 0), 0u);
}

TEST(NetworkedStateRecords, BaseOperationsAreForSubclasses) {
  static_assert(static_cast<int>(NetworkedStateSystemMode::Input) == 0);
  static_assert(static_cast<int>(NetworkedStateSystemMode::Authority) == 1);
  static_assert(static_cast<int>(NetworkedStateSystemMode::Observer) == 2);
  StateSnapshot s;
  InputCommand c;
  // A callable that returns normally is reported by ADD_FAILURE; an exception outside
  // std::logic_error is not caught here and fails the test.
  auto expectMessage = [](auto&& f) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Subclasses should implement this method.");
    }
  };
  expectMessage([&] { (void)s.Compare(nullptr, s); });
  expectMessage([&] { (void)s.CreateDiff(s); });
  expectMessage([&] { (void)s.ApplyDiff(StateDiff{}); });
  expectMessage([&] { (void)s.Clone(); });
  expectMessage([&] { (void)c.Clone(); });
}

TEST(NetworkedStateQuantities, BuffersAndSendWindows) {
  struct Case {
    float step;
    double buffer, clientInterval, serverInterval;
    std::uint32_t prediction;
    ServerBufferQuantities expected;
  };
  // The target is buffer over step, rounded up: 2/30 / 0.025 = 2.67 gives 3. In the last row that
  // would be 20, but the limit of 1 / 0.5 = 2 caps it. Rows three and four differ only in
  // prediction, 1 against 3, which moves just the last expected value, from 2 to 4.
  const Case cases[] = {
      {1.0f / 64, 0.125, 1.0 / 32, 1.0 / 32, 1, {64, 8, 2, 2}},
      // 0.02 in single precision lies just below 0.02: 0.1 / it is just above 5.
      {0.02f, 0.1, 1.0 / 30, 1.0 / 30, 1, {50, 6, 2, 2}},
      {0.025f, 2.0 / 30, 1.0 / 30, 1.0 / 30, 1, {40, 3, 2, 2}},
      {0.025f, 2.0 / 30, 1.0 / 30, 1.0 / 30, 3, {40, 3, 2, 4}},
      {0.5f, 10.0, 1.0, 1.0, 1, {2, 2, 2, 2}},  // the target never passes the limit
  };
  for (const Case& c : cases) {
    const ServerBufferQuantities q =
        ComputeServerQuantities(c.step, c.buffer, c.clientInterval, c.serverInterval, c.prediction);
    EXPECT_EQ(q.limit, c.expected.limit) << c.step;
    EXPECT_EQ(q.target, c.expected.target) << c.step << " " << c.buffer;
    EXPECT_EQ(q.startThreshold, c.expected.startThreshold) << c.step;
    EXPECT_EQ(q.predictionLimit, c.expected.predictionLimit) << c.step;
  }
  // 100 - (1/30) / 0.02 = 98.33: every input goes out twice.
  EXPECT_EQ(ClientSendFromTick(100, 1.0 / 30, 0.02f), 98);
  // Near the start the window would begin below zero, at -1.67 and -0.67; both come out as 0.
  EXPECT_EQ(ClientSendFromTick(0, 1.0 / 30, 0.02f), 0);
  EXPECT_EQ(ClientSendFromTick(1, 1.0 / 30, 0.02f), 0);
}

}  // namespace
}  // namespace corvend::simulation
