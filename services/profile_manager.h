#pragma once
// The player's profile picture: a picture chosen on disk is cropped to its centred
// square, shown in the preview at once, encoded as JPEG, uploaded through a signed URL the
// content service hands out, and made the user's profile image at the game coordinator.
// One bool reports it all. The signed URL is a credential: it is never logged, it must be
// https (plain http only to a loopback host) and it carries no Authorization header.
// Protected scripts only; main thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/media/texture2d.h"
#include "platform/engine/ui/canvas.h"
#include "platform/object/task.h"

namespace corvend::services {

using engine::Ref;

// The request for an upload slot; `namespace1` is written under the key "namespace".
struct CreateImage {
  std::string ownerId;
  std::string ownerType = "USER";
  std::string namespace1 = "profile-pictures";
  std::string contentType = "image/jpeg";
  std::int32_t contentLength = 0;
  // The keys in the order ownerId, ownerType, namespace, contentType, contentLength.
  std::string ToJson() const;
};

struct CreateImageResponse {
  std::string imageId;
  std::string url;
  // None unless the text is an object with both as strings.
  static std::optional<CreateImageResponse> Parse(std::string_view json);
};

struct UserProfileImagePatch {
  std::string profileImageId;
  std::string ToJson() const;
};

class ProfileManager {
 public:
  using BoolTask = object::TaskOf<bool>;
  // Larger picture files are refused before reading.
  static constexpr std::uintmax_t kMaxPictureFileBytes = std::uintmax_t{32} << 20;
  // ResizeTexture2D refuses a target of more pixels (its read-back is 4 bytes a pixel).
  static constexpr std::int64_t kMaxResizePixels = std::int64_t{4096} * 4096;

  // Desktop: the file dialog, then the upload. True once the coordinator took the change.
  static Ref<BoolTask> UploadProfilePictureYielding(engine::RawImage* preview, const std::string& ownerId);
  // This machine has no photo gallery: false at once.
  static Ref<BoolTask> UploadProfilePictureMobileYielding(engine::RawImage* preview, const std::string& ownerId);
  // The texture drawn into a target of that size and read back; throws
  // std::invalid_argument for no texture or a size outside 1..16384 or past the pixel cap.
  static Ref<engine::Texture2D> ResizeTexture2D(engine::Texture2D* texture, int resizedWidth, int resizedHeight);

  // The centred square of `texture` (its lower-left corner truncated toward zero); null,
  // with the reason in `error`, for a format whose pixels cannot be copied.
  static Ref<engine::Texture2D> CentreSquare(const engine::Texture2D& texture, std::string* error = nullptr);
  // Crops, previews and uploads `picture` (the shared steps after a pick).
  static Ref<BoolTask> Process(const Ref<engine::Texture2D>& picture, engine::RawImage* preview,
                               const std::string& ownerId);
  // Whether `url` may receive the picture: https, or http to a loopback host.
  static bool IsUploadUrlAllowed(const std::string& url);
};

void RegisterProfileManager();

}  // namespace corvend::services
