/*
 * Flies a debug camera, moves a third-person camera in front of what blocks its view, saves
 * pictures as image files and judges the frame rate. A capture begins in a static call that makes
 * the folder and starts a coroutine. That waits for the end of the frame, fills the shared
 * screenShot and passes it through SaveScreenshot to SaveTexture, which checks the name, encodes
 * and writes. The shared texture, target and events are static, so start-up hooks reset them. The
 * quality check records a sample per Update in a ring, then compares the mean of the lowest with a
 * share of the target rate and raises the verdict.
 */
#include "avatar/camera_tools.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/input/legacy_input.h"
#include "platform/engine/mathf.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/engine/user_folders.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"

namespace corvend::avatar {

namespace fs = std::filesystem;
using engine::Vector3;

// ---- FlyingCamera

void FlyingCamera::OnEnable() {
  // Each enabling also drops whatever speed the wheel had reached.
  speed = kDefaultSpeed;
  // Update writes _angles back as the whole rotation, so starting from the transform's own angles
  // keeps the view from jumping on the first frame.
  _angles = transform()->eulerAngles();
  engine::Cursor::SetLockState(engine::CursorLockMode::Locked);
}

// The cursor lock is shared by the application, so it is given back here; otherwise the pointer
// would stay locked after the camera is switched off.
void FlyingCamera::OnDisable() { engine::Cursor::SetLockState(engine::CursorLockMode::None); }

// Turns first and moves second, so that right and forward below already follow this frame's mouse
// movement.
void FlyingCamera::Update() {
  using engine::Input;
  using engine::Key;
  // Angles add up in the field and are not read back from the transform. The minus sign makes a
  // positive "Mouse Y" lower the pitch.
  _angles.x -= Input::GetAxis("Mouse Y") * mouseSpeed;
  _angles.y += Input::GetAxis("Mouse X") * mouseSpeed;
  engine::Transform& t = *transform();
  t.SetEulerAngles(_angles);
  // The step length per Update is fixed here, before the wheel is read, so a wheel change takes
  // effect on the next frame.
  const float a = Input::GetKey(Key::LeftShift) ? fastSpeed : speed;
  t.SetPosition(t.position() +
                (t.right() * Input::GetAxis("Horizontal") + t.forward() * Input::GetAxis("Vertical")) * a);
  const float wheel = Input::GetAxis("Mouse ScrollWheel");
  // Each frame with wheel movement doubles or halves speed, for example 0.1 to 0.2 to 0.4.
  // fastSpeed is untouched, so the pace with shift held stays the same.
  if (wheel > 0) speed *= 2.0f;
  if (wheel < 0) speed *= 0.5f;
  // E and Q move along the camera's own up axis at half the step, on top of the position just set.
  if (Input::GetKey(Key::E)) t.SetPosition(t.position() + t.up() * (a * 0.5f));
  if (Input::GetKey(Key::Q)) t.SetPosition(t.position() - t.up() * (a * 0.5f));
}

// ---- OcclusionCam

float OcclusionCam::BumpForOcclusion(const Vector3& targetPosition, const Vector3& lineOfSightCheckPos,
                                     std::int32_t mask) {
  engine::Transform& t = *transform();
  const Vector3 p = t.position();
  const Vector3& target = targetPosition;
  const Vector3& los = lineOfSightCheckPos;
  // Without a head adjustment this stays equal to the target, which makes the shift in the
  // clear-line branch zero.
  Vector3 adjusted = target;
  if (adjustToHead) {
    float pitch = t.eulerAngles().x;
    // Euler angles may come as 0 to 360; taking off 360 turns 295 into -65, so the comparison
    // below sees a signed pitch.
    if (pitch > 90.0f) pitch -= 360.0f;
    if (pitch <= -45.0f) {
      // The factor falls from 1 at -45 degrees to 0 at -85, and the clamp holds it there. At -65
      // it is -20 / 40 + 1 = 0.5, which puts the adjusted point halfway between the line-of-sight
      // point and the target.
      const float k = engine::Mathf::Clamp((pitch + 45.0f) / 40.0f + 1.0f, 0.0f, 1.0f);
      adjusted = los + (target - los) * k;
    }
  }
  const Vector3 toCamera = p - los;
  const float distance = toCamera.magnitude();
  // With the camera practically on the line-of-sight point there is no direction to normalize; the
  // zero vector avoids a division by zero.
  const Vector3 dir = distance > 1e-5f ? toCamera / distance : Vector3::zero;
  physics::RaycastHit hit;
  Vector3 next;
  // The ray runs from the line-of-sight point to the camera and ends there, so the first hit is
  // the obstacle nearest to that point and nothing behind the camera counts.
  if (physics::Physics::Raycast(los, dir, &hit, distance, mask, physics::QueryTriggerInteraction::Ignore)) {
    // The offset goes along the surface normal, not back along the ray, to keep the camera out of
    // the surface. The head adjustment plays no part in this branch.
    next = hit.point + hit.normal * kSurfaceOffset;
  } else {
    // The camera takes the same shift as the target, so its offset from the adjusted point equals
    // its former offset from the target.
    next = p + (adjusted - target);
  }
  t.SetPosition(next);
  return Vector3::Distance(next, los);
}

// ---- InternalCameraScreenshotRecorder

namespace {

// Rebuilds the event in place, which drops its handlers while its address stays the same.
template <class E>
void EmptyEvent(E& event) {
  std::destroy_at(&event);
  std::construct_at(&event);
}

// These objects have static storage, so the hooks are set up without a call from elsewhere. Each
// names a ResetShared that clears state which would otherwise last as long as the process.
const engine::StartupHook kResetRecorder{engine::StartupPhase::SubsystemRegistration,
                                         "InternalCameraScreenshotRecorder.Reset",
                                         &InternalCameraScreenshotRecorder::ResetShared};
const engine::StartupHook kResetQuality{engine::StartupPhase::SubsystemRegistration, "QualityManager.Reset",
                                        &QualityManager::ResetShared};

// Creates or replaces the file without following a link in its place.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
  // write may take fewer bytes than asked, so the loop goes on from the count already written.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that interrupts the call before any byte is written is no failure; the same range
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure too, since retrying without progress could loop forever.
    if (n <= 0) {
      // close can overwrite errno, so the cause is kept before the descriptor is released.
      const int e = errno;
      ::close(fd);
      throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success as well.
  if (::close(fd) != 0) throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
}

// The largest super-sample factor that keeps a side within the engine's texture limit.
int ClampSuperSample(int superSampleSize, int side) {
  constexpr int kMaxSide = 16384;
  // For a side of 1920 the limit is 16384 / 1920 = 8, so a request for 10 gives 8 and one for 0
  // gives 1. The inner max prevents a division by zero; the outer one keeps the upper bound from
  // falling below 1, which std::clamp requires.
  const int most = std::max(1, kMaxSide / std::max(1, side));
  return std::clamp(superSampleSize, 1, most);
}

// Failure is reported as a response with an empty path and size 0, never as null, so callers can
// read its fields without a check.
object::Ref<CameraScreenshotResponse> EmptyResponse() { return object::MakeRef<CameraScreenshotResponse>(); }

}  // namespace

void InternalCameraScreenshotRecorder::ResetShared() {
  screenShot = nullptr;
  rt = nullptr;
  EmptyEvent(onPictureTaken);
}

void QualityManager::ResetShared() { EmptyEvent(OnQualityCheck); }

std::string InternalCameraScreenshotRecorder::FolderName() const {
  std::string base;
  switch (saveFolder) {
    case SaveFolder::ApplicationData: base = engine::Application::persistentDataPath(); break;
    case SaveFolder::PicturesFolder: base = engine::UserFolders::Pictures(); break;
    case SaveFolder::Documents: base = engine::UserFolders::Documents(); break;
  }
  return base + "/Corvend/";
}

// Judges the name by its text alone, without looking at the disk. A NUL is refused because the
// path later goes to open as a C string, which would end there.
bool InternalCameraScreenshotRecorder::IsPlainFileName(const std::string& fileName) {
  if (fileName.empty() || fileName.find('\0') != std::string::npos) return false;
  const fs::path p(fileName);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  // Normalizing resolves inner "..": "a/../b" becomes "b" and passes, while "a/../../x" becomes
  // "../x" and is caught by its first element. A name that comes down to "." names no file.
  const fs::path normal = p.lexically_normal();
  if (normal.empty() || normal == ".") return false;
  return *normal.begin() != "..";
}

std::string InternalCameraScreenshotRecorder::ScreenShotName(int width, int height, bool png) const {
  return FolderName() + engine::FormatLogMessage(kNamePattern, std::vector<std::string>{
                                                                   std::to_string(width), std::to_string(height),
                                                                   engine::LocalTimeText("%Y-%m-%d_%H-%M-%S"),
                                                                   png ? "png" : "jpg"});
}

// The extension is appended, not substituted, so "shot.v2" becomes "shot.v2.png". Callers must
// treat an empty result as a refusal.
std::string InternalCameraScreenshotRecorder::ScreenShotName(const std::string& fileName, bool png) const {
  if (!IsPlainFileName(fileName)) return {};
  return FolderName() + fileName + (png ? ".png" : ".jpg");
}

// The error_code overload keeps a failure here from throwing out of the static capture calls. It
// is only logged; SaveTexture creates the folder again and fails there if it still cannot.
void InternalCameraScreenshotRecorder::EnsureFolder() const {
  std::error_code ec;
  fs::create_directories(FolderName(), ec);
  if (ec) engine::Debug::LogError("Error saving texture: cannot make " + FolderName() + ": " + ec.message(), this);
}

// The common end of the save paths. Failures inside are thrown as exceptions and turned into one
// log line and an empty response at the bottom, so a caller needs no try block for them.
object::Ref<CameraScreenshotResponse> InternalCameraScreenshotRecorder::SaveTexture(engine::Texture2D* texture,
                                                                                    const std::string& fileName,
                                                                                    bool png) {
  try {
    if (!engine::EngineObject::IsAlive(texture)) throw std::invalid_argument("no texture");
    // An empty file name asks for a generated one from size and local time; a given name goes
    // through the check and may come back empty.
    const std::string path =
        fileName.empty() ? ScreenShotName(texture->width(), texture->height(), png) : ScreenShotName(fileName, png);
    if (path.empty()) throw std::invalid_argument("the file name \"" + fileName + "\" leaves the screenshot folder");
    const std::vector<std::uint8_t> bytes = png ? texture->EncodeToPNG() : texture->EncodeToJPG();
    if (bytes.empty()) throw std::runtime_error("the texture could not be encoded");
    // A name such as "day/shot" adds a folder below the screenshot folder, which EnsureFolder does
    // not create.
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, bytes);
    engine::Debug::LogFormat(engine::LogType::Log, this, "Saved screenshot to: {0}", path);
    auto response = object::MakeRef<CameraScreenshotResponse>();
    response->path = path;
    // The field has 32 bits, so a larger size is capped instead of wrapping to a negative number.
    response->filesize = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    response->extension = fs::path(path).extension().string();
    return response;
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("Error saving texture: ") + e.what(), this);
    return EmptyResponse();
  }
}

object::Ref<CameraScreenshotResponse> InternalCameraScreenshotRecorder::SaveScreenshot(const std::string& fileName,
                                                                                       bool png) {
  // Having no captured picture yet is answered quietly, without an error in the log.
  if (screenShot == nullptr || screenShot->width() <= 0) return EmptyResponse();
  return SaveTexture(screenShot.get(), fileName, png);
}

object::Ref<CameraScreenshotResponse> InternalCameraScreenshotRecorder::SaveRenderTexture(
    engine::RenderTexture* renderTexture, const std::string& fileName, bool png) {
  if (!engine::EngineObject::IsAlive(renderTexture)) return EmptyResponse();
  // ReadPixels takes its pixels from the active render target, so the source must be active before
  // the copy.
  engine::RenderTexture::SetActive(renderTexture);
  auto texture = object::MakeRef<engine::Texture2D>(renderTexture->width(), renderTexture->height(),
                                                    engine::TextureFormat::RGB24, false);
  texture->ReadPixels(engine::Rect(0, 0, static_cast<float>(renderTexture->width()),
                                   static_cast<float>(renderTexture->height())),
                      0, 0);
  engine::RenderTexture::SetActive(nullptr);
  return SaveTexture(texture.get(), fileName, png);
}

void InternalCameraScreenshotRecorder::TakeScreenshot(const std::string& fileName, int superSampleSize, bool png) {
  InternalCameraScreenshotRecorder* self = Instance();
  if (self == nullptr) return;
  self->EnsureFolder();
  self->StartRoutine(self->ScreenRoutine(fileName, superSampleSize, png));
}

// The name is taken by value: the coroutine resumes after the caller's string may be gone. This
// path raises no onPictureTaken.
engine::Routine InternalCameraScreenshotRecorder::ScreenRoutine(std::string fileName, int superSampleSize, bool png) {
  // At the end of the frame the picture is complete, so the capture does not catch it half drawn.
  co_await engine::WaitForEndOfFrame{};
  // The longer side sets the limit, so both sides of the enlarged picture stay within it.
  const int factor =
      ClampSuperSample(superSampleSize, std::max(engine::SoftwareFrame::width(), engine::SoftwareFrame::height()));
  screenShot = engine::ScreenCapture::CaptureScreenshotAsTexture(factor);
  SaveScreenshot(fileName, png);
}

void InternalCameraScreenshotRecorder::TakeCameraScreenshot(engine::Camera* camera, const std::string& fileName,
                                                            int superSampleSize) {
  if (!engine::EngineObject::IsAlive(camera)) return;
  InternalCameraScreenshotRecorder* self = Instance();
  if (self == nullptr) return;
  self->EnsureFolder();
  self->StartRoutine(self->CameraRoutine(object::Ref<engine::Camera>(camera), fileName, superSampleSize));
}

// Renders the camera into a texture of its own size, independent of the screen, and always saves
// as PNG.
engine::Routine InternalCameraScreenshotRecorder::CameraRoutine(object::Ref<engine::Camera> camera,
                                                                std::string fileName, int superSampleSize) {
  const bool wasEnabled = camera->enabled();
  co_await engine::WaitForEndOfFrame{};
  // The camera may have been destroyed during the wait.
  if (!engine::EngineObject::IsAlive(camera.get())) co_return;
  try {
    const int factor = ClampSuperSample(superSampleSize, std::max(resWidth, resHeight));
    const int w = std::max(1, resWidth) * factor;
    const int h = std::max(1, resHeight) * factor;
    screenShot = object::MakeRef<engine::Texture2D>(w, h, engine::TextureFormat::RGB24, false);
    // The target has the same size as the texture, so the read below covers it exactly.
    rt = object::MakeRef<engine::RenderTexture>(w, h, kResDepth);
    camera->SetEnabled(true);
    camera->SetTargetTexture(rt);
    camera->Render();
    engine::RenderTexture::SetActive(rt.get());
    screenShot->ReadPixels(engine::Rect(0, 0, static_cast<float>(w), static_cast<float>(h)), 0, 0);
    // The camera and the active target let go of the texture before it is released, so neither is
    // left pointing at a dead one.
    camera->SetTargetTexture(nullptr);
    engine::RenderTexture::SetActive(nullptr);
    rt->ReleaseTarget();
    rt = nullptr;
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("Error saving: ") + e.what(), this);
    rt = nullptr;
    co_return;
  }
  if (shouldSaveCaptures) SaveScreenshot(fileName, true);
  // Handlers run after the save, so the file is already there when saving is on and succeeded. A
  // failed save does not stop the event, because SaveTexture reports it in its response.
  onPictureTaken.Raise(screenShot);
  // A handler may have destroyed the camera, hence the second check.
  if (engine::EngineObject::IsAlive(camera.get())) camera->SetEnabled(wasEnabled);
}

// ---- QualityManager

void QualityManager::Awake() { _nextQualityCheck = engine::Time::unscaledTime() + QualityCheckTimeSec; }

void QualityManager::RecordFrame(float unscaledDelta) {
  std::int16_t sample = 0;
  if (unscaledDelta > 0) {
    // Headless frames can be far shorter than 1/32767 s: saturate rather than wrap.
    const double fps = std::floor(1.0 / static_cast<double>(unscaledDelta));
    sample = static_cast<std::int16_t>(std::min(fps, static_cast<double>(std::numeric_limits<std::int16_t>::max())));
  }
  // The counter keeps growing and the remainder picks the slot, so once 500 samples are in, each
  // new one replaces the oldest. The counter stops at the int maximum because signed overflow is
  // undefined.
  _fps[static_cast<std::size_t>(_fpsFront % SampleCount)] = sample;
  if (_fpsFront < std::numeric_limits<int>::max()) ++_fpsFront;
}

// Keeps the k lowest samples in a small sorted list instead of sorting the whole ring. With 500
// samples and 0.05, k is 25; with 10 it is ceil(0.5) = 1.
double QualityManager::GetPercentFps(double percent) const {
  const int n = written();
  if (n == 0) return 0;
  // Only written slots count, so an early check is not judged on empty ones.
  const int k = std::clamp(static_cast<int>(std::ceil(percent * n)), 1, n);
  std::vector<std::int16_t> lowest(_fps.begin(), _fps.begin() + k);
  std::sort(lowest.begin(), lowest.end());
  for (int i = k; i < n; ++i) {
    const std::int16_t v = _fps[static_cast<std::size_t>(i)];
    // The last entry is the highest of those kept. A lower sample pushes it out and goes in at its
    // sorted place, so the size stays k.
    if (v >= lowest.back()) continue;
    lowest.pop_back();
    lowest.insert(std::upper_bound(lowest.begin(), lowest.end(), v), v);
  }
  double sum = 0;
  for (const std::int16_t v : lowest) sum += v;
  return sum / k;
}

int QualityManager::TargetFrameRate() {
  const int target = engine::Application::targetFrameRate();
  const int display = engine::Screen::refreshRate();
  if (target < 0 || target > display) return display;
  return target;
}

// Returns a report in every case; numFrames 0 means there was nothing to average and the zeros are
// no measurements.
object::Ref<QualityReport> QualityManager::GetRecentAverageFrameTimings() {
  auto report = object::MakeRef<QualityReport>();
  if (!engine::FrameTimingManager::IsFeatureEnabled()) return report;
  _frameTimings.resize(FrameTimingCount);
  const std::uint32_t n = engine::FrameTimingManager::GetLatestTimings(FrameTimingCount, _frameTimings);
  if (n == 0) return report;
  // Fewer timings than asked for may be available, so the averages divide by the number received.
  const std::uint32_t used = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(_frameTimings.size()));
  for (std::uint32_t i = 0; i < used; ++i) {
    report->gpuAvg += _frameTimings[i].gpuFrameTime;
    report->cpuMainAvg += _frameTimings[i].cpuMainThreadFrameTime;
    report->cpuRenderAvg += _frameTimings[i].cpuRenderThreadFrameTime;
  }
  report->gpuAvg /= used;
  report->cpuMainAvg /= used;
  report->cpuRenderAvg /= used;
  report->numFrames = static_cast<std::int32_t>(used);
  return report;
}

// At a target of 60 the limit is 60 * 0.8 = 48: a low mean of 20 is unhealthy and one of exactly
// 48 is still fine.
void QualityManager::RunQualityCheck() {
  const double low = GetPercentFps(0.05);
  const FrameHealth health =
      low < TargetFrameRate() * kUnhealthyShare ? FrameHealth::Unhealthy : FrameHealth::Ok;
  object::Ref<QualityReport> report = GetRecentAverageFrameTimings();
  if (OnQualityCheck.HandlerCount() > 0) OnQualityCheck.Raise(object::Value(health), object::Value(report));
}

void QualityManager::Update() {
  if (_hasRunQualityCheck) return;
  engine::FrameTimingManager::CaptureFrameTimings();
  RecordFrame(engine::Time::unscaledDeltaTime());
  if (engine::Time::time() > _nextQualityCheck) {
    // Set before the check runs, so an exception from it cannot make the check repeat on later
    // frames. It also ends the sampling.
    _hasRunQualityCheck = true;
    RunQualityCheck();
  }
}

}  // namespace corvend::avatar
