// A recording stand-in for the script plugin (test support; see recording_plugin.h).

#include "core/testing/recording_plugin.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

// The host looks these functions up by plain name, so they need unmangled C names and must stay
// visible outside the library.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string g_journal;
// Holds the exact text of calls that should fail. Some keys are a bare name, such as "RunThread",
// and others include arguments, such as "OpenState 1".
std::set<std::string> g_failing;
LuauPluginStartup g_startup{};
std::vector<std::string> g_names;
std::vector<int32_t> g_lengths;
PrintCallback g_print = nullptr;
ComponentSetEnabledCallback g_component = nullptr;
// Instance ids by context, set by the test and handed back by GetUniqueInstanceIds.
std::map<int32_t, std::vector<int32_t>> g_ids;
// Backs the pointer inside g_error, so it has to outlive the call that reports the failure.
std::string g_errorText;
PluginException g_error{nullptr, 0, 0};
// Source of invented thread handles; they are only numbers and must not be dereferenced.
uintptr_t g_nextThread = 0x1000;
CompilationResult g_compiled{};

void Record(const std::string& line) {
  g_journal += line;
  g_journal += '\n';
}

bool Failing(const std::string& call) { return g_failing.count(call) != 0; }

// Uses one shared record: the returned pointer stays valid, but the next failure overwrites its
// text, so the host must read it first.
PluginException* Fail(const std::string& call) {
  g_errorText = call + " failed";
  g_error = {g_errorText.c_str(), static_cast<int32_t>(g_errorText.size()), 0};
  return &g_error;
}

// Seventeen significant digits identify a double exactly, so 0.5 stays "0.5" but 0.1 reads
// "0.10000000000000001". A float is widened first, and 0.02f therefore reads
// "0.019999999552965164".
std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

// ---- controls ----
EXPORT const char* RecordingPluginJournal(void) { return g_journal.c_str(); }
// The start-up record, the callbacks and the thread counter survive, so a test can clear the
// journal after start-up and still call back into the host.
EXPORT void RecordingPluginClear(void) {
  g_journal.clear();
  g_failing.clear();
  g_ids.clear();
}
// The failure lasts for every matching call until the next clear, not just for one.
EXPORT void RecordingPluginFail(const char* call) { g_failing.insert(call); }
EXPORT const LuauPluginStartup* RecordingPluginStartup(void) { return &g_startup; }
EXPORT PrintCallback RecordingPluginPrint(void) { return g_print; }
EXPORT ComponentSetEnabledCallback RecordingPluginComponent(void) { return g_component; }
// Replaces the context's list instead of adding to it.
EXPORT void RecordingPluginSetIds(int32_t context, const int32_t* ids, int32_t count) {
  g_ids[context].assign(ids, ids + count);
}

// ---- the entry points the host calls ----
EXPORT int32_t Startup(LuauPluginStartup s) {
  // Copies the struct only: its list pointers still lead to the host's arrays, so names must be
  // read from g_names once the call is over.
  g_startup = s;
  // Copied, as the real plugin does: the host frees its list after the call.
  g_names.clear();
  g_lengths.clear();
  // Two names A and B begin the line as "Startup count=2 names=A,B"; the callback count and the
  // flags are added further down.
  std::string line = "Startup count=" + std::to_string(s.staticCount) + " names=";
  for (int32_t i = 0; i < s.staticCount; ++i) {
    g_names.emplace_back(s.staticList[i], static_cast<size_t>(s.staticListStrLen[i]));
    g_lengths.push_back(s.staticListStrLen[i]);
    line += (i ? "," : "") + g_names.back();
  }
  const void* callbacks[] = {reinterpret_cast<const void*>(s.getPropertyCallback),
                             reinterpret_cast<const void*>(s.setPropertyCallback),
                             reinterpret_cast<const void*>(s.callMethodCallback),
                             reinterpret_cast<const void*>(s.objectGcCallback),
                             reinterpret_cast<const void*>(s.requireCallback),
                             reinterpret_cast<const void*>(s.requirePathCallback),
                             reinterpret_cast<const void*>(s.constructorCallback),
                             reinterpret_cast<const void*>(s.toStringCallback),
                             reinterpret_cast<const void*>(s.isObjectDestroyedCallback),
                             reinterpret_cast<const void*>(s.getEngineObjectNameCallback)};
  // Counts the callbacks that are set, so a complete record gives 10 and a forgotten one shows up
  // as a lower number.
  int set = 0;
  for (const void* c : callbacks) set += c != nullptr;
  line += " callbacks=" + std::to_string(set) + " isServer=" + std::to_string(s.isServer) +
          " useEngineAllocator=" + std::to_string(s.useEngineAllocator) +
          " lists=" + std::to_string(s.staticList != nullptr && s.staticListStrLen != nullptr);
  Record(line);
  // This call answers 1 for success and 0 for failure, unlike those that return an exception
  // pointer; the journal line is written either way.
  return Failing("Startup") ? 0 : 1;
}
EXPORT int32_t InitializePrintCallback(PrintCallback cb) {
  g_print = cb;
  Record("InitializePrintCallback");
  return 1;
}
EXPORT int32_t InitializeComponentCallbacks(ComponentSetEnabledCallback cb) {
  g_component = cb;
  Record("InitializeComponentCallbacks");
  return 1;
}
EXPORT void SubsystemRegistration(void) { Record("SubsystemRegistration"); }
EXPORT void Shutdown(void) { Record("Shutdown"); }
EXPORT int32_t OpenState(int32_t context) {
  // The journal line is also the failure key, so one context can be made to fail while another
  // still opens.
  const std::string call = "OpenState " + std::to_string(context);
  Record(call);
  return Failing(call) ? 0 : 1;
}
EXPORT int32_t CloseState(int32_t context) {
  Record("CloseState " + std::to_string(context));
  return 1;
}
EXPORT void Reset(int32_t context) { Record("Reset " + std::to_string(context)); }
// Leaves no journal line; a context without ids counts as zero.
EXPORT uint64_t GetUniqueInstanceIdCount(int32_t context) { return g_ids[context].size(); }
EXPORT uint64_t GetUniqueInstanceIds(int32_t context, int32_t* arr, uint64_t arrSize) {
  Record("GetUniqueInstanceIds " + std::to_string(context));
  const std::vector<int32_t>& ids = g_ids[context];
  uint64_t n = 0;
  // Stops at the smaller of the two sizes: five ids and room for three give three, and the return
  // value says how many were written.
  for (; n < arrSize && n < ids.size(); ++n) arr[n] = ids[n];
  return n;
}
EXPORT void RunBeginFrameLogic(void) { Record("RunBeginFrameLogic"); }
EXPORT PluginException* RunEndFrameLogic(void) {
  Record("RunEndFrameLogic");
  return Failing("RunEndFrameLogic") ? Fail("RunEndFrameLogic") : nullptr;
}
EXPORT PluginException* RunTaskScheduler(int32_t context, double now, double unscaledNow) {
  Record("RunTaskScheduler " + std::to_string(context) + " " + Number(now) + " " + Number(unscaledNow));
  return nullptr;
}
EXPORT void ResetTimeCache(int32_t context, int32_t fixedUpdate) {
  Record("ResetTimeCache " + std::to_string(context) + " " + std::to_string(fixedUpdate));
}
EXPORT PluginException* UpdateAllCorvendComponents(int32_t context, int32_t updateType, float dt) {
  // The key leaves out dt, so a test can fail an update type without knowing the frame time; dt is
  // added only to the journal line.
  const std::string call = "UpdateAllCorvendComponents " + std::to_string(context) + " " +
                           std::to_string(updateType);
  Record(call + " " + Number(dt));
  return Failing(call) ? Fail(call) : nullptr;
}
EXPORT void PushCsError(const char* errPtr, int32_t errLen) {
  Record("PushCsError " + std::string(errPtr, static_cast<size_t>(errLen)));
}
EXPORT PluginException* LuaPushString(void*, const char* str, int32_t len) {
  Record("LuaPushString " + std::string(str, static_cast<size_t>(len)));
  return nullptr;
}
EXPORT PluginException* ResumeThread(void* thread, int32_t nArgs, int32_t* result) {
  // The handle is written in decimal, so the first one made, 0x1010, appears as 4112.
  Record("ResumeThread " + std::to_string(reinterpret_cast<uintptr_t>(thread)) + " " + std::to_string(nArgs));
  *result = 0;
  return nullptr;
}
// Does not look at the bytecode and never returns null. The counter rises before it is returned,
// so successive threads have different handles.
EXPORT void* CreateThread(int32_t context, const void*, int32_t, const char* filename, int32_t filenameLength,
                          int32_t, int32_t nativeCodegen) {
  Record("CreateThread " + std::to_string(context) + " " + std::string(filename, static_cast<size_t>(filenameLength)) +
         " native=" + std::to_string(nativeCodegen));
  return reinterpret_cast<void*>(g_nextThread += 0x10);
}
// A forced failure comes back as status 2 in result with a null exception, so the host must check
// the status as well.
EXPORT PluginException* RunThread(void*, int32_t, int32_t* result) {
  Record("RunThread");
  *result = Failing("RunThread") ? 2 : 0;
  return nullptr;
}
// The names follow in the order given, separated by spaces; the line is recorded before a forced
// failure is returned.
EXPORT PluginException* SetMutableGlobals(const char* const* strings, const int32_t* lengths, int32_t n) {
  std::string line = "SetMutableGlobals";
  for (int32_t i = 0; i < n; ++i) line += " " + std::string(strings[i], static_cast<size_t>(lengths[i]));
  Record(line);
  return Failing("SetMutableGlobals") ? Fail("SetMutableGlobals") : nullptr;
}
EXPORT CompilationResult* CompileCode(const char* script, int32_t scriptLength, const char* filename,
                                      int32_t filenameLength, int32_t optimizationLevel) {
  // Static because the returned record points into it; the next compile overwrites both, so the
  // host must copy the bytes before then.
  static std::string output;
  const std::string name(filename, static_cast<size_t>(filenameLength));
  Record("CompileCode " + name + " bytes=" + std::to_string(scriptLength) + " level=" +
         std::to_string(optimizationLevel));
  // Nothing is parsed: a script fails exactly when its text contains "syntax error", even inside a
  // comment or string.
  const bool ok = std::string(script, static_cast<size_t>(scriptLength)).find("syntax error") == std::string::npos;
  // For a.lua, success gives "bytecode:a.lua" and failure gives a message starting with
  // "a.lua:1:". Both travel in the same data field, and the compiled flag tells them apart.
  output = ok ? "bytecode:" + name : name + ":1: syntax error near 'here'";
  g_compiled = {output.data(), output.size(), ok ? 1 : 0, 0};
  return &g_compiled;
}
