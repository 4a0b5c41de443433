/*
 * Loads the script plugin as a shared library on first need and wraps its entry points in calls
 * that take spans, string views, enums and bools. A typical call runs a ScriptReentry hook, turns
 * its arguments into pointers, lengths and 32-bit flags, and calls the entry point; a returned
 * error record becomes a LuauException before any output value is handed back. The configured
 * path, the lock and the loaded handle are shared by the whole process, so a path must be set
 * before the first load to affect it. Text and id lists that the plugin exposes by pointer are
 * copied before they are returned.
 */
#include "core/luau_plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/script_reentry.h"
#include "platform/engine/time.h"

namespace corvend::core {

namespace {

// Copies exactly Len bytes, so the text needs no terminating zero. A null record, a null Data
// pointer or a length of zero or less all give an empty string instead of a read through a bad
// address.
std::string RecordText(const PluginException* record) {
  if (record == nullptr || record->Data == nullptr || record->Len <= 0) return {};
  return std::string(record->Data, static_cast<size_t>(record->Len));
}

// Throws the plugin's error when an entry point returned a record.
inline void Check(const PluginException* record) {
  // A null record means success. Wrapping the native call in Check makes the throw happen before
  // the caller reads its output variable, so a failed call never returns the placeholder 0 as if
  // it were a result.
  if (record != nullptr) throw LuauException(record);
}

// Never a null address, even for empty text.
inline const char* Text(std::string_view text) { return text.empty() ? "" : text.data(); }

// Flags cross into the plugin as 32-bit integers, true as 1 and false as 0. In the other direction
// the wrappers compare with 0, so any nonzero answer counts as true.
inline int32_t Truth(bool value) { return value ? 1 : 0; }
inline int32_t Ctx(LuauContext context) { return ToInt(context); }

// The entry points take lengths as int32_t. A length of 2147483647 still passes; one more byte
// would turn negative in the cast, so it throws std::length_error, with `what` naming the argument
// in the message.
int32_t CheckedLength(std::string_view text, const char* what) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    throw std::length_error(std::string(what) + " is longer than 2 GiB");
  }
  return static_cast<int32_t>(text.size());
}

// The lock guards both other members. The handle stays null until a load succeeds and is not reset
// or closed in this code, so symbol addresses taken from it stay usable.
struct Library {
  std::mutex lock;
  std::string configuredPath;
  void* handle = nullptr;
};

// A function-local static is built on first use, and the language makes that thread-safe, so code
// that runs during static initialization can already call in here.
Library& library() {
  static Library instance;
  return instance;
}

// Follows the Linux link to the running executable, so the result does not depend on the working
// directory. If the link cannot be read, "." is returned and the plugin is looked for in the
// working directory instead.
std::string ExecutableDirectory() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return exe.parent_path().string();
}

// The first hit wins: the configured path, then the environment variable, then the default file
// name beside the executable. A variable that is set but empty counts as unset. The configured
// path comes in as an argument because callers already hold the library lock, and a std::mutex
// must not be locked twice by one thread; calling LibraryPath from here would do that.
std::string ChoosePath(const std::string& configured) {
  if (!configured.empty()) return configured;
  if (const char* fromEnvironment = std::getenv(LuauPluginNative::kLibraryPathVariable);
      fromEnvironment != nullptr && *fromEnvironment != '\0') {
    return fromEnvironment;
  }
  return (std::filesystem::path(ExecutableDirectory()) / LuauPluginNative::kLibraryFileName)
      .string();
}

// Returns the one handle of the process, loading it on the first call. The lock is held across
// dlopen, so threads that arrive together wait for a single load and then share its result.
void* LoadedHandle() {
  Library& lib = library();
  std::lock_guard guard(lib.lock);
  if (lib.handle != nullptr) return lib.handle;
  const std::string path = ChoosePath(lib.configuredPath);
  // Local binding keeps the plugin's own exports (zstd among them) out of the host's
  // symbol space.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror hands out its message once and clears it, so the pointer is kept and tested rather
    // than calling dlerror again for the text.
    const char* why = dlerror();
    throw PluginLoadError("cannot load the script plugin from " + path + ": " +
                          (why != nullptr ? why : "unknown error"));
  }
  // Stored only after a successful load. A failed attempt leaves the handle null, and the next
  // call tries again with whatever path is chosen by then.
  lib.handle = handle;
  return handle;
}

}  // namespace

// Both constructors copy the record's text into the runtime_error, so the exception's message does
// not depend on the record's memory afterwards. The pointer form also accepts null, which gives an
// empty message.
LuauException::LuauException(const PluginException& record)
    : std::runtime_error(RecordText(&record)) {}
LuauException::LuauException(const PluginException* record)
    : std::runtime_error(RecordText(record)) {}

// Loads the library if that has not happened yet, so this can throw PluginLoadError for a failed
// load as well as for a missing name. A null address counts as missing. LibraryPath takes the
// library lock for the message, which works because LoadedHandle has released it by then.
void* detail::ResolvePluginSymbol(const char* name) {
  void* handle = LoadedHandle();
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    // Taken twice: the second call frees the message the failed lookup left behind.
    dlerror();
    dlerror();
    throw PluginLoadError(std::string("the script plugin has no entry point ") + name + " (" +
                          LuauPluginNative::LibraryPath() + ")");
  }
  return symbol;
}

// Only records the path. Once a handle exists LoadedHandle returns it without looking at the path
// again, so a later call does not switch the process to another library.
void LuauPluginNative::SetLibraryPath(std::string path) {
  Library& lib = library();
  std::lock_guard guard(lib.lock);
  lib.configuredPath = std::move(path);
}

// Works the path out afresh from the current setting and environment without loading anything. The
// answer names the file a load would try now, whether or not that file exists.
std::string LuauPluginNative::LibraryPath() {
  Library& lib = library();
  std::lock_guard guard(lib.lock);
  return ChoosePath(lib.configuredPath);
}

// Asking for the handle triggers the load, and so can throw PluginLoadError.
void* LuauPluginNative::LibraryHandle() { return LoadedHandle(); }

// ---- memory categories ---------------------------------------------------------------------

const std::string& LuauMemoryCategoryDumpItem::ShortName() const {
  // Computed once from Name and then kept, so the returned reference stays valid as long as the
  // item does and the cached text is left alone. Name may list several paths separated by commas,
  // and each is reduced to its bare file name: "ui/menu.luau,game/main.luau" gives "menu,main".
  if (_shortName) return *_shortName;
  std::string result;
  std::string_view name = Name;
  size_t start = 0;
  // The test is <= so that an empty last part is still visited: for "a," the second round starts
  // at 2, equal to the size, and the result is "a,". An empty Name makes one round and gives an
  // empty string.
  while (start <= name.size()) {
    size_t comma = name.find(',', start);
    if (comma == std::string_view::npos) comma = name.size();
    std::string_view part = name.substr(start, comma - start);
    if (size_t slash = part.rfind('/'); slash != std::string_view::npos) {
      part = part.substr(slash + 1);
    }
    // The folder has to be gone before the extension is cut. With "v1.2/main" the slash step
    // leaves "main", which has no dot; looking for the dot first would have cut the path down to
    // "v1".
    if (size_t dot = part.rfind('.'); dot != std::string_view::npos) part = part.substr(0, dot);
    if (!result.empty()) result += ',';
    result += part;
    start = comma + 1;
  }
  _shortName = std::move(result);
  return *_shortName;
}

// ---- library life and settings ---------------------------------------------------------

bool LuauPlugin::Startup(const LuauPluginStartup& pluginStartup) {
  return LuauPluginNative::Startup(pluginStartup) != 0;
}

bool LuauPlugin::InitializePrintCallback(PrintCallback printCallback) {
  return LuauPluginNative::InitializePrintCallback(printCallback) != 0;
}

bool LuauPlugin::InitializeComponentCallbacks(ComponentSetEnabledCallback setEnabledCallback) {
  return LuauPluginNative::InitializeComponentCallbacks(setEnabledCallback) != 0;
}

// Unlike the print and component callbacks, a PluginLoadError is turned into false here, so a
// plugin without this entry point is reported as lacking the feature instead of stopping the
// caller. A library that cannot be loaded at all also ends up as false.
bool LuauPlugin::InitializeFlatReadCallback(GetFlatPropertyCallback flatReadCallback) {
  try {
    return LuauPluginNative::InitializeFlatReadCallback(flatReadCallback) != 0;
  } catch (const PluginLoadError&) {
    return false;
  }
}

// Treats a PluginLoadError the same way as InitializeFlatReadCallback, and the two are
// independent: one may succeed while the other returns false.
bool LuauPlugin::InitializeFlatCallCallback(CallFlatMethodCallback flatCallCallback) {
  try {
    return LuauPluginNative::InitializeFlatCallCallback(flatCallCallback) != 0;
  } catch (const PluginLoadError&) {
    return false;
  }
}

void LuauPlugin::SubsystemRegistration() { LuauPluginNative::SubsystemRegistration(); }
void LuauPlugin::SetProfilerEnabled(bool enabled) {
  LuauPluginNative::SetProfilerEnabled(Truth(enabled));
}
void LuauPlugin::Shutdown() { LuauPluginNative::Shutdown(); }

// The plugin returns the length and sets a pointer to its own text, which is copied here. A null
// pointer or a length of zero or less gives an empty string.
std::string LuauPlugin::GetLuauPluginVersion() {
  const char* version = nullptr;
  const int32_t length = LuauPluginNative::GetLuauPluginVersion(&version);
  if (version == nullptr || length <= 0) return {};
  return std::string(version, static_cast<size_t>(length));
}

LuauBytecodeVersion LuauPlugin::GetBytecodeVersion() {
  return LuauPluginNative::GetBytecodeVersion();
}

void LuauPlugin::SetGCState(LuauGCState state) {
  ScriptReentry::BeforeStateUse();
  LuauPluginNative::SetGCState(static_cast<int32_t>(state));
}

uint64_t LuauPlugin::GetEngineObjectCount() { return LuauPluginNative::GetEngineObjectCount(); }

// ---- VM states and frames ----------------------------------------------------------------

bool LuauPlugin::OpenState(LuauContext context) {
  return LuauPluginNative::OpenState(Ctx(context)) != 0;
}
void LuauPlugin::CloseState(LuauContext context) {
  // Closing and resetting a state use the BeforeScript hook, as running a thread does, and not the
  // BeforeStateUse hook that pushes and queries use. The hook has to come ahead of the native
  // call.
  ScriptReentry::BeforeScript();
  LuauPluginNative::CloseState(Ctx(context));
}
void LuauPlugin::Reset(LuauContext context) {
  ScriptReentry::BeforeScript();
  LuauPluginNative::Reset(Ctx(context));
}

// Asks for the count first, sizes the buffer to it, then has the plugin fill it. The second call
// reports how many ids it wrote, and the vector is trimmed to that: room for 10 with 8 written
// returns 8 ids. With a count of 0 a null buffer goes along with a capacity of 0.
std::vector<int32_t> LuauPlugin::GetUniqueInstanceIds(LuauContext context) {
  const uint64_t count = LuauPluginNative::GetUniqueInstanceIdCount(Ctx(context));
  std::vector<int32_t> ids(static_cast<size_t>(count));
  const uint64_t written =
      LuauPluginNative::GetUniqueInstanceIds(Ctx(context), ids.empty() ? nullptr : ids.data(), count);
  // A larger number than the room offered cannot describe valid contents of the buffer, so it
  // throws rather than letting resize pad the result with zeros that look like ids.
  if (written > count) {
    throw std::out_of_range("GetUniqueInstanceIds: the plugin wrote " + std::to_string(written) +
                            " ids into room for " + std::to_string(count));
  }
  ids.resize(static_cast<size_t>(written));
  return ids;
}

void LuauPlugin::RunBeginFrameLogic() { LuauPluginNative::RunBeginFrameLogic(); }
void LuauPlugin::RunEndFrameLogic() {
  ScriptReentry::BeforeScript();
  Check(LuauPluginNative::RunEndFrameLogic());
}

void LuauPlugin::RunTaskScheduler(LuauContext context) {
  ScriptReentry::BeforeScript();
  // Fills in the engine's scaled and unscaled clocks, read at this moment; the overload with
  // explicit times lets a caller supply both itself.
  RunTaskScheduler(context, engine::Time::timeAsDouble(), engine::Time::unscaledTimeAsDouble());
}

void LuauPlugin::RunTaskScheduler(LuauContext context, double now, double unscaledNow) {
  ScriptReentry::BeforeScript();
  Check(LuauPluginNative::RunTaskScheduler(Ctx(context), now, unscaledNow));
}

void LuauPlugin::ResetTimeCache(LuauContext context, bool fixedUpdate) {
  LuauPluginNative::ResetTimeCache(Ctx(context), Truth(fixedUpdate));
}

int32_t LuauPlugin::CountGC(LuauContext context) {
  ScriptReentry::BeforeStateUse();
  return LuauPluginNative::CountGC(Ctx(context));
}

// Updates `items` in place so that a repeated dump need not rebuild names. With 3 items and 5
// records, the first 3 get new byte counts and the last 2 are appended. Items beyond the record
// count keep their old values.
void LuauPlugin::GetMemoryCategoryDump(LuauContext context,
                                       std::vector<LuauMemoryCategoryDumpItem>& items) {
  ScriptReentry::BeforeStateUse();
  uint64_t count = 0;
  const LuauMemoryCategoryDumpItemInternal* records =
      LuauPluginNative::GetMemoryCategoryDump(Ctx(context), &count);
  if (records == nullptr) throw std::runtime_error("Failed to get memory category dump");
  for (uint64_t i = 0; i < count; ++i) {
    const LuauMemoryCategoryDumpItemInternal& record = records[i];
    // Records are matched to items by position, not by name. The existing Name and its cached
    // short name stay as they are, so a list should be passed again only for dumps that list the
    // same categories in the same order.
    if (i < items.size()) {
      items[i].Bytes = record.Bytes;
      continue;
    }
    std::string name;
    if (record.NamePtr != nullptr) name.assign(record.NamePtr, static_cast<size_t>(record.NameLen));
    items.emplace_back(std::move(name), record.Bytes);
  }
}

std::string LuauPlugin::DebugCountAllRegistryItems(LuauContext context) {
  const char* text = nullptr;
  const int32_t length = LuauPluginNative::DebugCountAllRegistryItems(Ctx(context), &text);
  if (text == nullptr || length <= 0) return {};
  return std::string(text, static_cast<size_t>(length));
}

// Copies the ids out of the plugin's array, so the caller owns the result. A null array or a count
// of zero or less gives an empty list, which makes "nothing tracked" and "no answer" look the same
// to the caller.
std::vector<int32_t> LuauPlugin::DebugGetAllTrackedInstanceIds(LuauContext context) {
  const int32_t* ids = nullptr;
  const int32_t count = LuauPluginNative::DebugGetAllTrackedInstanceIds(Ctx(context), &ids);
  if (ids == nullptr || count <= 0) return {};
  return std::vector<int32_t>(ids, ids + count);
}

// ---- threads -------------------------------------------------------------------------

LuauPlugin::Thread LuauPlugin::CreateThread(LuauContext context,
                                            std::span<const uint8_t> scriptBytecode,
                                            std::string_view filename, int32_t sceneObjectId,
                                            bool nativeCodegen) {
  ScriptReentry::BeforeStateUse();
  // The size is tested here, before the cast to int32_t below, for the same reason as in
  // CheckedLength; bytecode is a byte span, so that helper does not fit it.
  if (scriptBytecode.size() > static_cast<size_t>(INT32_MAX)) {
    throw std::length_error("CreateThread: bytecode is longer than 2 GiB");
  }
  // A string_view need not end in a zero byte, and the name is passed as a C string, so it is
  // copied into a std::string that lives until the call returns.
  const std::string name(filename);
  return LuauPluginNative::CreateThread(
      Ctx(context), scriptBytecode.empty() ? nullptr : scriptBytecode.data(),
      static_cast<int32_t>(scriptBytecode.size()), name.c_str(), CheckedLength(name, "file name"),
      sceneObjectId, Truth(nativeCodegen));
}

LuauPlugin::Thread LuauPlugin::CreateThreadWithCachedModule(LuauContext context,
                                                            std::string_view filename,
                                                            int32_t sceneObjectId) {
  ScriptReentry::BeforeStateUse();
  const std::string name(filename);
  return LuauPluginNative::CreateThreadWithCachedModule(Ctx(context), name.c_str(), sceneObjectId);
}

// The name is copied for its terminating zero, as in CreateThread. This one runs BeforeScript,
// while creating a thread from a cached module runs BeforeStateUse.
void LuauPlugin::CacheModuleOnThread(Thread thread, std::string_view filename) {
  ScriptReentry::BeforeScript();
  const std::string name(filename);
  Check(LuauPluginNative::CacheModuleOnThread(thread, name.c_str()));
}

// Returns the number the plugin wrote to its output argument. An error record is thrown as
// LuauException instead, so the return value describes only runs that did not report an error that
// way.
int32_t LuauPlugin::RunThread(Thread thread, int32_t nArgs) {
  ScriptReentry::BeforeScript();
  int32_t result = 0;
  Check(LuauPluginNative::RunThread(thread, nArgs, &result));
  return result;
}

int32_t LuauPlugin::ResumeThread(Thread thread, int32_t nArgs) {
  ScriptReentry::BeforeScript();
  int32_t result = 0;
  Check(LuauPluginNative::ResumeThread(thread, nArgs, &result));
  return result;
}

// Takes no argument count, unlike ResumeThread, but reports its outcome in the same way.
int32_t LuauPlugin::ResumeThreadError(Thread thread) {
  ScriptReentry::BeforeScript();
  int32_t result = 0;
  Check(LuauPluginNative::ResumeThreadError(thread, &result));
  return result;
}

// The handle is taken by reference because its address is what crosses into the plugin, in the
// argument that would otherwise point to a method name. The address is needed only for the call
// itself as far as this wrapper is concerned.
int32_t LuauPlugin::CallMethodOnThread(Thread thread, const int32_t& functionHandle,
                                       int32_t numParameters) {
  ScriptReentry::BeforeScript();
  int32_t result = 0;
  // A name size of 0 means "call the function handle the pointer addresses".
  Check(LuauPluginNative::CallMethodOnThread(thread, &functionHandle, 0, numParameters, &result));
  return result;
}

void LuauPlugin::DestroyThread(Thread thread) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::DestroyThread(thread));
}
void LuauPlugin::PinThread(Thread thread) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::PinThread(thread));
}
void LuauPlugin::UnpinThread(Thread thread) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::UnpinThread(thread));
}

void LuauPlugin::GetDebugTrace(Thread thread) {
  ScriptReentry::BeforeStateUse();
  // The entry point requires somewhere to write a number; the wrapper has no use for it and
  // returns nothing.
  int32_t ignored = 0;
  Check(LuauPluginNative::GetDebugTrace(thread, &ignored));
}

// ---- values ----------------------------------------------------------------------------

void LuauPlugin::PushValueToThread(Thread thread, int32_t type, const void* data,
                                   int32_t dataSize) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::PushValueToThread(thread, type, data, dataSize, -1));
}

void LuauPlugin::PushVector3ToThread(Thread thread, float x, float y, float z) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::PushVector3ToThread(thread, x, y, z));
}

void LuauPlugin::PushTableToThread(Thread thread, int32_t initialSize) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::PushTableToThread(thread, initialSize));
}

void LuauPlugin::CopyTableToArrayRaw(Thread thread, void* array, size_t elementWidth,
                                     bool floatingElements, int32_t type, int32_t size,
                                     int32_t idx) {
  // The plugin receives a bare pointer and picks the element format from `type` alone, so the
  // checks here are what ties that format to the array's real element type. They all run before
  // the plugin writes anything. Room for the elements is not checked, so that stays the caller's
  // duty.
  ScriptReentry::BeforeStateUse();
  const int32_t width = TableElementWidth(type);
  // A width of 0 marks a kind that has no array form.
  if (width == 0) {
    throw std::invalid_argument("CopyTableToArray: kind " + std::to_string(type) +
                                " cannot be copied into an array");
  }
  // Every kind outside these four is taken as floating-point. A new integer kind has to be added
  // to this list, or copying it into an integer array will be refused below.
  const bool floatingKind =
      type != POD_INT32 && type != POD_OBJECT && type != POD_BOOL && type != POD_CORVEND_COMPONENT;
  // Width alone is not enough: a 4-byte floating-point kind and an array of int32_t agree on 4
  // bytes, yet the bits would be read as meaningless integers. Here floatingKind is true and
  // floatingElements false, so the call throws.
  if (static_cast<size_t>(width) != elementWidth || floatingKind != floatingElements) {
    throw std::invalid_argument(
        "CopyTableToArray: kind " + std::to_string(type) + " writes " + std::to_string(width) +
        "-byte " + (floatingKind ? "floating-point" : "integer") + " elements, the array holds " +
        std::to_string(elementWidth) + "-byte " +
        (floatingElements ? "floating-point" : "integer") + " ones");
  }
  Check(LuauPluginNative::CopyTableToArray(thread, array, type, size, idx));
}

// The text goes over with an explicit length, so the view needs no terminating zero, and empty
// text still has a valid address through Text.
void LuauPlugin::PushCsError(std::string_view error) {
  ScriptReentry::BeforeStateUse();
  LuauPluginNative::PushCsError(Text(error), CheckedLength(error, "error text"));
}

// ---- script components -------------------------------------------------------------------

void LuauPlugin::InitializeCorvendComponent(LuauContext context, Thread thread,
                                            int32_t engineInstanceId, int32_t componentId,
                                            std::span<const LuauMetadataPropertyMarshalDto> props) {
  ScriptReentry::BeforeScript();
  // An empty span is passed as a null pointer with a count of 0. PushCorvendComponents differs: it
  // gives a real address even for an empty list.
  Check(LuauPluginNative::InitializeCorvendComponent(
      Ctx(context), thread, engineInstanceId, componentId, props.empty() ? nullptr : props.data(),
      static_cast<int32_t>(props.size())));
}

void LuauPlugin::PrewarmCorvendComponent(LuauContext context, Thread thread,
                                         int32_t engineInstanceId, int32_t componentId,
                                         int32_t transformComponentId) {
  ScriptReentry::BeforeScript();
  Check(LuauPluginNative::PrewarmCorvendComponent(Ctx(context), thread, engineInstanceId,
                                                  componentId, transformComponentId));
}

void LuauPlugin::RemoveCorvendComponent(LuauContext context, Thread thread,
                                        int32_t engineInstanceId, int32_t componentId) {
  ScriptReentry::BeforeScript();
  Check(LuauPluginNative::RemoveCorvendComponent(Ctx(context), thread, engineInstanceId,
                                                 componentId));
}

void LuauPlugin::WriteToCorvendComponent(LuauContext context, Thread thread,
                                         int32_t engineInstanceId, int32_t componentId,
                                         const LuauMetadataPropertyMarshalDto& prop) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::WriteToCorvendComponent(Ctx(context), thread, engineInstanceId,
                                                  componentId, prop));
}

void LuauPlugin::PushCorvendComponent(LuauContext context, Thread thread, int32_t engineInstanceId,
                                      int32_t componentId) {
  ScriptReentry::BeforeStateUse();
  Check(
      LuauPluginNative::PushCorvendComponent(Ctx(context), thread, engineInstanceId, componentId));
}

void LuauPlugin::PushCorvendComponents(LuauContext context, Thread thread, int32_t engineInstanceId,
                                       int32_t componentId, std::span<const int32_t> componentIds,
                                       bool appendToTable) {
  ScriptReentry::BeforeStateUse();
  // An empty list still passes a valid address.
  static constexpr int32_t kNoIds[1] = {0};
  // The placeholder only supplies an address. The count passed below is still 0, so its single 0
  // is not offered as a component id.
  const int32_t* ids = componentIds.empty() ? kNoIds : componentIds.data();
  Check(LuauPluginNative::PushCorvendComponents(Ctx(context), thread, engineInstanceId, componentId,
                                                ids, static_cast<int32_t>(componentIds.size()),
                                                Truth(appendToTable)));
}

void LuauPlugin::UpdateIndividualCorvendComponent(LuauContext context, Thread thread,
                                                  int32_t engineInstanceId, int32_t componentId,
                                                  CorvendComponentUpdateType updateType, float dt,
                                                  bool /*safe*/) {
  ScriptReentry::BeforeScript();
  Check(LuauPluginNative::UpdateIndividualCorvendComponent(
      Ctx(context), thread, engineInstanceId, componentId, static_cast<int32_t>(updateType), dt,
      1));
}

void LuauPlugin::UpdateCollisionCorvendComponent(LuauContext context, Thread thread,
                                                 int32_t engineInstanceId, int32_t componentId,
                                                 CorvendComponentUpdateType updateType,
                                                 int32_t collisionObjId) {
  ScriptReentry::BeforeScript();
  Check(LuauPluginNative::UpdateCollisionCorvendComponent(
      Ctx(context), thread, engineInstanceId, componentId, static_cast<int32_t>(updateType),
      collisionObjId));
}

void LuauPlugin::SetCorvendComponentEnabled(LuauContext context, Thread thread,
                                            int32_t engineInstanceId, int32_t componentId,
                                            bool enabled) {
  ScriptReentry::BeforeScript();
  Check(LuauPluginNative::SetCorvendComponentEnabled(Ctx(context), thread, engineInstanceId,
                                                     componentId, Truth(enabled)));
}

bool LuauPlugin::HasCorvendMethod(LuauContext context, Thread thread, int32_t engineInstanceId,
                                  int32_t componentId, CorvendComponentUpdateType updateType) {
  // A question about the component rather than a call into it, so it uses BeforeStateUse, whereas
  // the update calls use BeforeScript.
  ScriptReentry::BeforeStateUse();
  int32_t result = 0;
  Check(LuauPluginNative::HasCorvendMethod(Ctx(context), thread, engineInstanceId, componentId,
                                           static_cast<int32_t>(updateType), &result));
  return result != 0;
}

void LuauPlugin::UpdateAllCorvendComponents(LuauContext context,
                                            CorvendComponentUpdateType updateType, float dt) {
  // Makes one native call for the whole context, with no thread or component id, in contrast to
  // UpdateIndividualCorvendComponent, which addresses a single component.
  ScriptReentry::BeforeScript();
  Check(LuauPluginNative::UpdateAllCorvendComponents(Ctx(context), static_cast<int32_t>(updateType),
                                                     dt));
}

// ---- signals ----------------------------------------------------------------------------

bool LuauPlugin::PushSignal(LuauContext context, Thread thread, int32_t engineInstanceId,
                            uint64_t propNameHash) {
  // The bool is the plugin's own answer, separate from failure: an error record throws, while a
  // plain 0 comes back as false.
  ScriptReentry::BeforeStateUse();
  int32_t result = 0;
  Check(
      LuauPluginNative::PushSignal(Ctx(context), thread, engineInstanceId, propNameHash, &result));
  return result != 0;
}

bool LuauPlugin::EmitSignal(LuauContext context, Thread thread, int32_t engineInstanceId,
                            uint64_t propNameHash, int32_t numParams) {
  // Emitting uses BeforeScript, while pushing or destroying signals uses BeforeStateUse.
  ScriptReentry::BeforeScript();
  int32_t result = 0;
  Check(LuauPluginNative::EmitSignal(Ctx(context), thread, engineInstanceId, propNameHash,
                                     numParams, &result));
  return result != 0;
}

void LuauPlugin::DestroySignals(LuauContext context, Thread thread, int32_t engineInstanceId) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::DestroySignals(Ctx(context), thread, engineInstanceId));
}

// ---- compilation ------------------------------------------------------------------------

void LuauPlugin::SetMutableGlobals(std::span<const std::string> mutableGlobals) {
  // std::string already holds a zero-terminated UTF-8 copy for the call's duration.
  std::vector<const char*> strings;
  // Runs parallel to `strings`: entry i of both describes the same name. For the names "a" and
  // "bcd" the lengths are 1 and 3 and the count passed is 2.
  std::vector<int32_t> lengths;
  strings.reserve(mutableGlobals.size());
  lengths.reserve(mutableGlobals.size());
  for (const std::string& name : mutableGlobals) {
    strings.push_back(name.c_str());
    lengths.push_back(CheckedLength(name, "global name"));
  }
  // The pointers refer to the caller's strings, so the span must stay unchanged until this call
  // returns. An empty list passes two null pointers and a count of 0.
  Check(LuauPluginNative::SetMutableGlobals(strings.empty() ? nullptr : strings.data(),
                                            lengths.empty() ? nullptr : lengths.data(),
                                            static_cast<int32_t>(strings.size())));
}

// Both texts are passed with lengths, so neither view needs a terminating zero. The result pointer
// is handed on exactly as the plugin gives it, without a copy or a null test, and no ScriptReentry
// hook is run.
const CompilationResult* LuauPlugin::CompileCode(std::string_view script,
                                                 std::string_view filename,
                                                 LuauOptimizationLevel optimizationLevel) {
  return LuauPluginNative::CompileCode(Text(script), CheckedLength(script, "script"),
                                       Text(filename), CheckedLength(filename, "file name"),
                                       static_cast<int32_t>(optimizationLevel));
}

// ---- raw stack operations -------------------------------------------------------------

void LuauPluginRaw::NewTable(Thread thread, int32_t nArray, int32_t nRecord) {
  // The raw operations share one pattern: the BeforeStateUse hook, a single native call, and an
  // exception if it returns a record.
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::LuaNewTable(thread, nArray, nRecord));
}

// The explicit length lets the string contain zero bytes; the text is not cut at the first one on
// this side.
void LuauPluginRaw::PushString(Thread thread, std::string_view str) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::LuaPushString(thread, Text(str), CheckedLength(str, "string")));
}

void LuauPluginRaw::PushThread(Thread thread) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::LuaPushThread(thread));
}

void LuauPluginRaw::RawSetI(Thread thread, int32_t idx, int32_t n) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::LuaRawSetI(thread, idx, n));
}

void LuauPluginRaw::Pop(Thread thread, int32_t n) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::LuaPop(thread, n));
}

// The returned number identifies the reference and is what Unref takes to release it. If the call
// fails the exception leaves first, so a caller never receives the initial 0 from a failed call.
int32_t LuauPluginRaw::Ref(Thread thread, int32_t idx) {
  ScriptReentry::BeforeStateUse();
  int32_t refVal = 0;
  Check(LuauPluginNative::LuaRef(thread, idx, &refVal));
  return refVal;
}

void LuauPluginRaw::Unref(Thread thread, int32_t refVal) {
  ScriptReentry::BeforeStateUse();
  Check(LuauPluginNative::LuaUnref(thread, refVal));
}

}  // namespace corvend::core
