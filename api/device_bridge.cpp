#include "api/device_bridge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/engine/screen/screen.h"

namespace corvend::api {

float DeviceBridge::DiagonalInches(int width, int height, float dpi) {
  if (dpi <= 0.0f) return std::numeric_limits<float>::infinity();
  const double w = width / static_cast<double>(dpi), h = height / static_cast<double>(dpi);
  return static_cast<float>(std::sqrt(w * w + h * h));
}

float DeviceBridge::DeviceDiagonalSizeInInches() {
  return DiagonalInches(engine::Screen::width(), engine::Screen::height(), engine::Screen::dpi());
}

CorvendDeviceType DeviceBridge::DeviceTypeFor(int width, int height, float dpi) {
  // Without a dpi the diagonal would be infinite and a wide window would pass as a tablet.
  if (dpi <= 0.0f) return CorvendDeviceType::Desktop;
  const int longSide = std::max(width, height), shortSide = std::min(width, height);
  const int ratio = shortSide > 0 ? longSide / shortSide : 0;
  if (DiagonalInches(width, height, dpi) > kTabletMinDiagonalInches && ratio < kTabletMaxAspectRatio)
    return CorvendDeviceType::Tablet;
  return CorvendDeviceType::Phone;
}

CorvendDeviceType DeviceBridge::GetDeviceType() {
  return DeviceTypeFor(engine::Screen::width(), engine::Screen::height(), engine::Screen::dpi());
}

void RegisterDeviceBridge(object::Module& m) {
  using object::LuauAPIAttribute;
  object::Register<CorvendDeviceType>(m, "Corvend", "CorvendDeviceType")
      .EnumValue("Tablet", CorvendDeviceType::Tablet)
      .EnumValue("Phone", CorvendDeviceType::Phone)
      .EnumValue("Desktop", CorvendDeviceType::Desktop)
      .Attribute(LuauAPIAttribute());
  object::Register<DeviceBridge>(m, "Corvend", "DeviceBridge")
      .Static()
      .Method<&DeviceBridge::GetDeviceType>("GetDeviceType")
      .Method<&DeviceBridge::DeviceDiagonalSizeInInches>("DeviceDiagonalSizeInInches")
      .Method<&DeviceBridge::OnLoad>("OnLoad")
      .Attribute(LuauAPIAttribute());
  object::Register<DisplayStyle>(m, "Corvend", "DisplayStyle")
      .Static()
      .Field<&DisplayStyle::Flex>("Flex")
      .Field<&DisplayStyle::None>("None")
      .Attribute(LuauAPIAttribute());
}

}  // namespace corvend::api
