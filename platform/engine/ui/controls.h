#pragma once
// UI controls: selectables (button, toggle, slider, scrollbar, dropdown, input fields)
// and the scroll view, with their UI events.

#include "platform/engine/ui/button.h"
#include "platform/engine/ui/dropdown.h"
#include "platform/engine/ui/input_field.h"
#include "platform/engine/ui/scroll_rect.h"
#include "platform/engine/ui/scrollbar.h"
#include "platform/engine/ui/selectable.h"
#include "platform/engine/ui/slider.h"
#include "platform/engine/ui/toggle.h"
