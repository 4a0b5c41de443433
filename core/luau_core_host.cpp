// The script host's start-up, shutdown, API registry, require paths and the plugin
// callbacks it answers itself.

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/binding_generation.h"
#include "core/call_context.h"
#include "core/core_log.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/luau_core_hooks.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/luau_state.h"
#include "core/run_core.h"
#include "core/string_util.h"
#include "core/thread_data_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::core {
namespace {

using detail::Log;
using detail::LogLevel;

// The loop also runs for a start equal to the text's size, and a final end of size() moves start
// past it, which ends the scan. Empty parts are dropped, so "a//b/" gives "a" and "b", and an
// empty text gives no parts.
std::vector<std::string> SplitNonEmpty(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Dropping more parts than there are gives an empty string, since the unsigned subtraction is
// guarded. Parts "shared", "ui", "button.lua" with a drop of 2 leave "shared".
std::string JoinWithoutLast(const std::vector<std::string>& parts, size_t drop) {
  std::string joined;
  const size_t keep = parts.size() > drop ? parts.size() - drop : 0;
  for (size_t i = 0; i < keep; ++i) {
    if (!joined.empty()) joined += '/';
    joined += parts[i];
  }
  return joined;
}

// Plugin text is a pointer and a length; a null string from the conversion becomes an empty one,
// so callers can use the result without a check.
std::string Text(const char* data, int32_t size) {
  PooledString s = luau_values::PtrToStringUTF8(data, size);
  return s ? *s : std::string();
}

// Copies at most maxLen bytes and writes no terminator, so the reader has to go by *len.
// "SceneObject" with a maxLen of 5 writes "Scene" and the length 5; a zero or negative maxLen
// writes nothing and gives 0.
void WriteBounded(const std::string& text, char* str, int32_t maxLen, int32_t* len) {
  const int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), maxLen > 0 ? maxLen : 0));
  if (n > 0 && str != nullptr) std::memcpy(str, text.data(), static_cast<size_t>(n));
  if (len != nullptr) *len = n;
}

// ---- the callbacks (C entry points: nothing may escape them) ----

void PrintCallback(int32_t context, void* thread, int32_t style, int32_t sceneObjectId,
                   const char* buffer, int32_t length) {
  try {
    CallContext::CurrentContext = static_cast<LuauContext>(context);
    const std::string message = Text(buffer, length);
    // The host itself is the log context unless the id leads to an engine object. A negative id
    // means that the script named none.
    const engine::EngineObject* logContext = LuauCore::Instance();
    if (sceneObjectId >= 0) {
      object::Value target = ThreadDataManager::GetObjectReference(thread, sceneObjectId, true);
      // The cast answers null for a missing target as well as for one that is not an engine
      // object, and both keep the host as context.
      if (auto* engineObject = dynamic_cast<const engine::EngineObject*>(target.AsObject())) {
        logContext = engineObject;
      }
    }
    switch (style) {
      case 2:
        // Style 2 is a script error: besides being logged it raises the script error count and
        // marks the thread as failed. Styles other than 1 and 2 are logged as plain messages.
        LuauCore::CountScriptError();
        engine::Debug::LogError(message, logContext);
        ThreadDataManager::Error(thread);
        break;
      case 1: engine::Debug::LogWarning(message, logContext); break;
      default: engine::Debug::Log(message, logContext); break;
    }
  } catch (const std::exception& e) {
    engine::Debug::LogException(e);
  }
}

void ToStringCallback(void* thread, int32_t instanceId, char* str, int32_t maxLen, int32_t* len) {
  try {
    // A value record held by id (a command or state record) prints as its type does: its
    // text form, else its type name. Only a missing id prints "null".
    object::Value target = ThreadDataManager::GetObjectReference(thread, instanceId, true, true);
    WriteBounded(target.IsNull() ? std::string("null") : target.ToString(), str, maxLen, len);
  } catch (const std::exception& e) {
    // The buffer may be untouched or half prepared after an exception, so the length says there is
    // nothing in it to read.
    if (len != nullptr) *len = 0;
    engine::Debug::LogException(e);
  }
}

void GetEngineObjectNameCallback(void* thread, int32_t instanceId, char* str, int32_t maxLen,
                                 int32_t* len) {
  // Zeroed before anything can return or throw, so a dead object and a failed lookup both answer
  // an empty name. WriteBounded sets the real length.
  if (len != nullptr) *len = 0;
  try {
    object::Value target = ThreadDataManager::GetObjectReference(thread, instanceId, true, true);
    const auto* engineObject = dynamic_cast<const engine::EngineObject*>(target.AsObject());
    // A destroyed object's name cannot be read: it answers as having none.
    if (!engine::EngineObject::IsAlive(engineObject)) return;
    WriteBounded(engineObject->name(), str, maxLen, len);
  } catch (const std::exception& e) {
    engine::Debug::LogException(e);
  }
}

int32_t IsObjectDestroyedCallback(int32_t instanceId) {
  try {
    return ThreadDataManager::IsEngineObjectReferenceDestroyed(instanceId) ? 1 : 0;
  } catch (const std::exception& e) {
    engine::Debug::LogException(e);
    // When the lookup itself fails, the reference counts as destroyed rather than usable.
    return 1;
  }
}

// Drops the host's reference for an id when the plugin reports the object as collected. The answer
// is 0 whether or not the removal threw.
int32_t ObjectGcCallback(int32_t instanceId, void* /*objectDebugPointer*/) {
  try {
    ThreadDataManager::DeleteObjectReference(instanceId);
  } catch (const std::exception& e) {
    engine::Debug::LogException(e);
  }
  return 0;
}

void RequirePathCallback(int32_t context, void* thread, const char* scriptName,
                         int32_t scriptNameLen, const char* fileName, int32_t fileNameLen) {
  try {
    CallContext::CurrentContext = static_cast<LuauContext>(context);
    // GetRequirePath takes views of the two temporary strings. They live until this full
    // expression ends, and the result is a string of its own, so no view outlives its text.
    const std::string path =
        LuauCore::GetRequirePath(Text(scriptName, scriptNameLen), Text(fileName, fileNameLen));
    LuauPluginRaw::PushString(thread, path);
  } catch (const std::exception& e) {
    // Nothing pushed: the plugin reports the path as unresolved.
    engine::Debug::LogException(e);
  }
}

// Runs a module on a scene object of its own and hands the plugin the thread of the script created
// there. The file name comes in already resolved by RequirePathCallback. An exception answers a
// null thread.
void* RequireCallback(int32_t context, void* /*thread*/, const char* fileName, int32_t fileNameSize) {
  try {
    const auto ctx = static_cast<LuauContext>(context);
    CallContext::CurrentContext = ctx;
    const std::string path = Text(fileName, fileNameSize);
    object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("require(" + path + ")");
    // The holder goes under the context's require object before the script is created, so modules
    // of the two contexts stay in separate branches of the scene.
    holder->transform()->SetParent(LuauState::FromContext(ctx).GetRequireSceneObject()->transform());
    LuauScript* runner = LuauScript::Create(holder.get(), path, ctx, false);
    return runner->thread;
  } catch (const std::exception& e) {
    engine::Debug::LogException(e);
    return nullptr;
  }
}

void SetComponentEnabledCallback(void* /*thread*/, int32_t instanceId, int32_t componentId,
                                 int32_t enabled) {
  try {
    // The plugin names components by their object's component id, not a thread object id.
    engine::SceneObject* sceneObject = CorvendBehaviourRootV2::GetSceneObject(instanceId);
    // An unknown or destroyed object is logged and the request dropped; the script itself gets no
    // error.
    if (!engine::EngineObject::IsAlive(sceneObject)) {
      engine::Debug::LogError("Could not find SceneObject by id " + std::to_string(instanceId) +
                              " while trying to set enabled state");
      return;
    }
    CorvendComponent* component = CorvendBehaviourRootV2::GetComponent(instanceId, componentId);
    // The object is known to be alive by now, so its name can go into the message and the object
    // can serve as log context.
    if (component == nullptr) {
      engine::Debug::LogError("Could not set component " + std::to_string(componentId) +
                                  " enabled to " + std::to_string(enabled) + " for " +
                                  sceneObject->name(),
                              sceneObject);
      return;
    }
    component->SetEnabled(enabled != 0);
  } catch (const std::exception& e) {
    engine::Debug::LogException(e);
  }
}

// Host members are reached through the reflection bridge; without it every member access
// answers a clear script error.
int32_t NotAvailable(void* thread, std::string_view what, const char* cls, int32_t clsLen,
                     const char* member, int32_t memberLen) {
  try {
    // A member length of 0 leaves out the dot and the name: a constructor gives "constructor of X
    // is not available", a read gives "property X.y is not available".
    return LuauCore::LuauError(thread, std::string(what) + " " + Text(cls, clsLen) +
                                           (memberLen > 0 ? "." + Text(member, memberLen) : "") +
                                           " is not available: scripts cannot reach host "
                                           "members in this build");
  } catch (const std::exception& e) {
    engine::Debug::LogException(e);
    // The same value LuauError returns, so the caller passes on a failure even when the message
    // could not be built.
    return -1;
  }
}

// Property reads and writes do not ask IsReady, unlike method calls and constructors. Without a
// hook the script gets an error instead of an empty value.
int32_t GetPropertySafeCallback(int32_t context, void* thread, int32_t instanceId, const char* cls,
                                int32_t clsLen, const char* prop, int32_t propLen, int32_t propAtom) {
  ScopedContext scope(static_cast<LuauContext>(context));
  if (LuauCoreHooks::getProperty != nullptr) {
    return LuauCoreHooks::getProperty(context, thread, instanceId, cls, clsLen, prop, propLen,
                                      propAtom);
  }
  return NotAvailable(thread, "property", cls, clsLen, prop, propLen);
}

// Called from the middle of a script's compiled code: nothing below may reach the plugin.
int32_t FlatReadCallback(int32_t context, int32_t instanceId, const char* prop, int32_t propLen,
                         double* values) {
  // There is no thread among the parameters on which to raise a script error, so a missing hook is
  // told by -1 alone and values stays untouched.
  if (LuauCoreHooks::getFlatProperty == nullptr) return -1;
  ScopedContext scope(static_cast<LuauContext>(context));
  return LuauCoreHooks::getFlatProperty(context, instanceId, prop, propLen, values);
}

int32_t FlatCallCallback(int32_t context, int32_t instanceId, const char* method, int32_t methodLen,
                         int32_t numParameters, const double* arguments, double* result) {
  // Flat calls also need a ready host, which flat reads do not. Both refusals give the same -1 and
  // leave result as it was.
  if (LuauCoreHooks::callFlatMethod == nullptr || !LuauCore::IsReady()) return -1;
  ScopedContext scope(static_cast<LuauContext>(context));
  return LuauCoreHooks::callFlatMethod(context, instanceId, method, methodLen, numParameters, arguments, result);
}

int32_t SetPropertySafeCallback(int32_t context, void* thread, int32_t instanceId, const char* cls,
                                int32_t clsLen, const char* prop, int32_t propLen, int32_t propAtom,
                                int32_t type, const void* data, uint64_t dataSize,
                                uint8_t isTable) {
  ScopedContext scope(static_cast<LuauContext>(context));
  if (LuauCoreHooks::setProperty != nullptr) {
    return LuauCoreHooks::setProperty(context, thread, instanceId, cls, clsLen, prop, propLen,
                                      propAtom, type, data, dataSize, isTable);
  }
  return NotAvailable(thread, "property", cls, clsLen, prop, propLen);
}

int32_t CallMethodCallback(int32_t context, void* thread, int32_t instanceId, const char* cls,
                           int32_t clsLen, const char* method, int32_t methodLen,
                           int32_t methodAtom, int32_t numParameters, const int32_t* kinds,
                           const void* const* data, const int32_t* sizes, const int32_t* isTable,
                           int32_t* shouldYield) {
  ScopedContext scope(static_cast<LuauContext>(context));
  // Cleared ahead of the early returns, so a call that never reaches the hook cannot leave the
  // plugin with an old or unset yield flag.
  if (shouldYield != nullptr) *shouldYield = 0;
  // A host that is not ready answers 0 and raises nothing, so calls made while the application
  // quits stay silent. A missing hook on a ready host does raise an error.
  if (!LuauCore::IsReady()) return 0;
  if (LuauCoreHooks::callMethod != nullptr) {
    return LuauCoreHooks::callMethod(context, thread, instanceId, cls, clsLen, method, methodLen,
                                     methodAtom, numParameters, kinds, data, sizes, isTable,
                                     shouldYield);
  }
  return NotAvailable(thread, "method", cls, clsLen, method, methodLen);
}

int32_t ConstructorCallback(int32_t context, void* thread, const char* cls, int32_t clsLen,
                            int32_t clsAtom, int32_t numParameters, const int32_t* kinds,
                            const void* const* data, const int32_t* sizes, const int32_t* isTable) {
  ScopedContext scope(static_cast<LuauContext>(context));
  if (!LuauCore::IsReady()) return 0;
  if (LuauCoreHooks::construct != nullptr) {
    return LuauCoreHooks::construct(context, thread, cls, clsLen, clsAtom, numParameters, kinds,
                                    data, sizes, isTable);
  }
  // A constructor has no member name; the null pointer is never read because the length is 0.
  return NotAvailable(thread, "constructor of", cls, clsLen, nullptr, 0);
}

}  // namespace

// ---- static operations ----

bool LuauCore::IsReady() {
  // The initialized flag is already set while CheckSetup is still running, so callbacks that
  // arrive during the plugin's start-up pass this test. A failed start-up clears it again.
  return !s_shutdown && _coreInstance != nullptr && _coreInstance->initialized;
}

// Counts the error, pushes its text, then marks the thread as failed. The -1 lets a callback
// return this call's result straight to the plugin.
int32_t LuauCore::LuauError(Thread thread, std::string_view text) {
  ++s_scriptErrorsRaised;
  LuauPlugin::PushCsError(text);
  ThreadDataManager::Error(thread);
  return -1;
}

// Turns a path into the form scripts are looked up by: lower case, forward slashes, relative to
// the package root and ending in ".lua". The steps run in order: "Assets/Shared/X" loses "Assets",
// gains ".lua", loses the slash left in front and ends as "shared/x.lua".
std::string LuauCore::GetTidyPathNameForLuaFile(std::string_view path) {
  std::string p(path);
  // This looks at the very start of the path only, before any "../" is removed, so "../assets/x"
  // keeps its folder and becomes "assets/x.lua".
  if (StartsWithIgnoreCase(p, "assets")) p.erase(0, 6);
  if (!EndsWithIgnoreCase(p, ".lua")) p += ".lua";
  while (p.starts_with("..\\") || p.starts_with("../")) p.erase(0, 3);
  while (p.starts_with("/")) p.erase(0, 1);
  for (char& c : p) {
    if (c == '\\') c = '/';
    c = ToLowerAscii(c);
  }
  return p;
}

// Resolves a required name against the script that asks for it. For "shared/ui/button.lua" and
// "../math", two parts are dropped, "shared" remains, and joining "/math" gives "shared/math.lua"
// after tidying.
std::string LuauCore::GetRequirePath(std::string_view originalScriptPath,
                                     std::string_view fileNameStr) {
  if (originalScriptPath.empty()) return GetTidyPathNameForLuaFile(fileNameStr);
  // A bare name is a path from the package root, like any name not starting "./" or
  // "../" (resolving it to the requirer's own path would run the requirer again).
  size_t drop = 0;
  size_t skip = 0;
  if (fileNameStr.starts_with("./")) {
    // One part is the requirer's own file name, which leaves its folder; the "../" case below
    // drops that folder as well.
    drop = 1;
    skip = 2;
  } else if (fileNameStr.starts_with("../")) {
    drop = 2;
    skip = 3;
  } else {
    return GetTidyPathNameForLuaFile(fileNameStr);
  }
  // The requirer's path is tidied before it is split, so its "Assets" prefix, capitals and
  // backslashes have no effect on which parts are counted.
  const std::vector<std::string> parts = SplitNonEmpty(GetTidyPathNameForLuaFile(originalScriptPath));
  // The joined part can be empty: "main.lua" with "../x" gives "/x", and tidying takes the leading
  // slash off to give "x.lua".
  return GetTidyPathNameForLuaFile(JoinWithoutLast(parts, drop) + "/" +
                                   std::string(fileNameStr.substr(skip)));
}

// ---- the API registry ----

void LuauCore::RegisterBaseAPI(std::shared_ptr<BaseLuaAPIClass> api) {
  if (!api) return;
  const object::Type& type = api->GetAPIType();
  const std::string name(type.Name());
  // The first registration of a name wins and a repeat changes nothing. RegisterComponent fills
  // the same table, so a name it has taken is refused here too.
  if (shortTypeNames.count(name) != 0) return;
  // The generation moves on when API classes are added, as it does wherever the host instance is
  // set or cleared in this code.
  BindingGeneration::Advance();
  shortTypeNames.emplace(name, &type);
  // The index stores a position, not a pointer, so it stays valid when the vector grows. It must
  // be added before the entry: with three classes held, size() is 3, the slot the next line fills.
  engineAPIClassIndex_.emplace(name, engineAPIClasses.size());
  engineAPIClasses.emplace_back(name, api);
  engineAPIClassesByType[&type] = api;
  for (const object::Type* descendant : api->GetDescendantTypes()) {
    if (descendant == nullptr) continue;
    // By type, the latest class registered takes the descendant over; by name, as checked below,
    // an entry that exists already is kept.
    engineAPIClassesByType[descendant] = api;
    const std::string descendantName(descendant->Name());
    if (engineAPIClassIndex_.count(descendantName) == 0) {
      engineAPIClassIndex_.emplace(descendantName, engineAPIClasses.size());
      engineAPIClasses.emplace_back(descendantName, api);
    }
  }
}

// Makes the type known by its short name without giving it an API class. An existing entry of that
// name stays as it is.
void LuauCore::RegisterComponent(const object::Type& type) {
  shortTypeNames.emplace(std::string(type.Name()), &type);
}

// The pointer is borrowed from the shared pointer in the registry and must not be deleted. An
// unknown name gives null.
BaseLuaAPIClass* LuauCore::FindAPIClass(std::string_view name) const {
  auto it = engineAPIClassIndex_.find(name);
  return it == engineAPIClassIndex_.end() ? nullptr : engineAPIClasses[it->second].second.get();
}

// ---- life ----

LuauCore::~LuauCore() {
  // A second host that Awake turned away is destroyed too, and it must not clear the pointer to
  // the live one.
  if (_coreInstance == this) _coreInstance = nullptr;
  BindingGeneration::Advance();
}

void LuauCore::Awake() {
  // A second host removes its own scene object and returns before it touches any shared state. A
  // pointer to a destroyed host does not count as one.
  if (_coreInstance != nullptr && engine::EngineObject::IsAlive(_coreInstance)) {
    engine::EngineObject::Destroy(sceneObject());
    return;
  }
  // Set before CheckSetup, because listeners of onSetupReflection reach the host through
  // Instance() to register their classes.
  _coreInstance = this;
  BindingGeneration::Advance();
  engine::EngineObject::DontDestroyOnLoad(this);
  // An earlier Quit leaves this flag set, and IsReady would go on answering false for the new
  // host.
  s_shutdown = false;
  CheckSetup();
}

void LuauCore::SetupReflection() {
  if (didReflectionSetup) return;
  // Set before the event is raised, so a listener that leads back here does not raise it a second
  // time.
  didReflectionSetup = true;
  (void)luau_values::stringPool();  // made once per process with the standard budget
  onSetupReflection.Raise();
}

void LuauCore::BuildStaticTypeNames() {
  eventConnections.clear();
  staticTypeNames_.clear();
  staticTypeNames_.reserve(engineAPIClasses.size());
  for (const auto& [name, api] : engineAPIClasses) {
    // Each entry keeps its own copy of the name, because CheckSetup hands the plugin pointers into
    // these strings.
    staticTypeNames_.emplace_back(api->GetAPIType().Name());
  }
}

void LuauCore::CheckSetup() {
  if (initialized) return;
  // Set at the start so that a nested call returns at once; the catch below takes it back if a
  // later step fails.
  initialized = true;
  try {
    if (CallContext::SetupProtectedSceneHandleListener) {
      CallContext::SetupProtectedSceneHandleListener();
    }
    // Listeners register API classes during this call, so it has to come before the list of type
    // names is built from them.
    SetupReflection();
    BuildStaticTypeNames();
    if (LuauCoreHooks::afterApiRegistration) LuauCoreHooks::afterApiRegistration();

    // The plugin copies the names during Startup; these arrays only live through it.
    std::vector<const char*> names;
    // The two arrays run in step, one length for each name. The name pointers lead into
    // staticTypeNames_, which must not change until Startup returns.
    std::vector<int32_t> lengths;
    names.reserve(staticTypeNames_.size());
    for (const std::string& n : staticTypeNames_) {
      names.push_back(n.c_str());
      lengths.push_back(static_cast<int32_t>(n.size()));
    }
    // These four callbacks are not fields of the start-up record. They are handed over first, so
    // they are in place when Startup begins.
    LuauPlugin::InitializePrintCallback(&PrintCallback);
    LuauPlugin::InitializeComponentCallbacks(&SetComponentEnabledCallback);
    LuauPlugin::InitializeFlatReadCallback(&FlatReadCallback);
    LuauPlugin::InitializeFlatCallCallback(&FlatCallCallback);

    LuauPluginStartup startup{};
    startup.getPropertyCallback = &GetPropertySafeCallback;
    startup.setPropertyCallback = &SetPropertySafeCallback;
    startup.callMethodCallback = &CallMethodCallback;
    startup.objectGcCallback = &ObjectGcCallback;
    startup.requireCallback = &RequireCallback;
    startup.requirePathCallback = &RequirePathCallback;
    startup.constructorCallback = &ConstructorCallback;
    startup.toStringCallback = &ToStringCallback;
    startup.isObjectDestroyedCallback = &IsObjectDestroyedCallback;
    startup.getEngineObjectNameCallback = &GetEngineObjectNameCallback;
    // The data pointer of an empty vector may be null. These one-element arrays give the plugin a
    // readable address, and the count of 0 says that nothing in them is to be used.
    static const char* const kNoNames[1] = {nullptr};
    static const int32_t kNoLengths[1] = {0};
    startup.staticList = names.empty() ? kNoNames : names.data();
    startup.staticListStrLen = lengths.empty() ? kNoLengths : lengths.data();
    startup.staticCount = static_cast<int32_t>(names.size());
    startup.isServer = RunCore::IsServer() ? 1 : 0;
    startup.useEngineAllocator = 0;
    // A refusal is turned into an exception so that it takes the same way out as the other
    // failures, through the catch that clears initialized.
    if (!LuauPlugin::Startup(startup)) {
      throw std::runtime_error("the script plugin's Startup reported failure");
    }

    // The results are not used: the calls are there to open both states, which needs a started
    // plugin.
    LuauState::FromContext(LuauContext::Protected);
    LuauState::FromContext(LuauContext::Game);

    // Cleared first, so a second attempt after a failed start-up does not list the modules twice.
    namespaces.clear();
    for (std::string_view module : kNamespaceModules) namespaces.emplace_back(module);
  } catch (const std::exception& e) {
    // A host that did not start must not look ready.
    initialized = false;
    throw std::runtime_error(std::string("Script host start-up failed: ") + e.what());
  }
}

void LuauCore::Start() {
  // The token is kept so that the listener can be removed again; 0 stands for no listener.
  quitToken_ = engine::Application::quitting().Add([] { Quit(); });
  endOfFrameRoutine = StartRoutine(RunAtVeryEndOfFrame());
}

// Sets a flag and closes nothing: from here IsReady is false, while the states and the plugin stay
// up until OnDestroy.
void LuauCore::Quit() { s_shutdown = true; }

void LuauCore::OnDestroy() {
  if (_coreInstance != this) return;
  // Cleared before the states close, so a method call or constructor that arrives during the
  // shutdown finds the host not ready and answers 0.
  _coreInstance = nullptr;
  BindingGeneration::Advance();
  initialized = false;
  if (quitToken_ != 0) engine::Application::quitting().Remove(quitToken_);
  quitToken_ = 0;
  // The script states live in the plugin, so they are closed while it is still running.
  LuauState::ShutdownAll();
  try {
    LuauPlugin::Shutdown();
  } catch (const std::exception& e) {
    // Logged and not passed on, so the end-of-frame routine is still stopped.
    engine::Debug::LogException(e);
  }
  StopRoutine(endOfFrameRoutine);
}

// Returns the static state to its starting values and lets go of the host without destroying it.
void LuauCore::ResetOnReload() {
  _awaitingTasks.clear();
  eventConnections.clear();
  // Ids may start from 0 again because the connections that used the old ones were cleared just
  // before.
  eventIdCounter = 0;
  s_shutdown = false;
  CallContext::CurrentContext = LuauContext::Game;
  // This has to happen here: once the instance pointer is cleared, that host's own OnDestroy
  // returns at its first check and would leave the listener behind.
  if (_coreInstance != nullptr && _coreInstance->quitToken_ != 0) {
    engine::Application::quitting().Remove(_coreInstance->quitToken_);
    _coreInstance->quitToken_ = 0;
  }
  _coreInstance = nullptr;
  BindingGeneration::Advance();
  try {
    LuauPlugin::SubsystemRegistration();
  } catch (const PluginLoadError&) {
    // No plugin in this process (tools that never run scripts): nothing to reset.
  }
}

}  // namespace corvend::core
