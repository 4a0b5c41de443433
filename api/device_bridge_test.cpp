#include "api/device_bridge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/engine/screen/screen.h"

namespace corvend::api {
namespace {

// The dpi that gives a screen of width x height pixels the diagonal `inches`.
float DpiFor(int width, int height, float inches) {
  return static_cast<float>(std::sqrt(double(width) * width + double(height) * height) / inches);
}

TEST(DeviceBridge, DeviceTypeFromScreen) {
  struct Case {
    int w, h;
    float inches;  // 0: no dpi reported
    CorvendDeviceType expected;
  };
  const Case cases[] = {
      {2400, 1080, 6.7f, CorvendDeviceType::Phone},   // ratio 2
      {2000, 1200, 10.0f, CorvendDeviceType::Tablet},
      {1200, 2000, 10.0f, CorvendDeviceType::Tablet},  // orientation does not matter
      {1600, 1200, 6.5f, CorvendDeviceType::Phone},    // not above 6.5
      {1600, 1200, 6.6f, CorvendDeviceType::Tablet},
      {1920, 1080, 0.0f, CorvendDeviceType::Desktop},  // no dpi: not a handheld
  };
  for (const Case& c : cases) {
    const float dpi = c.inches > 0 ? DpiFor(c.w, c.h, c.inches) : 0.0f;
    EXPECT_EQ(DeviceBridge::DeviceTypeFor(c.w, c.h, dpi), c.expected) << c.w << "x" << c.h << " " << c.inches;
  }
  EXPECT_TRUE(std::isinf(DeviceBridge::DiagonalInches(1920, 1080, 0.0f)));
}

TEST(DeviceBridge, ReadsTheScreen) {
  EXPECT_EQ(DeviceBridge::GetDeviceType(), CorvendDeviceType::Desktop);  // the headless player is no handheld
  engine::Screen::SetHandheld(true);
  engine::Screen::SetResolution(2000, 1200, false);
  engine::Screen::SetDpi(DpiFor(2000, 1200, 10.0f));
  EXPECT_NEAR(DeviceBridge::DeviceDiagonalSizeInInches(), 10.0f, 1e-3f);
  EXPECT_EQ(DeviceBridge::GetDeviceType(), CorvendDeviceType::Tablet);
  engine::Screen::SetDpi(0);
  EXPECT_EQ(DeviceBridge::GetDeviceType(), CorvendDeviceType::Desktop);
  engine::ResetScreenState();
}

}  // namespace
}  // namespace corvend::api
