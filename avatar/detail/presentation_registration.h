#pragma once

// Script-visible types of the creator, rendering, debug-drawing, camera and interface
// components, registered from RegisterAvatarTypes.

#include "platform/object/registration.h"

namespace corvend::avatar::detail {

void RegisterCreatorTypes(object::Module& m);

}  // namespace corvend::avatar::detail
