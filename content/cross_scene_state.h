#pragma once

// Cross-scene state lives in core (every subsystem that changes scenes reads or writes
// it); the content subsystem names it as its own.

#include "core/cross_scene_state.h"

namespace corvend::content {

using core::CrossSceneState;
using core::ServerTransferData;

}  // namespace corvend::content
