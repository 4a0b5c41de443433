#pragma once

// A small recording host for the plugin's tests: it loads the real libLuauPlugin.so with
// dlopen, binds every entry point by name, answers the callbacks and records what the
// plugin asked. Callbacks carry no user pointer, so one host exists at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/luau_plugin.h"

namespace corvend::plugin::test {

#define CORVEND_PLUGIN_ENTRY_POINTS(X)                                                                  \
    X(Startup) X(InitializePrintCallback) X(InitializeComponentCallbacks) X(SubsystemRegistration)      \
    X(SetProfilerEnabled) X(Shutdown) X(GetLuauPluginVersion) X(GetBytecodeVersion)       \
    X(GetEngineObjectCount) X(OpenState) X(CloseState) X(Reset) X(GetUniqueInstanceIdCount)             \
    X(GetUniqueInstanceIds) X(RunBeginFrameLogic) X(RunEndFrameLogic) X(RunTaskScheduler)                \
    X(ResetTimeCache) X(CountGC) X(GetMemoryCategoryDump) X(DebugCountAllRegistryItems)                 \
    X(DebugGetAllTrackedInstanceIds) X(CreateThread) X(CreateThreadWithCachedModule)                    \
    X(CacheModuleOnThread) X(RunThread) X(ResumeThread) X(ResumeThreadError) X(CallMethodOnThread)      \
    X(DestroyThread) X(PinThread) X(UnpinThread) X(GetDebugTrace) X(PushValueToThread)                  \
    X(PushVector3ToThread) X(PushTableToThread) X(CopyTableToArray) X(PushCsError)                      \
    X(SetMutableGlobals) X(CompileCode) X(LuaNewTable) X(LuaPushString) X(LuaPushThread) X(LuaRawSetI)  \
    X(LuaPop) X(LuaRef) X(LuaGetRef) X(LuaUnref) X(GetContextFromThread) X(SetScriptTimeoutDuration) X(SetIsPaused)  \
    X(DebugPrintStack) X(LuaGetTop) X(UpdateAllCorvendComponents) X(PrewarmCorvendComponent)              \
    X(InitializeCorvendComponent) X(WriteToCorvendComponent) X(RemoveCorvendComponent)                  \
    X(PushCorvendComponent) X(PushCorvendComponents) X(UpdateIndividualCorvendComponent)                \
    X(UpdateCollisionCorvendComponent) X(SetCorvendComponentEnabled) X(GetCorvendComponentEnabled)      \
    X(HasCorvendMethod) X(PushSignal) X(EmitSignal) X(DestroySignals) X(SetGCState)            \
    X(InitializeFlatReadCallback) X(InitializeFlatCallCallback)

// One value as the plugin handed it to a callback.
struct Arg {
    int32_t type = POD_NULL;
    std::vector<unsigned char> bytes;
    int32_t size = 0;
    bool isTable = false;
    double AsDouble() const;
    std::string AsString() const { return std::string(bytes.begin(), bytes.end()); }
};

struct Call {
    int32_t context = 0;
    void* thread = nullptr;
    int32_t instanceId = -1;
    std::string className;
    std::string name;
    std::vector<Arg> args;
};

struct Print {
    int32_t context;
    int32_t style;
    int32_t objectId;
    std::string text;
};

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

#define CORVEND_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    CORVEND_PLUGIN_ENTRY_POINTS(CORVEND_DECLARE_ENTRY)
#undef CORVEND_DECLARE_ENTRY

    void* library = nullptr;

    // Compiles Luau source with the plugin's own CompileCode; empty with `error` set on failure.
    std::string Compile(const std::string& source, const std::string& name, std::string* error = nullptr);
    // A thread from Luau source, or from raw translated LuaJIT source (`raw` true).
    void* Thread(int32_t context, const std::string& source, const std::string& name = "test.lua",
                 bool raw = false, int32_t objectId = -1);
    // Creates and runs a thread; the run status.
    int Run(int32_t context, const std::string& source, bool raw = false, const std::string& name = "test.lua");
    // The thread's stack printed through DebugPrintStack (values joined by tabs).
    std::string Stack(void* thread);
    void Frame(double now);  // one scheduler round of both states plus end-of-frame logic

    std::vector<Print> prints;
    std::vector<Call> calls;
    std::vector<int32_t> collected;
    struct EnabledWrite {
        int32_t sceneObjectId, componentId, enabled;
    };
    std::vector<EnabledWrite> enabledWrites;  // ComponentSetEnabledCallback calls
    std::function<void(EnabledWrite)> onSetEnabled;  // then called with each, when set
    std::vector<std::string> requested;
    std::map<std::string, std::string> modules;  // require path -> Luau source
    std::map<int32_t, std::string> names;        // object id -> tostring text
    std::vector<std::string> staticNames = {"Host"};

    // Method, constructor and property handlers; defaults answer nothing.
    std::function<int32_t(Call&, int32_t* shouldYield)> onMethod;
    std::function<int32_t(Call&)> onGet;
    // The flat read callback, asked first for instance reads by name; unset, it declines
    // (-1). Its calls are recorded in `flatCalls`.
    std::function<int32_t(Call&, double* values)> onFlatGet;
    std::vector<Call> flatCalls;
    // The flat call callback, the same way for method calls with numbers alone (the
    // arguments are in the Call); recorded in `flatMethodCalls`.
    std::function<int32_t(Call&, double* result)> onFlatMethod;
    std::vector<Call> flatMethodCalls;
    std::function<int32_t(Call&)> onSet;
    std::function<int32_t(Call&)> onConstruct;

    std::string PrintedText(int32_t style = 0) const;  // every print of that style, one per line

    static TestHost* current;
};

}  // namespace corvend::plugin::test
