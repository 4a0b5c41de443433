#pragma once

#include "platform/object/registration.h"

namespace corvend::api {

// The module the API override classes and the script-facing API types register in; its
// name starts with "Corvend", so the bridge's registration scan picks them up.
object::Module& ApiModule();

// Registers every API override class and script-facing API type with the object layer.
// The program calls it once at start-up, before the script host starts; safe to call
// again.
void RegisterApiTypes();

}  // namespace corvend::api
