/*
 * Refuses DontDestroyOnLoad to scripts in the Game context and declines all other static calls
 * with -1.
 */
#include "api/object_api.h"

#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"

namespace corvend::api {

const object::Type& ObjectAPI::GetAPIType() const {
  return object::TypeOf<engine::EngineObject>();
}

int32_t ObjectAPI::OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                                        int32_t, std::span<const int32_t>, std::span<const void* const>,
                                        std::span<const int32_t>) {
  if (methodName != "DontDestroyOnLoad" || context != core::LuauContext::Game) return -1;
  engine::Debug::LogError(kDontDestroyOnLoadRefusal);
  core::ThreadDataManager::Error(thread);
  // 0 means handled with nothing pushed; -1 here would pass the refused call on to the bridge.
  return 0;
}

}  // namespace corvend::api
