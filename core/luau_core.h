#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base_lua_api_class.h"
#include "core/luau_context.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/routine.h"
#include "platform/object/type.h"

namespace corvend::core {

// The script host: one behaviour per process (it comes from the entry scene) that starts
// the plugin, hands it the callbacks and the API type names, opens the Protected and then
// the Game state, drives both each frame, resets a context on request and shuts the
// plugin down at the end. The values its callbacks carry are read and written with
// core/luau_values.h.
class LuauCore final : public engine::Behaviour {
  CORVEND_OBJECT(LuauCore)

 public:
  using Thread = void*;  // a script thread's handle, as in luau_values

  static constexpr const char* kResetContextLog = "LuauCore.ResetContext()";
  // Assembly names the script type lookup tries, in order.
  static constexpr std::array<std::string_view, 6> kNamespaceModules{
      "Corvend.Engine", "Corvend.Engine.Physics", "Corvend.Engine.Core", "Corvend.Engine.Audio",
      "Corvend.NetFw.Objects", "Corvend.Engine.UI"};

  LuauCore() = default;
  ~LuauCore() override;

  // Not quitting, and a host exists that finished start-up.
  static bool IsReady();
  static LuauCore* Instance() { return _coreInstance; }
  // Pushes `text` as a host error onto the thread, marks the thread errored; returns -1.
  static int32_t LuauError(Thread thread, std::string_view text);
  // Counts LuauError calls: a caller can tell whether code it ran raised a script error
  // (an API override that answers -1 after raising one has failed the call, not passed).
  static uint64_t ScriptErrorsRaised() { return s_scriptErrorsRaised; }

  static inline engine::Event<> onSetupReflection;
  static inline engine::Event<LuauContext> onResetInstance;

  static std::string GetTidyPathNameForLuaFile(std::string_view path);
  static std::string GetRequirePath(std::string_view originalScriptPath, std::string_view fileNameStr);

  // The API registry, filled while onSetupReflection is raised. Every registration, and
  // the host instance coming or going, advance the BindingGeneration (callers keep API
  // objects they found by type).
  void RegisterBaseAPI(std::shared_ptr<BaseLuaAPIClass> api);
  void RegisterComponent(const object::Type& type);

  // Start-up; does nothing once done. Throws when the plugin's Startup or the opening of
  // a VM state fails (the host is then not ready).
  void CheckSetup();

  // Resets one context: subscribers of onResetInstance first, then the shared tables (only
  // the context's own entries), its thread data and its VM state.
  static void ResetContext(LuauContext context);
  static void ResetStaticFields(LuauContext context);
  // Start-up hooks.
  static void ResetOnReload();
  static void OnLoad() { didReflectionSetup = false; }

  // One host task a script thread waits on; resumed with the values it pushes once done.
  struct AwaitingTask {
    LuauContext context = LuauContext::Game;
    Thread thread = nullptr;
    std::function<bool()> isDone;
    std::function<int32_t(Thread)> pushResults;  // the number of values pushed
  };
  // One script function connected to a host event.
  struct EventConnection {
    LuauContext context = LuauContext::Game;
    std::function<void()> disconnect;
  };
  static void AddAwaitingTask(AwaitingTask task) { _awaitingTasks.push_back(std::move(task)); }
  static int32_t AddEventConnection(LuauContext context, std::function<void()> disconnect);
  static bool RemoveEventConnection(int32_t id);
  static size_t AwaitingTaskCount(LuauContext context);
  static size_t EventConnectionCount(LuauContext context);
  // Resumes every thread whose awaited task has finished.
  static void TryResumeAsyncTasks();

  // Script errors (printed with the error style) since the process started.
  static int64_t ScriptErrorCount() { return s_scriptErrorCount; }
  static void CountScriptError() { ++s_scriptErrorCount; }

  // The routine that runs the end-of-frame clean-up after every frame.
  engine::Routine RunAtVeryEndOfFrame();

  bool initialized = false;
  engine::RoutineHandle endOfFrameRoutine;
  std::unordered_map<std::string, const object::Type*> shortTypeNames;
  std::vector<std::string> namespaces;
  // Short name -> API object, in registration order.
  std::vector<std::pair<std::string, std::shared_ptr<BaseLuaAPIClass>>> engineAPIClasses;
  std::unordered_map<const object::Type*, std::shared_ptr<BaseLuaAPIClass>> engineAPIClassesByType;
  // The API object registered under a short name (a served type's or a descendant's); null
  // when none.
  BaseLuaAPIClass* FindAPIClass(std::string_view name) const;
  // The type-name list handed to the plugin's Startup, as last built.
  const std::vector<std::string>& staticTypeNames() const { return staticTypeNames_; }

  static inline bool s_shutdown = false;
  static inline bool didReflectionSetup = false;

 protected:
  void Awake() override;
  void Start() override;
  void Update() override;
  void LateUpdate() override;
  void FixedUpdate() override;
  void OnDestroy() override;

 private:
  static inline uint64_t s_scriptErrorsRaised = 0;
  static void Quit();
  void BuildStaticTypeNames();
  void SetupReflection();

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> engineAPIClassIndex_;
  std::vector<std::string> staticTypeNames_;
  engine::EventToken quitToken_ = 0;
  bool restartingEndOfFrame_ = false;

  static inline LuauCore* _coreInstance = nullptr;
  static inline std::vector<AwaitingTask> _awaitingTasks;
  static inline std::map<int32_t, EventConnection> eventConnections;
  static inline int32_t eventIdCounter = 0;
  static inline int64_t s_scriptErrorCount = 0;
};

}  // namespace corvend::core
