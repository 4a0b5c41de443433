/*
 * Turns typed requests for the inventory, user and analytics services into HTTP calls. Each method
 * takes its service's base URL from the current settings, appends a fixed path with any id or name
 * percent-encoded, and hands the result to InternalHttpManager, with the record written out as the
 * body of a POST. An empty base URL ends in a failed HttpCall instead, so the caller handles both
 * cases the same way. Nothing is kept between calls.
 */
#include "services/service_clients.h"

#include "platform/engine/debug.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"

namespace corvend::services {

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up stay positive as indexes into kHex.
  // Encoding goes byte by byte: a space (0x20) becomes %20, and a two-byte UTF-8 character such as
  // C3 A9 becomes %C3%A9.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
// Joined to the base URL as they stand, each bringing its own leading slash, so a base without a
// trailing slash gives a single one.
constexpr const char* kIngestServer = "/ingest/gameserver";
constexpr const char* kIngestClient = "/ingest/client";
constexpr const char* kUserByName = "/users/user?username=";
constexpr const char* kGearByOwner = "/gear/resource-id/";
constexpr const char* kOutfitsByUser = "/outfits/uid/";
constexpr const char* kEquipped = "/equipped";
}  // namespace

Ref<HttpCall> CorvendInventoryServiceBackend::CreateGearItem(const std::string& ownerResourceId,
                                                             const GearCreateRequest& data) {
  const std::string base = CurrentSettings()->contentService;
  if (base.empty()) return HttpCall::Failed(PlatformSettings::UnsetMessage("contentService"));
  const std::string url = base + kGearByOwner + PercentEncode(ownerResourceId);
  const std::string body = WriteRecord(data);
  engine::Debug::Log("Sending Post request: " + LogSafeUrl(url) + " blob: " + body);
  return InternalHttpManager::PostAsync(url, body);
}

// The id sits between two fixed parts: "a/b" gives /outfits/uid/a%2Fb/equipped, so a slash in it
// adds no path segment.
Ref<HttpCall> CorvendInventoryServiceBackend::GetEquippedOutfitByUserId(const std::string& userId) {
  const std::string base = CurrentSettings()->contentService;
  if (base.empty()) return HttpCall::Failed(PlatformSettings::UnsetMessage("contentService"));
  return InternalHttpManager::GetAsync(base + kOutfitsByUser + PercentEncode(userId) + kEquipped);
}

Ref<HttpCall> UsersServiceBackend::GetUserByUsername(const std::string& username) {
  const std::string base = CurrentSettings()->gameCoordinator;
  if (base.empty()) return HttpCall::Failed(PlatformSettings::UnsetMessage("gameCoordinator"));
  return InternalHttpManager::GetAsync(base + kUserByName + PercentEncode(username));
}

Ref<HttpCall> AnalyticsServiceServerBackend::SendServerAnalytics(const CorvendAnalyticsServerDto& analytics) {
  const std::string base = CurrentSettings()->analyticsService;
  if (base.empty()) return HttpCall::Failed(PlatformSettings::UnsetMessage("analyticsService"));
  return InternalHttpManager::PostAsync(base + kIngestServer, WriteRecord(analytics));
}

Ref<HttpCall> AnalyticsServiceClient::SendClientAnalytics(const CorvendAnalyticsClientDto& analytics) {
  const std::string base = CurrentSettings()->analyticsService;
  if (base.empty()) return HttpCall::Failed(PlatformSettings::UnsetMessage("analyticsService"));
  return InternalHttpManager::PostAsync(base + kIngestClient, WriteRecord(analytics));
}

}  // namespace corvend::services
