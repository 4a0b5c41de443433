#pragma once
// Device classes for layouts (phone, tablet, desktop) and the two display-style values
// of UI-toolkit elements, as scripts see them.

#include <cstdint>

#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/visual_element.h"
#include "platform/object/registration.h"

namespace corvend::api {

enum class CorvendDeviceType : std::int32_t { Tablet = 0, Phone = 1, Desktop = 2 };
static_assert(static_cast<int>(engine::DeviceForm::Tablet) == 0 && static_cast<int>(engine::DeviceForm::Phone) == 1 &&
              static_cast<int>(engine::DeviceForm::Desktop) == 2);

class DeviceBridge {
 public:
  // The screen's device form (engine::Screen::deviceForm).
  static CorvendDeviceType GetDeviceType();
  static CorvendDeviceType DeviceTypeFor(int width, int height, float dpi);
  // Infinite for a dpi of 0.
  static float DeviceDiagonalSizeInInches();
  static float DiagonalInches(int width, int height, float dpi);
  static void OnLoad() {}
};

// The two display-style values of UI-toolkit elements, made once.
class DisplayStyle {
 public:
  static inline engine::StyleEnum<engine::DisplayStyle> Flex{engine::DisplayStyle::Flex};
  static inline engine::StyleEnum<engine::DisplayStyle> None{engine::DisplayStyle::None};
};

void RegisterDeviceBridge(object::Module& m);

}  // namespace corvend::api
