// The task scheduler: task.spawn/defer/delay/wait/cancel live in prelude/tasks.lua; the host
// drives them once per frame through RunTaskScheduler with the state's clock.

#include <cstdio>
#include <string>

#include "plugin/runtime.h"

namespace corvend::plugin {

PluginException* RunScheduler(VmState& vm, double now, double unscaledNow) {
    vm.now = now;
    vm.unscaledNow = unscaledNow;
    if (P().paused) return nullptr;
    lua_pushnumber(vm.L, now);
    std::string error;
    // Errors inside tasks are reported per task; only a broken scheduler fails here.
    ArmDeadline(vm);
    bool ok = CallInternal(vm, "step", 1, 0, &error);
    DisarmDeadline(vm);
    if (!ok && vm.timeoutFired) {
        // A task ran out of time; it was reported, the rest run next frame. The step
        // raised so that lua_pcall could put the profiler's hook back.
        vm.timeoutFired = false;
        return nullptr;
    }
    if (!ok) return Fail("task scheduler failed: " + error);
    return nullptr;
}

std::string SchedulerSummary(VmState& vm) {
    std::string error;
    if (!CallInternal(vm, "pending", 0, 3, &error)) return "scheduledTasks=0\nnextWake=-1\n";
    double count = lua_tonumber(vm.L, -3);
    double next = lua_tonumber(vm.L, -2);
    double deferred = lua_tonumber(vm.L, -1);
    lua_pop(vm.L, 3);
    char text[160];
    std::snprintf(text, sizeof text, "scheduledTasks=%.0f\ndeferredTasks=%.0f\nnextWake=%.17g\n", count, deferred, next);
    return text;
}

}  // namespace corvend::plugin
