/*
 * Process crops a picture, shows it and encodes it on the caller's stack, then hands the JPEG to a
 * ProfileUpload, which carries the web steps over later frames. Those steps form a chain: the slot
 * reply gives an image id and a signed URL, the bytes go to that URL, and the id is then patched
 * into the user. Each request starts only after the one before it succeeded. A failed step logs
 * its reason and completes the task with false, so scripts wait on a single bool. ResizeTexture2D
 * is independent of the upload.
 */
#include "services/profile_manager.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_hooks.h"
#include "core/luau_context.h"
#include "platform/engine/debug.h"
#include "platform/engine/extras/directory.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/web/web_request.h"
#include "platform/object/registration.h"
#include "services/http_manager.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"

namespace corvend::services {

using engine::Debug;
using engine::Texture2D;

std::string CreateImage::ToJson() const {
  // The ordered variant keeps insertion order; plain nlohmann::json would sort the keys.
  nlohmann::ordered_json j;
  j["ownerId"] = ownerId;
  j["ownerType"] = ownerType;
  j["namespace"] = namespace1;
  j["contentType"] = contentType;
  j["contentLength"] = contentLength;
  return j.dump();
}

std::optional<CreateImageResponse> CreateImageResponse::Parse(std::string_view json) {
  // Parsing does not throw here: malformed text gives a discarded value, which is not an object
  // and fails the next test.
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto id = j.find("imageId");
  const auto url = j.find("url");
  // The end() tests come first because the iterators may be dereferenced only after them.
  if (id == j.end() || url == j.end() || !id->is_string() || !url->is_string()) return std::nullopt;
  return CreateImageResponse{id->get<std::string>(), url->get<std::string>()};
}

std::string UserProfileImagePatch::ToJson() const {
  nlohmann::ordered_json j;
  j["profileImageId"] = profileImageId;
  return j.dump();
}

namespace {

// One upload after the pick: the slot request, the PUT to the signed URL, the profile
// change. Polled each frame; ends by completing the task once.
class ProfileUpload final : public engine::PolledOperation {
  CORVEND_OBJECT(ProfileUpload)

 public:
  ProfileUpload(Ref<ProfileManager::BoolTask> task, std::string ownerId)
      : task_(std::move(task)), ownerId_(std::move(ownerId)) {}

  // Takes over the bytes, since they must last until the slot reply arrives and OnSlot can send
  // them.
  void Begin(std::vector<std::uint8_t> jpeg) {
    jpeg_ = std::move(jpeg);
    // One snapshot serves both the check and the URL, so a reload in between cannot split them.
    const auto settings = CurrentSettings();
    // This path completes the task before Begin returns, so Process may hand back a finished task.
    if (settings->contentService.empty()) return Fail(PlatformSettings::UnsetMessage("contentService"));
    CreateImage slot;
    slot.ownerId = ownerId_;
    // Announces the size of the same buffer that OnSlot later sends as the PUT body.
    slot.contentLength = static_cast<std::int32_t>(jpeg_.size());
    post_ = InternalHttpManager::PostAsync(settings->contentService + "/images", slot.ToJson());
    // Set before Step, which does nothing while the stage is Idle.
    stage_ = Stage::Slot;
    StartPolling();
    // Looks once right away, in case the call has already finished, instead of waiting for the
    // next poll.
    Step();
  }

 protected:
  // An exception from a step becomes an ordinary failure, so whoever waits on the task still gets
  // false.
  void Poll() override {
    try {
      Step();
    } catch (const std::exception& e) {
      Fail(std::string("Profile picture: ") + e.what());
    }
  }

 private:
  enum class Stage { Idle, Slot, Put, Patch, Done };

  // Each stage is entered only after its request is stored, so the pointer tested in its case is
  // not null.
  void Step() {
    switch (stage_) {
      case Stage::Slot:
        if (post_->isDone()) OnSlot();
        break;
      case Stage::Put:
        if (put_->isDone()) OnPut();
        break;
      case Stage::Patch:
        if (patch_->isDone()) OnPatch();
        break;
      case Stage::Idle:
      case Stage::Done:
        break;
    }
  }

  void OnSlot() {
    // Copied out before the call is released on the next line.
    const HttpResponse r = post_->response();
    post_ = nullptr;
    if (!r.success) return Fail(r.error.value_or("The upload slot request failed"));
    // The reply holds the signed URL: it is never logged, not even when unreadable.
    std::optional<CreateImageResponse> reply = CreateImageResponse::Parse(r.data.value_or(""));
    if (!reply) return Fail("The upload slot reply is not readable");
    // Checked before any picture byte leaves. The message leaves the URL out, as it is a
    // credential.
    if (!ProfileManager::IsUploadUrlAllowed(reply->url))
      return Fail("The upload URL is refused: it is neither https nor a loopback address");
    imageId_ = reply->imageId;
    try {
      put_ = engine::MakeRef<engine::WebRequest>(reply->url, engine::WebRequest::kPut);
      put_->SetRequestHeader("Content-Type", "image/jpeg");
      // Moves the buffer away, so after this the object has no bytes left for a second PUT.
      put_->SetRequestBody(std::move(jpeg_));
      put_->SetDownloadHandler(engine::MakeRef<engine::DownloadHandlerBuffer>(CurrentSettings()->maxBodyBytes).get());
      // The content hook is optional; without one the request is sent with no proxy applied.
      if (api::ApiHooks::content != nullptr) api::ApiHooks::content->ApplyWebProxy(put_.get());
      put_->SendWebRequest();
    } catch (const std::exception& e) {
      // Drops the half-built request before the failure is reported.
      put_ = nullptr;
      return Fail(std::string("Upload image failed: ") + e.what());
    }
    // There is no immediate Step here, so the PUT is first examined on a later poll.
    stage_ = Stage::Put;
  }

  void OnPut() {
    // Moved into a local, so put_ is empty at once and this reference goes away on every return
    // path.
    const Ref<engine::WebRequest> put = std::move(put_);
    // Read before the result is tested because both the failure message and the log use it. The
    // handler may be absent, which gives an empty text.
    const std::string body = put->downloadHandler() ? put->downloadHandler()->text() : std::string();
    if (put->result() != engine::WebRequest::Result::Success)
      return Fail("Upload image failed: " + put->error() + " " + body);
    Debug::Log("upload response: " + body);
    // A fresh snapshot: a reload during the upload takes effect for the profile change.
    const auto settings = CurrentSettings();
    // The PUT has already succeeded here. A failure from now on leaves the profile unchanged
    // although the picture was sent.
    if (settings->gameCoordinator.empty())
      return Fail("Failed to patch user: " + PlatformSettings::UnsetMessage("gameCoordinator"));
    patch_ = InternalHttpManager::PatchAsync(settings->gameCoordinator + "/users",
                                             UserProfileImagePatch{imageId_}.ToJson());
    stage_ = Stage::Patch;
    Step();
  }

  void OnPatch() {
    const HttpResponse r = patch_->response();
    patch_ = nullptr;
    if (r.success) return Finish(true);
    // The status is added only when it is not 0: 404 with the error "x" reads "Failed to patch
    // user: HTTP 404 x".
    std::string text = r.statusCode != 0 ? "HTTP " + std::to_string(r.statusCode) + " " : std::string();
    text += r.error.value_or("");
    Fail("Failed to patch user: " + text);
  }

  void Fail(const std::string& message) {
    Debug::LogError(message);
    Finish(false);
  }

  void Finish(bool changed) {
    // Lets the result be set only once. The stage becomes Done before SetResult, so a call that
    // gets back here while the task completes does nothing.
    if (stage_ == Stage::Done) return;
    stage_ = Stage::Done;
    task_->SetResult(changed);
    Complete();
  }

  // The same task Process returns to its caller; Finish is the one place that completes it.
  Ref<ProfileManager::BoolTask> task_;
  std::string ownerId_, imageId_;
  std::vector<std::uint8_t> jpeg_;
  Stage stage_ = Stage::Idle;
  Ref<HttpCall> post_, patch_;
  Ref<engine::WebRequest> put_;
};

// Gives early exits a finished task, so callers can wait in the same way on every path.
Ref<ProfileManager::BoolTask> Completed(bool value) {
  auto task = engine::MakeRef<ProfileManager::BoolTask>();
  task->SetResult(value);
  return task;
}

// The chosen file as a texture, read straight from disk; null after logging.
Ref<Texture2D> LoadPicture(const std::string& path) {
  // Logs and returns a typed null, so each check below can leave in one statement.
  auto failed = [](const std::string& why) {
    Debug::LogError("Load texture failed: " + why);
    return Ref<Texture2D>();
  };
  std::error_code ec;
  // With an error code, a missing path gives false instead of throwing. Folders and devices are
  // refused as well.
  if (!std::filesystem::is_regular_file(path, ec)) return failed("not a file: " + path);
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return failed(ec.message());
  // Tested before the buffer is allocated. Exactly 33554432 bytes still passes.
  if (size > ProfileManager::kMaxPictureFileBytes)
    return failed("the file is larger than " + std::to_string(ProfileManager::kMaxPictureFileBytes) + " bytes");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // The read must deliver the full measured size, so a file that shrank in the meantime is
  // refused.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return failed("cannot read " + path);
  auto texture = engine::MakeRef<Texture2D>(2, 2, engine::TextureFormat::RGBA32, false);
  std::string error;
  if (!texture->LoadImage(bytes, false, &error)) return failed(error);
  return texture;
}

// The script face: the class is static.
struct ProfileManagerAPI {};

}  // namespace

bool ProfileManager::IsUploadUrlAllowed(const std::string& url) {
  engine::Uri u;
  if (!engine::Uri::Parse(url, u)) return false;
  std::string scheme = u.scheme;
  // The scheme is lowered first, so "HTTPS" is accepted. Plain http passes only for a host that
  // IsLoopbackHost accepts.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "https" || (scheme == "http" && InternalHttpManager::IsLoopbackHost(u.host));
}

Ref<Texture2D> ProfileManager::CentreSquare(const Texture2D& texture, std::string* error) {
  const engine::TextureFormatInfo info = engine::GetTextureFormatInfo(texture.format());
  // Without a fixed number of bytes per pixel, the row offsets below cannot be computed.
  if (info.bytesPerPixel == 0) {
    if (error) *error = std::string("a ") + engine::TextureFormatName(texture.format()) + " texture cannot be cropped";
    return nullptr;
  }
  const int w = texture.width(), h = texture.height(), s = std::min(w, h);
  // Single precision, truncated toward zero: a 201-wide picture starts at 0, not 1.
  const int x0 = static_cast<int>(static_cast<float>(w) * 0.5f - static_cast<float>(s) * 0.5f);
  // The shorter side gives the square, so at least one offset is 0. For 640 x 480, s is 480, x0 is
  // 320 - 240 = 80 and y0 is 0.
  const int y0 = static_cast<int>(static_cast<float>(h) * 0.5f - static_cast<float>(s) * 0.5f);
  const std::size_t bpp = static_cast<std::size_t>(info.bytesPerPixel);
  const std::span<const std::uint8_t> source = texture.GetRawTextureData();
  std::vector<std::uint8_t> square(static_cast<std::size_t>(s) * s * bpp);
  const std::size_t rowBytes = static_cast<std::size_t>(s) * bpp;
  // Copies one row at a time because the source rows are longer than the square's when the picture
  // is wide. For 640 x 480 at 4 bytes a pixel, row 0 starts at byte (0 * 640 + 80) * 4 = 320 and
  // 1920 bytes are copied.
  for (int y = 0; y < s; ++y)
    std::memcpy(square.data() + static_cast<std::size_t>(y) * rowBytes,
                source.data() + (static_cast<std::size_t>(y0 + y) * w + static_cast<std::size_t>(x0)) * bpp, rowBytes);
  // Keeps the source's format and linear flag, since the raw bytes are copied without conversion.
  auto out = engine::MakeRef<Texture2D>(s, s, texture.format(), false, texture.linear());
  if (!out->LoadRawTextureData(square)) {
    if (error) *error = "the square's pixels do not fit its texture";
    return nullptr;
  }
  out->Apply();
  return out;
}

Ref<ProfileManager::BoolTask> ProfileManager::Process(const Ref<Texture2D>& picture, engine::RawImage* preview,
                                                      const std::string& ownerId) {
  std::string error;
  // A null picture skips the crop and leaves `error` empty, so the log below uses its own text for
  // that case.
  const Ref<Texture2D> square = picture ? CentreSquare(*picture, &error) : nullptr;
  if (!square) {
    Debug::LogError("Profile picture: " + (picture ? error : std::string("no picture")));
    return Completed(false);
  }
  // The preview changes before encoding and upload, so it keeps the new picture even if a later
  // step fails. A preview that is no longer alive is skipped and the upload goes on.
  if (engine::EngineObject::IsAlive(preview)) preview->texture = square;
  Debug::Log("Creating upload url..");
  std::vector<std::uint8_t> jpeg = square->EncodeToJPG();
  if (jpeg.empty()) {
    Debug::LogError("Profile picture: the JPEG encoding failed");
    return Completed(false);
  }
  auto task = engine::MakeRef<BoolTask>();
  auto upload = engine::MakeRef<ProfileUpload>(task, ownerId);
  upload->Begin(std::move(jpeg));
  return task;
}

Ref<ProfileManager::BoolTask> ProfileManager::UploadProfilePictureYielding(engine::RawImage* preview,
                                                                           const std::string& ownerId) {
  engine::OpenFileRequest request{"Upload Profile Picture", "", {{"Image Files", {"png", "jpg", "jpeg"}}}, false};
  const std::vector<std::string> chosen = engine::FileBrowser::OpenFilePanel(request);
  // An empty list or path means nothing was chosen: the result is false and no error is logged.
  if (chosen.empty() || chosen.front().empty()) return Completed(false);
  const Ref<Texture2D> picture = LoadPicture(chosen.front());
  if (!picture) return Completed(false);
  return Process(picture, preview, ownerId);
}

Ref<ProfileManager::BoolTask> ProfileManager::UploadProfilePictureMobileYielding(engine::RawImage*,
                                                                                 const std::string&) {
  Debug::LogWarning("Profile picture: this machine has no photo gallery");
  return Completed(false);
}

Ref<Texture2D> ProfileManager::ResizeTexture2D(Texture2D* texture, int resizedWidth, int resizedHeight) {
  if (!engine::EngineObject::IsAlive(texture)) throw std::invalid_argument("ResizeTexture2D: no texture");
  // Each side is checked first, then the product in 64 bits. 16384 x 1024 is exactly the cap of
  // 16777216 pixels and passes; 16384 x 1025 does not. All of this runs before a render target is
  // taken.
  if (resizedWidth < 1 || resizedHeight < 1 || resizedWidth > engine::Texture::kMaxSize ||
      resizedHeight > engine::Texture::kMaxSize ||
      std::int64_t{resizedWidth} * resizedHeight > kMaxResizePixels)
    throw std::invalid_argument("ResizeTexture2D: " + std::to_string(resizedWidth) + " x " +
                                std::to_string(resizedHeight) + " is not a size it makes");
  // The active target is put back however this ends.
  struct Restore {
    // Recorded when `restore` is constructed, before this function changes the active target.
    engine::RenderTexture* previous = engine::RenderTexture::active();
    // Null until GetTemporary returns, so if that call throws there is nothing to release.
    Ref<engine::RenderTexture> target;
    ~Restore() {
      // The old target is made active first, so the temporary one is not active when it is
      // released.
      engine::RenderTexture::SetActive(previous);
      if (target) engine::RenderTexture::ReleaseTemporary(target);
    }
  } restore;
  restore.target = engine::RenderTexture::GetTemporary(resizedWidth, resizedHeight, 32, engine::RenderTextureFormat::ARGB32);
  engine::Graphics::Blit(*texture, restore.target.get());
  // ReadPixels is given no source; it reads from the active target, so this must come before it.
  engine::RenderTexture::SetActive(restore.target.get());
  auto out = engine::MakeRef<Texture2D>(resizedWidth, resizedHeight);
  out->ReadPixels(engine::Rect(0, 0, static_cast<float>(resizedWidth), static_cast<float>(resizedHeight)), 0, 0);
  out->Apply();
  return out;
}

void RegisterProfileManager() {
  // Repeated calls do nothing. The flag has no lock, so registration belongs on one thread.
  static bool done = false;
  if (done) return;
  done = true;
  using object::Arg;
  object::Module& m = object::DefineModule("Corvend.Services");
  object::Register<ProfileManagerAPI>(m, "Corvend", "ProfileManager")
      .Static()
      .Method<&ProfileManager::UploadProfilePictureYielding>("UploadProfilePictureYielding",
                                                              {Arg("image"), Arg("ownerId")})
      .Method<&ProfileManager::UploadProfilePictureMobileYielding>("UploadProfilePictureMobileYielding",
                                                                    {Arg("image"), Arg("ownerId")})
      .Method<&ProfileManager::ResizeTexture2D>("ResizeTexture2D",
                                                 {Arg("texture"), Arg("resizedWidth"), Arg("resizedHeight")})
      .Attribute(object::LuauAPIAttribute(core::ToInt(core::LuauContext::Protected)));
}

}  // namespace corvend::services
