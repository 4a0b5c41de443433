/*
 * Holds the process-wide application state in one AppState, reached through static accessors.
 * Folder paths are worked out on first use and cached under a mutex. Quitting has two steps: Quit
 * only records the request and exit code, and detail::RunQuitNotices later tells the listeners,
 * once until a reset. The detail functions also keep track of which thread counts as the main one.
 */
#include "platform/engine/application.h"

#include <filesystem>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace corvend::engine {
namespace {

struct AppState {
  bool playing = false;
  bool batchMode = true;  // headless
  bool focused = true;
  bool quitRequested = false;
  bool quitNoticesRun = false;
  int exitCode = 0;
  int targetFrameRate = -1;
  RuntimePlatform platform = RuntimePlatform::LinuxPlayer;
  // Empty means not worked out yet, so setting an empty path makes the next getter call compute it
  // again.
  std::string persistentDataPath, temporaryCachePath, streamingAssetsPath;
};

// Built on first use, so it also works when called from another file's static initialiser.
AppState& State() {
  static AppState state;
  return state;
}

std::mutex& PathMutex() {
  static std::mutex m;
  return m;
}

std::string XdgFolder(const char* variable, const char* homeRelative) {
  const char* xdg = std::getenv(variable);
  // Only absolute values count; an unset or relative one falls through to the next choice.
  // XDG_DATA_HOME=/data gives /data/corvend, HOME=/home/u alone gives
  // /home/u/.local/share/corvend, and with neither it is /tmp/corvend.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/corvend";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + homeRelative + "/corvend";
  return "/tmp/corvend";
}

}  // namespace

bool Application::isPlaying() { return State().playing; }
bool Application::isBatchMode() { return State().batchMode; }
void Application::SetBatchMode(bool batch) { State().batchMode = batch; }
bool Application::isFocused() { return State().focused; }
RuntimePlatform Application::platform() { return State().platform; }
void Application::SetPlatform(RuntimePlatform platform) { State().platform = platform; }
std::string Application::platformName() {
  return State().platform == RuntimePlatform::LinuxServer ? "LinuxServer" : "LinuxPlayer";
}
std::string Application::productName() { return "Corvend"; }
std::string Application::version() { return CORVEND_ENGINE_VERSION; }
std::string Application::engineVersion() { return CORVEND_ENGINE_VERSION; }

std::string Application::dataPath() {
  std::error_code ec;
  // This link points at the running binary, so the folder does not depend on where the program was
  // started. If it cannot be read, the working directory is used; the error code overloads keep a
  // file system error from throwing.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::current_path(ec) : exe.parent_path()).string();
}

std::string Application::persistentDataPath() {
  std::lock_guard lock(PathMutex());
  auto& s = State();
  if (s.persistentDataPath.empty()) s.persistentDataPath = XdgFolder("XDG_DATA_HOME", "/.local/share");
  return s.persistentDataPath;
}
void Application::SetPersistentDataPath(std::string path) {
  std::lock_guard lock(PathMutex());
  State().persistentDataPath = std::move(path);
}
std::string Application::consoleLogPath() {
  // persistentDataPath() takes PathMutex, which is not recursive, so this must not be called with
  // that lock held.
  return (std::filesystem::path(persistentDataPath()) / kConsoleLogFile).string();
}
std::string Application::temporaryCachePath() {
  std::lock_guard lock(PathMutex());
  auto& s = State();
  if (s.temporaryCachePath.empty()) s.temporaryCachePath = XdgFolder("XDG_CACHE_HOME", "/.cache");
  return s.temporaryCachePath;
}
void Application::SetTemporaryCachePath(std::string path) {
  std::lock_guard lock(PathMutex());
  State().temporaryCachePath = std::move(path);
}

std::string Application::streamingAssetsPath() {
  std::lock_guard lock(PathMutex());
  auto& s = State();
  if (s.streamingAssetsPath.empty()) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    s.streamingAssetsPath = ((ec ? std::filesystem::current_path(ec) : exe.parent_path()) / kStreamingAssetsFolder).string();
  }
  return s.streamingAssetsPath;
}
void Application::SetStreamingAssetsPath(std::string path) {
  std::lock_guard lock(PathMutex());
  State().streamingAssetsPath = std::move(path);
}

int Application::targetFrameRate() { return State().targetFrameRate; }
// Zero and negative rates are all stored as -1, so readers have one value to test for.
void Application::SetTargetFrameRate(int fps) { State().targetFrameRate = fps <= 0 ? -1 : fps; }

void Application::Quit(int exitCode) {
  // Nothing stops here; the caller keeps running. A second call replaces the exit code.
  State().quitRequested = true;
  State().exitCode = exitCode;
}
bool Application::isQuitRequested() { return State().quitRequested; }
int Application::exitCode() { return State().exitCode; }

SharedEvent<const std::string&, const std::string&, LogType>& Application::logMessageReceivedThreaded() {
  static SharedEvent<const std::string&, const std::string&, LogType> e;
  return e;
}

void Application::SetFocus(bool focused) {
  // Listeners hear about changes only. The new value is stored before the notices go out, so a
  // listener that asks isFocused() gets it, and behaviours are told before the public event.
  if (State().focused == focused) return;
  State().focused = focused;
  detail::BehaviourFocusNotice().Raise(focused);
  focusChanged().Raise(focused);
}

void Application::Reset() {
  {
    // The block releases the lock before the events are cleared. All fields return to their
    // defaults, paths and platform included; the two behaviour notices keep their listeners.
    std::lock_guard lock(PathMutex());
    State() = AppState{};
  }
  quitting().Clear();
  focusChanged().Clear();
  logMessageReceived().Clear();
  logMessageReceivedThreaded().Clear();
}

namespace detail {
Event<>& BehaviourQuitNotice() {
  static Event<> e;
  return e;
}
Event<bool>& BehaviourFocusNotice() {
  static Event<bool> e;
  return e;
}
void SetPlaying(bool playing) { State().playing = playing; }

// Narrower than Application::Reset: it undoes quitting and focus but keeps paths, platform, frame
// rate, the playing flag and all listeners.
void ResetApplicationState() {
  auto& s = State();
  s.quitRequested = false;
  s.quitNoticesRun = false;
  s.exitCode = 0;
  s.focused = true;
}

namespace {
std::atomic<std::thread::id>& MainThreadId() {
  // Until MarkMainThread is called, whichever thread gets here first counts as the main one, so
  // the real main thread should call it early. The id is atomic because other threads may ask.
  static std::atomic<std::thread::id> id{std::this_thread::get_id()};
  return id;
}
}  // namespace
void MarkMainThread() { MainThreadId().store(std::this_thread::get_id()); }
bool IsMainThread() { return MainThreadId().load() == std::this_thread::get_id(); }
void RunQuitNotices() {
  if (State().quitNoticesRun) return;
  // Set before raising, so a listener that ends up here again does not start a second round.
  // Behaviours hear of the quit before the public event.
  State().quitNoticesRun = true;
  BehaviourQuitNotice().Raise();
  Application::quitting().Raise();
}
}  // namespace detail

}  // namespace corvend::engine
