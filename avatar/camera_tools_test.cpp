/*
 * Tests the occlusion bump, screenshot names and files, and the frame-rate check against a
 * simulated engine. The fixture gives each test its own data folder, and the clock steps frames by
 * hand, which lets the capture coroutines and timed checks finish without real waiting. Image
 * tests decode the written files again and compare size and colour. Handlers added to the static
 * events capture locals by reference, so tests that add them end with ResetShared.
 */
#include "avatar/camera_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "avatar/avatar_registration.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/image_codec.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"

namespace corvend::avatar {
namespace {

namespace fs = std::filesystem;
using engine::SceneObject;
using engine::Vector3;
using engine::testing::ExpectNear;
using object::Ref;

// Files go below data_, which the fixture sets as the persistent data path and deletes again after
// each test.
class CameraToolsTest : public engine::testing::EngineTest {
 protected:
  // The component types are registered once for the suite, before any test adds a component.
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    physics::RegisterPhysicsTypes();
    RegisterAvatarTypes();
  }
  void SetUp() override {
    EngineTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name make the folder unique, so tests running in parallel do not delete
    // each other's files.
    data_ = fs::temp_directory_path() / ("corvend-shots-" + std::to_string(::getpid()) + "-" + info->name());
    // Clears what an aborted run with the same id may have left, so a file found later was written
    // by this test.
    fs::remove_all(data_);
    engine::Application::SetPersistentDataPath(data_.string());
  }
  void TearDown() override {
    EngineTest::TearDown();
    fs::remove_all(data_);
  }
  // The recorder's default is the user's pictures folder; switching to application data sends the
  // files to data_.
  InternalCameraScreenshotRecorder* Recorder() {
    InternalCameraScreenshotRecorder* r = InternalCameraScreenshotRecorder::Instance();
    r->saveFolder = SaveFolder::ApplicationData;
    return r;
  }
  // Uses EXPECT, since the fatal ASSERT macros need a function returning void. A missing file
  // reads as no bytes and shows up as a decode failure.
  static engine::DecodedImage Decode(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    engine::ImageDecodeResult r = engine::ImageCodec::Decode(bytes);
    EXPECT_TRUE(r.ok) << path << ": " << r.error;
    return r.image;
  }
  fs::path data_;
};

TEST_F(CameraToolsTest, BumpForOcclusionWithAndWithoutAHit) {
  Ref<SceneObject> cam = SceneObject::Create("Cam");
  auto* bump = cam->AddComponent<OcclusionCam>();
  const Vector3 head{0, 2, 0};
  const Vector3 target{0, 1, 0};

  // Clear line, no head adjustment: stays; the answer is the distance to L.
  cam->transform()->SetPosition({0, 2, -6});
  EXPECT_NEAR(bump->BumpForOcclusion(target, head, ~0), 6.0f, 1e-4f);
  ExpectNear(cam->transform()->position(), {0, 2, -6});

  // Looking down 65 degrees with the head adjustment: moves by half of (L - T).
  bump->adjustToHead = true;
  // 295 counts as -65, so the factor is (-65 + 45) / 40 + 1 = 0.5. The adjusted point is (0, 1.5,
  // 0), half a unit above the target, and the camera rises by the same amount.
  cam->transform()->SetEulerAngles({295, 0, 0});
  bump->BumpForOcclusion(target, head, ~0);
  ExpectNear(cam->transform()->position(), Vector3(0, 2, -6) + (head - target) * 0.5f);

  // A wall between L and the camera: just in front of it, off its surface by 0.1.
  Ref<SceneObject> wall = SceneObject::Create("Wall");
  // One unit thick at z = -3, the wall has its near face at -2.5. The ray from the head hits it
  // there, and the 0.1 offset along the normal gives z = -2.4.
  wall->transform()->SetPosition({0, 2, -3});
  wall->AddComponent<physics::BoxCollider>()->SetSize({10, 10, 1});
  Ref<SceneObject> zone = SceneObject::Create("Trigger");  // triggers are ignored
  // Nearer to the head than the wall, so a trigger that counted would give a shorter distance than
  // 2.4.
  zone->transform()->SetPosition({0, 2, -1});
  zone->AddComponent<physics::BoxCollider>()->SetIsTrigger(true);
  bump->adjustToHead = false;
  // The previous step raised the camera, so it goes back to the start to keep the ray straight.
  cam->transform()->SetPosition({0, 2, -6});
  EXPECT_NEAR(bump->BumpForOcclusion(target, head, ~0), 2.4f, 1e-3f);
  ExpectNear(cam->transform()->position(), {0, 2, -2.4f}, 1e-3f);
}

TEST_F(CameraToolsTest, ScreenshotNamesStayInsideTheFolder) {
  InternalCameraScreenshotRecorder* r = Recorder();
  const std::string folder = data_.string() + "/Corvend/";
  EXPECT_EQ(r->FolderName(), folder);
  const std::string generated = r->ScreenShotName(1920, 1080, true);
  // The time of the call is not known here, so the digits are matched by pattern.
  EXPECT_TRUE(std::regex_match(generated, std::regex(folder + R"(screen_1920x1080_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)")))
      << generated;
  struct Case {
    const char* name;
    bool png;
    std::string path;  // empty: refused
  };
  // "a/../b" is accepted and kept as written, because it ends inside the folder; "a/../../x"
  // climbs out by one level and is refused.
  for (const Case& c : {Case{"shot", false, folder + "shot.jpg"}, Case{"day/shot", true, folder + "day/shot.png"},
                        Case{"a/../b", true, folder + "a/../b.png"}, Case{"../x", true, ""},
                        Case{"a/../../x", true, ""}, Case{"/tmp/x", true, ""}, Case{"..", true, ""}})
    EXPECT_EQ(r->ScreenShotName(c.name, c.png), c.path) << c.name;

  // A valid texture leaves the name as the only reason for the refusal.
  auto texture = object::MakeRef<engine::Texture2D>(4, 4, engine::TextureFormat::RGB24, false);
  Ref<CameraScreenshotResponse> refused = r->SaveTexture(texture.get(), "../x", true);
  EXPECT_EQ(refused->path, "");
  EXPECT_EQ(refused->filesize, 0);
  EXPECT_TRUE(Logged(engine::LogType::Error, "Error saving texture: "));
  // "../x" seen from the Corvend folder would have landed here.
  EXPECT_FALSE(fs::exists(data_ / "x.png"));
}

TEST_F(CameraToolsTest, ScreenAndCameraScreenshotsAreRealImageFiles) {
  InternalCameraScreenshotRecorder* r = Recorder();
  // A frame of 32 by 16 with factor 2 must give a picture of 64 by 32.
  engine::SoftwareFrame::SetSize(32, 16);
  engine::SoftwareFrame::Clear(engine::Color(1, 0, 0, 1));
  InternalCameraScreenshotRecorder::TakeScreenshot("screen", 2, false);
  // The coroutine waits for the end of a frame, so nothing is written before this step.
  clock.StepFrame(0.02);
  const engine::DecodedImage jpg = Decode((data_ / "Corvend/screen.jpg").string());
  EXPECT_EQ(jpg.width, 64);
  EXPECT_EQ(jpg.height, 32);
  ASSERT_FALSE(jpg.pixels.empty());
  EXPECT_GT(jpg.pixels[0], 240);  // red, give or take the JPG's loss
  EXPECT_LT(jpg.pixels[1], 16);
  EXPECT_TRUE(Logged(engine::LogType::Log, "Saved screenshot to: " + (data_ / "Corvend/screen.jpg").string()));

  Ref<SceneObject> camObject = SceneObject::Create("Shot camera");
  auto* cam = camObject->AddComponent<engine::Camera>();
  cam->clearFlags = engine::CameraClearFlags::SolidColor;
  cam->backgroundColor = engine::Color(0, 0, 1, 1);
  // Starting disabled shows both that the capture still renders and that the old state returns.
  cam->SetEnabled(false);
  // 24 by 10 with factor 2 gives 48 by 20, whatever the screen size is.
  r->resWidth = 24;
  r->resHeight = 10;
  int taken = 0;
  // The handler must receive the same texture that the static getter returns.
  InternalCameraScreenshotRecorder::onPictureTaken.Add([&](Ref<engine::Texture2D> t) {
    ++taken;
    EXPECT_EQ(t.get(), InternalCameraScreenshotRecorder::GetScreenshotTexture().get());
  });
  InternalCameraScreenshotRecorder::TakeCameraScreenshot(cam, "camera", 2);
  clock.StepFrame(0.02);
  EXPECT_EQ(taken, 1);
  EXPECT_FALSE(cam->enabled());  // put back as it was
  EXPECT_EQ(InternalCameraScreenshotRecorder::rt, nullptr);
  const engine::DecodedImage png = Decode((data_ / "Corvend/camera.png").string());
  EXPECT_EQ(png.width, 48);
  EXPECT_EQ(png.height, 20);
  ASSERT_EQ(png.channels, 4);  // PNG decodes with alpha
  EXPECT_EQ(png.pixels[0], 0);
  EXPECT_EQ(png.pixels[2], 255);  // the camera's blue background
  InternalCameraScreenshotRecorder::ResetShared();
}

TEST_F(CameraToolsTest, TheLowPercentileQualityCheck) {
  QualityManager* q = QualityManager::Instance();
  engine::Application::SetTargetFrameRate(60);
  engine::Screen::SetRefreshRate(60);
  std::vector<std::pair<FrameHealth, int>> reports;
  QualityManager::OnQualityCheck.Add([&](object::Value health, object::Value report) {
    reports.emplace_back(health.Get<FrameHealth>(), report.GetRef<QualityReport>()->numFrames);
  });

  // Only written samples count: ten frames at 60 are healthy, not dragged down by empty slots.
  for (int i = 0; i < 10; ++i) q->RecordFrame(1.0f / 60.5f);
  EXPECT_EQ(q->GetPercentFps(0.05), 60.0);
  // Brings the ring to exactly 500 samples, so the next writes start again at slot 0.
  for (int i = 0; i < 490; ++i) q->RecordFrame(1.0f / 60.5f);
  q->RunQualityCheck();
  for (int i = 0; i < 25; ++i) q->RecordFrame(1.0f / 20.5f);  // 475 of 60 and 25 of 20 in the ring
  // ceil(0.05 * 500) = 25, so the mean covers just the 25 slow samples. One more sample in the
  // share would lift it above 20.
  EXPECT_EQ(q->GetPercentFps(0.05), 20.0);
  q->RunQualityCheck();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, FrameHealth::Ok);
  EXPECT_EQ(reports[1].first, FrameHealth::Unhealthy);  // 20 < 48

  // Headless deltas overflow 16 bits: saturated; a zero delta records 0.
  for (int i = 0; i < 500; ++i) q->RecordFrame(1e-7f);
  EXPECT_EQ(q->GetPercentFps(0.05), 32767.0);
  q->RecordFrame(0);
  // 0.002 * 500 = 1, so the result is the single lowest sample, the 0 just recorded.
  EXPECT_EQ(q->GetPercentFps(0.002), 0.0);

  // The display's rate stands in for an unset or higher target.
  engine::Application::SetTargetFrameRate(-1);
  EXPECT_EQ(QualityManager::TargetFrameRate(), 60);
  engine::Application::SetTargetFrameRate(144);
  EXPECT_EQ(QualityManager::TargetFrameRate(), 60);
  QualityManager::ResetShared();
}

TEST_F(CameraToolsTest, TheQualityCheckRunsOnceAfterFifteenSeconds) {
  int checks = 0;
  QualityManager::OnQualityCheck.Add([&](object::Value, object::Value) { ++checks; });
  // The fifteen seconds count from the manager's Awake, so it is obtained before the clock moves.
  QualityManager* q = QualityManager::Instance();
  clock.Step(70, 0.2);  // 14 s
  EXPECT_EQ(checks, 0);
  // Two more seconds bring the total to 16, past the limit.
  clock.Step(10, 0.2);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(q->hasRunQualityCheck());
  // Another 20 seconds would be enough for a second check if the flag did not stop it.
  clock.Step(100, 0.2);
  EXPECT_EQ(checks, 1);
  QualityManager::ResetShared();
}

}  // namespace
}  // namespace corvend::avatar
