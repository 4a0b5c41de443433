#pragma once

// The content service's JSON replies to the artifact calls of the profile and log
// uploads, and the bodies sent with them. The readers take an object of string fields
// (others are ignored, so are unknown keys), refuse anything else and any reply past
// kMaxReplyBytes with std::runtime_error naming the reply and the fault.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvend::devconsole {

inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// SignedUrlResponse (profiles) and PostArtifactResponse (log archives): an id and the
// signed URL to upload to (required, http or https).
struct SignedUrlReply {
  std::string id;
  std::string url;
};
SignedUrlReply ReadSignedUrlResponse(std::string_view json);
SignedUrlReply ReadPostArtifactResponse(std::string_view json);
// ArtifactDownloadResponse: the download link (required, http or https).
std::string ReadArtifactDownloadResponse(std::string_view json);

// SignedUrlRequest: type "MICRO_PROFILE", name, note "", contentType
// "application/octet-stream", contentLength; in that order.
std::string WriteProfileSignedUrlRequest(const std::string& fileName, std::int64_t contentLength);
// RequestBody: type "CLIENT_DEBUG_ARCHIVE", name "PlayerLogs.zip", contentType
// "application/zip", contentLength; in that order.
std::string WriteLogArchiveRequest(std::int64_t contentLength);

}  // namespace corvend::devconsole
