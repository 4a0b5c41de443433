// 100 players logging in to one game server at once, over ENet on the loopback, with the
// program's login authenticator on both sides, the player list's reservation check and a
// game coordinator stand-in (cpp-httplib, checking the server's bearer token). The players
// run in a child process, so the server's frames hold only the server's work; the server
// runs at 60 frames a second as a dedicated server does, and waits between frames as the
// engine's real-time runner does (engine::FrameWait: the login handshake is served there).
// The players' process runs a frame every millisecond or so and waits the same way.
//
// Goals: every login accepted within 1 s of the dial; no server frame over 20 ms; a login's
// latency at most 1.5x the baseline, a bare libcurl POST to the stand-in plus a framework
// round trip (a login with a wrong passkey, whose verdict needs no coordinator).
//
// Counters (milliseconds unless named): all_accepted (dial to the last acceptance),
// max_server_frame (wall) and max_server_frame_cpu (the main thread's own CPU time),
// server_frames_over_20 (wall; a count), slowest_frame_index (frames after
// listening), login_median and login_max, baseline (curl_post + round_trip, medians) and
// ratio (login_median / baseline); lone_login (the median of single logins, one player dialling
// an idle server), lone_baseline (curl_post + a round trip once the others have left) and
// lone_ratio; curl_burst_median and web_burst_median (100 validation POSTs at once, on one
// bare libcurl multi handle and through the engine's web requests: the median answer),
// burst_baseline (curl_burst_median + round_trip: the like-for-like floor of 100 logins at
// once) and burst_ratio (login_median / burst_baseline). BENCH_LOGIN_VERBOSE=1 also prints
// each player's connect and login times, the lone logins and when each validation reached
// the stand-in.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/login_services.h"
#include "net/net_registration.h"
#include "net/network_codecs.h"
#include "net/player_info.h"
#include "net/state_manager.h"
#include "net/vorn_authenticator.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/web/web_request.h"
#include "platform/netfw/network.h"

namespace {

using namespace corvend;
using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 100;
constexpr int kBaselineSamples = 9;
constexpr int kLoneSamples = 9;
constexpr const char* kJwt = "bench-server-jwt";
constexpr const char* kReply = R"({"user":{"uid":"u-1","username":"Ada","usernameLower":"ada",)"
                               R"("lastUsernameChangeTime":0,"profileImageId":"img-7"},"orgRoleName":"Member"})";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The calling thread's CPU time: a frame's own work, without the time other threads (the
// web requests' workers) took the core from it.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The players' loop between their frames: about half a millisecond, served as the
// real-time runner serves it.
void PlayersWait() { engine::FrameWait::Until(Clock::now() + std::chrono::microseconds(500)); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The coordinator's validation call, answered as the real one does for a known user.
class CoordinatorStandIn {
 public:
  CoordinatorStandIn() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(128); };
    server_.Post(net::VornAuthenticator::kValidatePath, [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        arrivals.push_back(Clock::now());
      }
      if (req.get_header_value("Authorization") != std::string("Bearer ") + kJwt) {
        res.status = 401;
        return;
      }
      // Uncompressed, as the baseline's bare POST gets it: the library would otherwise
      // brotli-encode each reply the engine's request accepts compressed, in this (the game
      // server's) process, and 100 at once cost more than the rest of the logins together.
      res.set_content(kReply, "application/json; charset=utf-8");
    });
    // The library listens with a backlog of 5: a burst of logins would overflow it and wait
    // for the kernel's 1 s SYN retry. Listening again on the bound socket raises it.
    server_.set_socket_options([this](int sock) {
      httplib::default_socket_options(sock);
      socket_ = sock;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (socket_ >= 0) ::listen(socket_, 1024);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CoordinatorStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  int socket_ = -1;
};

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// A bare libcurl POST of a validation body to the stand-in, with a fresh handle each time
// as the login's request has.
double CurlPostMs(const std::string& url) {
  const std::string body = R"({"userIdToken":"tok"})";
  const std::string bearer = std::string("Authorization: Bearer ") + kJwt;
  const auto start = Clock::now();
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, bearer.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, (url + net::VornAuthenticator::kValidatePath).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return Ms(Clock::now() - start);
}

// 100 validation POSTs at once on one libcurl multi handle, each on a fresh connection as
// the logins' are: the median time to each one's answer. What the coordinator side of 100
// logins at once costs on its own.
double CurlBurstMedianMs(const std::string& url) {
  const std::string body = R"({"userIdToken":"tok"})";
  const std::string bearer = std::string("Authorization: Bearer ") + kJwt;
  const std::string target = url + net::VornAuthenticator::kValidatePath;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, bearer.c_str());
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> easies;
  const auto start = Clock::now();
  for (int i = 0; i < kPlayers; ++i) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_multi_add_handle(multi, curl);
    easies.push_back(curl);
  }
  std::vector<double> done;
  int running = 0;
  while (done.size() < easies.size()) {
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) done.push_back(Ms(Clock::now() - start));
    if (done.size() < easies.size() && running == 0) break;
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  for (CURL* c : easies) {
    curl_multi_remove_handle(multi, c);
    curl_easy_cleanup(c);
  }
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return Median(done);
}

// The same burst through the engine's web requests (one worker thread), finished as the
// logins' are, between frames.
double WebBurstMedianMs(const std::string& url) {
  const std::string target = url + net::VornAuthenticator::kValidatePath;
  std::vector<double> done;
  std::vector<object::Ref<engine::WebRequest>> requests;
  const auto start = Clock::now();
  for (int i = 0; i < kPlayers; ++i) {
    auto r = engine::WebRequest::Post(target, R"({"userIdToken":"tok"})", "application/json");
    r->SetRequestHeader("Authorization", std::string("Bearer ") + kJwt);
    r->SendWebRequestWithCallback([&](engine::WebRequest&) { done.push_back(Ms(Clock::now() - start)); });
    requests.push_back(r);
  }
  const auto until = start + std::chrono::seconds(10);
  while (done.size() < requests.size() && Clock::now() < until)
    engine::FrameWait::Until(Clock::now() + std::chrono::milliseconds(1));
  return Median(done);
}

void Register() {
  // Warnings and errors to stderr; the players' stdout carries their report.
  engine::Debug::SetSink([](engine::LogType type, const std::string& text) {
    if (type != engine::LogType::Log) std::fprintf(stderr, "%s\n", text.c_str());
  });
  netfw::RegisterFrameworkMessages();
  net::NetworkCodecs::InitReadWriters();
  net::RegisterNet();
}

// The players' process: dials all at once, reports each login's latency, then times
// refused logins (round trips). Writes one line of numbers to `out`.
int RunPlayers(int port) {
  engine::Engine::Initialize();
  Register();
  net::StateManager::SetString(net::StateManager::kIdTokenKey, "tok");
  netfw::NetworkSettings settings;
  const std::string uri = "kcp://127.0.0.1:" + std::to_string(port);
  std::vector<object::Ref<net::VornAuthenticator>> auths;
  std::vector<object::Ref<netfw::NetworkClient>> clients;
  for (int i = 0; i < kPlayers; ++i) {
    auths.push_back(object::MakeRef<net::VornAuthenticator>());
    clients.push_back(
        object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeEnetClientTransport(settings.transport)));
    clients.back()->SetAuthenticator(auths.back().get());
  }
  const auto dial = Clock::now();
  for (auto& c : clients) c->Connect(uri);
  std::vector<double> latency(kPlayers, -1), connected(kPlayers, -1);
  int accepted = 0;
  const auto deadline = dial + std::chrono::seconds(30);
  while (accepted < kPlayers && Clock::now() < deadline) {
    engine::PlayerLoop::RunFrame(0.001);
    for (int i = 0; i < kPlayers; ++i)
      if (connected[i] < 0 && clients[i]->isConnected()) connected[i] = Ms(Clock::now() - dial);
    for (int i = 0; i < kPlayers; ++i)
      if (latency[i] < 0 && clients[i]->connection() && clients[i]->connection()->isAuthenticated()) latency[i] = Ms(Clock::now() - dial), ++accepted;
    PlayersWait();
  }

  // Round trips: a login with a wrong passkey, whose verdict needs no coordinator; its
  // answer handled as the authenticator's is (a handshake message).
  const auto roundTrip = [&] {
    std::vector<double> roundTrips;
    for (int s = 0; s < kBaselineSamples; ++s) {
      auto bare = object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeEnetClientTransport(settings.transport));
      bool verdict = false;
      bare->RegisterHandshakeHandler<net::LoginResponseMessage>(
          [&](netfw::NetworkConnectionToServer&, const net::LoginResponseMessage&) { verdict = true; });
      bare->Connect(uri);
      const auto until = Clock::now() + std::chrono::seconds(10);
      while (!bare->isConnected() && Clock::now() < until) {
        engine::PlayerLoop::RunFrame(0.001);
        PlayersWait();
      }
      net::LoginMessage wrong = auths[0]->MakeLoginMessage("tok");
      wrong.passkey = auths[0]->passkey() + "x";
      const auto sent = Clock::now();
      bare->Send(wrong);
      while (!verdict && Clock::now() < until) {
        engine::PlayerLoop::RunFrame(0.001);
        PlayersWait();
      }
      if (verdict) roundTrips.push_back(Ms(Clock::now() - sent));
      bare->Disconnect();
    }
    return Median(roundTrips);
  };
  const double busyRoundTrip = roundTrip();
  // The others leave first: a lone login meets an idle server.
  for (auto& c : clients) c->Disconnect();
  for (int f = 0; f < 50; ++f) {
    engine::PlayerLoop::RunFrame(0.001);
    PlayersWait();
  }
  const double idleRoundTrip = roundTrip();

  std::vector<double> lone;
  for (int s = 0; s < kLoneSamples; ++s) {
    auto auth = object::MakeRef<net::VornAuthenticator>();
    auto one = object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeEnetClientTransport(settings.transport));
    one->SetAuthenticator(auth.get());
    const auto start = Clock::now();
    one->Connect(uri);
    const auto until = start + std::chrono::seconds(10);
    while (!(one->connection() && one->connection()->isAuthenticated()) && Clock::now() < until) {
      engine::PlayerLoop::RunFrame(0.001);
      PlayersWait();
    }
    if (one->connection() && one->connection()->isAuthenticated()) lone.push_back(Ms(Clock::now() - start));
    one->Disconnect();
    for (int f = 0; f < 5; ++f) {
      engine::PlayerLoop::RunFrame(0.001);
      PlayersWait();
    }
  }

  std::string line = std::to_string(accepted) + " " + std::to_string(busyRoundTrip) + " " +
                     std::to_string(lone.size() == kLoneSamples ? Median(lone) : -1.0) + " " +
                     std::to_string(idleRoundTrip);
  for (double l : latency) line += " " + std::to_string(l);
  line += "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (accepted < kPlayers) std::fprintf(stderr, "players: %d of %d accepted\n", accepted, kPlayers);
  if (std::getenv("BENCH_LOGIN_VERBOSE")) {
    for (int i = 0; i < kPlayers; ++i) std::fprintf(stderr, "%.0f/%.0f ", connected[i], latency[i]);
    std::fprintf(stderr, "\nlone logins:");
    for (double l : lone) std::fprintf(stderr, " %.2f", l);
    std::fprintf(stderr, "\n");
  }
  clients.clear();
  engine::Engine::Shutdown();
  return accepted == kPlayers ? 0 : 1;
}

void BM_HundredPlayersLogIn(benchmark::State& state) {
  for (auto _ : state) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      int port = 0;
      if (read(toChild[0], &port, sizeof port) != sizeof port) _exit(2);
      dup2(fromChild[1], STDOUT_FILENO);
      _exit(RunPlayers(port));
    }
    close(toChild[0]);
    close(fromChild[1]);

    CoordinatorStandIn coordinator;
    std::vector<double> posts;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (int s = 0; s < kBaselineSamples; ++s) posts.push_back(CurlPostMs(coordinator.Url()));
    const double curlBurst = CurlBurstMedianMs(coordinator.Url());

    engine::Engine::Initialize();
    Register();
    engine::SceneManager::RegisterBuiltInScene("CoreScene");
    engine::SceneManager::LoadScene("CoreScene");
    const double webBurst = WebBurstMedianMs(coordinator.Url());
    {
      std::lock_guard lock(coordinator.mutex_);
      coordinator.arrivals.clear();
    }
    net::PlayerManagerBridge::Instance();  // the reservation check's list (no orchestrator: all pass)
    net::GetLoginServices().serverAllocation = [] { return net::ServerAllocation{true, true, kJwt}; };
    const std::string url = coordinator.Url();
    net::GetLoginServices().gameCoordinatorUrl = [url] { return url; };
    netfw::NetworkSettings settings;
    auto auth = object::MakeRef<net::VornAuthenticator>();
    auto server = object::MakeRef<netfw::NetworkServer>(settings, netfw::MakeEnetServerTransport(settings.transport));
    server->SetAuthenticator(auth.get());
    if (!server->Listen(0)) {
      state.SkipWithError("listen");
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return;
    }
    const int port = server->port();
    const auto listening = Clock::now();
    if (write(toChild[1], &port, sizeof port) != sizeof port) state.SkipWithError("write");

    // The server's loop at 60 frames a second until the players report.
    fcntl(fromChild[0], F_SETFL, O_NONBLOCK);
    std::string report;
    double maxFrame = 0;
    int slowFrames = 0, frame = 0, slowest = 0;
    double maxFrameCpu = 0;
    constexpr auto kFrame = std::chrono::microseconds(16667);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (report.find('\n') == std::string::npos && Clock::now() < deadline) {
      const auto start = Clock::now();
      const double cpuStart = ThreadCpuMs();
      engine::PlayerLoop::RunFrame(1.0 / 60.0);
      const double frameMs = Ms(Clock::now() - start);
      maxFrameCpu = std::max(maxFrameCpu, ThreadCpuMs() - cpuStart);
      if (frameMs > maxFrame) maxFrame = frameMs, slowest = frame;
      ++frame;
      slowFrames += frameMs > 20.0;
      char buf[4096];
      ssize_t n;
      while ((n = read(fromChild[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
      engine::FrameWait::Until(start + kFrame);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (std::getenv("BENCH_LOGIN_VERBOSE")) {
      std::lock_guard lock(coordinator.mutex_);
      for (const auto& t : coordinator.arrivals) std::fprintf(stderr, "%.0f ", Ms(t - listening));
      std::fprintf(stderr, "\n");
    }
    close(fromChild[0]);
    close(toChild[1]);
    server->Shutdown();
    server.reset();
    net::GetLoginServices() = {};
    engine::SceneManager::Reset();
    engine::Engine::Shutdown();

    std::vector<double> numbers;
    for (size_t at = 0; at < report.size();) {
      size_t used = 0;
      try {
        numbers.push_back(std::stod(report.substr(at), &used));
      } catch (const std::exception&) {
        break;
      }
      at += used;
    }
    if (numbers.size() != 4 + kPlayers || numbers[0] != kPlayers) {
      state.SkipWithError("not every player was accepted");
      return;
    }
    const std::vector<double> latency(numbers.begin() + 4, numbers.end());
    const double baseline = Median(posts) + numbers[1];
    state.counters["all_accepted"] = *std::max_element(latency.begin(), latency.end());
    state.counters["max_server_frame"] = maxFrame;
    state.counters["max_server_frame_cpu"] = maxFrameCpu;
    state.counters["server_frames_over_20"] = slowFrames;
    state.counters["slowest_frame_index"] = slowest;
    state.counters["login_median"] = Median(latency);
    state.counters["login_max"] = *std::max_element(latency.begin(), latency.end());
    state.counters["curl_post"] = Median(posts);
    state.counters["round_trip"] = numbers[1];
    state.counters["baseline"] = baseline;
    state.counters["ratio"] = baseline > 0 ? Median(latency) / baseline : 0;
    state.counters["curl_burst_median"] = curlBurst;
    state.counters["web_burst_median"] = webBurst;
    const double burstBaseline = curlBurst + numbers[1];
    state.counters["burst_baseline"] = burstBaseline;
    state.counters["burst_ratio"] = burstBaseline > 0 ? Median(latency) / burstBaseline : 0;
    const double loneBaseline = Median(posts) + numbers[3];
    state.counters["lone_login"] = numbers[2];
    state.counters["lone_baseline"] = loneBaseline;
    state.counters["lone_ratio"] = loneBaseline > 0 ? numbers[2] / loneBaseline : 0;
  }
}
BENCHMARK(BM_HundredPlayersLogIn)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
