#pragma once

#include "platform/object/registration.h"

namespace corvend::api {

// The scene-object, transform and base-object API classes, the script-component lookup's
// start-up hook and the presentation components they use.
void RegisterSceneApi(object::Module& m);

}  // namespace corvend::api
