#pragma once

// Object ids and per-thread data. Scripts never hold host objects: every object handed to
// a script is a process-wide int32 id, issued from 1 upward and never reused while the
// process runs (-1 is "no object"). An id is purged at the end of the frame in which the
// VM reported its last reference gone, or when its context's VM state is reset and no
// other state still references it. Per-thread data holds the function handles a thread
// registered to run each frame, late in the frame or each physics step for one scene
// object, and the callback wrappers that connect script functions to host events.
// Main thread only; nothing here is locked.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/detail/object_id_table.h"
#include "core/luau_context.h"
#include "platform/object/object.h"
#include "platform/object/value.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::core {

// One connection of a script function to a host event. Holds a registry reference to
// its thread, so the thread stays alive while the wrapper does.
class CallbackWrapper {
 public:
  CallbackWrapper(LuauContext context, void* thread, std::string methodName, int32_t handle,
                  bool validateContext);
  CallbackWrapper(const CallbackWrapper&) = delete;
  CallbackWrapper& operator=(const CallbackWrapper&) = delete;

  // Releases the registry reference and, with the thread's last wrapper, its pin. Runs
  // once; later calls do nothing.
  void Destroy();
  bool destroyed() const { return destroyed_; }

  // Event handlers for host events of 0 to 4 parameters. With validateContext set, an
  // event whose first argument is a LuauContext other than the wrapper's is ignored.
  void HandleEventDelayed0();
  void HandleEventDelayed1(const object::Value& param0);
  void HandleEventDelayed2(const object::Value& param0, const object::Value& param1);
  void HandleEventDelayed3(const object::Value& param0, const object::Value& param1,
                           const object::Value& param2);
  void HandleEventDelayed4(const object::Value& param0, const object::Value& param1,
                           const object::Value& param2, const object::Value& param3);

  // Live wrappers per thread; reset by the start-up hook.
  static int32_t PinCount(void* thread);
  static void OnStartup();

  const LuauContext context;
  const int32_t handle;
  const int32_t luauRef;
  void* const thread;
  const std::string methodName;
  const bool validateContext;

 private:
  void Handle(std::span<const object::Value* const> params);

  bool destroyed_ = false;
  static inline std::unordered_map<void*, int32_t> m_threadPinCount;
};

struct ThreadData {
  LuauContext m_context = LuauContext::Game;
  void* m_threadHandle = nullptr;
  bool m_error = false;  // set once the thread errored; never cleared
  std::vector<std::shared_ptr<CallbackWrapper>> m_callbacks;
  // -1 never set, 0 after their scene object has gone, > 0 live.
  int32_t m_onUpdateHandle = -1;
  int32_t m_onLateUpdateHandle = -1;
  int32_t m_onFixedUpdateHandle = -1;
  // Gates all three handles. Held strongly; a destroyed scene object counts as gone, so
  // a record cannot outlive its object forever.
  object::Ref<engine::SceneObject> associatedSceneObject;

  void Destroy();  // destroys every callback wrapper
};

class ThreadDataManager {
 public:
  static constexpr int32_t kNoObject = -1;

  // ---- object ids ----
  // The object's id, issuing the next one when it has none. Throws std::overflow_error
  // once every positive int32 has been issued (ids are never reused).
  static int32_t GetOrCreateObjectId(const object::Value& obj);
  static int32_t AddObjectReference(void* thread, const object::Value& obj) {
    (void)thread;
    return GetOrCreateObjectId(obj);
  }
  // Null for -1 (silently) or an id not in the table (logged unless preventLogIfNull;
  // with a thread and no preventTrace the script's stack trace is asked for). A destroyed
  // engine object is returned too; callers test it.
  static object::Value GetObjectReference(void* thread, int32_t instanceId, bool preventTrace = false,
                                          bool preventLogIfNull = false);
  // The same lookup without a copy: the table's own value (a null value for a miss).
  // Valid while an ObjectPin lives: ids removed meanwhile keep their value until the last
  // pin ends, and the table growing never moves a value.
  static const object::Value& FindObjectReference(void* thread, int32_t instanceId, bool preventTrace = false,
                                                  bool preventLogIfNull = false) {
    if (const object::Value* v = s_objectKeys.Find(instanceId)) return *v;
    return MissingObjectReference(thread, instanceId, preventTrace, preventLogIfNull);
  }
  // The table's own value of an id, or null, without the miss's log: for a fast path that
  // leaves a miss to the lookup above.
  static const object::Value* FindObjectOrNull(int32_t instanceId) noexcept { return s_objectKeys.Find(instanceId); }
  static void PrefetchObjectSlot(int32_t instanceId) noexcept { s_objectKeys.Prefetch(instanceId); }
  class ObjectPin {
   public:
    ObjectPin() noexcept : pin_(s_objectKeys) {}

   private:
    detail::ObjectIdTable::Pin pin_;
  };
  // False only for a live engine object.
  static bool IsEngineObjectReferenceDestroyed(int32_t instanceId);
  // The VM's last reference is gone: purge at the end of the frame unless handed out again.
  static void DeleteObjectReference(int32_t instanceId);
  // Purges the ids at once, except those in `stillReferenced` (the ids another VM state
  // still holds: a reset of one context must not take objects from the other).
  static void DeleteObjectReferencesList(std::span<const int32_t> ids,
                                         std::span<const int32_t> stillReferenced = {});
  // For the reset of one context's VM state: purges the ids that state still references,
  // except those any of `otherContexts` still references (asked of the plugin).
  static void DeleteObjectReferencesOfContext(LuauContext context,
                                              std::span<const LuauContext> otherContexts);
  static void UpdateReverseObjectKey(int32_t instanceId, const object::Value& newObject);
  static bool DeleteReverseObjectKey(const object::Value& obj);
  // Entries of the reverse object table whose object matches (diagnostics: leaks included).
  static size_t CountTrackedObjects(const std::function<bool(const object::Object&)>& match);

  static int32_t HighestIssuedId() { return s_keyGen; }
  static bool IsKnownId(int32_t instanceId) { return s_objectKeys.Contains(instanceId); }
  static void SetDebugging(bool on) { s_debugging = on; }

  // ---- thread data ----
  static ThreadData* GetThreadDataByPointer(void* thread);
  static std::shared_ptr<CallbackWrapper> RegisterCallback(LuauContext context, void* thread,
                                                           int32_t handle,
                                                           std::string methodName,
                                                           bool validateContext);
  static bool UnregisterCallback(const std::shared_ptr<CallbackWrapper>& wrapper);
  static void SetOnUpdateHandle(LuauContext context, void* thread, int32_t handle,
                                const object::Ref<engine::SceneObject>& sceneObject);
  static void SetOnLateUpdateHandle(LuauContext context, void* thread, int32_t handle,
                                    const object::Ref<engine::SceneObject>& sceneObject);
  static void SetOnFixedUpdateHandle(LuauContext context, void* thread, int32_t handle,
                                     const object::Ref<engine::SceneObject>& sceneObject);
  static void Error(void* thread);

  static void InvokeUpdate();
  static void InvokeLateUpdate();
  static void InvokeFixedUpdate();

  // The plugin's end-of-frame logic, then removal of idle thread data and the purge of
  // collected ids. The clean-up runs even when the plugin's logic fails; that failure is
  // rethrown afterwards, so one bad frame never stops later clean-ups.
  static void RunEndOfFrame();
  // Drops the thread data of one context (its wrappers are left to the VM reset).
  static void ResetContext(LuauContext context);
  // Start-up hook: empties every table and restarts ids from 1.
  static void OnStartup();

  static size_t ThreadDataCount() { return m_threadData.size(); }

 private:
  // The null value for an id not in the table, after logging it as GetObjectReference says.
  static const object::Value& MissingObjectReference(void* thread, int32_t instanceId, bool preventTrace,
                                                     bool preventLogIfNull);
  using HandleField = int32_t ThreadData::*;
  static ThreadData& GetOrCreate(LuauContext context, void* thread);
  static void SetHandle(HandleField field, LuauContext context, void* thread, int32_t handle,
                        const object::Ref<engine::SceneObject>& sceneObject);
  static void Invoke(HandleField field);

  struct ValueHash {
    size_t operator()(const object::Value& v) const;
  };

  static inline int32_t s_keyGen = 0;
  static inline detail::ObjectIdTable s_objectKeys;
  static inline std::unordered_map<object::Value, int32_t, ValueHash> s_reverseObjectKeys;
  static inline std::unordered_set<int32_t> s_cleanUpKeys;
  static inline bool s_debugging = false;
  static inline std::unordered_map<int32_t, std::string> s_debuggingKeys;

  static inline std::unordered_map<void*, std::shared_ptr<ThreadData>> m_threadData;
  static inline std::vector<std::shared_ptr<ThreadData>> s_workingList;
  static inline size_t s_workingCount = 0;
  static inline bool s_workingListDirty = true;
  static inline std::vector<void*> s_removalList;
};

}  // namespace corvend::core
