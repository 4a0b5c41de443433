// Networked characters on the rollback harness: prediction and agreement on a clean
// link, a correction and its easing, observers, the transport's rules, the script
// members that forward to the owner and the jump and landing announcements.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <span>
#include <vector>

#include "platform/engine/media/animation_clip.h"
#include "platform/engine/media/animator.h"
#include "platform/netfw/remote_calls.h"
#include "simulation/character/character_animation.h"
#include "tests/simulation/rollback_harness.h"

namespace corvend::simulation::testing {
namespace {

using engine::Vector3;
constexpr int kServer = Harness::kServer;

// Walk +x for 1 s, sprint for 1 s, then +z jumping twice (the second against the wall of
// the level), crouch-walk 1.75 s (landing first), then stand (40 commands a second).
CharacterCommandInput Script(std::int32_t n) {
  CharacterCommandInput in;
  if (n < 40) {
    in.move = {1, 0, 0};
  } else if (n < 80) {
    in.move = {1, 0, 0};
    in.sprint = true;
  } else if (n < 215) {
    in.move = {0, 0, 1};
    in.jump = (n >= 85 && n < 89) || (n >= 190 && n < 194);
  } else if (n < 285) {
    in.move = {-1, 0, 0};
    in.crouch = true;
  }
  return in;
}

// A closed loop of about 9.3 m a side (walk, walk with a jump, sprint, crouch-walk),
// 392 commands.
CharacterCommandInput Loop(std::int32_t n) {
  CharacterCommandInput in;
  const std::int32_t k = n % 392;
  if (k < 80) {
    in.move = {1, 0, 0};
  } else if (k < 160) {
    in.move = {0, 0, 1};
    in.jump = k >= 90 && k < 94;
  } else if (k < 216) {
    in.move = {-1, 0, 0};
    in.sprint = true;
  } else {
    in.move = {0, 0, -1};
    in.crouch = true;
  }
  return in;
}

CharacterCommandInput Still(std::int32_t) { return {}; }

float Distance(const Vector3& a, const Vector3& b) { return (a - b).magnitude(); }

struct CommandCount {
  std::map<std::int32_t, int> runs;  // command number -> times the server ran it unsubstituted
  void Attach(CharacterNetworkedStateManager* m) {
    m->probes.onServerCommand = [this](std::int32_t n, bool substituted, std::int32_t) {
      if (!substituted) ++runs[n];
    };
  }
};

// On the level: up and down the step, over the ramp and its drop, into the wall.
TEST(CharacterNetwork, PredictedWalkSprintJumpCrouchAgreesWithTheServer) {
  Options o;
  o.level = true;
  Harness h(o);
  const int a = h.AddClient(Link::Both(Direction::Latency(50)));
  const int b = h.AddClient(Link::Both(Direction::Latency(50)));
  const int ch = h.Spawn({.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = Script});
  float onStep = 0, onRamp = 0, farthest = 0;
  h.Character(kServer, ch)->OnProcessedCommand += [&](const CharacterInputData&, const CharacterSnapshotData& s,
                                                      bool) {
    if (s.isGrounded && s.position.x > 2.5f && s.position.x < 3.5f) onStep = std::max(onStep, s.position.y);
    if (s.isGrounded && s.position.z > 5 && s.position.z < 7) onRamp = std::max(onRamp, s.position.y);
    farthest = std::max(farthest, s.position.z);
  };
  h.Seconds(1.0);
  CommandCount count;
  count.Attach(h.CharacterManager(kServer, ch));
  const int replaysBefore = h.replays(a);
  const auto requestsBefore = h.CharacterManager(a, ch)->probes.fullStateRequests;
  int jumps = 0, crouched = 0, sprinted = 0;
  h.Character(kServer, ch)->OnJumped += [&](Vector3) { ++jumps; };
  h.Character(kServer, ch)->OnProcessedCommand += [&](const CharacterInputData&, const CharacterSnapshotData& s,
                                                      bool) {
    crouched += s.state == CharacterState::Crouching;
    sprinted += s.state == CharacterState::Sprinting;
  };
  // Observers hear jumps once each, never again on a correction.
  int observedJumps = 0;
  h.Character(b, ch)->OnJumped += [&](Vector3) { ++observedJumps; };
  h.Seconds(7.0);
  EXPECT_EQ(h.replays(a), replaysBefore) << "a clean link needs no correction";
  EXPECT_EQ(h.CharacterManager(a, ch)->probes.fullStateRequests, requestsBefore);
  EXPECT_GT(h.CharacterManager(a, ch)->probes.agreements, 100u);
  EXPECT_GE(jumps, 2);
  EXPECT_GT(crouched, 0);
  EXPECT_GT(sprinted, 0);
  EXPECT_EQ(observedJumps, jumps);
  EXPECT_GT(onStep, 0.25f) << "stepped up";
  EXPECT_GT(onRamp, 0.5f) << "walked up the ramp";
  EXPECT_LT(farthest, 9.5f) << "stopped at the wall";
  EXPECT_GT(farthest, 8.5f);
  ASSERT_FALSE(count.runs.empty());
  for (const auto& [n, times] : count.runs) EXPECT_EQ(times, 1) << "command " << n;
  const std::int32_t first = count.runs.begin()->first, last = count.runs.rbegin()->first;
  EXPECT_EQ(static_cast<std::int32_t>(count.runs.size()), last - first + 1) << "no command skipped";
  // At rest (the script stands for its last 2 s) the three agree within 1 cm.
  h.Seconds(1.5);
  const Vector3 server = h.Character(kServer, ch)->GetPosition();
  EXPECT_LT(Distance(h.Character(a, ch)->GetPosition(), server), 0.01f);
  EXPECT_LT(Distance(h.Character(b, ch)->GetPosition(), server), 0.01f);
  EXPECT_EQ(h.LogsContaining("Report this."), 0);
}

// A push on the server only: the owner corrects once and its visual root slides onto
// the corrected body instead of jumping.
TEST(CharacterNetwork, DivergenceIsCorrectedOnceAndEased) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(50)));
  const int ch = h.Spawn({.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = Still});
  h.Seconds(1.0);
  CharacterMovement* owner = h.Character(a, ch);
  const int replaysBefore = h.replays(a);
  const std::int32_t at = h.Simulation(kServer)->tick + 5;
  h.AtTick(kServer, at, [&] {
    CharacterMovement* s = h.Character(kServer, ch);
    s->rb->SetPosition(s->rb->position() + Vector3(0.3f, 0, 0));
  });
  std::vector<Vector3> offsets;  // the visual root's offset from the body, each frame after the replay
  bool replayed = false;
  for (int f = 0; f < 120; ++f) {
    h.Frames(1);
    if (!replayed && h.replays(a) > replaysBefore) replayed = true;
    if (replayed) offsets.push_back(owner->corvendTransform->localPosition());
  }
  EXPECT_EQ(h.replays(a), replaysBefore + 1);
  ASSERT_FALSE(offsets.empty());
  // The first frame after the replay shows most of the 0.3 m; 0.1 s later none.
  EXPECT_GT(offsets.front().magnitude(), 0.1f);
  EXPECT_LT(offsets.front().magnitude(), 0.31f);
  EXPECT_LT(offsets.front().x, 0.0f) << "shown where it was, behind the corrected body";
  ASSERT_GT(offsets.size(), 8u);
  EXPECT_EQ(offsets[8], Vector3(0, 0, 0));
  EXPECT_LT(Distance(owner->GetPosition(), h.Character(kServer, ch)->GetPosition()), 0.01f);
}

TEST(CharacterNetwork, ObserversRaiseStateChangedOncePerChangeAndLateJoinersGetTheStartingLook) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(40)));
  const int b = h.AddClient(Link::Both(Direction::Latency(40)));
  // Walk 1 s, stand 1 s, walk again.
  auto input = [](std::int32_t n) {
    CharacterCommandInput in;
    if ((n / 40) % 2 == 0) in.move = {1, 0, 0};
    return in;
  };
  const int ch = h.Spawn({.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = input,
                          .startingLookVector = Vector3(2, 0, 0)});
  std::vector<CharacterState> seen;
  h.Character(b, ch)->stateChanged += [&](CharacterState s) { seen.push_back(s); };
  h.Seconds(6.0);
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << "at " << i;
  // A client joining now gets the starting look with the object.
  const int late = h.AddClient(Link::Both(Direction::Latency(40)));
  h.Frames(10);
  ASSERT_NE(h.Character(late, ch), nullptr);
  EXPECT_EQ(h.Character(late, ch)->startingLookVector, Vector3(2, 0, 0));
  EXPECT_EQ(h.Character(kServer, ch)->lookVector, Vector3(1, 0, 0));
}

// The transport: owners only for inputs and states, anyone for a full state, one client per state.
TEST(CharacterNetwork, TransportRules) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(20)));
  const int b = h.AddClient(Link::Both(Direction::Latency(20)));
  const int ch = h.Spawn({.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = Still});
  h.Seconds(0.5);
  CharacterNetworkedStateManager* server = h.CharacterManager(kServer, ch);
  int inputs = 0, requests = 0, requester = -1;
  server->OnServerReceiveInput += [&](CharacterInputPtr in) {
    if (in && in->commandNumber == 987654) ++inputs;
  };
  server->OnServerReceiveFullSnapshotRequest += [&](int id) {
    ++requests;
    requester = id;
  };
  // A non-owner's input is refused by the framework.
  auto forged = std::make_shared<CharacterInputData>();
  forged->commandNumber = 987654;
  h.CharacterManager(b, ch)->SendClientInputToServer(forged);
  h.Frames(10);
  EXPECT_EQ(inputs, 0);
  // The owner's own goes through, arriving with tick 0.
  int arrivedTick = -1;
  server->OnServerReceiveInput += [&](CharacterInputPtr in) {
    if (in && in->commandNumber == 987654) arrivedTick = in->tick;
  };
  forged->tick = 77;
  h.CharacterManager(a, ch)->SendClientInputToServer(forged);
  h.Frames(10);
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(arrivedTick, 0);
  // An observer's full-state request is accepted, with its connection.
  h.CharacterManager(b, ch)->SendRequestFullSnapshotToServer();
  h.Frames(10);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(requester, h.ConnectionOf(b)->connectionId());
  // A state for one client reaches only that one.
  int atA = 0, atB = 0;
  h.CharacterManager(a, ch)->OnClientReceiveSnapshot += [&](CharacterSnapshotPtr s) { atA += s && s->tick == -5; };
  h.CharacterManager(b, ch)->OnClientReceiveSnapshot += [&](CharacterSnapshotPtr s) { atB += s && s->tick == -5; };
  auto state = std::make_shared<CharacterSnapshotData>();
  state->tick = -5;
  server->SendServerSnapshotToClient(*h.ConnectionOf(b), state);
  h.Frames(10);
  EXPECT_EQ(atA, 0);
  EXPECT_EQ(atB, 1);
}

// A connection that keeps what is queued for it instead of sending it.
class RecordingConnection final : public netfw::NetworkConnectionToClient {
 public:
  explicit RecordingConnection(netfw::NetworkServer& server) : NetworkConnectionToClient(server, 4242, 4242, "rec") {}
  bool SendRaw(std::span<const std::uint8_t> packet, netfw::Channel channel, std::uint16_t) override {
    packets.emplace_back(packet.begin(), packet.end());
    channels.push_back(channel);
    return true;
  }
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<netfw::Channel> channels;
};

TEST(CharacterNetwork, ADiffIsMadeOncePerBaseAndSharedByItsConnections) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(20)));
  const int b = h.AddClient(Link::Both(Direction::Latency(20)));
  const int c = h.AddClient(Link::Both(Direction::Latency(20)));
  const int ch = h.Spawn({.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = Loop});
  h.Seconds(0.1);
  CharacterNetworkedStateManager* server = h.CharacterManager(kServer, ch);
  const NetworkedStateProbes& p = server->probes;
  // The three got their first full state at one send, so they share its base: one diff
  // per send, sent three times.
  std::uint64_t encoded = p.diffsEncoded, sent = p.diffsSent;
  h.Seconds(0.3);
  EXPECT_GE(p.diffsEncoded - encoded, 6u);
  EXPECT_EQ(p.diffsSent - sent, 3 * (p.diffsEncoded - encoded));
  // After b's full-state request b holds a base of its own: two diffs per send.
  server->ServerReceiveFullSnapshotRequest(h.ConnectionOf(b)->connectionId());
  const std::uint64_t full = p.fullStatesSent;
  h.Frames(3);
  EXPECT_EQ(p.fullStatesSent, full + 1);
  encoded = p.diffsEncoded;
  sent = p.diffsSent;
  h.Seconds(0.3);
  const std::uint64_t sends = (p.diffsSent - sent) / 3;
  EXPECT_GE(sends, 6u);
  EXPECT_EQ(p.diffsSent - sent, 3 * sends);
  EXPECT_EQ(p.diffsEncoded - encoded, 2 * sends);
  // Every client rebuilt every shared diff (none asked for a full state) and is current.
  h.Frames(6);
  for (int k : {a, b, c}) {
    CharacterNetworkedStateManager* m = h.CharacterManager(k, ch);
    EXPECT_EQ(m->probes.fullStateRequests, 0u) << k;
    EXPECT_LE(WrapDistance(m->lastReceivedSnapshotTick, server->stateHistory->Entries().back().first), 5) << k;
  }

  // Written once for many, a call queues for each the bytes its own send would.
  object::Ref<RecordingConnection> rec = object::MakeRef<RecordingConnection>(h.server());
  netfw::NetworkConnectionToClient* to[] = {rec.get(), rec.get()};
  const auto& entries = server->stateHistory->Entries();
  const CharacterSnapshotPtr older = entries[entries.size() - 5].second, newer = entries.back().second;
  const CharacterDiffPtr diff = std::dynamic_pointer_cast<CharacterStateDiff>(older->CreateDiff(*newer));
  ASSERT_TRUE(diff);
  server->SendServerDiffToClient(*rec, diff);
  server->SendServerDiffToClients(to, diff);
  server->SendServerSnapshotToClient(*rec, newer);
  server->SendServerSnapshotToClients(to, newer);
  ASSERT_EQ(rec->packets.size(), 6u);
  EXPECT_EQ(rec->packets[1], rec->packets[0]);
  EXPECT_EQ(rec->packets[2], rec->packets[0]);
  EXPECT_EQ(rec->packets[4], rec->packets[3]);
  EXPECT_EQ(rec->packets[5], rec->packets[3]);
  EXPECT_NE(rec->packets[3], rec->packets[0]);
  for (netfw::Channel channel : rec->channels) EXPECT_EQ(channel, netfw::Channel::Unreliable);
}

// A longer base lifetime keeps a sent full state the base of the diffs past the
// server's one-second history: fewer full states, and every diff still rebuilds.
TEST(CharacterNetwork, AKeptBaseOutlivesTheHistory) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(20)));
  const int b = h.AddClient(Link::Both(Direction::Latency(20)));
  const int kept = h.Spawn({.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = Loop});
  const int plain = h.Spawn({.owner = a, .position = Vector3(0, 0, 3), .character = true, .characterInput = Loop});
  h.Seconds(0.1);
  CharacterNetworkedStateManager* k = h.CharacterManager(kServer, kept);
  CharacterNetworkedStateManager* p = h.CharacterManager(kServer, plain);
  k->serverBaseLifetime = 2.5;
  std::uint64_t fullK = k->probes.fullStatesSent, fullP = p->probes.fullStatesSent;
  for (int c : {a, b}) {
    k->ServerReceiveFullSnapshotRequest(h.ConnectionOf(c)->connectionId());
    p->ServerReceiveFullSnapshotRequest(h.ConnectionOf(c)->connectionId());
  }
  h.Seconds(3.0);
  // Each connection: the requested full state and one when its base reached 2.5 s; by
  // default one each second.
  EXPECT_EQ(k->probes.fullStatesSent - fullK, 4u);
  EXPECT_GE(p->probes.fullStatesSent - fullP, 6u);
  h.Frames(6);
  for (int c : {a, b}) {
    CharacterNetworkedStateManager* m = h.CharacterManager(c, kept);
    EXPECT_EQ(m->probes.fullStateRequests, 0u) << c;
    EXPECT_LE(WrapDistance(m->lastReceivedSnapshotTick, k->stateHistory->Entries().back().first), 5) << c;
  }
  // Above the limit it keeps kMaxServerBaseLifetime.
  k->serverBaseLifetime = 60;
  fullK = k->probes.fullStatesSent;
  h.Seconds(3.0);
  EXPECT_EQ(k->probes.fullStatesSent - fullK, 2u);
}

// A client-authoritative character: the server observes it and forwards requests.
TEST(CharacterNetwork, ClientAuthorityForwardsRequestsAndRelaysAnnouncements) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(30)));
  const int b = h.AddClient(Link::Both(Direction::Latency(30)));
  auto jumpOnce = [](std::int32_t n) {
    CharacterCommandInput in;
    in.jump = n >= 60 && n < 64;
    return in;
  };
  const int ch = h.Spawn({.owner = a, .serverAuth = false, .position = Vector3(0, 0, 0), .character = true,
                          .characterInput = jumpOnce});
  struct Heard {
    int jumps = 0, impacts = 0;
    bool zeroHit = true;
  };
  std::map<int, Heard> heard;
  for (int peer : {kServer, b}) {
    CharacterMovement* c = h.Character(peer, ch);
    c->OnJumped += [&heard, peer](Vector3) { ++heard[peer].jumps; };
    c->OnImpactWithGround += [&heard, peer](Vector3, const physics::RaycastHit& hit) {
      ++heard[peer].impacts;
      if (hit.point != Vector3(0, 0, 0) || hit.distance != 0) heard[peer].zeroHit = false;
    };
  }
  h.Seconds(4.0);
  for (int peer : {kServer, b}) {
    EXPECT_EQ(heard[peer].jumps, 1) << "peer " << peer;
    EXPECT_GE(heard[peer].impacts, 1) << "peer " << peer;
    EXPECT_TRUE(heard[peer].zeroHit) << "peer " << peer;
  }
  // A teleport on the server goes to the owner; the server's copy follows its states.
  CharacterMovement* server = h.Character(kServer, ch);
  server->Teleport(Vector3(5, 0, 5));
  EXPECT_LT(server->GetPosition().x, 1.0f) << "nothing moves locally";
  h.Seconds(1.5);
  EXPECT_NEAR(h.Character(a, ch)->GetPosition().x, 5.0f, 0.01f);
  EXPECT_NEAR(server->GetPosition().x, 5.0f, 0.01f);
  // A look vector set on an observer changes nothing.
  CharacterMovement* observer = h.Character(b, ch);
  const Vector3 look = observer->GetLookVector();
  observer->SetLookVector(Vector3(0, 0, -1));
  EXPECT_EQ(observer->GetLookVector(), look);
}

// The server relays at most one jump and one landing per character and tick.
TEST(CharacterNetwork, RelayedAnnouncementsAreBoundedPerTick) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(20)));
  const int b = h.AddClient(Link::Both(Direction::Latency(20)));
  const int ch = h.Spawn({.owner = a, .serverAuth = false, .position = Vector3(0, 0, 0), .character = true,
                          .characterInput = Still});
  h.Seconds(0.5);
  int atServer = 0, atObserver = 0;
  h.Character(kServer, ch)->OnJumped += [&](Vector3) { ++atServer; };
  h.Character(b, ch)->OnJumped += [&](Vector3) { ++atObserver; };
  // A flood from the owner in one frame: one relay.
  CharacterAnnouncement jump;
  jump.kind = CharacterAnnouncement::Kind::ClientJumped;
  jump.velocity = Vector3(0, 14, 0);
  for (int i = 0; i < 50; ++i) h.Character(a, ch)->SendAnnouncement(jump);
  h.Frames(20);
  EXPECT_EQ(atServer, 1);
  EXPECT_EQ(atObserver, 1);
  // Later ticks relay again.
  h.Character(a, ch)->SendAnnouncement(jump);
  h.Frames(20);
  EXPECT_EQ(atServer, 2);
  EXPECT_EQ(atObserver, 2);
}

// Scripts map command numbers to ticks and ask for replays from the owner's history.
TEST(CharacterNetwork, ResimulationByCommandNumber) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(30)));
  const int ch = h.Spawn({.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = Still});
  h.Seconds(2.0);
  CharacterMovement* owner = h.Character(a, ch);
  const std::int32_t recent = h.CharacterManager(a, ch)->clientCommandNumber - 5;
  const double tick = owner->GetLocalSimulationTickFromCommandNumber(recent);
  EXPECT_GT(tick, 0);
  const int replaysBefore = h.replays(a);
  EXPECT_TRUE(owner->RequestResimulation(recent));
  h.Frames(3);
  EXPECT_EQ(h.replays(a), replaysBefore + 1);
  ASSERT_FALSE(h.replayBases(a).empty());
  EXPECT_EQ(h.replayBases(a).back(), static_cast<std::int32_t>(tick));
  EXPECT_EQ(h.LogsContaining("Resimulating for TS"), 1);
  // Older than the history: refused with the warning, nothing scheduled.
  EXPECT_FALSE(owner->RequestResimulation(2));
  EXPECT_EQ(h.LogsContaining("Unable to find predicted state for command number 2 on "), 1);
  EXPECT_EQ(owner->GetLocalSimulationTickFromCommandNumber(recent + 1000), 0);
  EXPECT_EQ(h.LogsContaining("Returning 0 as simulation time."), 1);
  h.Frames(3);
  EXPECT_EQ(h.replays(a), replaysBefore + 1);
}

// A script's verdict in the comparison: one refusal, one correction.
TEST(CharacterNetwork, AComparisonVerdictForcesOneCorrection) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(30)));
  const int ch = h.Spawn({.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = Still});
  h.Seconds(1.0);
  CharacterMovement* owner = h.Character(a, ch);
  const int before = h.replays(a);
  int refusals = 1;
  owner->OnCompareSnapshots += [&](const CharacterSnapshotData&, const CharacterSnapshotData&) {
    if (refusals > 0) {
      --refusals;
      owner->SetComparisonResult(false);
    }
  };
  h.Seconds(2.0);
  EXPECT_EQ(refusals, 0);
  EXPECT_EQ(h.replays(a), before + 1);
}

struct CharacterAdverseRow {
  const char* name;
  Direction link;
};
void PrintTo(const CharacterAdverseRow& row, std::ostream* os) { *os << row.name; }

Direction Conditions(double latency, double jitter, double loss, int burst, double duplicate, double reorder) {
  Direction d = Direction::Latency(latency, jitter);
  d.loss = loss;
  d.burstLength = burst;
  d.duplicate = duplicate;
  d.reorder = reorder;
  return d;
}

Direction OneSecondOutage() {
  Direction d = Direction::Latency(50);
  d.outages = {{8.0, 9.0}};
  return d;
}

class CharacterAdverseNetworks : public ::testing::TestWithParam<CharacterAdverseRow> {};

// 20 s of the loop on a bad link, on the level (up the step and the ramp, along the
// wall), then 2 s of calm link and no input.
TEST_P(CharacterAdverseNetworks, CommandsRunOnceInOrderAndTheCharacterSettlesOnTheServer) {
  Options o;
  o.seed = 43;
  o.level = true;
  Harness h(o);
  Direction d = GetParam().link;
  const double start = h.now();
  constexpr double kStorm = 20.0, kCalm = 2.0;
  d.calmFrom = start + kStorm;
  for (auto& [from, to] : d.outages) {
    from += start;
    to += start;
  }
  const int c = h.AddClient(Link::Both(d));
  const auto stopAt = static_cast<std::int32_t>(kStorm / h.options().step);
  const int ch = h.Spawn({.owner = c,
                          .position = Vector3(0, 0, 0),
                          .character = true,
                          .characterInput = [stopAt](std::int32_t n) {
                            return n < stopAt ? Loop(n) : CharacterCommandInput{};
                          }});
  CharacterNetworkedStateManager* server = h.CharacterManager(kServer, ch);
  std::map<std::int32_t, int> runs;
  std::int32_t last = 0;
  int outOfOrder = 0, run = 0, longest = 0;
  server->probes.onServerCommand = [&](std::int32_t n, bool substituted, std::int32_t) {
    if (!runs.empty() && !WrapNewer(n, last) && !substituted) ++outOfOrder;
    if (!substituted) {
      ++runs[n];
      last = n;
    }
    run = substituted ? run + 1 : 0;
    longest = std::max(longest, run);
  };
  h.Seconds(kStorm + kCalm);
  for (const auto& [n, times] : runs) EXPECT_EQ(times, 1) << "command " << n;
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_LE(longest, server->Quantities().predictionLimit);
  EXPECT_EQ(h.LogsContaining("Report this."), 0);
  const Vector3 there = h.Character(kServer, ch)->GetPosition(), here = h.Character(c, ch)->GetPosition();
  EXPECT_LT(Distance(there, here), 0.01f) << there.ToString() << " vs " << here.ToString();
}

INSTANTIATE_TEST_SUITE_P(Rows, CharacterAdverseNetworks,
                         ::testing::Values(CharacterAdverseRow{"30ms", Conditions(30, 0, 0, 1, 0, 0)},
                                           CharacterAdverseRow{"100ms", Conditions(100, 20, 0.05, 1, 0, 0.05)},
                                           CharacterAdverseRow{"150ms_bursts", Conditions(150, 50, 0.2, 10, 0, 0)},
                                           CharacterAdverseRow{"300ms", Conditions(300, 100, 0.02, 1, 0.02, 0)},
                                           CharacterAdverseRow{"outage", OneSecondOutage()}),
                         [](const auto& info) { return std::string(info.param.name); });

// A replay from an old tick with nothing new changes nothing that was recorded, on the
// level (the replayed ticks step up, climb and meet the wall as the live ones did).
TEST(CharacterNetwork, AReplayWithNothingNewChangesNothing) {
  auto run = [](bool replay) {
    Options o;
    o.seed = 13;
    o.level = true;
    Harness h(o);
    const int a = h.AddClient(Link::Both(Direction::Latency(40)));
    const int b = h.AddClient(Link::Both(Direction::Latency(40)));
    h.Spawn({.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = Script});
    h.Spawn({.owner = b, .position = Vector3(3, 0, 3), .character = true, .characterInput = Script});
    h.Seconds(2.0);
    const std::int32_t old = h.Simulation(a)->tick - 20;
    if (replay) {
      const int before = h.replays(a);
      h.Simulation(a)->RequestResimulation(old);
      h.FramesUntil([&] { return h.replays(a) == before + 1; }, 5);
      h.Simulation(a)->RequestResimulation(old);
      h.FramesUntil([&] { return h.replays(a) == before + 2; }, 5);
      EXPECT_EQ(h.replays(a), before + 2);
    } else {
      h.FramesUntil([&] { return h.Simulation(a)->tick >= old + 22; }, 5);
    }
    h.Seconds(1.0);
    return h.trace();
  };
  const auto plain = run(false), replayed = run(true);
  ASSERT_GT(plain.size(), 1000u);
  EXPECT_TRUE(plain == replayed) << plain.size() << " vs " << replayed.size();
}

// Triggers from the peer with authority reach the others; elsewhere they stay local.
TEST(CharacterNetwork, NetworkAnimatorCarriesTriggersFromTheAuthority) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(20)));
  const int b = h.AddClient(Link::Both(Direction::Latency(20)));
  const int serverSide = h.Spawn(
      {.owner = a, .position = Vector3(0, 0, 0), .character = true, .characterInput = Still, .animated = true});
  const int ownerSide = h.Spawn({.owner = a, .serverAuth = false, .position = Vector3(3, 0, 0), .character = true,
                                 .characterInput = Still, .animated = true});
  engine::Ref<engine::AnimatorController> controller(new engine::AnimatorController());
  for (const char* t : {"Jump", "Wave", "Spin"})
    controller->AddParameter(t, engine::AnimatorControllerParameterType::Trigger);
  controller->AddLayer("Base");
  auto animatorOf = [&](int peer, int object) {
    return h.Character(peer, object)->sceneObject()->GetComponent<engine::Animator>();
  };
  auto networked = [&](int peer, int object) {
    return h.Character(peer, object)->sceneObject()->GetComponent<NetworkAnimator>();
  };
  for (int peer : {kServer, a, b}) {
    for (int object : {serverSide, ownerSide}) {
      // Spawned copies do not carry the animator component: each peer gets its own.
      engine::SceneObject* o = h.Character(peer, object)->sceneObject();
      engine::Animator* animator = o->GetComponent<engine::Animator>();
      if (animator == nullptr) animator = o->AddComponent<engine::Animator>();
      animator->SetRuntimeAnimatorController(engine::Ref<engine::RuntimeAnimatorController>(controller.get()));
      networked(peer, object)->animator = engine::Ref<engine::Animator>(animator);
    }
  }
  networked(kServer, serverSide)->SetTrigger("Jump");  // the server's authority
  networked(a, ownerSide)->SetTrigger("Spin");         // an owner with client authority
  networked(b, serverSide)->SetTrigger("Wave");        // an observer: local only
  h.Frames(10);
  for (int peer : {kServer, a, b}) {
    EXPECT_TRUE(animatorOf(peer, serverSide)->GetBool("Jump")) << peer;
    EXPECT_TRUE(animatorOf(peer, ownerSide)->GetBool("Spin")) << peer;
    EXPECT_EQ(animatorOf(peer, serverSide)->GetBool("Wave"), peer == b) << peer;
  }
}

// The same record, bit for bit, once stamped alike.
std::vector<std::uint8_t> Bytes(const CharacterSnapshotData& s, const CharacterSnapshotData& stamp) {
  auto copy = std::make_shared<CharacterSnapshotData>(s);
  copy->tick = stamp.tick;
  copy->time = stamp.time;
  copy->lastProcessedCommand = stamp.lastProcessedCommand;
  copy->customData.reset();
  netfw::NetworkWriter w;
  CharacterSnapshotDataSerializer::WriteCharacterSnapshotData(w, copy);
  return std::vector<std::uint8_t>(w.data().begin(), w.data().end());
}

class CharacterLagCompensation : public ::testing::TestWithParam<double> {};

// A client notes where it shows another player's character and asks for a check: the
// server's world, rewound, has that character where the client saw it and the client's
// own character where it is now; afterwards both are as they were.
TEST_P(CharacterLagCompensation, RewindsToWhatTheRequesterShowed) {
  const double latencyMs = GetParam();
  Options o;
  o.seed = 5;
  o.level = true;
  Harness h(o);
  const int asker = h.AddClient(Link::Both(Direction::Latency(latencyMs)));
  const int mover = h.AddClient(Link::Both(Direction::Latency(latencyMs)));
  auto east = [](std::int32_t) {
    CharacterCommandInput in;
    in.move = {1, 0, 0};
    return in;
  };
  const int own = h.Spawn({.owner = asker, .position = Vector3(0, 0, 8), .character = true, .characterInput = Loop});
  const int target =
      h.Spawn({.owner = mover, .position = Vector3(-20, 0, 0), .character = true, .characterInput = east});
  h.Seconds(3.0);  // round trips measured, the target at full speed

  CorvendSimulationManager* sim = h.Simulation(kServer);
  CharacterNetworkedStateManager* serverOwn = h.CharacterManager(kServer, own);
  CharacterNetworkedStateManager* serverTarget = h.CharacterManager(kServer, target);
  const float twoTicks = 2 * h.options().step * h.Character(kServer, target)->movementSettings->speed;
  for (int round = 0; round < 3; ++round) {
    const Vector3 shown = h.Character(asker, target)->rb->position();
    const double arrives = h.now() + latencyMs / 1000.0;
    h.FramesUntil([&] { return h.now() >= arrives; });
    Vector3 rewound, ownThen;
    std::shared_ptr<CharacterSnapshotData> ownPresent, targetPresent;
    bool checked = false, completed = false;
    const auto check = [&] {
      checked = true;
      rewound = h.Character(kServer, target)->rb->position();
      ownThen = h.Character(kServer, own)->rb->position();
      ownPresent = serverOwn->stateHistory->GetExact(sim->tick);
      targetPresent = serverTarget->stateHistory->GetExact(sim->tick);
    };
    const auto complete = [&] {
      completed = true;
      ASSERT_TRUE(ownPresent && targetPresent);
      CharacterMovement* o = h.Character(kServer, own);
      CharacterMovement* t = h.Character(kServer, target);
      const auto nowOwn = o->GetCurrentState(ownPresent->lastProcessedCommand, ownPresent->tick, ownPresent->time);
      const auto nowTarget =
          t->GetCurrentState(targetPresent->lastProcessedCommand, targetPresent->tick, targetPresent->time);
      EXPECT_TRUE(Bytes(*nowOwn, *ownPresent) == Bytes(*ownPresent, *ownPresent));
      EXPECT_TRUE(Bytes(*nowTarget, *targetPresent) == Bytes(*targetPresent, *targetPresent));
    };
    sim->ScheduleLagCompensation(h.ConnectionOf(asker), check, complete);
    h.Frames(2);
    ASSERT_TRUE(checked && completed);
    EXPECT_LT(Distance(rewound, shown), twoTicks + 1e-3f)
        << "shown " << shown.ToString() << " rewound " << rewound.ToString();
    EXPECT_EQ((ownThen - ownPresent->position).sqrMagnitude(), 0.0f);
    h.Seconds(0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Latencies, CharacterLagCompensation, ::testing::Values(0.0, 50.0, 150.0, 300.0),
                         [](const auto& info) { return fmt::format("ms{}", static_cast<int>(info.param)); });

}  // namespace
}  // namespace corvend::simulation::testing
