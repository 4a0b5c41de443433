/*
 * Drives the log from the logging calls through handler, callbacks and file, and checks which
 * lines arrive, in which order and on which thread. The fixture marks the test's thread as main
 * and discards sink output, so the callbacks and the log file are what the tests look at. Handler,
 * sink, application and clock are shared by the whole process, so TearDown resets them between
 * tests. The last test calls FormatLogMessage alone and needs no fixture.
 */
#include "platform/engine/debug.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lines reach logMessageReceived at once when logged on the main thread;
    // ReplacedHandlerCanFilterAndPassOn relies on this, as it reads its results without stepping a
    // frame.
    detail::MarkMainThread();
    Debug::SetSink([](LogType, const std::string&) {});
  }
  void TearDown() override {
    Debug::Reset();
    Application::Reset();
    PlayerLoop::RemoveExternalHooks();
    Time::Reset();
  }
};

TEST_F(DebugTest, WorkerLinesArriveInOrderOnBothCallbacks) {
  constexpr int kThreads = 4, kLines = 200;
  std::mutex m;
  std::vector<std::string> threaded, mainThread;
  // This handler runs on whichever worker logged, hence the mutex around the vector. The other
  // handler runs on the main thread and needs none.
  Application::logMessageReceivedThreaded().Add([&](const std::string& line, const std::string&, LogType) {
    std::lock_guard lock(m);
    threaded.push_back(line);
  });
  Application::logMessageReceived().Add([&](const std::string& line, const std::string&, LogType type) {
    EXPECT_TRUE(detail::IsMainThread());
    EXPECT_EQ(type, LogType::Warning);
    mainThread.push_back(line);
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Debug::LogFormat(LogType::Warning, nullptr, "{0}:{1}", t, i);
    });
  }
  // After the joins no worker can still append, so threaded is read below without the lock. It
  // must hold 4 * 200 = 800 lines.
  for (auto& w : workers) w.join();

  EXPECT_EQ(threaded.size(), static_cast<size_t>(kThreads * kLines));
  EXPECT_TRUE(mainThread.empty());  // not before the main thread's next frame
  ManualClock clock;
  // One step is enough for all 800 lines, because the start of a frame delivers what the workers
  // queued.
  clock.StepFrame(0.02);
  EXPECT_EQ(mainThread, threaded);  // same lines, same order

  // Within each thread, its lines keep their order.
  std::map<int, int> next;
  // A line "2:17" gives t = 2 and i = 17, and passes if 17 lines of thread 2 came before it. The
  // map starts each thread's counter at 0, so a lost, repeated or swapped line shows up as a
  // mismatch.
  for (const auto& line : threaded) {
    int t = std::stoi(line.substr(0, line.find(':')));
    int i = std::stoi(line.substr(line.find(':') + 1));
    EXPECT_EQ(i, next[t]++) << line;
  }
}

TEST_F(DebugTest, ReplacedHandlerCanFilterAndPassOn) {
  // A filter in the style of the program's own handler: drop lines containing a marker.
  class Filter : public ILogHandler {
   public:
    explicit Filter(std::shared_ptr<ILogHandler> next) : next_(std::move(next)) {}
    void LogFormat(LogType type, const EngineObject* ctx, std::string_view format,
                   std::span<const std::string> args) override {
      // The marker may come from an argument, so the search needs the finished text. The next
      // handler still gets the raw format and args and does its own formatting.
      if (FormatLogMessage(format, args).find("drop me") != std::string::npos) return;
      next_->LogFormat(type, ctx, format, args);
    }
    void LogException(const std::exception_ptr& e, const EngineObject* ctx) override { next_->LogException(e, ctx); }

   private:
    std::shared_ptr<ILogHandler> next_;
  };
  std::vector<std::pair<LogType, std::string>> seen;
  Application::logMessageReceived().Add(
      [&](const std::string& line, const std::string&, LogType type) { seen.emplace_back(type, line); });
  // The current handler is fetched before the replacement is installed, so the filter forwards to
  // the default handler and not to itself.
  Debug::logger().SetLogHandler(std::make_shared<Filter>(Debug::logger().logHandler()));

  Debug::Log("kept");
  Debug::LogError("please drop me");
  Debug::LogFormat(LogType::Log, nullptr, "Compiled {0} Luau scripts in {1} ms.", 3, 12.5);
  try {
    throw std::invalid_argument("bad thing");
  } catch (const std::exception& e) {
    Debug::LogException(e);
  }
  // No exception is being handled here, so the type name in the expected line has to come from the
  // object passed in.
  Debug::LogException(std::out_of_range("outside a catch"));

  // Five lines were logged and the filter dropped one, so the formatted line sits at index 1.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].second, "kept");
  EXPECT_EQ(seen[1].second, "Compiled 3 Luau scripts in 12.5 ms.");
  EXPECT_EQ(seen[2], std::make_pair(LogType::Exception, std::string("std::invalid_argument: bad thing")));
  EXPECT_EQ(seen[3].second, "std::out_of_range: outside a catch");

  Debug::logger().filterLogType = LogType::Warning;
  Debug::Log("too chatty");
  Debug::LogWarning("warned");
  EXPECT_EQ(seen.back().second, "warned");
}

TEST_F(DebugTest, TheLogFileKeepsTheLastRunsLogAndGetsEveryLineWhateverTheSink) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder;
  // remove_all clears leftovers from an earlier process with the same id.
  const fs::path dir = fs::temp_directory_path() / ("corvend_logfile_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  Application::SetPersistentDataPath((dir / "data").string());
  const std::string path = Application::consoleLogPath();
  EXPECT_EQ(fs::path(path), dir / "data" / "Player.log");
  // Reads the whole file as it is on disk. A file that cannot be opened reads as an empty string.
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  ASSERT_TRUE(Debug::StartLogFile(path));  // the folder is made
  Debug::Log("first run");
  Debug::StopLogFile();
  // The second start moves the first run's file to Player-prev.log, so Player.log begins empty
  // again.
  ASSERT_TRUE(Debug::StartLogFile(path));
  Debug::LogWarning("second run");
  // Joining at once fixes the order of the two lines and makes sure the worker's line is written
  // before the file is read.
  std::thread([] { Debug::LogError("from a worker"); }).join();
  EXPECT_EQ(read(path), "[Warning] second run\n[Error] from a worker\n") << "lines reach the file as they are logged";
  Debug::StopLogFile();
  Debug::Log("after the stop");
  EXPECT_EQ(read(dir / "data" / "Player-prev.log"), "first run\n");
  EXPECT_EQ(read(path), "[Warning] second run\n[Error] from a worker\n");

  // The temporary stream closes at the end of the statement and leaves a regular file where the
  // next path needs a folder. That makes the start fail whatever the user's permissions are.
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(Debug::StartLogFile((dir / "file" / "Player.log").string())) << "a file where the folder should be";
  fs::remove_all(dir);
}

TEST(FormatLogMessage, PlaceholdersByIndex) {
  const std::string args[] = {"a", "b"};
  // With two arguments, index 2 is out of range and stays as written, as do a non-numeric index,
  // an unclosed brace and empty braces.
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"{0}-{1}-{0}", "a-b-a"}, {"{2} stays", "{2} stays"}, {"{x} {", "{x} {"}, {"{}", "{}"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogMessage(c.format, args), c.expected) << c.format;
}

}  // namespace
}  // namespace corvend::engine
