/*
 * Filters log messages by severity, passes them to a replaceable handler, and writes them to a
 * sink or stderr, to the log file and to the log events. The Debug calls share one Logger, whose
 * default handler formats the text and gives it to Emit. Emit raises the threaded event on the
 * calling thread, but the plain event is raised here only on the main thread. Lines from other
 * threads wait in a queue until the main thread logs or calls DeliverQueuedMessages.
 */
#include "platform/engine/debug.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <deque>
#include <mutex>
#include <typeinfo>

#include "platform/engine/application.h"

namespace corvend::engine {
namespace {

struct QueuedLine {
  std::string condition;
  LogType type;
};

struct LogState {
  std::recursive_mutex mutex;  // a threaded callback may log again
  std::function<void(LogType, const std::string&)> sink;
  std::FILE* file = nullptr;  // the log file, when one is started
  std::string filePath;
  std::deque<QueuedLine> queue;  // worker-thread lines waiting for the main thread
  // Emit takes this while holding mutex, so code that holds this one must not then lock mutex, or
  // the two could deadlock.
  std::mutex queueMutex;
};

LogState& State() {
  static LogState state;
  return state;
}

// Carries the text of an exception that was passed by reference outside its catch block.
class CopiedException final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string TypeNameOf(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string type = status == 0 && name ? name : typeid(e).name();
  // The demangled name is allocated with malloc and belongs to the caller; free accepts the null
  // left by a failure.
  std::free(name);
  return type;
}

// A sink replaces stderr and gets the bare text, while stderr and the file get a prefix such as
// "[Warning] ". The file is written either way. The main thread leaves the locked block before it
// raises the plain event, so those callbacks do not run under the log lock taken here.
void Emit(LogType type, const std::string& condition) {
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    const std::string prefix = type == LogType::Log ? "" : std::string("[") + LogTypeName(type) + "] ";
    if (s.sink) {
      s.sink(type, condition);
    } else {
      std::fprintf(stderr, "%s%s\n", prefix.c_str(), condition.c_str());
    }
    if (s.file != nullptr) std::fprintf(s.file, "%s%s\n", prefix.c_str(), condition.c_str());
    Application::logMessageReceivedThreaded().Raise(condition, std::string(), type);
    // Queued under the same lock so worker lines reach the main thread in log order.
    if (!detail::IsMainThread()) {
      std::lock_guard qlock(s.queueMutex);
      s.queue.push_back({condition, type});
      return;
    }
  }
  // Worker lines already queued go out first, ahead of this later one.
  Debug::DeliverQueuedMessages();
  Application::logMessageReceived().Raise(condition, std::string(), type);
}

class DefaultLogHandler final : public ILogHandler {
 public:
  void LogFormat(LogType type, const EngineObject*, std::string_view format,
                 std::span<const std::string> args) override {
    Emit(type, FormatLogMessage(format, args));
  }
  void LogException(const std::exception_ptr& exception, const EngineObject*) override {
    Emit(LogType::Exception, DescribeException(exception));
  }
};

std::shared_ptr<ILogHandler>& DefaultHandler() {
  static std::shared_ptr<ILogHandler> handler = std::make_shared<DefaultLogHandler>();
  return handler;
}

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<ILogHandler>& CurrentHandler() {
  static std::shared_ptr<ILogHandler> handler = DefaultHandler();
  return handler;
}

// Ranks types for filtering, lower being more severe. With the filter at Warning (3), a Log (4) is
// dropped and an Assert (2) passes; with the filter at Error (1), that Assert is dropped too.
int Severity(LogType t) {
  switch (t) {
    case LogType::Exception: return 0;
    case LogType::Error: return 1;
    case LogType::Assert: return 2;
    case LogType::Warning: return 3;
    case LogType::Log: return 4;
  }
  return 4;
}

}  // namespace

const char* LogTypeName(LogType type) {
  switch (type) {
    case LogType::Error: return "Error";
    case LogType::Assert: return "Assert";
    case LogType::Warning: return "Warning";
    case LogType::Log: return "Log";
    case LogType::Exception: return "Exception";
  }
  return "Log";
}

// Replaces {n} with args[n] and copies everything else as it stands, including {5} when there is
// only one argument. Inserted text is not scanned again. Doubled braces are no escape: {{0}} with
// the argument x gives {x}.
std::string FormatLogMessage(std::string_view format, std::span<const std::string> args) {
  std::string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '{') {
      size_t j = i + 1;
      size_t index = 0;
      bool digits = false;
      // The bound on j - i admits at most seven digits, so index cannot overflow.
      while (j < format.size() && format[j] >= '0' && format[j] <= '9' && j - i < 8) {
        index = index * 10 + static_cast<size_t>(format[j] - '0');
        digits = true;
        ++j;
      }
      if (digits && j < format.size() && format[j] == '}' && index < args.size()) {
        out += args[index];
        // Lands on the closing brace, which the loop's own increment then steps over.
        i = j;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string DescribeException(const std::exception_ptr& exception) {
  if (!exception) return "Exception: (none)";
  try {
    std::rethrow_exception(exception);
  } catch (const CopiedException& e) {
    // This text already starts with the original type name. The handler must precede the one for
    // std::exception, its base, which would add a second name.
    return e.what();
  } catch (const std::exception& e) {
    return TypeNameOf(e) + ": " + e.what();
  } catch (...) {
    return "Exception: unknown exception";
  }
}

// Returns a shared pointer by value, so a handler in use stays alive when another thread replaces
// it, and it runs without the handler lock held.
std::shared_ptr<ILogHandler> Logger::logHandler() const {
  std::lock_guard lock(HandlerMutex());
  return CurrentHandler();
}
void Logger::SetLogHandler(std::shared_ptr<ILogHandler> handler) {
  std::lock_guard lock(HandlerMutex());
  // A null handler restores the default, so there is a handler to call at all times.
  CurrentHandler() = handler ? std::move(handler) : DefaultHandler();
}
std::shared_ptr<ILogHandler> Logger::defaultHandler() const { return DefaultHandler(); }

void Logger::Log(LogType type, const EngineObject* context, std::string_view format,
                 std::span<const std::string> args) {
  if (!logEnabled || Severity(type) > Severity(filterLogType)) return;
  logHandler()->LogFormat(type, context, format, args);
}

void Logger::LogException(const std::exception_ptr& exception, const EngineObject* context) {
  // Exceptions skip the severity filter; they rank 0, which passes any setting.
  if (!logEnabled) return;
  logHandler()->LogException(exception, context);
}

Logger& Debug::logger() {
  static Logger logger;
  return logger;
}

bool Debug::isDebugBuild() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

void Debug::Log(std::string_view message, const EngineObject* context) {
  // The message travels as an argument and not as the format, so braces inside it are printed
  // unchanged.
  const std::string arg(message);
  logger().Log(LogType::Log, context, "{0}", std::span<const std::string>(&arg, 1));
}
void Debug::LogWarning(std::string_view message, const EngineObject* context) {
  const std::string arg(message);
  logger().Log(LogType::Warning, context, "{0}", std::span<const std::string>(&arg, 1));
}
void Debug::LogError(std::string_view message, const EngineObject* context) {
  const std::string arg(message);
  logger().Log(LogType::Error, context, "{0}", std::span<const std::string>(&arg, 1));
}
void Debug::LogException(const std::exception_ptr& exception, const EngineObject* context) {
  logger().LogException(exception, context);
}
void Debug::LogException(const std::exception& exception, const EngineObject* context) {
  // Inside its catch block, log the exception in flight (keeps its dynamic type);
  // otherwise log a copy of its text.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& inFlight) {
      // The same address means the argument is the exception being handled, not another one logged
      // from within its catch block.
      if (&inFlight == &exception) {
        logger().LogException(current, context);
        return;
      }
    } catch (...) {
    }
  }
  // Copying through the base reference would lose the derived type and its text, so both are saved
  // as a string.
  logger().LogException(
      std::make_exception_ptr(CopiedException(TypeNameOf(exception) + ": " + exception.what())), context);
}

void Debug::SetSink(std::function<void(LogType, const std::string&)> sink) {
  std::lock_guard lock(State().mutex);
  State().sink = std::move(sink);
}

bool Debug::StartLogFile(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path file(path);
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  // Keeps one earlier log: Player.log becomes Player-prev.log. This has to come before fopen,
  // whose "w" mode empties an existing file. A failed rename is ignored.
  if (fs::exists(file, ec)) {
    fs::path previous = file;
    previous.replace_filename(file.stem().string() + "-prev" + file.extension().string());
    fs::rename(file, previous, ec);
  }
  std::FILE* f = std::fopen(path.c_str(), "w");
  // On failure the log file already in use, if there is one, stays active.
  if (f == nullptr) return false;
  std::setvbuf(f, nullptr, _IOLBF, 0);  // whole lines reach the file even if the process dies
  std::lock_guard lock(State().mutex);
  if (State().file != nullptr) std::fclose(State().file);
  State().file = f;
  State().filePath = path;
  return true;
}

void Debug::StopLogFile() {
  std::lock_guard lock(State().mutex);
  if (State().file != nullptr) std::fclose(State().file);
  State().file = nullptr;
  State().filePath.clear();
}

std::string Debug::logFilePath() {
  std::lock_guard lock(State().mutex);
  return State().filePath;
}

// Each line is removed under the lock and raised after its release. A callback may therefore log,
// which re-enters this function, without blocking on the queue or delivering the same line twice.
void Debug::DeliverQueuedMessages() {
  if (!detail::IsMainThread()) return;
  for (;;) {
    QueuedLine line;
    {
      std::lock_guard lock(State().queueMutex);
      if (State().queue.empty()) return;
      line = std::move(State().queue.front());
      State().queue.pop_front();
    }
    Application::logMessageReceived().Raise(line.condition, std::string(), line.type);
  }
}

// Restores the default handler, filter and stderr output and drops undelivered worker lines. An
// open log file stays open; StopLogFile closes it.
void Debug::Reset() {
  logger().SetLogHandler(nullptr);
  logger().logEnabled = true;
  logger().filterLogType = LogType::Log;
  Debug::SetSink(nullptr);
  std::lock_guard lock(State().queueMutex);
  State().queue.clear();
}

}  // namespace corvend::engine
