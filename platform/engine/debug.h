#pragma once
// The engine's log. Lines go through the replaceable log handler of Debug::logger(); the
// default handler writes them to the sink (stderr unless replaced) and raises the log
// callbacks of Application:
//   - logMessageReceivedThreaded: on the thread that logged, under one lock, so lines from
//     all threads arrive one at a time, in the order they were logged;
//   - logMessageReceived: on the main thread only; lines logged on other threads are
//     queued and delivered, in order, at the start of the next frame.

#include <atomic>
#include <exception>
#include <functional>
#include <type_traits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace corvend::engine {

class EngineObject;

enum class LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

const char* LogTypeName(LogType type);

// Replaces "{0}", "{1}", ... in format by the arguments; other text is kept as written.
std::string FormatLogMessage(std::string_view format, std::span<const std::string> args);

class ILogHandler {
 public:
  virtual ~ILogHandler() = default;
  // format uses "{0}"-style placeholders filled from args.
  virtual void LogFormat(LogType type, const EngineObject* context, std::string_view format,
                         std::span<const std::string> args) = 0;
  virtual void LogException(const std::exception_ptr& exception, const EngineObject* context) = 0;
};

class Logger {
 public:
  // The handler in use; never null.
  std::shared_ptr<ILogHandler> logHandler() const;
  // nullptr restores the default handler.
  void SetLogHandler(std::shared_ptr<ILogHandler> handler);
  std::shared_ptr<ILogHandler> defaultHandler() const;

  // Read by every logging thread.
  std::atomic<bool> logEnabled{true};
  // Lines less severe than this are dropped (Log lets everything through).
  std::atomic<LogType> filterLogType{LogType::Log};

  void Log(LogType type, const EngineObject* context, std::string_view format, std::span<const std::string> args);
  void LogException(const std::exception_ptr& exception, const EngineObject* context);
};

class Debug {
 public:
  static Logger& logger();
  static bool isDebugBuild();

  static void Log(std::string_view message, const EngineObject* context = nullptr);
  static void LogWarning(std::string_view message, const EngineObject* context = nullptr);
  static void LogError(std::string_view message, const EngineObject* context = nullptr);
  static void LogException(const std::exception_ptr& exception, const EngineObject* context = nullptr);
  static void LogException(const std::exception& exception, const EngineObject* context = nullptr);
  // "{0}"-style formatting, as in Debug::LogFormat(LogType::Log, nullptr, "Took {0} ms", 12).
  template <typename... A>
  static void LogFormat(LogType type, const EngineObject* context, std::string_view format, const A&... args) {
    const std::string texts[] = {ToText(args)..., std::string()};
    logger().Log(type, context, format, std::span<const std::string>(texts, sizeof...(A)));
  }

  // Where the default handler writes formatted lines ("" restores stderr). The sink
  // receives each line without a trailing newline; it is called under the log lock.
  static void SetSink(std::function<void(LogType, const std::string&)> sink);

  // From now on every line also goes to the file at `path` (its folder made when missing),
  // after a file already there is renamed to the same name with "-prev" before the
  // extension (Player.log becomes Player-prev.log). False, and no file, when it cannot be
  // opened. StopLogFile closes it.
  static bool StartLogFile(const std::string& path);
  static void StopLogFile();
  // The file StartLogFile opened; "" when none is open.
  static std::string logFilePath();

  // Main thread: hands queued worker-thread lines to logMessageReceived.
  static void DeliverQueuedMessages();
  // Start-up hook: default handler, default sink, queue emptied.
  static void Reset();

 private:
  template <typename T>
  static std::string ToText(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(v));
    } else {
      return fmt::format("{}", v);
    }
  }
};

// Text of an exception for the log: "<type>: <what>".
std::string DescribeException(const std::exception_ptr& exception);

}  // namespace corvend::engine
