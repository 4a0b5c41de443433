/*
 * Answers questions about the physical size and device class of a screen by forwarding to
 * engine::Screen, and registers the results for scripts. The calls without parameters read the
 * current screen, while the ones taking width, height and dpi work from their arguments alone.
 * RegisterDeviceBridge leaves the latter out, so they serve C++ callers such as the tests.
 */
#include "api/device_bridge.h"

#include "platform/engine/screen/screen.h"

namespace corvend::api {

float DeviceBridge::DiagonalInches(int width, int height, float dpi) {
  return engine::Screen::DiagonalInches(width, height, dpi);
}

float DeviceBridge::DeviceDiagonalSizeInInches() { return engine::Screen::diagonalInches(); }

// The cast keeps the number, so both enums must agree on Tablet 0, Phone 1 and Desktop 2.
CorvendDeviceType DeviceBridge::DeviceTypeFor(int width, int height, float dpi) {
  return static_cast<CorvendDeviceType>(engine::Screen::DeviceFormFor(width, height, dpi));
}

CorvendDeviceType DeviceBridge::GetDeviceType() { return static_cast<CorvendDeviceType>(engine::Screen::deviceForm()); }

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
