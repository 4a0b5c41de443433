#pragma once

#include <cstdint>
#include <functional>

namespace corvend::core {

// Where the reflection bridge plugs its call paths into the host (core cannot link the
// bridge). Unset, method calls, constructors and member reads and writes answer a "not
// available" script error.
struct LuauCoreHooks {
  using MethodCallback = int32_t (*)(int32_t context, void* thread, int32_t instanceId,
                                     const char* cls, int32_t clsLen, const char* method,
                                     int32_t methodLen, int32_t methodAtom, int32_t numParameters,
                                     const int32_t* kinds, const void* const* data,
                                     const int32_t* sizes, const int32_t* isTable,
                                     int32_t* shouldYield);
  using ConstructorCallback = int32_t (*)(int32_t context, void* thread, const char* cls,
                                          int32_t clsLen, int32_t clsAtom, int32_t numParameters,
                                          const int32_t* kinds, const void* const* data,
                                          const int32_t* sizes, const int32_t* isTable);

  using GetPropertyCallback = int32_t (*)(int32_t context, void* thread, int32_t instanceId,
                                          const char* cls, int32_t clsLen, const char* prop,
                                          int32_t propLen, int32_t propAtom);
  using SetPropertyCallback = int32_t (*)(int32_t context, void* thread, int32_t instanceId,
                                          const char* cls, int32_t clsLen, const char* prop,
                                          int32_t propLen, int32_t propAtom, int32_t type,
                                          const void* data, uint64_t dataSize, uint8_t isTable);

  static inline MethodCallback callMethod = nullptr;
  static inline ConstructorCallback construct = nullptr;
  static inline GetPropertyCallback getProperty = nullptr;
  static inline SetPropertyCallback setProperty = nullptr;
  // Reads answered with numbers alone (the plugin's flat read callback); unset, every
  // read goes to getProperty.
  using FlatPropertyCallback = int32_t (*)(int32_t context, int32_t instanceId, const char* prop,
                                           int32_t propLen, double* values);
  static inline FlatPropertyCallback getFlatProperty = nullptr;
  // Calls answered with numbers alone (the plugin's flat call callback); unset, every call
  // goes to callMethod.
  using FlatMethodCallback = int32_t (*)(int32_t context, int32_t instanceId, const char* method,
                                         int32_t methodLen, int32_t numParameters, const double* arguments,
                                         double* result);
  static inline FlatMethodCallback callFlatMethod = nullptr;
  // Run by the frame loop after the host's own awaited tasks.
  static inline std::function<void()> resumeAsyncTasks;
  // Run by the host's start-up once the API classes are registered, before the plugin
  // starts.
  static inline std::function<void()> afterApiRegistration;
};

}  // namespace corvend::core
