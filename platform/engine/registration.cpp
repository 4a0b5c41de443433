#include "platform/engine/engine_object.h"

namespace corvend::engine {
void RegisterEngineTypes() {}
}  // namespace corvend::engine
