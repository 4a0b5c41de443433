#pragma once
// Small clients of the platform's services, each one call through InternalHttpManager
// (bearer and token gate); the response comes back unchanged. An unset base URL fails
// the call with a response naming the setting. Not script-visible.

#include <string>

#include "services/http_manager.h"
#include "services/platform_records.h"

namespace corvend::services {

// Percent-encodes all but the unreserved characters (one path segment or query value).
std::string PercentEncode(std::string_view text);

class CorvendInventoryServiceBackend {
 public:
  // POST contentService/gear/resource-id/{owner} with the record as its body.
  static Ref<HttpCall> CreateGearItem(const std::string& ownerResourceId, const GearCreateRequest& data);
  // GET contentService/outfits/uid/{user}/equipped; the reply is an OutfitResponse.
  static Ref<HttpCall> GetEquippedOutfitByUserId(const std::string& userId);
};

class UsersServiceBackend {
 public:
  static Ref<HttpCall> GetUserByUsername(const std::string& username);
};

class AnalyticsServiceServerBackend {
 public:
  static Ref<HttpCall> SendServerAnalytics(const CorvendAnalyticsServerDto& analytics);
};

class AnalyticsServiceClient {
 public:
  static Ref<HttpCall> SendClientAnalytics(const CorvendAnalyticsClientDto& analytics);
};

}  // namespace corvend::services
