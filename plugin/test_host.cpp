/*
 * Loads the plugin as a shared library and plays the program around it, so that tests can run
 * scripts and see what the plugin asked for. Source goes through Compile and Thread to
 * CreateThread, and Run then starts the thread and reports its status. In the other direction the
 * plugin calls the On... functions, which record the request in the host and, where a test has set
 * a hook, let the hook answer. Those functions get no pointer to the host and find it through
 * TestHost::current, which is why one host may exist at a time. The constructor binds the entry
 * points before anything else uses them, and the destructor closes both states before Shutdown.
 */
#include "plugin/test_host.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "plugin/compiler/compiler.h"

#ifndef LUAU_PLUGIN_PATH
// Used when the build gives no path. Without a slash in the name, dlopen looks in the loader's
// search directories and not in the working directory.
#define LUAU_PLUGIN_PATH "libLuauPlugin.so"
#endif

namespace corvend::plugin::test {

// Set by the constructor and cleared by the destructor. The callbacks use it without a null check,
// so the plugin may call them only while a host is alive.
TestHost* TestHost::current = nullptr;

// Reads the first 8 bytes as a double and ignores the type, so the caller must know that the
// argument is a number. Fewer than 8 bytes, as for a table or a null argument, give 0. memcpy
// avoids reading the byte buffer through a misaligned pointer.
double Arg::AsDouble() const {
    double d = 0;
    if (bytes.size() >= 8) std::memcpy(&d, bytes.data(), 8);
    return d;
}

namespace {

// Gives the number of bytes to copy for types whose size does not depend on the value. Scalars
// take 8 bytes even when the value is a bool or a 32-bit integer. Strings, buffers and unlisted
// types give 0; ReadArgs takes the length of the first two from the sizes array.
size_t FixedBytes(int32_t type) {
    switch (type) {
        case POD_DOUBLE: case POD_BOOL: case POD_INT32: case POD_LUAFUNCTION: case POD_CORVEND_COMPONENT: return 8;
        case POD_OBJECT: return 4;
        case POD_VECTOR3: return 12;
        case POD_VECTOR2: return 8;
        case POD_RAY: return 24;
        case POD_MATRIX: return 64;
        case POD_QUATERNION: case POD_PLANE: case POD_COLOR: case POD_VECTOR4: case POD_RECT: return 16;
        default: return 0;
    }
}

// Copies the plugin's parallel arrays into values the host owns, so a test can inspect a recorded
// call long after the callback has returned.
std::vector<Arg> ReadArgs(int32_t n, const int32_t* types, const void* const* data, const int32_t* sizes,
                          const int32_t* isTable) {
    std::vector<Arg> args;
    for (int32_t i = 0; i < n; ++i) {
        Arg a;
        a.type = types[i];
        a.size = sizes[i];
        a.isTable = isTable[i] != 0;
        // The table flag is tested first: a table keeps its type and size but no bytes, even when
        // its type is one that would otherwise be copied.
        size_t len = a.isTable ? 0
                     : (a.type == POD_STRING || a.type == POD_BUFFER || a.type == POD_BINARYBLOB)
                         ? static_cast<size_t>(sizes[i])
                         : FixedBytes(a.type);
        if (data[i] != nullptr && len > 0) {
            const auto* p = static_cast<const unsigned char*>(data[i]);
            a.bytes.assign(p, p + len);
        }
        args.push_back(std::move(a));
    }
    return args;
}

// The length is given, so the text may contain NUL bytes and needs no terminator. The style is
// stored with it because PrintedText later selects by style.
void OnPrint(int32_t ctx, void*, int32_t style, int32_t objectId, const char* buf, int32_t len) {
    TestHost::current->prints.push_back({ctx, style, objectId, std::string(buf, static_cast<size_t>(len))});
}

// Records first and then asks the hook, so a call is kept even if the hook throws or no hook is
// set. A missing class name is stored as an empty string.
int32_t OnMethod(int32_t ctx, void* thread, int32_t id, const char* cls, int32_t clsLen, const char* name,
                 int32_t nameLen, int32_t, int32_t n, const int32_t* types, const void* const* data,
                 const int32_t* sizes, const int32_t* isTable, int32_t* shouldYield) {
    TestHost& h = *TestHost::current;
    Call c{ctx, thread, id, std::string(cls ? cls : "", clsLen > 0 ? clsLen : 0), std::string(name, nameLen),
           ReadArgs(n, types, data, sizes, isTable)};
    h.calls.push_back(c);
    return h.onMethod ? h.onMethod(h.calls.back(), shouldYield) : 0;
}

// Shares the list with method calls, so their order is kept; the id -1 and the name "new" mark a
// construction.
int32_t OnConstruct(int32_t ctx, void* thread, const char* cls, int32_t clsLen, int32_t, int32_t n,
                    const int32_t* types, const void* const* data, const int32_t* sizes, const int32_t* isTable) {
    TestHost& h = *TestHost::current;
    h.calls.push_back({ctx, thread, -1, std::string(cls, clsLen), "new", ReadArgs(n, types, data, sizes, isTable)});
    return h.onConstruct ? h.onConstruct(h.calls.back()) : 0;
}

int32_t OnGet(int32_t ctx, void* thread, int32_t id, const char* cls, int32_t clsLen, const char* name,
              int32_t nameLen, int32_t) {
    TestHost& h = *TestHost::current;
    h.calls.push_back({ctx, thread, id, std::string(cls ? cls : "", clsLen > 0 ? clsLen : 0), std::string(name, nameLen), {}});
    return h.onGet ? h.onGet(h.calls.back()) : 0;
}

// Flat reads go to a list of their own and carry no thread or class. With no hook the answer is
// -1, where OnGet gives 0.
int32_t OnFlatGet(int32_t ctx, int32_t id, const char* name, int32_t nameLen, double* values) {
    TestHost& h = *TestHost::current;
    h.flatCalls.push_back({ctx, nullptr, id, "", std::string(name, static_cast<size_t>(nameLen)), {}});
    return h.onFlatGet ? h.onFlatGet(h.flatCalls.back(), values) : -1;
}

// The arguments arrive as a bare array of doubles. Each is wrapped as a POD_DOUBLE Arg, so tests
// read them with AsDouble just as they do for OnMethod.
int32_t OnFlatMethod(int32_t ctx, int32_t id, const char* name, int32_t nameLen, int32_t count, const double* args,
                     double* result) {
    TestHost& h = *TestHost::current;
    Call c{ctx, nullptr, id, "", std::string(name, static_cast<size_t>(nameLen)), {}};
    for (int32_t i = 0; i < count; ++i) {
        Arg a;
        a.type = POD_DOUBLE;
        a.bytes.resize(sizeof(double));
        std::memcpy(a.bytes.data(), &args[i], sizeof(double));
        c.args.push_back(std::move(a));
    }
    h.flatMethodCalls.push_back(std::move(c));
    return h.onFlatMethod ? h.onFlatMethod(h.flatMethodCalls.back(), result) : -1;
}

// Presents the single value as arrays of length one so that ReadArgs can copy it; the locals exist
// to give it addresses of the right types.
int32_t OnSet(int32_t ctx, void* thread, int32_t id, const char* cls, int32_t clsLen, const char* name,
              int32_t nameLen, int32_t, int32_t type, const void* data, uint64_t size, uint8_t isTable) {
    TestHost& h = *TestHost::current;
    int32_t t = type;
    auto sz = static_cast<int32_t>(size);
    int32_t tab = isTable;
    const void* d[1] = {data};
    h.calls.push_back({ctx, thread, id, std::string(cls ? cls : "", clsLen > 0 ? clsLen : 0), std::string(name, nameLen),
                       ReadArgs(1, &t, d, &sz, &tab)});
    return h.onSet ? h.onSet(h.calls.back()) : 0;
}

int32_t OnGc(int32_t id, void*) {
    TestHost::current->collected.push_back(id);
    return 0;
}

// Turns a required name into a module path. From "ui/main.lua", "./list" becomes "ui/" + "list" +
// ".lua", or "ui/list.lua"; a name without "./" is not joined to the directory. The result is
// returned on the thread's Lua stack.
void OnRequirePath(int32_t, void* thread, const char* from, int32_t fromLen, const char* name, int32_t nameLen) {
    std::string f(from, fromLen), n(name, nameLen);
    std::string dir = f.find('/') == std::string::npos ? "" : f.substr(0, f.rfind('/') + 1);
    std::string path = n.rfind("./", 0) == 0 ? dir + n.substr(2) : n;
    // The length test comes first, since size() - 4 would wrap around for a shorter path.
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".lua") != 0) path += ".lua";
    TestHost::current->LuaPushString(thread, path.data(), static_cast<int32_t>(path.size()));
}

// Notes each request, found or not, then compiles the module into a new thread. Null means that
// the path is unknown or the source did not compile.
void* OnRequire(int32_t ctx, void*, const char* name, int32_t len) {
    TestHost& h = *TestHost::current;
    std::string path(name, len);
    h.requested.push_back(path);
    auto it = h.modules.find(path);
    if (it == h.modules.end()) return nullptr;
    return h.Thread(ctx, it->second, path);
}

// Writes at most maxLen bytes with no terminator and reports the count, so a longer name is cut.
// An id without a name reads as "null".
void OnToString(void*, int32_t id, char* str, int32_t maxLen, int32_t* len) {
    auto& names = TestHost::current->names;
    auto it = names.find(id);
    std::string text = it == names.end() ? "null" : it->second;
    auto n = static_cast<int32_t>(std::min<size_t>(text.size(), static_cast<size_t>(maxLen)));
    std::memcpy(str, text.data(), static_cast<size_t>(n));
    *len = n;
}

int32_t OnIsDestroyed(int32_t) { return 0; }

void OnSetEnabled(void*, int32_t sid, int32_t cid, int32_t enabled) {
    TestHost& h = *TestHost::current;
    h.enabledWrites.push_back({sid, cid, enabled});
    if (h.onSetEnabled) h.onSetEnabled({sid, cid, enabled});
}

void OnObjectName(void*, int32_t, char*, int32_t, int32_t* len) { *len = 0; }

}  // namespace

// If any step throws before current is set, it stays null and a later test can still build a host.
TestHost::TestHost() {
    if (current != nullptr) throw std::logic_error("one TestHost at a time");
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test; RTLD_LOCAL
    // keeps the plugin's symbols out of the lookup for other libraries.
    library = dlopen(LUAU_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(dlerror());
#define CORVEND_BIND_ENTRY(name)                                                     \
    name = reinterpret_cast<decltype(name)>(dlsym(library, #name));                  \
    if (name == nullptr) throw std::runtime_error("missing entry point " #name);
    // Expands once for each listed entry point and stores its address in the member of the same
    // name.
    CORVEND_PLUGIN_ENTRY_POINTS(CORVEND_BIND_ENTRY)
#undef CORVEND_BIND_ENTRY
    current = this;
    SubsystemRegistration();
    InitializePrintCallback(OnPrint);
    InitializeComponentCallbacks(OnSetEnabled);
    InitializeFlatReadCallback(OnFlatGet);
    InitializeFlatCallCallback(OnFlatMethod);
    // These arrays point into staticNames and live until the constructor ends, so they outlast
    // Startup and both OpenState calls.
    std::vector<const char*> list;
    std::vector<int32_t> lens;
    for (const std::string& s : staticNames) {
        list.push_back(s.c_str());
        lens.push_back(static_cast<int32_t>(s.size()));
    }
    LuauPluginStartup s{};
    s.getPropertyCallback = OnGet;
    s.setPropertyCallback = OnSet;
    s.callMethodCallback = OnMethod;
    s.objectGcCallback = OnGc;
    s.requireCallback = OnRequire;
    s.requirePathCallback = OnRequirePath;
    s.constructorCallback = OnConstruct;
    s.toStringCallback = OnToString;
    s.isObjectDestroyedCallback = OnIsDestroyed;
    s.getEngineObjectNameCallback = OnObjectName;
    s.staticList = list.data();
    s.staticListStrLen = lens.data();
    s.staticCount = static_cast<int32_t>(list.size());
    Startup(s);
    OpenState(LuauContext_Protected);
    OpenState(LuauContext_Game);
}

// Clears current last, because closing a state may still call back, for instance to report
// collected objects.
TestHost::~TestHost() {
    CloseState(LuauContext_Game);
    CloseState(LuauContext_Protected);
    Shutdown();
    current = nullptr;
    // The library stays loaded: LuaJIT's profiler timer must not outlive its code.
}

// The result's data holds either bytecode or the error text, and Compiled tells which. An empty
// return means failure.
std::string TestHost::Compile(const std::string& source, const std::string& name, std::string* error) {
    CompilationResult* r = CompileCode(source.data(), static_cast<int32_t>(source.size()), name.data(),
                                       static_cast<int32_t>(name.size()), LuauOptimizationLevel_Baseline);
    std::string bytes(r->Data, r->DataSize);
    if (!r->Compiled) {
        if (error) *error = bytes;
        return {};
    }
    return bytes;
}

// With raw set, the source is wrapped in a container as it stands and the compiler is skipped. A
// compile error is added to the prints in style 2, where tests look for script errors too.
void* TestHost::Thread(int32_t context, const std::string& source, const std::string& name, bool raw,
                       int32_t objectId) {
    std::string bytecode;
    if (raw) {
        bytecode = luau::WriteContainer(name, source);
    } else {
        std::string error;
        bytecode = Compile(source, name, &error);
        if (bytecode.empty()) {
            prints.push_back({context, 2, -1, "compile: " + error});
            return nullptr;
        }
    }
    return CreateThread(context, bytecode.data(), static_cast<int32_t>(bytecode.size()), name.data(),
                        static_cast<int32_t>(name.size()), objectId, 0);
}

// Returns -1 if no thread could be made, -2 if RunThread itself reports an error, and otherwise
// the script's status.
int TestHost::Run(int32_t context, const std::string& source, bool raw, const std::string& name) {
    void* t = Thread(context, source, name, raw);
    if (t == nullptr) return -1;
    int32_t result = -1;
    if (RunThread(t, 0, &result) != nullptr) return -2;
    return result;
}

// The plugin delivers the stack as a print, so the newest print is taken and removed again,
// leaving the test's own output as it was.
std::string TestHost::Stack(void* thread) {
    size_t before = prints.size();
    if (DebugPrintStack(thread) != nullptr || prints.size() == before) return "<no stack>";
    std::string text = prints.back().text;
    prints.pop_back();
    return text;
}

// Runs one frame by hand: the Protected scheduler, then the Game one, both at the given time, then
// the end-of-frame work.
void TestHost::Frame(double now) {
    RunTaskScheduler(LuauContext_Protected, now, now);
    RunTaskScheduler(LuauContext_Game, now, now);
    RunEndFrameLogic();
}

// Joins the prints of one style with newlines, oldest first; with none it returns an empty string.
std::string TestHost::PrintedText(int32_t style) const {
    std::string out;
    for (const Print& p : prints) {
        if (p.style != style) continue;
        if (!out.empty()) out += "\n";
        out += p.text;
    }
    return out;
}

}  // namespace corvend::plugin::test
