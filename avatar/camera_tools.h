#pragma once

// A free-flying debug camera, the occlusion bump of third-person cameras, screen and
// camera screenshots saved as PNG or JPG files, a one-shot frame-rate health check that
// reports to scripts, and an inert editor state store. Main thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/singleton.h"
#include "platform/engine/component.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/media/system_info.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/vector.h"
#include "platform/object/event.h"

namespace corvend::avatar {

class FlyingCamera final : public engine::Behaviour {
  CORVEND_OBJECT(FlyingCamera)

 public:
  static constexpr float kDefaultSpeed = 0.1f;

  engine::Vector3 _angles{0, 0, 0};
  float speed = kDefaultSpeed;
  float fastSpeed = 2.0f;
  float mouseSpeed = 4.0f;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
};

class OcclusionCam final : public engine::Behaviour {
  CORVEND_OBJECT(OcclusionCam)

 public:
  static constexpr float kSurfaceOffset = 0.1f;

  object::Ref<engine::Camera> targetCamera;
  bool adjustToHead = false;

  void Init(engine::Camera* camera) { targetCamera = object::Ref<engine::Camera>(camera); }
  // Moves the object out of occlusion between the line-of-sight point and itself; returns
  // its distance to that point.
  float BumpForOcclusion(const engine::Vector3& targetPosition, const engine::Vector3& lineOfSightCheckPos,
                         std::int32_t mask);
};

enum class SaveFolder : std::int32_t { ApplicationData = 0, PicturesFolder = 1, Documents = 2 };

class CameraScreenshotResponse final : public object::Object {
  CORVEND_OBJECT(CameraScreenshotResponse)

 public:
  std::string path;
  std::int32_t filesize = 0;
  std::string extension;
};

class InternalCameraScreenshotRecorder final : public core::Singleton<InternalCameraScreenshotRecorder> {
  CORVEND_OBJECT(InternalCameraScreenshotRecorder)

 public:
  static constexpr int kResDepth = 24;
  static constexpr const char* kNamePattern = "screen_{0}x{1}_{2}.{3}";

  SaveFolder saveFolder = SaveFolder::PicturesFolder;
  bool shouldSaveCaptures = true;
  std::int32_t resWidth = 1920;
  std::int32_t resHeight = 1080;

  // Shared by every recorder of the process.
  static inline object::Ref<engine::Texture2D> screenShot;
  static inline object::Ref<engine::RenderTexture> rt;
  static inline object::Event<object::Ref<engine::Texture2D>> onPictureTaken;

  static void TakeScreenshot(const std::string& fileName = {}, int superSampleSize = 1, bool png = true);
  static void TakeCameraScreenshot(engine::Camera* camera, const std::string& fileName = {},
                                   int superSampleSize = 1);
  static object::Ref<engine::Texture2D> GetScreenshotTexture() { return screenShot; }
  // Drops the shared texture, target and handlers (a start-up hook calls it).
  static void ResetShared();

  object::Ref<CameraScreenshotResponse> SaveScreenshot(const std::string& fileName, bool png);
  object::Ref<CameraScreenshotResponse> SaveTexture(engine::Texture2D* texture, const std::string& fileName,
                                                    bool png);
  object::Ref<CameraScreenshotResponse> SaveRenderTexture(engine::RenderTexture* renderTexture,
                                                          const std::string& fileName, bool png);
  // folder + "screen_<w>x<h>_<yyyy-MM-dd_HH-mm-ss>.png|jpg".
  std::string ScreenShotName(int width, int height, bool png) const;
  // folder + fileName + ".png|.jpg"; empty when the name is absolute or leaves the folder.
  std::string ScreenShotName(const std::string& fileName, bool png) const;
  // "<base folder>/Corvend/".
  std::string FolderName() const;

  // Whether a caller's file name stays inside its folder: relative, no ".." that climbs
  // out, no NUL.
  static bool IsPlainFileName(const std::string& fileName);

 private:
  engine::Routine ScreenRoutine(std::string fileName, int superSampleSize, bool png);
  engine::Routine CameraRoutine(object::Ref<engine::Camera> camera, std::string fileName, int superSampleSize);
  void EnsureFolder() const;
};

enum class FrameHealth : std::int32_t { Ok = 0, Unhealthy = 1 };

class QualityReport final : public object::Object {
  CORVEND_OBJECT(QualityReport)

 public:
  double gpuAvg = 0;
  double cpuMainAvg = 0;
  double cpuRenderAvg = 0;
  std::int32_t numFrames = 0;
};

class QualityManager final : public core::Singleton<QualityManager> {
  CORVEND_OBJECT(QualityManager)

 public:
  static constexpr int SampleCount = 500;
  static constexpr int FrameTimingCount = 50;
  static constexpr float QualityCheckTimeSec = 15.0f;
  static constexpr double kUnhealthyShare = 0.8;

  // (health, report), both as untyped values.
  static inline object::Event<object::Value, object::Value> OnQualityCheck;
  // Drops the handlers (a start-up hook calls it).
  static void ResetShared();

  // One frame's sample: the whole part of 1 / delta, saturated to 16 bits; 0 for a 0 delta.
  void RecordFrame(float unscaledDelta);
  // The mean of the lowest ceil(percent x written) samples among those written.
  double GetPercentFps(double percent) const;
  // The application's target rate, or the display's when that is unset or higher.
  static int TargetFrameRate();
  object::Ref<QualityReport> GetRecentAverageFrameTimings();
  void RunQualityCheck();

  int written() const { return _fpsFront < SampleCount ? _fpsFront : SampleCount; }
  bool hasRunQualityCheck() const { return _hasRunQualityCheck; }

 protected:
  void Awake() override;
  void Update() override;

 private:
  std::array<std::int16_t, SampleCount> _fps{};
  int _fpsFront = 0;
  std::vector<engine::FrameTiming> _frameTimings;
  float _nextQualityCheck = 0.0f;
  bool _hasRunQualityCheck = false;
};

class EditorSessionState final : public core::Singleton<EditorSessionState> {
  CORVEND_OBJECT(EditorSessionState)

 public:
  void SetString(const std::string&, const std::string&) {}
  void RemoveString(const std::string&) {}
  object::Value GetString(const std::string&) const { return {}; }
  bool GetBoolean(const std::string&) const { return false; }
};

}  // namespace corvend::avatar
