// The broker link against a real mosquitto (TLS on loopback, started here): the time from
// a publish to its delivery to scripts, against a bare libmosquitto client doing the same
// over the same broker; and 1,000 messages in one second, none lost. Goals: the manager's
// median at most 1.2 x the bare client's; no loss.

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "services/messaging_manager.h"
#include "services/platform_settings.h"
#include "services/services_registration.h"
#include "services/testing/mosquitto_broker.h"

namespace {

using namespace corvend;
using services::Scope;
namespace fs = std::filesystem;

// The broker's account, the manager's bootstrap and the bare client all use this identity. Its o1
// and g1 also appear in the topic paths, so they must change together.
const services::ServerIdentity kIds{"o1", "g1", "s1", "bench-token"};

// Starts the broker and lays out its CA file as the engine's streaming assets. A missing
// prerequisite or a failed start leaves ok false, and the benchmarks then skip instead of failing.
struct Broker {
  services::testing::MosquittoBroker broker{{{"gameserver:g1:s1", kIds.token, "org/o1/game/g1/#"}}};
  std::string assets;
  bool ok = false;
  Broker() {
    if (!services::testing::MosquittoBroker::Missing().empty() || !broker.Start()) return;
    assets = broker.folder() + "/StreamingAssets";
    fs::create_directories(assets + "/Certs/bench");
    // Connected names this copy relative to Certs, as bench/ca.crt, while the bare client opens it
    // by its full path.
    fs::copy_file(broker.caFile(), assets + "/Certs/bench/ca.crt");
    ok = true;
  }
};
// The static is built on first use and shared by every benchmark and repetition, so the broker
// starts only once.
Broker& SharedBroker() {
  static Broker b;
  return b;
}

// The engine with the manager connected; frames are stepped as fast as they run.
struct Connected {
  engine::ManualClock clock;
  bool ok = false;
  // Settings and the server bootstrap must be in place before the connect call. ok becomes true
  // only once both the connection and the subscription have succeeded, so a benchmark can publish
  // straight away.
  Connected() {
    Broker& b = SharedBroker();
    if (!b.ok) return;
    engine::Engine::Initialize();
    services::RegisterServices();
    engine::Application::SetStreamingAssetsPath(b.assets);
    services::PlatformSettings s;
    s.messaging = "localhost";
    s.messagingPort = b.broker.port();
    s.certificatePath = "bench/ca.crt";
    services::SetSettingsForTesting(s);
    services::MessagingManager::serverBootstrap = [] { return std::optional(kIds); };
    auto connect = services::MessagingManager::ConnectAsyncInternal();
    // The && reads Result only after the task has completed; a timeout leaves ok false.
    ok = Until([&] { return connect->IsCompleted(); }) && connect->Result();
    if (ok) {
      auto sub = services::MessagingManager::SubscribeAsync(Scope::Game, "bench", "ping");
      ok = Until([&] { return sub->IsCompleted(); }) && sub->Result();
    }
  }
  ~Connected() {
    // The manager is reset while the engine is still up.
    services::MessagingManager::Reset();
    services::MessagingManager::serverBootstrap = nullptr;
    engine::Engine::Shutdown();
  }
  // Steps frames until done() holds or 30 s of real time pass. The limit uses steady_clock because
  // the frames advance the manual clock by zero. The final call to done() counts a condition met
  // during the last frame.
  bool Until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < limit) clock.StepFrame(0.0);
    return done();
  }
};

void BM_ManagerPublishToReceive(benchmark::State& state) {
  Connected c;
  if (!c.ok) {
    state.SkipWithError("no broker or no connection");
    return;
  }
  std::size_t received = 0;
  services::MessagingManager::Instance()->OnEvent.Add(
      [&](services::Ref<services::TopicDescription>, std::string) { ++received; });
  for (auto _ : state) {
    // Taken before publishing, so a delivery is seen however early it arrives. One message is in
    // flight at a time, making each iteration one round trip.
    const std::size_t before = received;
    services::MessagingManager::PublishAsync(Scope::Game, "bench", "ping", "payload");
    if (!c.Until([&] { return received > before; })) {
      state.SkipWithError("a message was lost");
      return;
    }
  }
}
// Wall time is used because much of a round trip is spent outside this thread; the repetitions
// supply the median.
BENCHMARK(BM_ManagerPublishToReceive)->UseRealTime()->Repetitions(5);

// The same round trip with a bare client: publish, and wait on its own message callback.
void BM_BareClientPublishToReceive(benchmark::State& state) {
  Broker& b = SharedBroker();
  if (!b.ok) {
    state.SkipWithError("no broker");
    return;
  }
  // The callbacks run on libmosquitto's network thread, so the counter and flag are touched only
  // under the mutex.
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::size_t received = 0;
    bool connected = false;
  } shared;
  mosquitto_lib_init();
  // A null id makes the library generate one, which requires the clean session flag to be true.
  // The &shared pointer comes back as obj in each callback.
  mosquitto* m = mosquitto_new(nullptr, true, &shared);
  mosquitto_username_pw_set(m, "gameserver:g1:s1", kIds.token.c_str());
  const std::string ca = b.assets + "/Certs/bench/ca.crt";
  mosquitto_tls_set(m, ca.c_str(), nullptr, nullptr, nullptr, nullptr);
  mosquitto_connect_callback_set(m, [](mosquitto* mq, void* obj, int rc) {
    auto* s = static_cast<Shared*>(obj);
    // Subscribing here means a reconnect would subscribe again.
    if (rc == 0) mosquitto_subscribe(mq, nullptr, "org/o1/game/g1/bench/ping", 0);
    std::lock_guard lock(s->m);
    s->connected = rc == 0;
    s->cv.notify_all();
  });
  mosquitto_message_callback_set(m, [](mosquitto*, void* obj, const mosquitto_message*) {
    auto* s = static_cast<Shared*>(obj);
    std::lock_guard lock(s->m);
    ++s->received;
    s->cv.notify_all();
  });
  mosquitto_connect(m, "localhost", b.broker.port(), 15);
  mosquitto_loop_start(m);
  {
    std::unique_lock lock(shared.m);
    shared.cv.wait_for(lock, std::chrono::seconds(30), [&] { return shared.connected; });
  }
  // connected is set once the subscribe request has been issued, not when the broker acknowledges
  // it, so a publish sent at once could arrive before the subscription exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the subscription settles
  for (auto _ : state) {
    std::unique_lock lock(shared.m);
    const std::size_t before = shared.received;
    // The lock is released while publishing so the message callback can take it. A message
    // arriving before the wait begins is not missed, because the predicate compares counts instead
    // of relying on the notification.
    lock.unlock();
    // 7 is the length of "payload"; the message goes at QoS 0 and is not retained.
    mosquitto_publish(m, nullptr, "org/o1/game/g1/bench/ping", 7, "payload", 0, false);
    lock.lock();
    if (!shared.cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared.received > before; })) {
      state.SkipWithError("a message was lost");
      break;
    }
  }
  // Disconnecting first lets the network thread finish; loop_stop without force then joins it.
  // Only after that may the client be destroyed and shared go out of scope.
  mosquitto_disconnect(m);
  mosquitto_loop_stop(m, false);
  mosquitto_destroy(m);
}
BENCHMARK(BM_BareClientPublishToReceive)->UseRealTime()->Repetitions(5);

// 1,000 messages published over one second of frames, every one delivered.
void BM_ManagerThousandPerSecond(benchmark::State& state) {
  Connected c;
  if (!c.ok) {
    state.SkipWithError("no broker or no connection");
    return;
  }
  std::size_t received = 0;
  services::MessagingManager::Instance()->OnEvent.Add(
      [&](services::Ref<services::TopicDescription>, std::string) { ++received; });
  constexpr int kMessages = 1000;
  for (auto _ : state) {
    received = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMessages; ++i) {
      services::MessagingManager::PublishAsync(Scope::Game, "bench", "ping", std::to_string(i));
      // Paced: message i leaves at i ms.
      while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(i)) c.clock.StepFrame(0.0);
    }
    // Collects messages still in flight after the last publish. A timeout needs no separate
    // handling, since it shows in the counter: 998 received gives lost = 2.
    c.Until([&] { return received >= kMessages; });
    state.counters["lost"] = static_cast<double>(kMessages - static_cast<int>(received));
  }
}
// Each iteration lasts about a second, so the count is fixed at three instead of being left to the
// library.
BENCHMARK(BM_ManagerThousandPerSecond)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
