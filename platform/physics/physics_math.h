#pragma once

// The physics layer speaks the engine's math types; this is the one place that names them.
#include "platform/engine/geometry.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"

namespace corvend::physics {

using engine::Bounds;
using engine::Quaternion;
using engine::Vector3;

}  // namespace corvend::physics
