#pragma once

// Test support: a stand-in for libLuauPlugin.so that records the entry points the script
// host calls, in order, and fails chosen ones on request. Tests load it as the plugin
// and reach these controls through dlsym on the library's handle.

#include <stdint.h>

#include "plugin/luau_plugin.h"

extern "C" {
// Every call since the last clear, one line each ("OpenState 2", ...).
typedef const char* (*RecordingPluginJournalFn)(void);
typedef void (*RecordingPluginClearFn)(void);
// Makes the named call fail (an error record, a false result or a null thread) until
// cleared: "Startup", "OpenState 1", "OpenState 2", "RunEndFrameLogic",
// "UpdateAllCorvendComponents 2 4", "RunThread".
typedef void (*RecordingPluginFailFn)(const char* call);
// The record the last Startup was given, and the print and component callbacks.
typedef const LuauPluginStartup* (*RecordingPluginStartupFn)(void);
typedef PrintCallback (*RecordingPluginPrintFn)(void);
typedef ComponentSetEnabledCallback (*RecordingPluginComponentFn)(void);
// The ids GetUniqueInstanceIds answers for a context.
typedef void (*RecordingPluginSetIdsFn)(int32_t context, const int32_t* ids, int32_t count);
}
