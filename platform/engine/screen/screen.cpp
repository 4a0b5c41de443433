/*
 * Keeps the player's display settings, clipboard text and URL requests in one process-wide State,
 * which the static methods of Screen, Clipboard and UrlRequests read and write. The pixel size is
 * the exception: it lives in SoftwareFrame, so the default safe area and the device form follow
 * that frame. RegisterScreenTypes publishes part of this to the object layer and installs
 * ResetScreenState as a start-up hook, which returns the settings to their defaults but leaves the
 * frame size alone.
 */
#include "platform/engine/screen/screen.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/engine/engine_modules.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

struct State {
  float dpi = Screen::kDefaultDpi;
  bool handheld = false;
  ScreenOrientation orientation = ScreenOrientation::LandscapeLeft;
  FullScreenMode mode = FullScreenMode::FullScreenWindow;
  int refreshRate = Screen::kDefaultRefreshRate;
  // safeArea counts only while this is true. The separate flag lets an all-zero rectangle be a
  // value somebody set.
  bool hasSafeArea = false;
  Rect safeArea;
  int sleepTimeout = -1;
  std::string clipboard;
  std::vector<std::string> urls;
};
State& S() {
  static State s;
  return s;
}

}  // namespace

int Screen::width() { return SoftwareFrame::width(); }

float Screen::DiagonalInches(int width, int height, float dpi) {
  if (dpi <= 0.0f) return std::numeric_limits<float>::infinity();
  // Pixels over dots per inch give inches: 1920 x 1080 at 96 dpi is 20 by 11.25 inches, a diagonal
  // of about 22.95.
  const double w = width / static_cast<double>(dpi), h = height / static_cast<double>(dpi);
  return static_cast<float>(std::sqrt(w * w + h * h));
}

float Screen::diagonalInches() { return DiagonalInches(width(), height(), dpi()); }

DeviceForm Screen::DeviceFormFor(int width, int height, float dpi) {
  if (dpi <= 0.0f) return DeviceForm::Desktop;
  const int longSide = std::max(width, height), shortSide = std::min(width, height);
  // Whole-number division: 2048 x 1536 gives 1, 2400 x 1080 gives 2. At 400 dpi the latter has a
  // diagonal of about 6.58 inches, above the tablet minimum, yet its ratio makes it a Phone. A
  // short side of 0 takes ratio 0 instead of dividing by it.
  const int ratio = shortSide > 0 ? longSide / shortSide : 0;
  if (DiagonalInches(width, height, dpi) > kTabletMinDiagonalInches && ratio < kTabletMaxAspectRatio)
    return DeviceForm::Tablet;
  return DeviceForm::Phone;
}

DeviceForm Screen::deviceForm() { return S().handheld ? DeviceFormFor(width(), height(), dpi()) : DeviceForm::Desktop; }
bool Screen::handheld() { return S().handheld; }
void Screen::SetHandheld(bool handheld) { S().handheld = handheld; }
int Screen::height() { return SoftwareFrame::height(); }
void Screen::SetResolution(int w, int h, FullScreenMode mode) {
  // Only size and mode change here. A safe area set explicitly keeps its rectangle until
  // SetSafeArea or ClearSafeArea is called.
  SoftwareFrame::SetSize(std::max(w, 1), std::max(h, 1));
  S().mode = mode;
}
void Screen::SetResolution(int w, int h, bool fullScreen) {
  SetResolution(w, h, fullScreen ? FullScreenMode::FullScreenWindow : FullScreenMode::Windowed);
}
Resolution Screen::currentResolution() { return {width(), height(), S().refreshRate}; }
float Screen::dpi() { return S().dpi; }
void Screen::SetDpi(float dpi) { S().dpi = std::max(dpi, 0.0f); }
ScreenOrientation Screen::orientation() { return S().orientation; }
void Screen::SetOrientation(ScreenOrientation o) { S().orientation = o; }
bool Screen::fullScreen() { return S().mode != FullScreenMode::Windowed; }
void Screen::SetFullScreen(bool f) {
  // fullScreen() is true for every mode but Windowed, so passing true while in ExclusiveFullScreen
  // or MaximizedWindow keeps that mode instead of replacing it with FullScreenWindow.
  if (f != fullScreen()) S().mode = f ? FullScreenMode::FullScreenWindow : FullScreenMode::Windowed;
}
FullScreenMode Screen::fullScreenMode() { return S().mode; }
void Screen::SetFullScreenMode(FullScreenMode mode) { S().mode = mode; }
int Screen::refreshRate() { return S().refreshRate; }
void Screen::SetRefreshRate(int hz) { S().refreshRate = std::max(hz, 0); }
Rect Screen::safeArea() {
  if (S().hasSafeArea) return S().safeArea;
  // Built from the frame size on each call, so it follows later resolution changes.
  return Rect(0, 0, static_cast<float>(width()), static_cast<float>(height()));
}
void Screen::SetSafeArea(const Rect& area) {
  S().hasSafeArea = true;
  S().safeArea = area;
}
void Screen::ClearSafeArea() { S().hasSafeArea = false; }
int Screen::sleepTimeout() { return S().sleepTimeout; }
void Screen::SetSleepTimeout(int t) { S().sleepTimeout = t; }
std::string Clipboard::text() { return S().clipboard; }
void Clipboard::SetText(std::string text) { S().clipboard = std::move(text); }

void UrlRequests::OpenURL(std::string url) { S().urls.push_back(std::move(url)); }
// Refers to the live list: OpenURL appends to it and Clear or a reset empties it, so copy it to
// keep the requests.
const std::vector<std::string>& UrlRequests::opened() { return S().urls; }
void UrlRequests::Clear() { S().urls.clear(); }

// Assigning a whole new State means a field added there is reset by its own initialiser, with no
// change needed here.
void ResetScreenState() { S() = State{}; }

namespace {
// Empty tags handed to Register as the type argument. The properties registered on them are static
// functions, so no instance holds data.
struct ScreenApi {};
struct ClipboardApi {};
// SetResolution is overloaded, so its address alone does not pick one overload as a template
// argument. This wrapper has a single signature.
void SetResolutionMode(int w, int h, FullScreenMode m) { Screen::SetResolution(w, h, m); }
int ResolutionWidth(const Resolution& r) { return r.width; }
int ResolutionHeight(const Resolution& r) { return r.height; }
int ResolutionRate(const Resolution& r) { return r.refreshRate; }
}  // namespace

void RegisterScreenTypes() {
  static bool done = false;
  if (done) return;
  // Set before the work starts, so a nested call made during registration returns at once instead
  // of registering the types twice.
  done = true;
  RegisterEngineTypes();
  using object::Arg;
  using object::Register;
  object::Module& m = object::DefineModule(kEngineCoreModule);
  Register<ScreenOrientation>(m, kEngineNamespace, "ScreenOrientation")
      .EnumValue("Portrait", ScreenOrientation::Portrait)
      .EnumValue("PortraitUpsideDown", ScreenOrientation::PortraitUpsideDown)
      .EnumValue("LandscapeLeft", ScreenOrientation::LandscapeLeft)
      .EnumValue("LandscapeRight", ScreenOrientation::LandscapeRight)
      .EnumValue("AutoRotation", ScreenOrientation::AutoRotation);
  Register<FullScreenMode>(m, kEngineNamespace, "FullScreenMode")
      .EnumValue("ExclusiveFullScreen", FullScreenMode::ExclusiveFullScreen)
      .EnumValue("FullScreenWindow", FullScreenMode::FullScreenWindow)
      .EnumValue("MaximizedWindow", FullScreenMode::MaximizedWindow)
      .EnumValue("Windowed", FullScreenMode::Windowed);
  Register<Resolution>(m, kEngineNamespace, "Resolution")
      .Constructor<>()
      .Property<&ResolutionWidth>("width")
      .Property<&ResolutionHeight>("height")
      .Property<&ResolutionRate>("refreshRate");
  // A property given one function can only be read; a pair gives a getter and a setter. Size, dpi
  // and safe area are therefore changed from C++ or, for the size, through SetResolution.
  Register<ScreenApi>(m, kEngineNamespace, "Screen")
      .Property<&Screen::width>("width")
      .Property<&Screen::height>("height")
      .Property<&Screen::dpi>("dpi")
      .Property<&Screen::currentResolution>("currentResolution")
      .Property<&Screen::orientation, &Screen::SetOrientation>("orientation")
      .Property<&Screen::fullScreen, &Screen::SetFullScreen>("fullScreen")
      .Property<&Screen::fullScreenMode, &Screen::SetFullScreenMode>("fullScreenMode")
      .Property<&Screen::safeArea>("safeArea")
      .Property<&Screen::sleepTimeout, &Screen::SetSleepTimeout>("sleepTimeout")
      .Method<&SetResolutionMode>("SetResolution", {Arg("width"), Arg("height"), Arg("fullscreenMode")});
  Register<ClipboardApi>(m, kEngineNamespace, "GUIUtility")
      .Property<&Clipboard::text, &Clipboard::SetText>("systemCopyBuffer");
  // The hook overwrites dpi, handheld and the rest of State whenever this phase runs, so a front
  // end has to report its values after that phase.
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "Screen.Reset", &ResetScreenState);
}

}  // namespace corvend::engine
