// Voice chat end to end: a server and two client processes of the test peer on loopback
// (real plugin, ENet, the program's player list and voice transport). A Protected script
// on each client clears MuteSelf; A captures a WAV file with noise bursts, B writes what
// its voice outputs played. A's bursts are heard at B half a second or so later, never
// at A; B muting A's connection stops A's levels and audio; A leaving reaches B; Game
// scripts cannot reach the transport.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "net/testing/peer_process.h"
#include "platform/engine/media/wav_file.h"

namespace {

namespace fs = std::filesystem;
using corvend::net::testing::Peer;
using corvend::net::testing::Replace;
using corvend::net::testing::WaitFor;

constexpr int kRate = 16000;
// The capture file: silence with a burst of noise from 1.0 s to 1.5 s, 6 s long (looped).
constexpr double kFileSeconds = 6.0, kBurstAt = 1.0, kBurstSeconds = 0.5;

const char* kServerScript = R"(print("$CTX server ready"))";
const char* kClientGame = R"(
local ok = pcall(function() return Bridge:GetCorvendVoiceChatNetwork() end)
print(`Game voice reachable {ok}`)
)";
const char* kClientProtected = R"(
task.spawn(function()
  local voice = Bridge:GetCorvendVoiceChatNetwork()
  while voice == nil or voice.LocalPeerId < 0 do
    task.wait(0.05)
    voice = Bridge:GetCorvendVoiceChatNetwork()
  end
  local levels, muted, heard = 0, false, false
  voice.onPlayerSpeakingLevel:Connect(function(connection, level)
    if muted then print(`voice level after mute {connection}`) end
    levels += 1
    if level > 0 and not heard then
      heard = true
      print(`voice first level {connection}`)
    end
    if $MUTE_AFTER > 0 and levels == $MUTE_AFTER then
      voice:SetConnectionMuted(connection, true)
      muted = true
      print("voice muted")
    end
  end)
  voice.agent.MuteSelf = false
  if $SPEAK then Bridge:StartMicRecording(16000, 100) end
  print(`voice peer {voice.LocalPeerId}`)
end)
)";

std::vector<float> MakeFeed() {
  std::vector<float> feed(static_cast<std::size_t>(kFileSeconds * kRate), 0.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  for (std::size_t i = kBurstAt * kRate; i < (kBurstAt + kBurstSeconds) * kRate; ++i) feed[i] = noise(rng);
  return feed;
}

std::int64_t LastNumber(const std::string& line) { return std::stoll(line.substr(line.rfind(' ') + 1)); }

class VoiceChatEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvend_voice_e2e_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const auto bytes = corvend::engine::WavFile::Write({1, kRate, MakeFeed()});
    std::ofstream(dir_ / "tone.wav", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    Write("server_Game", Replace(kServerScript, "$CTX", "Game"));
    Write("server_Protected", Replace(kServerScript, "$CTX", "Protected"));
    Write("client_Game", kClientGame);
    Write("a_Protected", Replace(Replace(kClientProtected, "$SPEAK", "true"), "$MUTE_AFTER", "0"));
    Write("b_Protected", Replace(Replace(kClientProtected, "$SPEAK", "false"), "$MUTE_AFTER", "100"));
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / (name + ".luau")) << text; }
  std::string Path(const std::string& name) const { return (dir_ / (name + ".luau")).string(); }
  fs::path dir_;
};

TEST_F(VoiceChatEndToEnd, ATonesAreHeardAtBOnly) {
  Peer server({"--server", "--voice", "--game", Path("server_Game"), "--protected", Path("server_Protected")});
  std::string port;
  ASSERT_TRUE(WaitFor({&server}, [&] {
    const std::string l = server.Find("PEER listening ");
    port = l.empty() ? "" : l.substr(l.rfind(' ') + 1);
    return !port.empty() && server.Count("server ready") == 2;
  })) << server.Text();

  const std::string outA = (dir_ / "out_a").string(), outB = (dir_ / "out_b").string();
  Peer a({"--client", port, "--user", "ann", "--voice", "--mic", (dir_ / "tone.wav").string(), "--voice-out", outA,
          "--game", Path("client_Game"), "--protected", Path("a_Protected")});
  ASSERT_TRUE(WaitFor({&server, &a}, [&] { return a.Count("voice peer 1") == 1 && a.Count("PEER capture") == 1; }))
      << "server:\n" << server.Text() << "A:\n" << a.Text();
  Peer b({"--client", port, "--user", "bob", "--voice", "--voice-out", outB, "--game", Path("client_Game"),
          "--protected", Path("b_Protected")});
  // B hears A until it mutes A's connection after 100 segments (10 s: a burst or two).
  ASSERT_TRUE(WaitFor({&server, &a, &b}, [&] {
    return b.Count("voice peer 2") == 1 && b.Count("voice muted") == 1 && b.Count("PEER output Kestra Peer #1") == 1 &&
           b.Count("voice first level") == 1;
  })) << "server:\n" << server.Text() << "A:\n" << a.Text() << "B:\n" << b.Text();
  EXPECT_EQ(b.Find("voice first level").substr(b.Find("voice first level").rfind(' ') + 1), "1048576");
  EXPECT_EQ(b.Count("Game voice reachable false"), 1);
  // A keeps speaking for more than a loop of its file; B, having muted it, plays none of it.
  WaitFor({&server, &a, &b}, [] { return false; }, std::chrono::seconds(9));
  // A leaving reaches B.
  a.Stop();
  ASSERT_TRUE(WaitFor({&server, &b}, [&] { return b.Count("PEER voice left 1") == 1; })) << b.Text();
  EXPECT_EQ(b.Count("voice level after mute"), 0);
  b.Stop();
  server.Stop();

  // A never hears itself (its own output stays silent), and nobody else spoke.
  for (const char* file : {"peer-1.wav", "peer-2.wav"}) {
    auto own = corvend::engine::WavFile::ReadFile((fs::path(outA) / file).string());
    ASSERT_TRUE(own.ok) << file << ": " << own.error << "\n" << a.Text();
    for (float s : own.data.samples) ASSERT_EQ(s, 0.0f) << file;
  }
  auto heard = corvend::engine::WavFile::ReadFile((fs::path(outB) / "peer-1.wav").string());
  ASSERT_TRUE(heard.ok) << heard.error << "\n" << b.Text();
  ASSERT_EQ(heard.data.frequency, kRate);
  const std::vector<float>& h = heard.data.samples;
  // The last 7.5 s at B began at least 1.5 s after the mute (beyond the one-second
  // buffer) and span a whole loop of A's file: silent.
  const std::size_t quiet = static_cast<std::size_t>(7.5 * kRate);
  ASSERT_GT(h.size(), quiet);
  for (std::size_t i = h.size() - quiet; i < h.size(); ++i) ASSERT_EQ(h[i], 0.0f) << "heard after the mute at " << i;
  // Each burst B heard (the first may be cut: the first segment of a stream only fixes
  // the ring), matched against the feed's burst at its best lag around its onset.
  const std::vector<float> feed = MakeFeed();
  const std::size_t burst = kBurstAt * kRate, length = kBurstSeconds * kRate, gap = kRate / 4;
  std::vector<std::size_t> onsets;
  for (std::size_t i = 0, quietFor = gap; i < h.size(); ++i) {
    if (std::fabs(h[i]) < 0.01f) {
      ++quietFor;
      continue;
    }
    if (quietFor >= gap) onsets.push_back(i);
    quietFor = 0;
  }
  ASSERT_FALSE(onsets.empty()) << "nothing heard at B";
  double best = -1;
  std::size_t bestStart = 0;
  for (const std::size_t onset : onsets)
    for (std::size_t start = onset > 200 ? onset - 200 : 0; start < onset + 200 && start + length <= h.size(); ++start) {
      double xy = 0, xx = 0, yy = 0;
      for (std::size_t i = 0; i < length; ++i) {
        xy += static_cast<double>(feed[burst + i]) * h[start + i];
        xx += static_cast<double>(feed[burst + i]) * feed[burst + i];
        yy += static_cast<double>(h[start + i]) * h[start + i];
      }
      const double r = xy / std::sqrt(xx * yy);
      if (r > best) best = r, bestStart = start;
    }
  EXPECT_GT(best, 0.9) << onsets.size() << " bursts heard";
  // When the burst was captured at A and played at B (wall clocks of one machine, each
  // noted within a frame).
  const double capturedAt = static_cast<double>(LastNumber(a.Find("PEER capture"))) / 1000.0;
  const double tapFrom = static_cast<double>(LastNumber(b.Find("PEER output Kestra Peer #1"))) / 1000.0;
  const double played = tapFrom + static_cast<double>(bestStart) / kRate;
  double latency = std::fmod(played - capturedAt - kBurstAt, kFileSeconds);
  if (latency < 0) latency += kFileSeconds;
  EXPECT_GE(latency, 0.5 - 0.05) << "burst played " << played << ", captured from " << capturedAt;
  EXPECT_LE(latency, 0.8 + 0.05) << "burst played " << played << ", captured from " << capturedAt;
}

}  // namespace
