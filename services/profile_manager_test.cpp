// Profile pictures: the centred square, the resize, and the whole change against three
// loopback stand-ins (the content service, the storage behind the signed URL, the game
// coordinator), with the file dialog answered by its test hook.
#include "services/profile_manager.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/run_core.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/extras/directory.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"

namespace corvend::services {
namespace {

namespace fs = std::filesystem;
using engine::Color32;
using engine::Texture2D;

// A picture whose every pixel tells where it came from: red = x % 256, blue = x / 256,
// green = y.
Ref<Texture2D> PositionPicture(int w, int h) {
  // Red and blue together hold x, so pictures wider than 256 stay distinguishable: x 299 is stored
  // as red 43 and blue 1. Green holds y in one byte, so rows repeat from y 256 on, and test
  // pictures have to stay lower than that.
  auto t = engine::MakeRef<Texture2D>(w, h, engine::TextureFormat::RGBA32, false);
  std::vector<Color32> pixels;
  // Rows go in from y 0 and each row from x 0, so the first pixel of the list is (0, 0) and the
  // last is (w - 1, h - 1). The checks on front() and back() rely on that order.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pixels.push_back(Color32(static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y),
                               static_cast<std::uint8_t>(x / 256), 255));
  t->SetPixels32(pixels);
  t->Apply();
  return t;
}
// Undoes the split made by PositionPicture: red 43 with blue 1 gives 43 + 256 * 1 = 299.
int XOf(const Color32& c) { return c.r + 256 * c.b; }

TEST(ProfilePictureSquare, TheCentredSquareStartsWhereTheTruncatedHalfDifferenceSays) {
  struct Case {
    int w, h, side, x0, y0;
  };
  // The side is the smaller dimension and the offset is half the difference without its fraction.
  // 300 x 200 starts at (300 - 200) / 2 = 50, 203 x 200 at 1 because 1.5 loses its half, and 1 x
  // 40 at y 19 because 39 / 2 is 19.5.
  const Case cases[] = {
      {300, 200, 200, 50, 0}, {201, 200, 200, 0, 0},  // 0.5 truncates to 0
      {200, 300, 200, 0, 50}, {203, 200, 200, 1, 0}, {7, 7, 7, 0, 0}, {1, 40, 1, 0, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const Ref<Texture2D> square = ProfileManager::CentreSquare(*PositionPicture(c.w, c.h));
    ASSERT_TRUE(square);
    ASSERT_EQ(square->width(), c.side);
    ASSERT_EQ(square->height(), c.side);
    const std::vector<Color32> px = square->GetPixels32();
    // The two opposite corners pin both the offset and the extent. For 300 x 200 the first pixel
    // has to come from x 50 and the last from 50 + 200 - 1 = 249, so a shifted or a scaled copy
    // would fail.
    EXPECT_EQ(XOf(px.front()), c.x0);
    EXPECT_EQ(px.front().g, c.y0);
    EXPECT_EQ(XOf(px.back()), c.x0 + c.side - 1);
    EXPECT_EQ(px.back().g, c.y0 + c.side - 1);
  }
  // A compressed texture has no pixels to copy.
  std::string error;
  EXPECT_FALSE(ProfileManager::CentreSquare(Texture2D(8, 8, engine::TextureFormat::DXT1, false), &error));
  EXPECT_NE(error, "");
}

class ProfileTest : public engine::testing::EngineTest {};

TEST_F(ProfileTest, ResizeDrawsIntoATargetOfTheSizeAndPutsTheActiveOneBack) {
  // Left half red, right half blue, 8 x 4 down to 2 x 1.
  auto source = engine::MakeRef<Texture2D>(8, 4, engine::TextureFormat::RGBA32, false);
  std::vector<Color32> pixels;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) pixels.push_back(x < 4 ? Color32(255, 0, 0, 255) : Color32(0, 0, 255, 255));
  source->SetPixels32(pixels);
  source->Apply();
  auto previous = engine::MakeRef<engine::RenderTexture>(4, 4, 0);
  // A known target is made active first, so that the check after the resize can tell whether it
  // was put back. It is cleared again afterwards because the active target is shared state that
  // would outlive this test's texture.
  engine::RenderTexture::SetActive(previous.get());
  const Ref<Texture2D> small = ProfileManager::ResizeTexture2D(source.get(), 2, 1);
  EXPECT_EQ(engine::RenderTexture::active(), previous.get());
  engine::RenderTexture::SetActive(nullptr);
  ASSERT_EQ(small->width(), 2);
  ASSERT_EQ(small->height(), 1);
  const std::vector<Color32> out = small->GetPixels32();
  // Each output pixel covers a 4 x 4 block of a single colour. The bounds are loose, so a little
  // blending at the border between red and blue still passes, while swapped halves do not.
  EXPECT_GT(out[0].r, 200);
  EXPECT_LT(out[0].b, 50);
  EXPECT_GT(out[1].b, 200);
  EXPECT_LT(out[1].r, 50);
  // Covers a zero side, a negative side, a side of 16385, and a pair whose product is 16,781,312
  // pixels although neither side is near 16385. Each has to throw before any texture comes back.
  for (auto [w, h] : {std::pair{0, 4}, {4, -1}, {16385, 1}, {4097, 4096}})
    EXPECT_THROW(ProfileManager::ResizeTexture2D(source.get(), w, h), std::invalid_argument) << w << " x " << h;
  EXPECT_THROW(ProfileManager::ResizeTexture2D(nullptr, 2, 2), std::invalid_argument);
}

TEST(ProfileUploadUrl, OnlyHttpsOrLoopbackReceivesThePicture) {
  for (const char* ok : {"https://storage.example/b/p.jpg?sig=1", "http://127.0.0.1:9/p", "http://localhost/p",
                         "HTTPS://storage.example/p", "http://[::1]:80/p"})
    EXPECT_TRUE(ProfileManager::IsUploadUrlAllowed(ok)) << ok;
  for (const char* refused : {"http://storage.example/p", "http://10.0.0.1/p", "ftp://127.0.0.1/p", "file:///tmp/p",
                              "", "not a url", "http://127.0.0.1.evil.example/p"})
    EXPECT_FALSE(ProfileManager::IsUploadUrlAllowed(refused)) << refused;
}

// What a stand-in received.
struct Received {
  // The flag is kept beside the value because httplib gives an empty string for an absent header,
  // which would look the same as a header sent empty.
  std::string method, target, body, contentType, authorization;
  bool hasAuthorization = false;
};

// One loopback server recording every request and answering by a handler.
class StandIn {
 public:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit StandIn(Answer answer) : answer_(std::move(answer)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.target, req.body, req.get_header_value("Content-Type"),
                         req.get_header_value("Authorization"), req.has_header("Authorization")});
      }
      std::lock_guard lock(answerMutex_);
      answer_(req, res);
    };
    // The pattern takes any path, so a request to a wrong address is still recorded and shows up
    // in the target check. Only these three methods are routed; a GET would not be recorded.
    server_.Post(R"(/.*)", handle);
    server_.Put(R"(/.*)", handle);
    server_.Patch(R"(/.*)", handle);
    // Binding comes before the thread starts, so the port is known as soon as the constructor
    // returns. The wait that follows makes sure the server is really running, since a stop() that
    // came earlier could be missed and leave the destructor's join waiting.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StandIn() {
    // listen_after_bind returns only once the server is stopped, so joining first would never end.
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Hands out a copy made under the lock, so a test can go through it while the server may still
  // be recording.
  std::vector<Received> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits for an answer in progress to finish before replacing it, so a request is answered wholly
  // by the old or wholly by the new one.
  void Respond(Answer answer) {
    std::lock_guard lock(answerMutex_);
    answer_ = std::move(answer);
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // mutex_ guards seen_ and answerMutex_ guards answer_. With two locks, Seen and Forget need not
  // wait for an answer that is still running.
  std::mutex mutex_, answerMutex_;
  std::vector<Received> seen_;
  Answer answer_;
};

// Part of the signed URL's query. The tests search the log for its value to show that the URL is
// not written there.
constexpr const char* kSignature = "X-Goog-Signature=5ecret5ig";

class ProfileUploadTest : public engine::testing::EngineTest {
 public:  // the failure table's cases set the fixture up through a reference to it
  void SetUp() override {
    EngineTest::SetUp();
    // The process id and the counter give each test its own folder, also when several test
    // processes run at once. Removing the folder first clears what an earlier process with the
    // same id may have left.
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("corvend-profile-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    InternalHttpManager::ResetForTesting();
    // The coordinator's PATCH has to carry this token as a bearer, while the PUT to the storage
    // must arrive without it.
    InternalHttpManager::SetAuthToken("id-token-7");
    picture_ = (dir_ / "me.png").string();
    // The upload reads its picture from a path, so a real PNG is put on disk. At 300 x 200 the
    // centred square starts at x 50, so a crop taken from the corner would be noticed.
    const std::vector<std::uint8_t> png = PositionPicture(300, 200)->EncodeToPNG();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before anything opens it.
    std::ofstream(picture_, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                    static_cast<std::streamsize>(png.size()));
    Defaults();
  }
  // Stand-ins that accept everything, the settings naming them, the dialog choosing the
  // 300 x 200 picture; nothing received or logged yet.
  void Defaults() {
    // Runs in SetUp and again before each row of the failure table, so the request counts and the
    // log start from nothing each time.
    for (StandIn* s : {&content_, &storage_, &coordinator_}) s->Forget();
    logged.clear();
    asked_.clear();
    uploadUrl_ = storage_.Base() + "/bucket/profile/u-1.jpg?" + kSignature;
    // The reply ties the steps together: the url is where the PUT has to go, and the imageId has
    // to come back in the PATCH.
    AnswerSlot(R"({"imageId":"img-42","url":")" + uploadUrl_ + R"("})");
    storage_.Respond([](const httplib::Request&, httplib::Response& res) { res.set_content("stored", "text/plain"); });
    coordinator_.Respond([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    PlatformSettings s;
    s.contentService = content_.Base() + "/content";
    s.gameCoordinator = coordinator_.Base() + "/gc";
    // The storage's origin is a service base URL too: a PUT through the token-carrying
    // calls would bring the bearer.
    s.dataStoreService = storage_.Base();
    SetSettingsForTesting(s);
    Choose(picture_);
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture, so it has to be gone before the fixture is.
    engine::FileBrowser::SetOpenFileHookForTesting(nullptr);
    InternalHttpManager::ResetForTesting();
    SetSettingsForTesting(PlatformSettings());
    EngineTest::TearDown();
    fs::remove_all(dir_);
  }
  void AnswerSlot(std::string body, int status = 200) {
    // The body is moved into the handler because the answer is given later, on a server thread,
    // when the parameter no longer exists.
    content_.Respond([body = std::move(body), status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  // The dialog answers `path` (nothing chosen when empty) and notes what it was asked.
  void Choose(std::string path) {
    engine::FileBrowser::SetOpenFileHookForTesting([this, path](const engine::OpenFileRequest& r) {
      asked_.push_back(r);
      return path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path};
    });
  }
  // Runs the upload to its end by hand. Each round moves the engine clock by 0.01 s and sleeps 2
  // ms, which gives the loopback servers real time to answer. After 2000 rounds, at least 4 s, an
  // upload that hangs fails the status check and returns false, and its result is not read.
  bool Upload(engine::RawImage* preview = nullptr) {
    const Ref<ProfileManager::BoolTask> task = ProfileManager::UploadProfilePictureYielding(preview, "u-1");
    for (int i = 0; i < 2000 && !task->IsCompleted(); ++i) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(task->Status(), object::TaskStatus::Completed);
    return task->IsCompleted() && task->Result();
  }
  // Searches lines of every log type for a part of the text, so a leak into a plain message is
  // found as well as one into an error.
  bool AnyLogHolds(const std::string& text) const {
    for (const auto& [type, line] : logged)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // They start with an empty answer, which could not be called; SetUp gives each a real one
  // through Defaults before any request is made.
  StandIn content_{nullptr}, storage_{nullptr}, coordinator_{nullptr};
  fs::path dir_;
  std::string picture_, uploadUrl_;
  std::vector<engine::OpenFileRequest> asked_;
};

TEST_F(ProfileUploadTest, APictureBecomesTheProfileImage) {
  auto holder = engine::SceneObject::Create("Preview");
  engine::RawImage* preview = holder->AddComponent<engine::RawImage>();
  ASSERT_TRUE(Upload(preview));

  // The dialog: its title and one filter of the three image extensions.
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].title, "Upload Profile Picture");
  EXPECT_EQ(asked_[0].directory, "");
  ASSERT_EQ(asked_[0].filters.size(), 1u);
  EXPECT_EQ(asked_[0].filters[0].name, "Image Files");
  EXPECT_EQ(asked_[0].filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg"}));
  EXPECT_FALSE(asked_[0].multiselect);

  // The preview shows the 200 x 200 square from (50, 0), pixel for pixel.
  auto* square = dynamic_cast<Texture2D*>(preview->texture.get());
  ASSERT_NE(square, nullptr);
  ASSERT_EQ(square->width(), 200);
  ASSERT_EQ(square->height(), 200);
  const std::vector<Color32> px = square->GetPixels32();
  EXPECT_EQ(XOf(px.front()), 50);
  EXPECT_EQ(XOf(px.back()), 249);
  EXPECT_EQ(px.back().g, 199);

  // The slot request: the "namespace" key, in order, with the JPEG's length.
  const std::vector<Received> slot = content_.Seen();
  ASSERT_EQ(slot.size(), 1u);
  EXPECT_EQ(slot[0].method, "POST");
  EXPECT_EQ(slot[0].target, "/content/images");
  const std::vector<Received> put = storage_.Seen();
  ASSERT_EQ(put.size(), 1u);
  // The announced length is compared with the number of bytes the storage really received, so the
  // picture has to be encoded before the slot is asked for and sent unchanged.
  EXPECT_EQ(slot[0].body, R"({"ownerId":"u-1","ownerType":"USER","namespace":"profile-pictures",)"
                          R"("contentType":"image/jpeg","contentLength":)" +
                              std::to_string(put[0].body.size()) + "}");

  // The PUT: to the signed URL as given, a JPEG of the square, and no Authorization.
  EXPECT_EQ(put[0].method, "PUT");
  // The target includes the query, so a signed URL that was cut, reordered or escaped again on the
  // way would fail here.
  EXPECT_EQ(put[0].target, "/bucket/profile/u-1.jpg?" + std::string(kSignature));
  EXPECT_EQ(put[0].contentType, "image/jpeg");
  EXPECT_FALSE(put[0].hasAuthorization) << put[0].authorization;
  // Decodes the body itself, so the JPEG type is proved by the bytes and not only by the header.
  const engine::ImageDecodeResult jpeg = engine::ImageCodec::Decode(
      std::span(reinterpret_cast<const std::uint8_t*>(put[0].body.data()), put[0].body.size()));
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  EXPECT_EQ(jpeg.type, engine::ImageFileType::Jpg);
  EXPECT_EQ(jpeg.image.width, 200);
  EXPECT_EQ(jpeg.image.height, 200);
  // Its top-left pixel is the square's top row (y 199) at x 50: red 50, green 199.
  EXPECT_NEAR(jpeg.image.pixels[0], 50, 12);
  // JPEG is lossy, so a margin of 12 is allowed: green may come back as anything from 187 to 211.
  EXPECT_NEAR(jpeg.image.pixels[1], 199, 12);

  // The profile change: the bearer and the new image's id.
  const std::vector<Received> patch = coordinator_.Seen();
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0].method, "PATCH");
  EXPECT_EQ(patch[0].target, "/gc/users");
  EXPECT_EQ(patch[0].authorization, "Bearer id-token-7");
  EXPECT_EQ(patch[0].contentType, "application/json");
  EXPECT_EQ(patch[0].body, R"({"profileImageId":"img-42"})");

  EXPECT_TRUE(Logged(engine::LogType::Log, "Creating upload url.."));
  EXPECT_TRUE(Logged(engine::LogType::Log, "upload response: stored"));
  // The upload logs its progress and the storage's reply, but neither the signature nor the path
  // of the signed URL may show up in any line.
  EXPECT_FALSE(AnyLogHolds("5ecret5ig"));
  EXPECT_FALSE(AnyLogHolds("/bucket/"));
}

TEST_F(ProfileUploadTest, EveryFailureEndsFalseLoggedAndGoesNoFurther) {
  const std::string big = (dir_ / "big.png").string();
  std::ofstream(big, std::ios::binary) << "\x89PNG\r\n\x1a\n";
  // Grows the eight-byte file to one byte past the cap. It begins like a PNG, so its size is what
  // it has to be refused for.
  fs::resize_file(big, ProfileManager::kMaxPictureFileBytes + 1);  // sparse
  const std::string text = (dir_ / "notes.png").string();
  std::ofstream(text) << "not a picture";
  using Set = std::function<void(ProfileUploadTest&)>;
  // The counts say how far the chain got: slot request, PUT, PATCH. A step is reached only when
  // the one before it succeeded, so 1, 1, 0 means the picture was stored but no profile change
  // arrived.
  struct Case {
    const char* name;
    Set set;
    const char* logged;  // a part of the error line ("" for none)
    std::size_t slots, puts, patches;
  };
  const Case cases[] = {
      {"the dialog cancelled", [](ProfileUploadTest& t) { t.Choose(""); }, "", 0, 0, 0},
      {"a missing file", [&](ProfileUploadTest& t) { t.Choose((t.dir_ / "gone.png").string()); },
       "Load texture failed: not a file", 0, 0, 0},
      {"a file past the cap", [&](ProfileUploadTest& t) { t.Choose(big); }, "Load texture failed: the file is larger", 0,
       0, 0},
      {"not a picture", [&](ProfileUploadTest& t) { t.Choose(text); }, "Load texture failed: ", 0, 0, 0},
      {"the slot refused", [](ProfileUploadTest& t) { t.AnswerSlot("no slots today", 503); }, "no slots today", 1, 0, 0},
      {"an unreadable slot reply", [](ProfileUploadTest& t) { t.AnswerSlot(R"({"imageId":"x","url":)" "7}"); },
       "not readable", 1, 0, 0},
      {"a plain-http upload URL",
       [](ProfileUploadTest& t) {
         // This refused URL also carries the signature and the bucket path, so the log checks at
         // the end of the loop prove that the error does not quote it.
         t.AnswerSlot(R"({"imageId":"x","url":"http://storage.example/bucket/p.jpg?)" + std::string(kSignature) + "\"}");
       },
       "neither https nor a loopback address", 1, 0, 0},
      {"the upload refused",
       [](ProfileUploadTest& t) {
         t.storage_.Respond([](const httplib::Request&, httplib::Response& res) {
           res.status = 403;
           res.set_content("SignatureDoesNotMatch", "text/plain");
         });
       },
       "Upload image failed: HTTP/1.1 403 Forbidden SignatureDoesNotMatch", 1, 1, 0},
      {"the profile change refused",
       [](ProfileUploadTest& t) {
         t.coordinator_.Respond([](const httplib::Request&, httplib::Response& res) {
           res.status = 401;
           res.set_content("token expired", "text/plain");
         });
       },
       "Failed to patch user: HTTP 401 token expired", 1, 1, 1},
      {"no coordinator set",
       [](ProfileUploadTest&) {
         // Starts from a copy of the current settings, so the content service and the storage
         // still answer and only the last step lacks its address.
         PlatformSettings s = *CurrentSettings();
         s.gameCoordinator.clear();
         SetSettingsForTesting(s);
       },
       "Failed to patch user: ", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The defaults have to come before the row's own change, which they would otherwise overwrite.
    Defaults();
    c.set(*this);
    EXPECT_FALSE(Upload());
    EXPECT_EQ(content_.Seen().size(), c.slots);
    EXPECT_EQ(storage_.Seen().size(), c.puts);
    EXPECT_EQ(coordinator_.Seen().size(), c.patches);
    // The cancelled dialog has no error line to look for, so its row is checked by its result and
    // its zero counts.
    if (*c.logged) {
      EXPECT_TRUE(Logged(engine::LogType::Error, c.logged));
    }
    EXPECT_FALSE(AnyLogHolds("5ecret5ig"));
    EXPECT_FALSE(AnyLogHolds("/bucket/"));
  }
}

TEST_F(ProfileUploadTest, NoGalleryHereSoThePhonePickEndsFalseAtOnce) {
  const Ref<ProfileManager::BoolTask> task = ProfileManager::UploadProfilePictureMobileYielding(nullptr, "u-1");
  // The task has to be complete without a single frame step, and neither the desktop dialog nor
  // the content service may have been asked.
  ASSERT_TRUE(task->IsCompleted());
  EXPECT_FALSE(task->Result());
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(content_.Seen().empty());
}

}  // namespace
}  // namespace corvend::services
