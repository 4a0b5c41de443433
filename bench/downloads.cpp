// Downloads from a loopback server: 8 concurrent 16 MB files through engine::WebRequest with
// DownloadHandlerFile, polled once a frame, against a bare libcurl multi loop writing the
// same files (goal: at least 0.9 of its throughput; one blocking handle per thread is shown
// too, as the engine runs each transfer on a thread of its own); and the cost of one frame's
// polling with 8 requests in flight on a server that has stopped sending (at most 20 µs).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/web/web_request.h"

namespace {

using namespace corvend::engine;
namespace fs = std::filesystem;

constexpr int kFiles = 8;
constexpr size_t kFileSize = 16u << 20;
constexpr size_t kChunk = 256u << 10;
// The gap between frames while downloads run: a busy frame loop without render work.
constexpr auto kFrameGap = std::chrono::milliseconds(1);

// An HTTP server on 127.0.0.1 with /file/0 .. /file/7 (distinct random bodies, served from
// memory so the disk is only on the client's side) and /stall (a few bytes, then nothing
// until the server stops); and a temporary folder for the downloads, removed at the end.
class Loopback {
 public:
  Loopback() : bodies_(Bodies()) {
    server_.Get(R"(/file/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int index = std::stoi(req.matches[1].str());
      if (index < 0 || index >= kFiles) {
        res.status = 404;
        return;
      }
      const std::string* body = &bodies_[static_cast<size_t>(index)];
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, std::min(length, kChunk));
                               });
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("0123456789", 10);
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_; });
        return false;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::string pattern = (fs::temp_directory_path() / "corvend-bench-downloads-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    dir_ = pattern;
  }
  ~Loopback() {
    ReleaseStalled();
    server_.stop();
    thread_.join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // Lets stalled answers end (before the requests on them are destroyed).
  void ReleaseStalled() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string FileUrl(int i) const { return Url("/file/" + std::to_string(i)); }
  std::string Target(const char* kind, int i) const { return (dir_ / (std::string(kind) + std::to_string(i) + ".bin")).string(); }
  void ClearTargets() const {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
  }

 private:
  // Made once: the benchmark library runs each benchmark function more than once.
  static const std::vector<std::string>& Bodies() {
    static const std::vector<std::string> bodies = [] {
      std::mt19937_64 rng(7);
      std::vector<std::string> out(kFiles);
      for (auto& b : out) {
        b.resize(kFileSize);
        for (size_t i = 0; i + 8 <= b.size(); i += 8) {
          const uint64_t v = rng();
          std::memcpy(b.data() + i, &v, 8);
        }
      }
      return out;
    }();
    return bodies;
  }
  const std::vector<std::string>& bodies_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  fs::path dir_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

void ReportThroughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileSize));
}

void BM_EngineWebRequestDownloads(benchmark::State& state) {
  Engine::Initialize();
  {
    Loopback server;
    ManualClock clock;
    for (auto _ : state) {
      std::vector<Ref<WebRequest>> requests;
      std::vector<Ref<WebRequestAsyncOperation>> ops;
      for (int i = 0; i < kFiles; ++i) {
        auto r = MakeRef<WebRequest>(server.FileUrl(i));
        r->SetDownloadHandler(MakeRef<DownloadHandlerFile>(server.Target("engine", i)).get());
        ops.push_back(r->SendWebRequest());
        requests.push_back(r);
      }
      for (;;) {
        clock.StepFrame(1.0 / 60.0);
        bool all = true;
        for (const auto& op : ops) all = all && op->isDone();
        if (all) break;
        std::this_thread::sleep_for(kFrameGap);
      }
      state.PauseTiming();
      for (const auto& r : requests)
        if (r->result() != WebRequest::Result::Success || r->downloadedBytes() != kFileSize) {
          state.SkipWithError(("download failed: " + r->error()).c_str());
          break;
        }
      server.ClearTargets();
      state.ResumeTiming();
    }
    ReportThroughput(state);
  }
  Engine::Shutdown();
}
BENCHMARK(BM_EngineWebRequestDownloads)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

void BM_CurlMultiDownloads(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    Loopback server;
    CURLM* multi = curl_multi_init();
    for (auto _ : state) {
      std::vector<CURL*> easies;
      std::vector<std::FILE*> files;
      for (int i = 0; i < kFiles; ++i) {
        std::FILE* f = std::fopen(server.Target("curl", i).c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write into the temporary folder");
        CURL* e = curl_easy_init();
        const std::string url = server.FileUrl(i);
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteToFile);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, f);
        curl_multi_add_handle(multi, e);
        easies.push_back(e);
        files.push_back(f);
      }
      int running = kFiles;
      while (running > 0) {
        curl_multi_perform(multi, &running);
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
      }
      state.PauseTiming();
      for (CURL* e : easies) {
        curl_off_t got = 0;
        curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &got);
        if (static_cast<size_t>(got) != kFileSize) state.SkipWithError("download failed");
        curl_multi_remove_handle(multi, e);
        curl_easy_cleanup(e);
      }
      for (std::FILE* f : files) std::fclose(f);
      server.ClearTargets();
      state.ResumeTiming();
    }
    curl_multi_cleanup(multi);
    ReportThroughput(state);
  }
}
BENCHMARK(BM_CurlMultiDownloads)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same files with one blocking easy handle per thread: the engine's own arrangement
// (a worker thread per transfer) without the engine around it.
void BM_CurlEasyThreadsDownloads(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    Loopback server;
    for (auto _ : state) {
      std::vector<curl_off_t> got(kFiles, 0);
      std::vector<std::thread> threads;
      for (int i = 0; i < kFiles; ++i)
        threads.emplace_back([&server, &got, i] {
          std::FILE* f = std::fopen(server.Target("easy", i).c_str(), "wb");
          if (!f) return;
          CURL* e = curl_easy_init();
          const std::string url = server.FileUrl(i);
          curl_easy_setopt(e, CURLOPT_URL, url.c_str());
          curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
          curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteToFile);
          curl_easy_setopt(e, CURLOPT_WRITEDATA, f);
          if (curl_easy_perform(e) == CURLE_OK) curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &got[static_cast<size_t>(i)]);
          curl_easy_cleanup(e);
          std::fclose(f);
        });
      for (auto& t : threads) t.join();
      state.PauseTiming();
      for (curl_off_t n : got)
        if (static_cast<size_t>(n) != kFileSize) state.SkipWithError("download failed");
      server.ClearTargets();
      state.ResumeTiming();
    }
    ReportThroughput(state);
  }
}
BENCHMARK(BM_CurlEasyThreadsDownloads)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Eight requests on a stalled answer, kept in flight for the whole run.
struct StalledRequests {
  explicit StalledRequests(Loopback& server) {
    for (int i = 0; i < kFiles; ++i) {
      auto r = MakeRef<WebRequest>(server.Url("/stall"));
      r->stallTimeout = 0;
      r->SetDownloadHandler(MakeRef<DownloadHandlerFile>(server.Target("stalled", i)).get());
      ops.push_back(r->SendWebRequest());
      requests.push_back(r);
    }
    // Wait until every transfer is past its first bytes, so polling sees real transfers.
    for (int tries = 0; tries < 5000; ++tries) {
      bool started = true;
      for (const auto& r : requests) started = started && r->downloadedBytes() > 0;
      if (started) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool AllInFlight() const {
    for (const auto& op : ops)
      if (op->isDone()) return false;
    return true;
  }
  std::vector<Ref<WebRequest>> requests;
  std::vector<Ref<WebRequestAsyncOperation>> ops;
};

// The per-frame poll of the operations alone (the player-loop hook).
void BM_PollEightInFlight(benchmark::State& state) {
  Engine::Initialize();
  {
    Loopback server;
    StalledRequests stalled(server);
    for (auto _ : state) PolledOperation::PollAll();
    if (!stalled.AllInFlight()) state.SkipWithError("a stalled request finished");
    state.counters["in_flight"] = static_cast<double>(PolledOperation::InFlightCount());
    server.ReleaseStalled();
  }
  Engine::Shutdown();
}
BENCHMARK(BM_PollEightInFlight);

// A whole empty frame with the same 8 requests in flight, and without: the difference is
// what the requests add to a frame.
void BM_FrameEightInFlight(benchmark::State& state) {
  Engine::Initialize();
  {
    Loopback server;
    ManualClock clock;
    StalledRequests stalled(server);
    for (auto _ : state) clock.StepFrame(1.0 / 60.0);
    if (!stalled.AllInFlight()) state.SkipWithError("a stalled request finished");
    server.ReleaseStalled();
  }
  Engine::Shutdown();
}
BENCHMARK(BM_FrameEightInFlight);

void BM_FrameIdle(benchmark::State& state) {
  Engine::Initialize();
  {
    ManualClock clock;
    for (auto _ : state) clock.StepFrame(1.0 / 60.0);
  }
  Engine::Shutdown();
}
BENCHMARK(BM_FrameIdle);

}  // namespace
