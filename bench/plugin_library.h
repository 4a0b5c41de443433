#pragma once

// The script plugin as the host loads it: the shared library opened at run time and its
// entry points looked up by name. Each benchmark starts it with its own callbacks.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "plugin/luau_plugin.h"

namespace corvend::bench {

#define CORVEND_BENCH_PLUGIN_ENTRIES(X)                                                                    \
    X(Startup) X(SubsystemRegistration) X(OpenState) X(CreateThread) X(CreateThreadWithCachedModule)      \
    X(CacheModuleOnThread) X(RunThread) X(DestroyThread) X(PushValueToThread) X(SetScriptTimeoutDuration) \
    X(PrewarmCorvendComponent) X(InitializeCorvendComponent) X(SetCorvendComponentEnabled)                \
    X(UpdateAllCorvendComponents) X(InitializePrintCallback) X(CompileCode)

struct PluginLibrary {
#define CORVEND_BENCH_DECLARE(name) decltype(&::name) name = nullptr;
    CORVEND_BENCH_PLUGIN_ENTRIES(CORVEND_BENCH_DECLARE)
#undef CORVEND_BENCH_DECLARE

    static PluginLibrary Open() {
        void* lib = dlopen(LUAU_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) throw std::runtime_error(dlerror());
        PluginLibrary p;
#define CORVEND_BENCH_BIND(name)                                                  \
    p.name = reinterpret_cast<decltype(p.name)>(dlsym(lib, #name));               \
    if (p.name == nullptr) throw std::runtime_error("the plugin has no " #name);
        CORVEND_BENCH_PLUGIN_ENTRIES(CORVEND_BENCH_BIND)
#undef CORVEND_BENCH_BIND
        return p;
    }
};

}  // namespace corvend::bench
