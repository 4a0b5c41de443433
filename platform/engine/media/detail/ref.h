#pragma once
// Media objects are engine objects held by the object layer's intrusive references.
#include "platform/engine/engine_object.h"
