// Capture to playback on one machine: the microphone's voice input, the ring and the
// jitter-buffered output, and the chatroom agent between fakes of its three parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "net/chatroom.h"
#include "net/kestra_audio_source_output.h"
#include "net/mic.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/media/microphone.h"
#include "platform/engine/scene_object.h"

namespace corvend::net {
namespace {

// Microphone time moves only through `Frame`, so the number of captured samples depends on the
// test's own steps and not on the machine's speed.
class VoiceTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The microphone state is static, so devices and recordings left by an earlier test are
    // dropped before the two devices are added.
    engine::Microphone::Reset();
    engine::Microphone::UseManualClock(true);
    std::vector<float> feed(16000);
    // One second of sound at 16000 Hz. A step of 0.05 radians a sample makes a tone of about 127
    // Hz, peaking at 0.5.
    for (std::size_t i = 0; i < feed.size(); ++i) feed[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.5f;
    ASSERT_TRUE(engine::Microphone::AddVirtualDevice("mic0", feed, 16000));
    ASSERT_TRUE(engine::Microphone::AddVirtualDevice("mic1", feed, 16000));
  }
  void TearDown() override {
    engine::Microphone::Reset();
    EngineTest::TearDown();
  }
  // The microphone clock moves before the engine steps, so the step already finds the new samples.
  // `Frame(0)` runs another step without adding any audio.
  void Frame(double seconds) {
    engine::Microphone::AdvanceManualClock(seconds);
    clock.Step(1, seconds);
  }
  engine::AudioSource* NewSource(const char* name = "Voice") {
    return engine::SceneObject::Create(name)->AddComponent<engine::AudioSource>();
  }
};

// --- capture ---

TEST_F(VoiceTest, RecordingRefusesSettingsOutsideTheRing) {
  Mic* mic = Mic::Instantiate();
  ASSERT_EQ(mic, Mic::Instance());
  // The sample counts follow whole kilohertz times milliseconds: 44100 / 1000 is 44, times 100
  // gives 4400 and not 4410. 384001 Hz and 1001 ms lie just past the accepted limits, and the
  // product of the last row does not fit in 32 bits.
  struct Case {
    int frequency, ms;
    bool accepted;
    std::size_t samples;
  } cases[] = {
      {16000, 100, true, 1600}, {44100, 100, true, 4400}, {384000, 1000, true, 384000}, {1000, 1, true, 1},
      {0, 100, false, 0},       {-16000, 100, false, 0},  {384001, 100, false, 0},      {16000, 0, false, 0},
      {16000, 1001, false, 0},  {16000, -5, false, 0},    {2000000000, 2000000000, false, 0},
  };
  for (const Case& c : cases) {
    // Stopping and clearing the log first makes both checks below speak of this row alone, not of
    // a recording or a refusal left by the previous one.
    mic->StopRecording();
    logged.clear();
    mic->StartRecording(c.frequency, c.ms);
    EXPECT_EQ(mic->IsRecording(), c.accepted) << c.frequency << " Hz " << c.ms << " ms";
    EXPECT_EQ(Logged(engine::LogType::Error, "refused"), !c.accepted) << c.frequency << " Hz " << c.ms << " ms";
    if (c.accepted) {
      EXPECT_EQ(mic->Sample.size(), c.samples) << c.frequency;
    }
  }
}

TEST_F(VoiceTest, VoiceInputFollowsTheMicrophone) {
  KestraMirelInput input;
  Mic* mic = Mic::GetInstanceWithoutCreate();
  ASSERT_NE(mic, nullptr);  // the input made it, without starting capture
  EXPECT_FALSE(mic->IsRecording());
  EXPECT_EQ(input.ChannelCount(), 0);
  EXPECT_EQ(input.SegmentRate(), 0);
  std::vector<std::int32_t> indexes;
  // Keeps the address of the delivered buffer so that it can be compared with the microphone's own
  // array later.
  const float* seen = nullptr;
  input.OnSegmentReady.Add([&](std::int32_t i, const std::vector<float>& s) {
    indexes.push_back(i);
    seen = s.data();
    EXPECT_EQ(s.size(), 1600u);
  });
  mic->StartRecording(16000, 100);
  EXPECT_EQ(input.Frequency(), 16000);
  EXPECT_EQ(input.ChannelCount(), 1);
  // Segments of 100 ms make 1000 / 100 = 10 a second.
  EXPECT_EQ(input.SegmentRate(), 10);
  // A quarter second is 4000 samples: two full segments of 1600, with 800 left waiting. Indexes
  // therefore end at 2, having started at 1.
  Frame(0.25);
  Frame(0);
  EXPECT_EQ(indexes, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(seen, mic->Sample.data());  // the same array, not a copy
  // The device synonym restarts capture on the new device.
  mic->ChangeDevice(1);
  EXPECT_TRUE(engine::Microphone::IsRecording("mic1"));
  mic->UpdateDevices();
  EXPECT_EQ(mic->Devices().size(), 2u);
  // After this the microphone goes on recording, but the input must pass nothing on, so the index
  // list stays at two.
  input.Dispose();
  Frame(0.25);
  Frame(0);
  EXPECT_EQ(indexes.size(), 2u);
}

TEST_F(VoiceTest, MicAudioSourcePlaysEachSegment) {
  engine::SceneObject* holder = engine::SceneObject::Create("Loopback").get();
  engine::AudioSource* source = holder->AddComponent<engine::AudioSource>();
  MicAudioSource* loop = holder->AddComponent<MicAudioSource>();
  // Must be set before the first frame, because that is when the component starts and begins
  // capture.
  loop->recordingFrequency = 16000;
  Frame(0.01);  // Start: capture begins
  ASSERT_TRUE(Mic::Instance()->IsRecording());
  // 0.15 s is 2400 samples, enough for one full segment of 1600 but not for two.
  Frame(0.15);
  Frame(0);
  ASSERT_TRUE(source->clip());
  EXPECT_EQ(source->clip()->name(), "clip");
  EXPECT_EQ(source->clip()->samples(), 1600);
  EXPECT_TRUE(source->loop);
  EXPECT_TRUE(source->isPlaying());
  const std::span<const float> played = source->clip()->data();
  EXPECT_TRUE(std::equal(played.begin(), played.end(), Mic::Instance()->Sample.begin()));
}

// --- ring ---

TEST_F(VoiceTest, RingAddressing) {
  // Ten slots of 1600 samples make a clip of 16000, one second of mono sound.
  CircularAudioClip ring(16000, 1, 1600, 10);
  ASSERT_TRUE(ring.AudioClip());
  EXPECT_EQ(ring.AudioClip()->name(), "clip");
  EXPECT_EQ(ring.AudioClip()->samples(), 16000);
  const std::vector<float> seg(1600, 0.5f);
  // Before the first accepted write there is no origin, so no index has a slot.
  EXPECT_EQ(ring.GetNormalizedIndex(57), -1);
  EXPECT_FALSE(ring.Write(-1, seg));
  EXPECT_FALSE(ring.Write(57, std::vector<float>(1599)));
  EXPECT_TRUE(ring.Write(57, seg));  // the origin: not stored
  EXPECT_EQ(ring.firstIndex(), 57);
  EXPECT_TRUE(std::all_of(ring.AudioClip()->data().begin(), ring.AudioClip()->data().end(), [](float s) { return s == 0; }));
  // A slot is the distance from the origin modulo 10: 66 - 57 = 9, 67 - 57 = 10 gives 0, and 157 -
  // 57 = 100 gives 0 again. The origin itself and anything below it map to -1.
  struct Slot {
    int index, slot;
  } slots[] = {{57, -1}, {56, -1}, {58, 1}, {66, 9}, {67, 0}, {68, 1}, {157, 0}};
  for (const Slot& s : slots) EXPECT_EQ(ring.GetNormalizedIndex(s.index), s.slot) << s.index;
  EXPECT_FALSE(ring.Write(56, seg));
  EXPECT_FALSE(ring.Write(58, std::vector<float>(1601)));
  EXPECT_TRUE(ring.Write(57, seg));
  EXPECT_TRUE(ring.Write(58, seg));
  // Index 58 lies in slot 1, which covers samples 1600 to 3199; its neighbour must stay untouched.
  EXPECT_EQ(ring.AudioClip()->data()[1600], 0.5f);
  EXPECT_EQ(ring.AudioClip()->data()[3199], 0.5f);
  EXPECT_EQ(ring.AudioClip()->data()[3200], 0.0f);
  EXPECT_TRUE(ring.Write(69, seg));  // slot 2
  EXPECT_FALSE(ring.Clear(-1));
  // `Clear` reads a small number as a slot and a larger one as a segment index. For 79 the
  // distance is 22, so it silences slot 2, where index 69 was written (69 - 57 = 12).
  EXPECT_TRUE(ring.Clear(1));  // a slot number
  EXPECT_EQ(ring.AudioClip()->data()[1600], 0.0f);
  EXPECT_TRUE(ring.Clear(79));  // an absolute index: slot 2
  EXPECT_EQ(ring.AudioClip()->data()[3200], 0.0f);
  EXPECT_TRUE(ring.Clear(50));  // below the origin: no slot, nothing silenced
}

// --- output ---

class OutputTest : public VoiceTest {
 protected:
  // The cast relies on this factory making a `KestraAudioSourceOutput`; `shared` keeps the object
  // alive while `output` is only a view of it. The tap is turned on before any frame runs so that
  // it records from the start.
  void SetUp() override {
    VoiceTest::SetUp();
    source = NewSource();
    KestraAudioSourceOutput::Factory factory;
    shared = factory.Create(16000, 1, 1600, source);
    ASSERT_TRUE(shared);
    output = static_cast<KestraAudioSourceOutput*>(shared.get());
    source->SetOutputTap(true);
  }
  // The sample value carries the index: segment 58 is filled with 0.059. Adding 1 keeps index 0
  // apart from silence, and the modulo keeps values at 0.9 or less.
  static std::vector<float> Segment(std::int32_t index) {
    return std::vector<float>(1600, 0.001f * static_cast<float>(index % 900 + 1));
  }
  void Feed(std::int32_t index) { output->Feed(index, 16000, 1, Segment(index)); }
  // Real time: one segment arrives every 0.1 s, frames of 0.05 s.
  void Stream(std::int32_t from, std::int32_t count) {
    for (std::int32_t i = from; i < from + count; ++i) {
      Feed(i);
      Frame(0.05);
      Frame(0.05);
    }
  }
  // The segment values heard, in order, each once.
  std::vector<std::int32_t> Heard() const {
    // Reverses `Segment`: 0.059 / 0.001 rounds to 59, less 1 is 58. The results are indexes modulo
    // 900. Zeros are skipped and equal neighbours merged, so a segment repeated straight after
    // itself, even across silence, shows only once.
    std::vector<std::int32_t> heard;
    for (float s : source->tappedSamples()) {
      if (s == 0) continue;
      const auto v = static_cast<std::int32_t>(std::lround(s / 0.001f)) - 1;
      if (heard.empty() || heard.back() != v) heard.push_back(v);
    }
    return heard;
  }
  engine::AudioSource* source = nullptr;
  std::shared_ptr<IAudioOutput> shared;
  KestraAudioSourceOutput* output = nullptr;
};

TEST_F(OutputTest, MinimumSegmentCountIsClampedToTheRing) {
  // Zero and values above the ring's ten segments give the full ring, while a negative value gives
  // the minimum of one.
  struct Case {
    int given, expected;
  } cases[] = {{0, 10}, {20, 10}, {-3, 1}, {5, 5}, {1, 1}};
  for (const Case& c : cases) {
    KestraAudioSourceOutput* o = KestraAudioSourceOutput::New(std::make_unique<CircularAudioClip>(16000, 1, 1600, 10),
                                                              NewSource("Other"), c.given);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->MinSegCount(), c.expected) << c.given;
  }
  // Without an audio source nothing is built, and the caller gets null.
  EXPECT_EQ(KestraAudioSourceOutput::New(std::make_unique<CircularAudioClip>(16000, 1, 1600, 10), nullptr, 5), nullptr);
  output->SetID("3");
  EXPECT_EQ(output->ID(), "Kestra Peer #3");
  EXPECT_EQ(source->clip()->name(), "Kestra Peer #3");
  EXPECT_TRUE(source->loop);
  EXPECT_FALSE(source->isPlaying());
}

TEST_F(OutputTest, StartsOnTheFifthWaitingSegment) {
  Frame(0.01);
  EXPECT_TRUE(source->mute);  // nothing waits
  // Four segments are one short of the start. Index 57 is never stored, yet it counts towards the
  // five, so 61 is the one that starts playback; neither 67 nor the second 57 may count.
  for (int i = 57; i < 61; ++i) Feed(i);
  Frame(0.01);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_TRUE(source->mute);
  Feed(67);  // slot 0, where the head stands: lost
  Frame(0.01);
  EXPECT_FALSE(source->isPlaying());
  Feed(57);  // a copy
  Feed(61);
  Frame(0.01);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_FALSE(source->mute);
  // 60 frames of 0.02 s are 1.2 s, longer than the one-second ring, so whatever was waiting has
  // been played by the end.
  for (int i = 0; i < 60; ++i) Frame(0.02);
  // The origin only fixed the ring; 67 was lost.
  EXPECT_EQ(Heard(), (std::vector<std::int32_t>{58, 59, 60, 61}));
  // Once the last waiting segment has been played, the output mutes and stops instead of looping
  // over old sound.
  EXPECT_TRUE(source->mute);
  EXPECT_FALSE(source->isPlaying());
}

TEST_F(OutputTest, LongStreamStaysBoundedAndInOrder) {
  Stream(1, 6000);  // ten minutes
  // The record of segments has to be trimmed as the stream runs; otherwise it would hold thousands
  // of entries here.
  EXPECT_LE(output->segments().size(), static_cast<std::size_t>(KestraAudioSourceOutput::kHistoryRings * 10));
  EXPECT_TRUE(source->isPlaying());
  EXPECT_FALSE(source->mute);
  const std::vector<std::int32_t> heard = Heard();
  // Leaves room for the few segments lost at the start and those still waiting at the end.
  ASSERT_GT(heard.size(), 5900u);
  // Compared modulo 900 because the heard values wrap: after 899 comes 0, and (899 + 1) % 900 is
  // 0.
  for (std::size_t i = 1; i < heard.size(); ++i) ASSERT_EQ((heard[i - 1] + 1) % 900, heard[i] % 900) << i;
  // A copy of an old segment is too late, a recent one a duplicate: neither is heard.
  const std::size_t before = output->segments().size();
  Feed(10);
  Feed(5999);
  EXPECT_EQ(output->segments().size(), before);
}

TEST_F(OutputTest, SilenceMutesAndARestartedCaptureBuffersAgain) {
  Stream(1, 30);
  ASSERT_TRUE(source->isPlaying());
  for (int i = 0; i < 10; ++i) Frame(0.1);  // one second without segments
  EXPECT_TRUE(source->mute);
  EXPECT_FALSE(source->isPlaying());
  const std::size_t heardBefore = Heard().size();
  // Capture restarted later: the indexes jumped and the timing shifted by half a slot.
  Frame(0.05);
  // Index 200 is far beyond the 30 heard last, so the output has to buffer again rather than wait
  // for the segments between.
  Stream(200, 30);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_FALSE(source->mute);
  const std::vector<std::int32_t> heard = Heard();
  // More than 20 of the 30 new segments must be heard; the rest allows for the new buffering and
  // for the end still waiting.
  ASSERT_GT(heard.size(), heardBefore + 20);
  // The first run was played to its very last segment before the output muted.
  EXPECT_EQ(heard[heardBefore - 1] % 900, 30);
  // Starts one past the first new segment, so the jump between the two runs is not compared. No
  // modulo is needed, as 200 to 229 stay below 900.
  for (std::size_t i = heardBefore + 1; i < heard.size(); ++i) EXPECT_EQ(heard[i - 1] + 1, heard[i]);
}

// --- agent ---

class FakeNetwork final : public IChatroomNetwork {
 public:
  std::int16_t LocalPeerId() const override { return 1; }
  const std::vector<std::int16_t>& PeerIDs() const override { return peers; }
  void HostChatroom() override {}
  void CloseChatroom() override {}
  void JoinChatroom() override {}
  void LeaveChatroom() override {}
  void BroadcastAudioSegment(const ChatroomAudioSegment& s) override { sent.push_back(s); }
  void Dispose() override { ++disposed; }
  // Set by hand in the test; raising a join or leave event does not change this list.
  std::vector<std::int16_t> peers;
  std::vector<ChatroomAudioSegment> sent;
  int disposed = 0;
};

class FakeInput final : public IAudioInput {
 public:
  std::int32_t Frequency() const override { return 16000; }
  std::int32_t ChannelCount() const override { return 1; }
  std::int32_t SegmentRate() const override { return 10; }
  void Dispose() override { ++disposed; }
  int disposed = 0;
};

// Only the overload taking a whole segment records anything, so audio handed over through the
// other one would be missing from `fed`.
struct FakeOutput final : IAudioOutput {
  std::string id;
  std::vector<std::int32_t> fed;
  int disposed = 0;
  std::string ID() const override { return id; }
  void SetID(const std::string& v) override { id = v; }
  void Feed(std::int32_t, std::int32_t, std::int32_t, const std::vector<float>&) override {}
  void Feed(const ChatroomAudioSegment& s) override { fed.push_back(s.segmentIndex); }
  void Dispose() override { ++disposed; }
};

class FakeFactory final : public IAudioOutputFactory {
 public:
  std::shared_ptr<IAudioOutput> Create(std::int32_t f, std::int32_t c, std::int32_t n, engine::AudioSource*) override {
    // The agent must derive these from the input: 16000 Hz at 10 segments a second on one channel
    // is 1600 samples a segment.
    EXPECT_EQ(f, 16000);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(n, 1600);
    // The shared pointer kept here lets a test look at an output after the agent has disposed of
    // it and let it go.
    made.push_back(std::make_shared<FakeOutput>());
    return made.back();
  }
  std::vector<std::shared_ptr<FakeOutput>> made;
};

TEST(ChatroomAgentTest, MissingPartsAreNamedInOrder) {
  FakeNetwork net;
  auto input = std::make_shared<FakeInput>();
  auto factory = std::make_shared<FakeFactory>();
  // Gives the exception's text, or an empty string when construction succeeds. Only
  // `std::invalid_argument` is caught, so another exception type would fail the test.
  auto message = [](auto make) -> std::string {
    try {
      make();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  };
  // With several parts missing, the first in the order input, network, factory is the one named.
  EXPECT_EQ(message([&] { ChatroomAgent(nullptr, nullptr, nullptr); }), "audioInput");
  EXPECT_EQ(message([&] { ChatroomAgent(nullptr, input, nullptr); }), "chatroomNetwork");
  EXPECT_EQ(message([&] { ChatroomAgent(&net, input, nullptr); }), "audioOutputFactory");
  EXPECT_EQ(message([&] { ChatroomAgent(&net, input, factory); }), "");
}

TEST(ChatroomAgentTest, ModesMutesAndPeers) {
  FakeNetwork net;
  auto input = std::make_shared<FakeInput>();
  auto factory = std::make_shared<FakeFactory>();
  ChatroomAgent agent(&net, input, factory);
  std::vector<ChatroomAgentMode> modes;
  agent.OnModeChanged.Add([&](ChatroomAgentMode m) { modes.push_back(m); });
  EXPECT_EQ(agent.CurrentMode(), ChatroomAgentMode::Unconnected);
  EXPECT_TRUE(agent.MuteSelf);
  EXPECT_FALSE(agent.MuteOthers);

  const std::vector<float> samples(1600, 0.1f);
  input->OnSegmentReady.Raise(1, samples);  // unconnected
  net.OnCreatedChatroom.Raise();
  // The repeated event leaves the mode at Host and must not raise a second change.
  net.OnCreatedChatroom.Raise();
  EXPECT_EQ(modes, (std::vector<ChatroomAgentMode>{ChatroomAgentMode::Host}));
  // The agent is a host by now, so only `MuteSelf` holds this segment back.
  input->OnSegmentReady.Raise(2, samples);  // self-muted
  EXPECT_TRUE(net.sent.empty());
  agent.MuteSelf = false;
  input->OnSegmentReady.Raise(3, samples);
  ASSERT_EQ(net.sent.size(), 1u);
  // The index comes from the input's event, the frequency and channel count from the input's own
  // getters.
  EXPECT_EQ(net.sent[0], (ChatroomAudioSegment{3, 16000, 1, samples}));

  net.OnJoinedChatroom.Raise(4);
  EXPECT_EQ(agent.CurrentMode(), ChatroomAgentMode::Guest);
  net.peers = {4, 5};
  net.OnPeerJoinedChatroom.Raise(4, 1048576, nullptr);
  net.OnPeerJoinedChatroom.Raise(5, 1048577, nullptr);
  net.OnPeerJoinedChatroom.Raise(5, 1048577, nullptr);  // re-announced: afresh
  // `made[0]` belongs to peer 4, `made[1]` to peer 5's first announcement and `made[2]` to its
  // second, which disposed of `made[1]`.
  ASSERT_EQ(factory->made.size(), 3u);
  EXPECT_EQ(factory->made[1]->disposed, 1);
  EXPECT_EQ(agent.PeerOutputs.size(), 2u);
  EXPECT_EQ(agent.PeerSettings.size(), 2u);
  EXPECT_EQ(factory->made[2]->id, "5");

  auto segment = [](std::int32_t i) { return ChatroomAudioSegment{i, 16000, 1, std::vector<float>(1600)}; };
  net.OnAudioReceived.Raise(4, segment(10));
  net.OnAudioReceived.Raise(5, segment(11));
  net.OnAudioReceived.Raise(9, segment(12));  // unknown peer
  // Silences peer 5 alone, so segment 13 is dropped; `MuteOthers` then silences everyone, which
  // drops 14 from peer 4.
  agent.GetPeerSettings(5)->muteThem = true;
  net.OnAudioReceived.Raise(5, segment(13));
  agent.MuteOthers = true;
  net.OnAudioReceived.Raise(4, segment(14));
  EXPECT_EQ(factory->made[0]->fed, (std::vector<std::int32_t>{10}));
  EXPECT_EQ(factory->made[2]->fed, (std::vector<std::int32_t>{11}));

  // `net.peers` still lists 4 here, so the output and the settings must go because of the event
  // itself.
  net.OnPeerLeftChatroom.Raise(4);
  EXPECT_EQ(factory->made[0]->disposed, 1);
  EXPECT_FALSE(agent.PeerSettings.count(4));
  // Leaving the room also clears the peers for which no separate leave event came, here peer 5.
  net.OnLeftChatroom.Raise();
  EXPECT_EQ(agent.CurrentMode(), ChatroomAgentMode::Unconnected);
  EXPECT_TRUE(agent.PeerOutputs.empty());
  EXPECT_TRUE(agent.PeerSettings.empty());
  EXPECT_EQ(factory->made[2]->disposed, 1);
  EXPECT_EQ(modes.back(), ChatroomAgentMode::Unconnected);

  // The agent disposes of the input and the network it was given, once each, and stops listening
  // to the network's events.
  agent.Dispose();
  EXPECT_EQ(input->disposed, 1);
  EXPECT_EQ(net.disposed, 1);
  net.OnCreatedChatroom.Raise();  // nothing listens any more
  EXPECT_EQ(agent.CurrentMode(), ChatroomAgentMode::Unconnected);
}

}  // namespace
}  // namespace corvend::net
