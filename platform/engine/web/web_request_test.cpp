// Web requests against a real HTTP server on 127.0.0.1.

#include "platform/engine/web/web_request.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/player_loop.h"
#include "platform/object/type.h"

namespace corvend::engine {
namespace {

// One HTTP server serves the whole suite, so its state is static and lives from SetUpTestSuite to
// TearDownTestSuite. Route handlers run on the server's own threads, while the tests run on the
// main thread and step frames through the base fixture's clock. What both sides touch while the
// server runs is therefore atomic, locked, or written before the server starts.
class WebTest : public testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    server = new httplib::Server();
    Texture2D t(3, 2);
    // The picture is 3 wide and 2 high with different colours in opposite corners, so swapped
    // sizes, a flipped image or swapped red and blue would show up when the pixels are read back.
    t.SetPixel(0, 0, Color(1, 0, 0, 1));
    t.SetPixel(2, 1, Color(0, 0, 1, 1));
    const auto png = t.EncodeToPNG();
    // Filled before the server thread starts and left alone afterwards, which is why the handlers
    // can read it without a lock.
    pngBody = std::string(png.begin(), png.end());
    server->Get("/tex.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(pngBody, "image/png");
      res.set_header("X-Thing", "one");
    });
    server->Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
      // The body is HTML, but the status decides the outcome: the request must end as a
      // ProtocolError, not as a failed image decode.
      res.status = 404;
      res.set_content("<html>nope</html>", "text/html");
    });
    server->Get("/broken.png", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    // Answers 200 with a body that is no image, so the transfer succeeds and the failure has to
    // come from the texture handler.
    server->Get("/notimage.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
    server->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // Puts the header before the bar and the query value after it. A missing header reads as an
      // empty string, so "/echo?q=moved" without the header answers "|moved".
      res.set_content(req.get_header_value("x-vornproxy-host") + "|" + req.get_param_value("q"), "text/plain");
    });
    server->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Keeps the request in flight long enough for a test to abort or drop it before the answer
      // comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      res.set_content("late", "text/plain");
    });
    // Promises 1000 bytes, sends 10 and closes.
    server->Get("/short", [](const httplib::Request&, httplib::Response& res) {
      // The length given here goes out as Content-Length. Returning false after 10 bytes cancels
      // the answer, so the client sees the connection close with 990 bytes still owed.
      res.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;
      });
    });
    // Sends 10 bytes, then nothing until the test ends.
    server->Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        // The library calls the provider again until the promised length is sent: the first call
        // has offset 0 and sends, the next has offset 10 and falls through to the wait.
        if (offset == 0) return sink.write("0123456789", 10);
        // The wait holds a server thread, so it is bounded twice: by the flag set at teardown,
        // noticed within about 20 ms, and by ten seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stopping && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      });
    });
    server->Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo?q=moved"); });
    // Answers a PUT with the size of what it received; "/put/500" refuses it.
    server->Put(R"(/put(/500)?)", [](const httplib::Request& req, httplib::Response& res) {
      {
        // The test compares lastPut on the main thread while this handler runs on a server thread.
        std::lock_guard lock(putMutex);
        lastPut = req.body;
      }
      // The status is chosen after the body is stored, so a refused PUT can still be checked for
      // having arrived whole.
      res.status = req.path == "/put/500" ? 500 : 200;
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    // Binding comes before the thread starts: the system picks a free port, and Url can use it as
    // soon as set-up ends.
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    // Set before stop and join, or a handler still sitting in "/stall" would hold up the join
    // until its ten seconds ran out.
    stopping = true;
    server->stop();
    thread.join();
    // Deleted after the join, since the thread runs inside the server object until then.
    delete server;
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Runs frames until the request is done (a few seconds at most).
  void Finish(WebRequest& r, Ref<WebRequestAsyncOperation>& op, int frames = 500) {
    for (int i = 0; i < frames && !op->isDone(); ++i) {
      // The step moves the engine's clock and polls the operation; the sleep after it gives the
      // worker and the server real time. 500 rounds of 5 ms allow at least 2.5 seconds.
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(op->isDone());
    ASSERT_TRUE(r.isDone());
  }

  static inline httplib::Server* server = nullptr;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::string pngBody;
  // Written by the main thread at teardown and read by handler threads, hence atomic.
  static inline std::atomic<bool> stopping{false};
  static inline std::mutex putMutex;
  static inline std::string lastPut;
};

TEST_F(WebTest, PutSendsTheWholeBodyAndReportsItsUploadProgress) {
  std::vector<std::uint8_t> body(600 * 1024);
  // 31 and 256 share no factor, so the bytes run through all 256 values before repeating: 7, 38,
  // 69 and so on, with 255 at index 8 and a wrap to 30 at index 9. Zero bytes are among them, so a
  // body cut at a terminator would be caught.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31 + 7);
  for (const char* path : {"/put", "/put/500"}) {
    SCOPED_TRACE(path);
    Ref<WebRequest> r = MakeRef<WebRequest>(Url(path), WebRequest::kPut);
    // Passed by value from a named vector, so the request gets its own copy and the original stays
    // for the comparison and the second path.
    r->SetRequestBody(body);
    r->SetRequestHeader("Content-Type", "application/octet-stream");  // not a form
    // The request keeps its handler in a Ref, so the handler outlives the temporary made here.
    r->SetDownloadHandler(MakeRef<DownloadHandlerBuffer>().get());
    EXPECT_EQ(r->uploadProgress(), 0.0f);
    EXPECT_EQ(r->uploadedBytes(), 0u);
    Ref<WebRequestAsyncOperation> op = r->SendWebRequest();
    float lastProgress = 0;
    // Steps frames by hand instead of through Finish, because the progress has to be sampled
    // between frames.
    for (int i = 0; i < 2000 && !op->isDone(); ++i) {
      const float p = r->uploadProgress();
      EXPECT_GE(p, lastProgress);  // never goes back
      lastProgress = p;
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(op->isDone());
    SCOPED_TRACE(r->error());
    // Holds for the refused PUT too: the count is of body bytes sent, whatever the server answers.
    EXPECT_EQ(r->uploadedBytes(), body.size());
    EXPECT_EQ(r->uploadProgress(), 1.0f);
    EXPECT_EQ(r->downloadHandler()->text(), std::to_string(body.size()));
    {
      std::lock_guard lock(putMutex);
      // Compared as a plain boolean, so a mismatch does not print two 600 KB bodies.
      EXPECT_TRUE(lastPut == std::string(body.begin(), body.end()));
    }
    EXPECT_EQ(r->result(), std::string(path) == "/put" ? WebRequest::Result::Success : WebRequest::Result::ProtocolError);
  }
}

TEST_F(WebTest, DownloadsATextureAndReportsServerErrors) {
  Ref<WebRequest> ok = WebRequestTexture::GetTexture(Url("/tex.png"));
  auto op = ok->SendWebRequest();
  EXPECT_FALSE(ok->isDone());  // results arrive through the frame loop
  Finish(*ok, op);
  EXPECT_EQ(ok->result(), WebRequest::Result::Success);
  EXPECT_EQ(ok->responseCode(), 200);
  EXPECT_EQ(ok->error(), "");
  EXPECT_EQ(ok->downloadedBytes(), pngBody.size());
  // The server set it as "X-Thing"; the lookup ignores case.
  EXPECT_EQ(ok->GetResponseHeader("x-thing"), "one");
  EXPECT_EQ(ok->GetResponseHeader("content-type"), "image/png");
  Texture2D* tex = DownloadHandlerTexture::GetContent(ok.get());
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width(), 3);
  EXPECT_EQ(tex->height(), 2);
  EXPECT_EQ(tex->GetPixel(0, 0), Color(1, 0, 0, 1));
  EXPECT_EQ(tex->GetPixel(2, 1), Color(0, 0, 1, 1));

  // The first two rows fail on their status, the third on its body: 200 with plain text reaches
  // the decoder and becomes a DataProcessingError while the response code stays 200.
  struct Case {
    const char* path;
    long code;
    WebRequest::Result result;
    const char* error;
  } cases[] = {{"/missing.png", 404, WebRequest::Result::ProtocolError, "HTTP/1.1 404 Not Found"},
               {"/broken.png", 500, WebRequest::Result::ProtocolError, "HTTP/1.1 500 Internal Server Error"},
               {"/notimage.png", 200, WebRequest::Result::DataProcessingError, "Data Processing Error"}};
  for (const Case& c : cases) {
    Ref<WebRequest> r = WebRequestTexture::GetTexture(Url(c.path));
    auto o = r->SendWebRequest();
    Finish(*r, o);
    EXPECT_EQ(r->responseCode(), c.code) << c.path;
    EXPECT_EQ(r->result(), c.result) << c.path;
    // Looks for the text inside the error, so a handler may add detail around it.
    EXPECT_NE(r->error().find(c.error), std::string::npos) << c.path << ": " << r->error();
    EXPECT_EQ(DownloadHandlerTexture::GetContent(r.get()), nullptr) << c.path;
  }
}

TEST_F(WebTest, HeadersRedirectsAndConnectionErrors) {
  Ref<WebRequest> r = WebRequest::Get(Url("/echo?q=hi"));
  r->SetRequestHeader("x-vornproxy-host", "example.org");
  // The line break would otherwise start a second header. The refused header leaves the request
  // usable: it is sent just below.
  EXPECT_THROW(r->SetRequestHeader("X-Bad", "a\r\nInjected: 1"), std::invalid_argument);
  auto op = r->SendWebRequest();
  // Settings are locked from the moment of sending, not from completion. The throw does not
  // disturb the transfer, which Finish then completes.
  EXPECT_THROW(r->SetUrl("http://elsewhere/"), std::logic_error);
  Finish(*r, op);
  EXPECT_EQ(r->downloadHandler()->text(), "example.org|hi");

  Ref<WebRequest> moved = WebRequest::Get(Url("/redirect"));
  auto mop = moved->SendWebRequest();
  Finish(*moved, mop);
  // The code is that of the last hop, not of the redirect answer.
  EXPECT_EQ(moved->responseCode(), 200);
  // Nothing stands before the bar because this request set no header; the "moved" comes from the
  // query in the redirect's target.
  EXPECT_EQ(moved->downloadHandler()->text(), "|moved");

  // Nothing listens on this port; other schemes are never spoken.
  const std::string refused[] = {"http://127.0.0.1:1/x", "file:///etc/passwd", "not a url"};
  // A refused connection, a forbidden scheme and a malformed URL are reported alike: sending does
  // not throw, and the operation completes with a ConnectionError.
  for (const std::string& url : refused) {
    Ref<WebRequest> bad = WebRequest::Get(url);
    auto bop = bad->SendWebRequest();
    Finish(*bad, bop);
    EXPECT_EQ(bad->result(), WebRequest::Result::ConnectionError) << url;
    EXPECT_FALSE(bad->error().empty()) << url;
    // For the file URL this shows that nothing of the local file was read into the handler.
    EXPECT_TRUE(bad->downloadHandler()->data().empty()) << url;
  }
}

TEST_F(WebTest, AbortTimeoutAndFileHandler) {
  Ref<WebRequest> slow = WebRequest::Get(Url("/slow"));
  auto op = slow->SendWebRequest();
  slow->Abort();
  // Abort does not complete the operation by itself; the result still arrives through the frame
  // loop.
  Finish(*slow, op);
  EXPECT_EQ(slow->result(), WebRequest::Result::ConnectionError);
  EXPECT_EQ(slow->error(), "Request aborted");

  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("corvend-web-" + std::to_string(::getpid()));
  // Neither the folder nor "sub" exists yet, so the handler has to make both.
  const std::string path = (dir / "sub" / "tex.png").string();
  Ref<WebRequest> file = MakeRef<WebRequest>(Url("/tex.png"));
  file->SetDownloadHandler(MakeRef<DownloadHandlerFile>(path).get());
  auto fop = file->SendWebRequest();
  Finish(*file, fop);
  EXPECT_EQ(file->result(), WebRequest::Result::Success);
  EXPECT_EQ(std::filesystem::file_size(path), pngBody.size());
  Ref<WebRequest> gone = MakeRef<WebRequest>(Url("/missing.png"));
  const std::string gonePath = (dir / "gone.png").string();
  gone->SetDownloadHandler(MakeRef<DownloadHandlerFile>(gonePath).get());
  auto gop = gone->SendWebRequest();
  Finish(*gone, gop);
  EXPECT_FALSE(std::filesystem::exists(gonePath));  // a failed download leaves no file
  std::filesystem::remove_all(dir);

  // A request dropped in flight stops its transfer and frees cleanly.
  Ref<WebRequest> dropped = WebRequest::Get(Url("/slow"));
  dropped->SendWebRequest();
  dropped.reset();
}

// The process's threads, as the kernel counts them.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The line looks like "Threads:" followed by a tab and, say, 12. The label is 8 characters long,
  // and stoi skips the tab and gives 12.
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  // Reached when the file cannot be read or has no such line.
  return -1;
}

// Every request shares one worker: many in flight add no threads, and a stalled or
// aborted one holds up none of the others.
TEST_F(WebTest, ManyRequestsInFlightShareOneWorkerAndAStallHoldsUpNoneOfThem) {
  {  // the worker is up after a first request
    Ref<WebRequest> first = WebRequest::Get(Url("/echo?q=0"));
    auto op = first->SendWebRequest();
    Finish(*first, op);
  }
  const int threadsBefore = ThreadCount();
  Ref<WebRequest> stalled = WebRequest::Get(Url("/stall"));
  stalled->stallTimeout = 0;  // only an abort ends it
  auto stalledOp = stalled->SendWebRequest();
  constexpr int kRequests = 40;
  std::vector<Ref<WebRequest>> requests;
  std::vector<Ref<WebRequestAsyncOperation>> ops;
  for (int i = 0; i < kRequests; ++i) {
    // Every fourth request is slow: 10 of the 40, starting with index 0. The other 30 carry their
    // index as the query, so an answer delivered to the wrong request would be noticed.
    requests.push_back(WebRequest::Get(Url(i % 4 == 0 ? "/slow" : "/echo?q=" + std::to_string(i))));
    ops.push_back(requests.back()->SendWebRequest());
  }
  EXPECT_LE(ThreadCount(), threadsBefore + 1);  // (the server may start a handler thread)
  // One of them is dropped in flight, another aborted: the rest still complete.
  requests[1].reset();
  requests[2]->Abort();
  for (int i = 0; i < kRequests; ++i)
    if (requests[i]) Finish(*requests[i], ops[i], 2000);
  EXPECT_EQ(requests[2]->error(), "Request aborted");
  // Starts at 3 because 1 was dropped and 2 aborted. Index 4 expects "late", index 5 expects "|5".
  for (int i = 3; i < kRequests; ++i) {
    EXPECT_EQ(requests[i]->result(), WebRequest::Result::Success) << i << ": " << requests[i]->error();
    const std::string expected = i % 4 == 0 ? "late" : "|" + std::to_string(i);
    EXPECT_EQ(requests[i]->downloadHandler()->text(), expected) << i;
  }
  EXPECT_FALSE(stalled->isDone());  // still waiting on its server all along
  stalled->Abort();
  Finish(*stalled, stalledOp);
  EXPECT_EQ(stalled->error(), "Request aborted");
  // Bytes that arrived before the abort stay counted, although the transfer failed.
  EXPECT_EQ(stalled->downloadedBytes(), 10u);
}

// A file download replaces its target only when the whole answer arrived.
TEST_F(WebTest, FileDownloadsReplaceTheTargetOnlyWhenComplete) {
  const auto dir = std::filesystem::temp_directory_path() / ("corvend-web-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "target").string();
  // Plants "old" at the target, in a block that closes the stream so the text is on disk before
  // the request starts. It then runs the download and returns the request with what the target
  // holds afterwards.
  auto download = [&](const std::string& urlPath, int stall) {
    { std::ofstream(path) << "old"; }
    Ref<WebRequest> r = MakeRef<WebRequest>(Url(urlPath));
    r->stallTimeout = stall;
    r->SetDownloadHandler(MakeRef<DownloadHandlerFile>(path).get());
    auto op = r->SendWebRequest();
    Finish(*r, op, 800);
    std::ifstream in(path);
    // Stream buffer iterators copy the bytes as they are; formatted reading would skip whitespace
    // bytes in the PNG.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::make_pair(r, content);
  };
  // Covers a full answer, one cut off by the server, a complete one with an error status, and one
  // that stalls. The first alone may replace the target.
  struct Case {
    const char* path;
    WebRequest::Result result;
    bool replaced;
  } cases[] = {{"/tex.png", WebRequest::Result::Success, true},
               {"/short", WebRequest::Result::ConnectionError, false},
               {"/missing.png", WebRequest::Result::ProtocolError, false},
               {"/stall", WebRequest::Result::ConnectionError, false}};
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    // The one-second stall limit ends "/stall" well inside the four seconds checked below and long
    // before the server's own ten-second bound.
    auto [r, content] = download(c.path, 1);
    EXPECT_EQ(r->result(), c.result) << c.path << ": " << r->error();
    EXPECT_EQ(content, c.replaced ? pngBody : "old") << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << c.path;  // a stall ends
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u) << c.path << ": a temporary file was left behind";
  }
  // Compared with plain numbers rather than the named constants, so a changed default fails here.
  EXPECT_EQ(WebRequest().connectTimeout, 15);
  EXPECT_EQ(WebRequest().stallTimeout, 30);
  std::filesystem::remove_all(dir);
}

// A request sent with a callback finishes as soon as its transfer ends: between frames,
// served by the runner's wait, with its results in hand; once, also when a frame polls it
// later. Without a wait it finishes at the frame's poll, as any request does.
TEST_F(WebTest, ACallbackRequestFinishesBetweenFrames) {
  std::vector<std::string> calls;
  Ref<WebRequest> r = WebRequest::Get(Url("/echo?q=soon"));
  // The callback writes to a local by reference, so the vector is declared before the request. The
  // suffix records whether it ran inside the runner's wait or during a frame.
  Ref<WebRequestAsyncOperation> op = r->SendWebRequestWithCallback([&](WebRequest& done) {
    calls.push_back(done.downloadHandler()->text() + (FrameWait::isServing() ? " between" : " in frame"));
  });
  // No frame is stepped in this loop, so the callback can come from the wait alone.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls.empty() && std::chrono::steady_clock::now() < end)
    FrameWait::Until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
  EXPECT_EQ(calls, std::vector<std::string>{"|soon between"});
  EXPECT_TRUE(r->isDone());
  EXPECT_EQ(r->result(), WebRequest::Result::Success);
  // The operation still completes at its own poll in a later frame; that poll must not call the
  // callback again.
  clock.StepFrame(0.01);
  EXPECT_TRUE(op->isDone());
  EXPECT_EQ(calls.size(), 1u);

  Ref<WebRequest> framed = WebRequest::Get(Url("/missing.png"));
  Ref<WebRequestAsyncOperation> framedOp = framed->SendWebRequestWithCallback([&](WebRequest& done) {
    calls.push_back(std::to_string(done.responseCode()) + (FrameWait::isServing() ? " between" : " in frame"));
  });
  // Finish steps frames and sleeps without entering the wait, so this callback has to come from
  // the poll.
  Finish(*framed, framedOp);
  EXPECT_EQ(calls.back(), "404 in frame");
  EXPECT_EQ(calls.size(), 2u);

  // A malformed URL has no transfer: its callback comes at the first poll.
  Ref<WebRequest> bad = WebRequest::Get("nonsense");
  Ref<WebRequestAsyncOperation> badOp =
      bad->SendWebRequestWithCallback([&](WebRequest& done) { calls.push_back(done.error()); });
  clock.StepFrame(0.01);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back(), "Malformed URL 'nonsense'");
}

// A forked child shares the web worker's wake-up descriptor but not its requests: it must
// not poll it, or it eats the wake-up the parent waits for.
TEST_F(WebTest, AForkedChildLeavesTheParentsWakeUpAlone) {
  bool called = false;
  Ref<WebRequest> r = WebRequest::Get(Url("/echo?q=fork"));
  Ref<WebRequestAsyncOperation> op = r->SendWebRequestWithCallback([&](WebRequest&) { called = true; });
  // The child gets copies of the memory, including its own "called", but shares the open
  // descriptors with the parent.
  const pid_t child = fork();
  if (child == 0) {
    // Waits long enough for the parent's transfer to end meanwhile, so a child that polled the
    // descriptor would take the wake-up here.
    FrameWait::Until(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    // Leaves without exit handlers or the suite's teardown: the forking thread is the only one
    // that exists in the child, so joining the server thread there could not work.
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  // Blocks until the child has had its whole wait, so the loop below shows whether the wake-up is
  // still there for the parent.
  waitpid(child, &status, 0);  // the transfer has ended meanwhile (or ends soon)
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!called && std::chrono::steady_clock::now() < end)
    FrameWait::Until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
  EXPECT_TRUE(called);
}

TEST(Uri, PartsOfAbsoluteUrls) {
  Uri u;
  ASSERT_TRUE(Uri::Parse("https://cdn.example.com/a/b.png?x=1&y=2", u));
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.host, "cdn.example.com");
  // The URL names no port, so this is the default for https.
  EXPECT_EQ(u.port, 443);
  EXPECT_EQ(u.path, "/a/b.png");
  EXPECT_EQ(u.query, "x=1&y=2");
  // Parses into the same Uri on purpose: the port and path left from the first URL have to be
  // overwritten, the path with "/" because this URL has none.
  ASSERT_TRUE(Uri::Parse("http://h:8080", u));
  EXPECT_EQ(u.port, 8080);
  EXPECT_EQ(u.path, "/");
  EXPECT_FALSE(Uri::Parse("no scheme here", u));
}

}  // namespace
}  // namespace corvend::engine

namespace corvend::engine {
namespace {

TEST_F(WebTest, TypesAreRegistered) {
  // A null type means the name was not registered. WebRequestTexture is listed too, although it is
  // a plain class with a static factory and not an Object.
  for (const char* name : {"Corvend.Engine.WebRequest", "Corvend.Engine.WebRequestTexture",
                           "Corvend.Engine.DownloadHandlerTexture", "Corvend.Engine.DownloadHandlerFile",
                           "Corvend.Engine.WebRequestAsyncOperation"})
    EXPECT_NE(object::FindType(name), nullptr) << name;
}

}  // namespace
}  // namespace corvend::engine
