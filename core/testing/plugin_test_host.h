#pragma once

// Test support: starts the real libLuauPlugin.so once per test process with recording
// callbacks, and runs small scripts in the Game state. Static calls on the global
// "Probe" reach `onCall`.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/luau_plugin.h"

namespace corvend::core::testing {

struct RecordedCall {
  std::string className;
  std::string methodName;
  int32_t instanceId = 0;
  std::vector<int32_t> types;
  std::vector<std::vector<uint8_t>> data;  // each parameter's bytes (sizes known per kind)
  std::vector<int32_t> sizes;
  std::vector<int32_t> isTable;
  std::vector<const void*> rawData;  // valid only inside the callback
};

class PluginTestHost {
 public:
  // Starts the plugin on first use; later calls return the same host.
  static PluginTestHost& Get();

  std::vector<uint8_t> Compile(std::string_view source, std::string_view name = "test.lua");
  // A new Game thread running `source` (not yet run).
  void* NewThread(std::string_view source, int32_t sceneObjectId = -1);
  // A new Game thread whose module body is `body`, given as the runtime's own source
  // (`rt` and the arguments in scope). Host method calls are written
  // rt.namecall(Probe, "Method", ...), the form method calls take in compiled scripts.
  void* NewRawThread(std::string_view body, int32_t sceneObjectId = -1,
                     LuauContext context = LuauContext::Game);

  // Answers Probe.<method>(...) calls; returns the number of values pushed, or -1 after
  // PushCsError. Defaults to recording only.
  std::function<int32_t(void* thread, RecordedCall& call)> onCall;
  std::vector<RecordedCall> calls;
  std::vector<std::string> prints;
  std::vector<int32_t> collected;

  // Everything printed so far, one line each (script errors arrive here).
  std::string Printed() const {
    std::string text;
    for (const std::string& line : prints) text += line + "\n";
    return text;
  }

  void Clear() {
    onCall = nullptr;
    calls.clear();
    prints.clear();
    collected.clear();
  }

 private:
  PluginTestHost();
  void* NewThreadFrom(const std::vector<uint8_t>& bytecode, int32_t sceneObjectId,
                      LuauContext context = LuauContext::Game);
};

}  // namespace corvend::core::testing
