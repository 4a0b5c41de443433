// 200 concurrent HttpManager GETs to a loopback server, the frames stepped as fast as
// they run until every response is in, against a bare libcurl multi loop making the same
// 200 requests to the same server. Goal: at most 1.5 x the bare loop's time. Both open
// their 200 connections at once, so the server's accept queue shapes both alike.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "services/http_manager.h"
#include "services/platform_settings.h"

namespace {

using namespace corvend;
constexpr int kRequests = 200;

class Loopback {
 public:
  Loopback() {
    // One request a connection: an idle kept-alive connection would hold a worker.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_keep_alive_max_count(1);
    server_.Get("/item", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"uid":"u1","username":"Ann","usernameLower":"ann"})", "application/json");
    });
    // The library listens with a backlog of 5: 200 connections at once would overflow it
    // and wait for the kernel's 1 s SYN retry. Listening again on the bound socket raises it.
    server_.set_socket_options([this](int sock) {
      httplib::default_socket_options(sock);
      socket_ = sock;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (socket_ >= 0) ::listen(socket_, 1024);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Loopback() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/item"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  int socket_ = -1;
};

Loopback& Server() {
  static Loopback server;
  return server;
}

void BM_HttpManagerConcurrentGets(benchmark::State& state) {
  const std::string url = Server().url();
  engine::Engine::Initialize();
  services::SetSettingsForTesting(services::PlatformSettings());
  engine::ManualClock clock;
  for (auto _ : state) {
    std::vector<engine::Ref<services::HttpCall>> calls;
    calls.reserve(kRequests);
    for (int i = 0; i < kRequests; ++i) calls.push_back(services::HttpManager::GetAsync(url));
    std::size_t done = 0;
    while (done < calls.size()) {
      clock.StepFrame(0.0);
      done = 0;
      for (const auto& c : calls) done += c->isDone() ? 1 : 0;
    }
    for (const auto& c : calls)
      if (!c->response().success) state.SkipWithError("a request failed");
  }
  engine::Engine::Shutdown();
}
BENCHMARK(BM_HttpManagerConcurrentGets)->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t Discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

void BM_CurlMultiConcurrentGets(benchmark::State& state) {
  const std::string url = Server().url();
  for (auto _ : state) {
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> easies;
    for (int i = 0; i < kRequests; ++i) {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, url.c_str());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
      curl_multi_add_handle(multi, e);
      easies.push_back(e);
    }
    int running = 1;
    while (running > 0) {
      curl_multi_perform(multi, &running);
      if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (CURL* e : easies) {
      curl_multi_remove_handle(multi, e);
      curl_easy_cleanup(e);
    }
    curl_multi_cleanup(multi);
  }
}
BENCHMARK(BM_CurlMultiConcurrentGets)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
