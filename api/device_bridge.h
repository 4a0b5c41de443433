#pragma once
// Device classes for layouts (phone, tablet, desktop) and the two display-style values
// of UI-toolkit elements, as scripts see them.

#include <cstdint>

#include "platform/engine/ui/visual_element.h"
#include "platform/object/registration.h"

namespace corvend::api {

enum class CorvendDeviceType : std::int32_t { Tablet = 0, Phone = 1, Desktop = 2 };

class DeviceBridge {
 public:
  static constexpr float kTabletMinDiagonalInches = 6.5f;
  static constexpr int kTabletMaxAspectRatio = 2;  // whole-number long / short side

  // From the screen's size in pixels and its dots per inch. A screen that reports no
  // dpi (0) is a desktop or headless display: it is classed Desktop.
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
