#pragma once
// The screen and the operating-system surface of the headless player: screen size (the
// software frame's), dpi, orientation, refresh rate, full-screen mode, safe area, the
// clipboard and open-URL requests (recorded; a windowed front end may act on them).
//
// Main thread only.

#include <string>
#include <vector>

#include "platform/engine/geometry.h"

namespace corvend::engine {

enum class ScreenOrientation : int { Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4, AutoRotation = 5 };
enum class FullScreenMode : int { ExclusiveFullScreen = 0, FullScreenWindow = 1, MaximizedWindow = 2, Windowed = 3 };

// The form of the device, from the screen: a handheld reports its dpi, a desktop or
// headless display reports none (0).
enum class DeviceForm : int { Tablet = 0, Phone = 1, Desktop = 2 };

struct Resolution {
  int width = 0;
  int height = 0;
  int refreshRate = 0;
};

class Screen {
 public:
  static constexpr float kDefaultDpi = 96.0f;
  static constexpr int kDefaultRefreshRate = 60;

  static int width();
  static int height();
  // Sets the size of the screen (and so of the software frame); sizes below 1 are taken as 1.
  static void SetResolution(int width, int height, FullScreenMode mode);
  static void SetResolution(int width, int height, bool fullScreen);
  static Resolution currentResolution();
  static float dpi();
  static void SetDpi(float dpi);  // what the device reports; negative values are taken as 0
  static ScreenOrientation orientation();
  static void SetOrientation(ScreenOrientation o);
  static bool fullScreen();
  static void SetFullScreen(bool fullScreen);
  static FullScreenMode fullScreenMode();
  static void SetFullScreenMode(FullScreenMode mode);
  static int refreshRate();
  static void SetRefreshRate(int hz);
  // The area not covered by notches and rounded corners; the whole screen unless set.
  static Rect safeArea();
  static void SetSafeArea(const Rect& area);
  static void ClearSafeArea();
  // The device form: Desktop unless the device is a handheld (the headless and desktop
  // players are not, whatever dpi their display reports); a handheld is a Tablet when the
  // diagonal is above 6.5 inches and the long side divided by the short one (whole-number
  // division) is below 2, otherwise a Phone. A screen without a dpi is a Desktop (its
  // diagonal would be infinite and a wide window would pass as a tablet).
  static constexpr float kTabletMinDiagonalInches = 6.5f;
  static constexpr int kTabletMaxAspectRatio = 2;
  static DeviceForm deviceForm();
  static bool handheld();
  static void SetHandheld(bool handheld);  // what a phone or tablet front end reports
  static DeviceForm DeviceFormFor(int width, int height, float dpi);
  // Infinite for a dpi of 0.
  static float DiagonalInches(int width, int height, float dpi);
  static float diagonalInches();
  // Screen-to-sleep timeout setting, kept for scripts.
  static int sleepTimeout();
  static void SetSleepTimeout(int timeout);
};

// The system clipboard (a process-local one in the headless player).
class Clipboard {
 public:
  static std::string text();
  static void SetText(std::string text);
};

// Requests to open a URL in the system browser, in order.
class UrlRequests {
 public:
  static void OpenURL(std::string url);
  static const std::vector<std::string>& opened();
  static void Clear();
};

// Back to a fresh process: screen defaults, empty clipboard, no URL requests.
void ResetScreenState();
// Registers Screen, the clipboard and the URL requests with the object layer (once).
void RegisterScreenTypes();

}  // namespace corvend::engine
