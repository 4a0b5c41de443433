/*
 * Gives host objects the int32 ids that scripts hold, and keeps a record for a script thread that
 * has listeners or per-frame functions. GetOrCreateObjectId fills a table from id to value and,
 * for values that may share an id, a reverse table; lookups by id read the first.
 * DeleteObjectReference only queues an id, and RunEndOfFrame purges the queue. RegisterCallback
 * and the SetOn...Handle methods create thread records; Invoke walks a copied list of them, while
 * host events arrive through CallbackWrapper::Handle. A failed script call sets m_error, which
 * both paths test before calling the thread again.
 */
#include "core/thread_data_manager.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/core_log.h"
#include "core/luau_values.h"
#include "core/luau_plugin.h"
#include "core/script_reentry.h"
#include "core/detail/engine_objects.h"
#include "platform/object/member.h"
#include "platform/engine/scene_object.h"

namespace corvend::core {

// ---- CallbackWrapper ---------------------------------------------------------------------

namespace {

// Pushes the thread onto its own stack, takes a registry reference to that top slot and pops it,
// so the stack ends at the height it started with.
int32_t TakeThreadReference(void* thread) {
  LuauPluginRaw::PushThread(thread);
  const int32_t ref = LuauPluginRaw::Ref(thread, -1);
  LuauPluginRaw::Pop(thread, 1);
  return ref;
}

}  // namespace

// Members are initialised in the order the class declares them, and luauRef comes before thread
// there. The reference is therefore taken from the parameter thread_, as the member thread is not
// yet set at that point.
CallbackWrapper::CallbackWrapper(LuauContext context_, void* thread_, std::string methodName_,
                                 int32_t handle_, bool validateContext_)
    : context(context_),
      handle(handle_),
      luauRef(TakeThreadReference(thread_)),
      thread(thread_),
      methodName(std::move(methodName_)),
      validateContext(validateContext_) {
  // The first wrapper of a thread pins it; Destroy of the last one unpins it.
  if (++m_threadPinCount[thread] == 1) LuauPlugin::PinThread(thread);
}

// Has to be called explicitly: the class has no destructor that would give back the reference or
// the pin. With two wrappers on a thread the count goes 2 to 1 on the first call, which only drops
// its reference, and 1 to 0 on the second, which also unpins the thread.
void CallbackWrapper::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  auto it = m_threadPinCount.find(thread);
  // A thread with no count, as after OnStartup has cleared the map, is treated as having lost its
  // last wrapper. The test for end() must come first, since the decrement dereferences the
  // iterator.
  const bool lastWrapper = it == m_threadPinCount.end() || --it->second < 1;
  if (it != m_threadPinCount.end() && lastWrapper) m_threadPinCount.erase(it);
  // Unref still works through the thread, so it runs before the pin is given up.
  LuauPluginRaw::Unref(thread, luauRef);
  if (lastWrapper) LuauPlugin::UnpinThread(thread);
}

int32_t CallbackWrapper::PinCount(void* thread) {
  auto it = m_threadPinCount.find(thread);
  return it == m_threadPinCount.end() ? 0 : it->second;
}

// Forgets the counts without unpinning a thread or touching a wrapper.
void CallbackWrapper::OnStartup() { m_threadPinCount.clear(); }

// Pushes the arguments onto the thread's stack and calls the script function by its handle. The
// call is dropped without a log when the thread has no record, for instance after ResetContext, or
// has already errored.
void CallbackWrapper::Handle(std::span<const object::Value* const> params) {
  if (validateContext && !params.empty()) {
    // Only the first argument is examined. If it is no LuauContext, TryGet yields null and the
    // event goes through whatever the wrapper's context is.
    if (const LuauContext* raised = params[0]->TryGet<LuauContext>();
        raised != nullptr && *raised != context) {
      return;  // raised for the other context
    }
  }
  ThreadData* data = ThreadDataManager::GetThreadDataByPointer(thread);
  if (data == nullptr || data->m_error) return;
  try {
    for (const object::Value* param : params) {
      const object::Type* type = param->TypeOrNull();
      // A null value has no type to write by, but it still needs a stack slot: for three arguments
      // with the middle one null, three values are pushed and 3 is passed as the count below.
      if (type == nullptr) {
        luau_values::WritePropertyToThreadNull(thread);
      } else {
        luau_values::WritePropertyToThread(thread, *param, *type);
      }
    }
  } catch (const ScriptReentryRefused& e) {
    // Raised inside a flat call: refused before anything was pushed. The member that
    // raised it goes on; the listener stays connected for the next raise.
    detail::Log(detail::LogLevel::Error, std::string("[Corvend] Listener not run: ") + e.what());
    return;
  }
  const int32_t result =
      LuauPlugin::CallMethodOnThread(thread, handle, static_cast<int32_t>(params.size()));
  // A negative result marks the whole thread, so its other listeners and its per-frame functions
  // stop running too.
  if (result < 0) ThreadDataManager::Error(thread);
}

void CallbackWrapper::HandleEventDelayed0() { Handle({}); }

// This and the longer forms gather pointers to the caller's arguments in a local array. That is
// enough because Handle uses them before it returns and keeps none of them.
void CallbackWrapper::HandleEventDelayed1(const object::Value& param0) {
  const object::Value* params[] = {&param0};
  Handle(params);
}

void CallbackWrapper::HandleEventDelayed2(const object::Value& param0,
                                          const object::Value& param1) {
  const object::Value* params[] = {&param0, &param1};
  Handle(params);
}

void CallbackWrapper::HandleEventDelayed3(const object::Value& param0,
                                          const object::Value& param1,
                                          const object::Value& param2) {
  const object::Value* params[] = {&param0, &param1, &param2};
  Handle(params);
}

void CallbackWrapper::HandleEventDelayed4(const object::Value& param0,
                                          const object::Value& param1,
                                          const object::Value& param2,
                                          const object::Value& param3) {
  const object::Value* params[] = {&param0, &param1, &param2, &param3};
  Handle(params);
}

// Clearing the vector alone would leave the registry references and pins in place, and whoever
// called RegisterCallback may still hold a wrapper. Each one is therefore destroyed by hand first.
void ThreadData::Destroy() {
  for (const auto& wrapper : m_callbacks) wrapper->Destroy();
  m_callbacks.clear();
}

// ---- object ids -----------------------------------------------------------------------------

size_t ThreadDataManager::ValueHash::operator()(const object::Value& v) const { return v.Hash(); }

namespace {

// Equal boxed values would share one id, so a script writing a member through its value
// would change every other script's equal value too. A boxed value with a writable member
// therefore gets an id of its own each time it is handed out; other values (objects by
// identity, read-only values by content) keep sharing theirs.
bool HasOwnIdentity(const object::Value& v) {
  if (v.IsNull() || v.IsObject()) return false;
  const object::Type* t = v.TypeOrNull();
  // The answer depends on the type alone, so its members are scanned once and the result is kept
  // for later values of that type.
  static std::unordered_map<const object::Type*, bool> writable;
  auto [it, added] = writable.try_emplace(t, false);
  if (added) {
    // One writable instance member is enough. Static members do not count, as writing them does
    // not change the value itself.
    for (const object::Property* p : t->GetProperties()) it->second |= !p->IsStatic() && p->CanWrite();
    for (const object::Field* f : t->GetFields()) it->second |= !f->IsStatic() && f->CanWrite();
  }
  return it->second;
}

}  // namespace

// The same object handed out twice gets the same id, say 5 both times. Two equal boxed values with
// a writable member get two ids, say 6 and 7, because they skip the reverse lookup and are not
// entered there.
int32_t ThreadDataManager::GetOrCreateObjectId(const object::Value& obj) {
  const bool ownIdentity = HasOwnIdentity(obj);
  if (auto it = ownIdentity ? s_reverseObjectKeys.end() : s_reverseObjectKeys.find(obj);
      it != s_reverseObjectKeys.end()) {
    s_cleanUpKeys.erase(it->second);  // handed out again before its purge
    return it->second;
  }
  // Tested before the increment, since overflowing a signed integer is undefined behaviour. The
  // counter starts at 0, so the first id is 1.
  if (s_keyGen == std::numeric_limits<int32_t>::max()) {
    throw std::overflow_error("object ids exhausted: every positive int32 has been issued");
  }
  const int32_t id = ++s_keyGen;
  s_objectKeys.Insert(id, obj);
  if (!ownIdentity) s_reverseObjectKeys.emplace(obj, id);
  if (s_debugging) {
    const std::string text = obj.ToString();
    detail::Log(detail::LogLevel::Info, "GC add reference to " + text + " id: " + std::to_string(id));
    // The text outlives the object: purging an id leaves this entry, which lets
    // MissingObjectReference tell a purged id from an unknown one.
    s_debuggingKeys[id] = text;
  }
  return id;
}

// Returns by value, so the result does not depend on the table entry staying in place, unlike the
// reference from FindObjectReference.
object::Value ThreadDataManager::GetObjectReference(void* thread, int32_t instanceId,
                                                    bool preventTrace, bool preventLogIfNull) {
  return FindObjectReference(thread, instanceId, preventTrace, preventLogIfNull);
}

const object::Value& ThreadDataManager::MissingObjectReference(void* thread, int32_t instanceId,
                                                               bool preventTrace, bool preventLogIfNull) {
  // Static because the function returns a reference, which must stay valid after the call.
  static const object::Value kNull = nullptr;
  if (instanceId == kNoObject) return kNull;

  const std::string threadText = luau_values::LuaThreadToString(thread);
  if (!s_debugging) {
    if (!preventLogIfNull) {
      detail::Log(detail::LogLevel::Error,
                  "Attempt to reference an object that is missing or destroyed. id=" +
                      std::to_string(instanceId) + ", highest=" + std::to_string(s_keyGen) + " " +
                      threadText);
    }
  } else if (auto known = s_debuggingKeys.find(instanceId); known != s_debuggingKeys.end()) {
    detail::Log(detail::LogLevel::Error,
                "Object reference not found: " + std::to_string(instanceId) +
                    " Object was created, and then signaled for garbage collection from luau." +
                    known->second + " Currently highest assigned key is " +
                    std::to_string(s_keyGen) + " " + threadText);
  } else {
    detail::Log(detail::LogLevel::Error,
                "Object reference not found: " + std::to_string(instanceId) +
                    " Object id was never assigned, where did you get this key from?! Currently "
                    "highest assigned key is " +
                    std::to_string(s_keyGen) + " " + threadText);
  }
  if (thread != nullptr && !preventTrace) LuauPlugin::GetDebugTrace(thread);
  return kNull;
}

// An unknown id and an object that is no engine object both answer true, so a true result does not
// show that the id is free.
bool ThreadDataManager::IsEngineObjectReferenceDestroyed(int32_t instanceId) {
  const object::Value* v = s_objectKeys.Find(instanceId);
  if (v == nullptr) return true;
  const object::Object* obj = v->AsObject();
  return !detail::IsEngineObject(obj) || detail::IsDestroyedEngineObject(obj);
}

void ThreadDataManager::DeleteObjectReference(int32_t instanceId) {
  if (s_debugging) {
    detail::Log(detail::LogLevel::Info, "GC removed reference to " + std::to_string(instanceId));
  }
  // The id stays usable until RunEndOfFrame. If GetOrCreateObjectId finds the same value before
  // then, it takes the id out of this set and the purge passes it by.
  s_cleanUpKeys.insert(instanceId);
}

void ThreadDataManager::DeleteObjectReferencesList(std::span<const int32_t> ids,
                                                   std::span<const int32_t> stillReferenced) {
  std::unordered_set<int32_t> keep(stillReferenced.begin(), stillReferenced.end());
  for (int32_t id : ids) {
    if (keep.count(id) != 0) continue;
    const object::Value* v = s_objectKeys.Find(id);
    if (v == nullptr) continue;
    // The reverse entry goes only if it still names this id. After UpdateReverseObjectKey has
    // given id 9 a value that id 4 also holds, the entry says 9, and purging 4 must leave it. The
    // lookup reads *v, so it has to come before the table entry is erased.
    if (auto r = s_reverseObjectKeys.find(*v); r != s_reverseObjectKeys.end() && r->second == id)
      s_reverseObjectKeys.erase(r);
    s_objectKeys.Erase(id);
    s_cleanUpKeys.erase(id);
  }
  s_objectKeys.Compact();
}

// The plugin is asked which ids the context holds, so call this while its VM state can still
// answer. If the context holds 1, 2 and 3 and another holds 3, then 1 and 2 are purged and 3
// stays.
void ThreadDataManager::DeleteObjectReferencesOfContext(LuauContext context,
                                                        std::span<const LuauContext> otherContexts) {
  const std::vector<int32_t> ids = LuauPlugin::GetUniqueInstanceIds(context);
  std::vector<int32_t> stillReferenced;
  for (LuauContext other : otherContexts) {
    // Without this test, a list that includes the context itself would mark all of its own ids as
    // still referenced and nothing would be purged.
    if (other == context) continue;
    const std::vector<int32_t> held = LuauPlugin::GetUniqueInstanceIds(other);
    stillReferenced.insert(stillReferenced.end(), held.begin(), held.end());
  }
  DeleteObjectReferencesList(ids, stillReferenced);
}

// Puts another value behind an existing id, so scripts holding the id now reach the new one. The
// old value's reverse entry is not touched here; DeleteReverseObjectKey removes an entry by value.
void ThreadDataManager::UpdateReverseObjectKey(int32_t instanceId, const object::Value& newObject) {
  if (!HasOwnIdentity(newObject)) s_reverseObjectKeys[newObject] = instanceId;
  if (object::Value* v = s_objectKeys.Find(instanceId)) *v = newObject;
}

bool ThreadDataManager::DeleteReverseObjectKey(const object::Value& obj) {
  return s_reverseObjectKeys.erase(obj) != 0;
}

size_t ThreadDataManager::CountTrackedObjects(const std::function<bool(const object::Object&)>& match) {
  size_t n = 0;
  for (const auto& [value, id] : s_reverseObjectKeys) {
    const object::Object* o = value.AsObject();
    if (o != nullptr && match(*o)) ++n;
  }
  return n;
}

// ---- thread data -----------------------------------------------------------------------------

ThreadData* ThreadDataManager::GetThreadDataByPointer(void* thread) {
  auto it = m_threadData.find(thread);
  return it == m_threadData.end() ? nullptr : it->second.get();
}

// The context is stored only when the record is created; for a known thread the argument has no
// effect. Marking the list dirty makes the next Invoke pick up the new record.
ThreadData& ThreadDataManager::GetOrCreate(LuauContext context, void* thread) {
  auto [it, created] = m_threadData.try_emplace(thread);
  if (created) {
    it->second = std::make_shared<ThreadData>();
    it->second->m_context = context;
    it->second->m_threadHandle = thread;
    s_workingListDirty = true;
  }
  return *it->second;
}

std::shared_ptr<CallbackWrapper> ThreadDataManager::RegisterCallback(LuauContext context,
                                                                     void* thread, int32_t handle,
                                                                     std::string methodName,
                                                                     bool validateContext) {
  // The record must exist for events to get through, as Handle drops them for a thread without
  // one. While the wrapper is in m_callbacks, RunEndOfFrame does not treat the record as idle.
  ThreadData& data = GetOrCreate(context, thread);
  auto wrapper = std::make_shared<CallbackWrapper>(context, thread, std::move(methodName), handle,
                                                   validateContext);
  data.m_callbacks.push_back(wrapper);
  return wrapper;
}

// Takes the wrapper out of its thread's record but does not call its Destroy, so the registry
// reference and the pin remain until that is done. Returns false for a null wrapper, a thread
// without a record or a wrapper already removed.
bool ThreadDataManager::UnregisterCallback(const std::shared_ptr<CallbackWrapper>& wrapper) {
  if (!wrapper) return false;
  ThreadData* data = GetThreadDataByPointer(wrapper->thread);
  if (data == nullptr) return false;
  auto it = std::find(data->m_callbacks.begin(), data->m_callbacks.end(), wrapper);
  if (it == data->m_callbacks.end()) return false;
  data->m_callbacks.erase(it);
  return true;
}

void ThreadDataManager::SetHandle(HandleField field, LuauContext context, void* thread,
                                  int32_t handle,
                                  const object::Ref<engine::SceneObject>& sceneObject) {
  ThreadData& data = GetOrCreate(context, thread);
  // The three handles share this one object, and the last call wins: setting update for object A
  // and then late update for object B makes both depend on B.
  data.associatedSceneObject = sceneObject;
  data.*field = handle;
}

void ThreadDataManager::SetOnUpdateHandle(LuauContext context, void* thread, int32_t handle,
                                          const object::Ref<engine::SceneObject>& sceneObject) {
  SetHandle(&ThreadData::m_onUpdateHandle, context, thread, handle, sceneObject);
}

void ThreadDataManager::SetOnLateUpdateHandle(LuauContext context, void* thread, int32_t handle,
                                              const object::Ref<engine::SceneObject>& sceneObject) {
  SetHandle(&ThreadData::m_onLateUpdateHandle, context, thread, handle, sceneObject);
}

void ThreadDataManager::SetOnFixedUpdateHandle(LuauContext context, void* thread, int32_t handle,
                                               const object::Ref<engine::SceneObject>& sceneObject) {
  SetHandle(&ThreadData::m_onFixedUpdateHandle, context, thread, handle, sceneObject);
}

void ThreadDataManager::Error(void* thread) {
  if (ThreadData* data = GetThreadDataByPointer(thread)) data->m_error = true;
}

// Runs one phase; field selects which of the three handles is read. It walks a copy of the records
// instead of the map, because a script call may add or remove records and so invalidate map
// iterators.
void ThreadDataManager::Invoke(HandleField field) {
  const size_t n = m_threadData.size();
  if (s_workingListDirty) {
    // Cleared before the calls below, so a record added or removed by a script sets it again and
    // the next pass rebuilds the list.
    s_workingListDirty = false;
    // Grows to twice the need to make resizing rare: 3 records in an empty list give 6 slots, and
    // the list next grows when there are more than 6. It does not shrink here.
    if (s_workingList.size() < n) s_workingList.resize(2 * n);
    size_t i = 0;
    for (const auto& [thread, data] : m_threadData) s_workingList[i++] = data;
    // Drop stale references past the live entries so removed records can go.
    for (size_t j = n; j < s_workingList.size() && s_workingList[j]; ++j) s_workingList[j].reset();
    s_workingCount = n;
  }
  // Threads that gain data during the loop are first visited on the next call.
  const size_t count = s_workingCount;
  for (size_t i = 0; i < count; ++i) {
    // A copy keeps the record alive even if a script call resets its context.
    std::shared_ptr<ThreadData> keep = s_workingList[i];
    ThreadData* data = keep.get();
    // Skips a handle that was never set (-1) or was retired (0), and a thread that has errored.
    if (data == nullptr || data->*field <= 0 || data->m_error) continue;
    engine::SceneObject* sceneObject = data->associatedSceneObject.get();
    if (detail::IsGone(sceneObject)) {
      // Only this phase's handle is zeroed here. The other phases find the object gone on their
      // own next pass and zero theirs, after which RunEndOfFrame can drop the record if it has no
      // callbacks.
      data->*field = 0;
      data->associatedSceneObject.reset();  // gone for every phase, like a collected target
      continue;
    }
    // An inactive object only pauses the call; the handle is kept and runs again once the object
    // is active.
    if (!detail::IsActiveInHierarchy(*sceneObject)) continue;
    const int32_t handle = data->*field;
    if (LuauPlugin::CallMethodOnThread(data->m_threadHandle, handle, 0) < 0) {
      data->m_error = true;
    }
  }
}

void ThreadDataManager::InvokeUpdate() { Invoke(&ThreadData::m_onUpdateHandle); }
void ThreadDataManager::InvokeLateUpdate() { Invoke(&ThreadData::m_onLateUpdateHandle); }
void ThreadDataManager::InvokeFixedUpdate() { Invoke(&ThreadData::m_onFixedUpdateHandle); }

void ThreadDataManager::RunEndOfFrame() {
  // Kept rather than thrown at once, so that the removal and the purge below still run.
  std::exception_ptr pluginFailure;
  try {
    LuauPlugin::RunEndFrameLogic();
  } catch (...) {
    pluginFailure = std::current_exception();
  }

  s_removalList.clear();
  for (const auto& [thread, data] : m_threadData) {
    // Idle means no wrapper and no handle above 0. An errored thread that still has either keeps
    // its record.
    if (data->m_callbacks.empty() && data->m_onUpdateHandle <= 0 &&
        data->m_onLateUpdateHandle <= 0 && data->m_onFixedUpdateHandle <= 0) {
      s_removalList.push_back(thread);
    }
  }
  if (!s_removalList.empty()) {
    // Removal is a second pass because erasing inside the range loop above would invalidate its
    // iterator. Each thread is looked up again, as the list holds only pointers.
    for (void* thread : s_removalList) {
      auto it = m_threadData.find(thread);
      if (it == m_threadData.end()) continue;
      it->second->Destroy();
      m_threadData.erase(it);
    }
    // The working list still shares ownership of the removed records; the rebuild in the next
    // Invoke lets go of them.
    s_workingListDirty = true;
  }

  for (int32_t id : s_cleanUpKeys) {
    const object::Value* v = s_objectKeys.Find(id);
    if (v == nullptr) continue;
    // As in DeleteObjectReferencesList, an entry that has passed to another id is left alone.
    if (auto r = s_reverseObjectKeys.find(*v); r != s_reverseObjectKeys.end() && r->second == id)
      s_reverseObjectKeys.erase(r);
    s_objectKeys.Erase(id);
  }
  s_cleanUpKeys.clear();

  if (pluginFailure) std::rethrow_exception(pluginFailure);
}

void ThreadDataManager::ResetContext(LuauContext context) {
  for (auto it = m_threadData.begin(); it != m_threadData.end();) {
    if (it->second->m_context == context) {
      // Erases without calling ThreadData::Destroy. A wrapper still connected to a host event then
      // finds no record in Handle and does nothing.
      it = m_threadData.erase(it);
      s_workingListDirty = true;
    } else {
      ++it;
    }
  }
}

void ThreadDataManager::OnStartup() {
  s_workingListDirty = true;
  m_threadData.clear();
  s_workingList.clear();
  s_workingCount = 0;
  s_objectKeys.Clear();
  s_reverseObjectKeys.clear();
  s_cleanUpKeys.clear();
  s_debuggingKeys.clear();
  // Ids start again from 1, so the tables above must be emptied along with the counter; otherwise
  // a new id could meet an entry left by an old one.
  s_keyGen = 0;
  CallbackWrapper::OnStartup();
}

}  // namespace corvend::core
