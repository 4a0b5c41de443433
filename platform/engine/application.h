#pragma once
// Process-level facts and notices: playing, quitting, focus, data folders, platform,
// frame rate, and the log callbacks (see debug.h for their threading).

#include <string>

#include "platform/engine/debug.h"
#include "platform/engine/event.h"

namespace corvend::engine {

enum class RuntimePlatform { LinuxPlayer, LinuxServer };

class Application {
 public:
  static bool isPlaying();
  static constexpr bool isEditor() { return false; }
  static bool isBatchMode();
  static void SetBatchMode(bool batch);
  static bool isFocused();
  static RuntimePlatform platform();
  // A dedicated-server process sets LinuxServer at start-up.
  static void SetPlatform(RuntimePlatform platform);
  static std::string platformName();
  static std::string productName();
  static std::string version();
  // The engine's own version; the engine is built with the program, so it is the build's.
  static std::string engineVersion();
  // The folder of the program's own files (the executable's folder).
  static std::string dataPath();

  // Defaults: $XDG_DATA_HOME/corvend (else ~/.local/share/corvend) and
  // $XDG_CACHE_HOME/corvend (else ~/.cache/corvend). Settable, e.g. by tests.
  static std::string persistentDataPath();
  static void SetPersistentDataPath(std::string path);
  static std::string temporaryCachePath();
  static void SetTemporaryCachePath(std::string path);
  // The log file a player writes (see Debug::StartLogFile): "Player.log" in the persistent
  // data folder.
  static constexpr const char* kConsoleLogFile = "Player.log";
  static std::string consoleLogPath();
  // Files shipped with the program: "StreamingAssets" beside the executable. Settable.
  static constexpr const char* kStreamingAssetsFolder = "StreamingAssets";
  static std::string streamingAssetsPath();
  static void SetStreamingAssetsPath(std::string path);

  // Frames per second the real-time runner aims at; -1 runs as fast as possible.
  static int targetFrameRate();
  static void SetTargetFrameRate(int fps);

  // Asks the player to stop after the current frame with this exit code.
  static void Quit(int exitCode = 0);
  static bool isQuitRequested();
  static int exitCode();

  // Raised once when the application starts quitting (after behaviours' OnApplicationQuit).
  static Event<>& quitting() { return quittingEvent; }
  static Event<bool>& focusChanged() { return focusChangedEvent; }
  static Event<const std::string&, const std::string&, LogType>& logMessageReceived() {
    return logMessageReceivedEvent;
  }
  static SharedEvent<const std::string&, const std::string&, LogType>& logMessageReceivedThreaded();

  // Called by the window or platform layer when focus changes; notifies behaviours
  // (OnApplicationFocus) and then focusChanged.
  static void SetFocus(bool focused);

  // Start-up hook: a fresh process's state (the log callbacks are emptied too).
  static void Reset();

  // The events themselves (for registration with the object layer).
  static inline Event<> quittingEvent;
  static inline Event<bool> focusChangedEvent;
  static inline Event<const std::string&, const std::string&, LogType> logMessageReceivedEvent;
};

namespace detail {
// Notices for the behaviour layer, raised before the public events.
Event<>& BehaviourQuitNotice();
Event<bool>& BehaviourFocusNotice();
void SetPlaying(bool playing);
// A reload: quit request, exit code and focus as in a fresh process; subscribers stay.
void ResetApplicationState();
// Runs the quit sequence once: behaviours' OnApplicationQuit, then quitting.
void RunQuitNotices();
// The engine's main thread: the one that initialised the engine (or started the process).
void MarkMainThread();
bool IsMainThread();
}  // namespace detail

}  // namespace corvend::engine
