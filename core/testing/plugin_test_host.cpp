/*
 * Starts the plugin for a test process and turns its C callbacks into records on one host object.
 * The callbacks carry no host pointer, so they reach it through g_host. Scripts go in either as
 * source, through Compile, or as a raw body wrapped in a container, and both ways end in
 * NewThreadFrom. Failures to compile or to create a thread become exceptions.
 */
#include "core/testing/plugin_test_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/testing/plugin_startup.h"
#include "plugin/compiler/compiler.h"

namespace corvend::core::testing {

namespace {

// Set first thing in the constructor: the plugin may call back while it starts.
PluginTestHost* g_host = nullptr;

// Gives the bytes to copy for kinds whose size is fixed, so POD_INT32 and POD_BOOL take 8 and
// POD_VECTOR3 takes 12. Zero means that the kind has no fixed width known here.
size_t FixedWidth(int32_t type) {
  switch (type) {
    case POD_DOUBLE:
    case POD_INT32:
    case POD_BOOL:
    case POD_LUAFUNCTION:
    case POD_CORVEND_COMPONENT: return 8;
    case POD_OBJECT: return 4;
    case POD_VECTOR3: return 12;
    case POD_RAY: return 24;
    case POD_MATRIX: return 64;
    case POD_QUATERNION:
    case POD_PLANE:
    case POD_COLOR:
    case POD_VECTOR4:
    case POD_RECT: return 16;
    case POD_VECTOR2: return 8;
    default: return 0;
  }
}

int32_t OnCallMethod(int32_t /*context*/, void* thread, int32_t instanceId, const char* className,
                     int32_t classNameSize, const char* methodName, int32_t methodNameSize,
                     int32_t /*atom*/, int32_t numParameters, const int32_t* types,
                     const void* const* data, const int32_t* sizes, const int32_t* isTable,
                     int32_t* /*shouldYield*/) {
  PluginTestHost& host = *g_host;
  RecordedCall call;
  call.className.assign(className, static_cast<size_t>(classNameSize));
  call.methodName.assign(methodName, static_cast<size_t>(methodNameSize));
  call.instanceId = instanceId;
  for (int32_t i = 0; i < numParameters; ++i) {
    call.types.push_back(types[i]);
    call.sizes.push_back(sizes[i]);
    call.isTable.push_back(isTable[i]);
    call.rawData.push_back(data[i]);
    size_t width = FixedWidth(types[i]);
    // These kinds vary in length, so the byte count passed with the parameter replaces the zero
    // from FixedWidth.
    if (types[i] == POD_STRING || types[i] == POD_BINARYBLOB || types[i] == POD_BUFFER) {
      width = static_cast<size_t>(sizes[i]);
    }
    // A table's data is not copied whatever its element kind; a handler that needs it must read
    // rawData during the call.
    if (isTable[i] != 0) width = 0;
    const auto* bytes = static_cast<const uint8_t*>(data[i]);
    // A null pointer gives an empty range, but the entry is still added so that data stays aligned
    // with types and sizes.
    call.data.emplace_back(bytes, bytes == nullptr ? bytes : bytes + width);
  }
  // The handler runs before the call joins host.calls, so it does not find its own call there, and
  // calls made from inside it are listed first. It may also edit the record that is kept.
  int32_t result = host.onCall ? host.onCall(thread, call) : 0;
  // The plugin's pointers end with the callback, so they are dropped before the record is stored.
  call.rawData.clear();
  host.calls.push_back(std::move(call));
  return result;
}

void OnPrint(int32_t, void*, int32_t style, int32_t, const char* buffer, int32_t length) {
  g_host->prints.push_back(std::to_string(style) + ":" +
                                         std::string(buffer, static_cast<size_t>(length)));
}

int32_t OnObjectGc(int32_t instanceId, void*) {
  g_host->collected.push_back(instanceId);
  return 0;
}


}  // namespace

// Built on the first call and kept until the process ends, so tests share the plugin and its
// states; Clear resets only the recordings and the handler.
PluginTestHost& PluginTestHost::Get() {
  static PluginTestHost host;
  return host;
}

PluginTestHost::PluginTestHost() {
  g_host = this;
#ifdef CORVEND_TEST_PLUGIN_PATH
  LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
#endif
  LuauPlugin::SubsystemRegistration();
  LuauPlugin::InitializePrintCallback(&OnPrint);
  LuauPlugin::InitializeComponentCallbacks(&IgnoreComponentEnabled);
  static const char* const names[] = {"Probe"};
  static const int32_t lengths[] = {5};
  // Begins with callbacks that offer nothing, then replaces the two this host records.
  LuauPluginStartup startup = TestPluginStartup(names, lengths);
  startup.callMethodCallback = &OnCallMethod;
  startup.objectGcCallback = &OnObjectGc;
  LuauPlugin::Startup(startup);
  LuauPlugin::OpenState(LuauContext::Protected);
  LuauPlugin::OpenState(LuauContext::Game);
}

std::vector<uint8_t> PluginTestHost::Compile(std::string_view source, std::string_view name) {
  const CompilationResult* result =
      LuauPlugin::CompileCode(source, name, LuauOptimizationLevel::Baseline);
  if (result == nullptr) throw std::runtime_error("CompileCode returned no record");
  // Copied before the success check because a failed compile delivers its error message in the
  // same buffer.
  std::vector<uint8_t> bytes(result->Data, result->Data + result->DataSize);
  if (result->Compiled == 0) {
    throw std::runtime_error("compile error: " + std::string(bytes.begin(), bytes.end()));
  }
  return bytes;
}

void* PluginTestHost::NewRawThread(std::string_view body, int32_t sceneObjectId,
                                   LuauContext context) {
  // The line break before "end" keeps a body that finishes with a line comment from swallowing the
  // keyword.
  const std::string container = luau::WriteContainer(
      "test", "return function(rt, ...) " + std::string(body) + "\nend");
  return NewThreadFrom(std::vector<uint8_t>(container.begin(), container.end()), sceneObjectId,
                       context);
}

void* PluginTestHost::NewThread(std::string_view source, int32_t sceneObjectId) {
  return NewThreadFrom(Compile(source), sceneObjectId);
}

void* PluginTestHost::NewThreadFrom(const std::vector<uint8_t>& bytecode, int32_t sceneObjectId,
                                    LuauContext context) {
  void* thread =
      LuauPlugin::CreateThread(context, bytecode, "test", sceneObjectId, false);
  if (thread == nullptr) {
    std::string why;
    // Prints gathered since the last Clear are joined in, so the message can include lines from
    // earlier scripts.
    for (const std::string& line : prints) why += " " + line;
    throw std::runtime_error("CreateThread made no thread:" + why);
  }
  return thread;
}

}  // namespace corvend::core::testing
