#pragma once
// The process-wide string store the sign-in flows write their tokens to and the login
// reads the identity token from ("firebase_idToken"; "firebase_refreshToken"). Platform
// scripts only. Its object survives scene loads; creating it clears the store.

#include <map>
#include <optional>
#include <string>

#include "core/singleton.h"
#include "platform/object/value.h"

namespace corvend::net {

class StateManager final : public core::Singleton<StateManager> {
  CORVEND_OBJECT(StateManager)

 public:
  static constexpr const char* kIdTokenKey = "firebase_idToken";
  static constexpr const char* kRefreshTokenKey = "firebase_refreshToken";

  static void SetString(const std::string& key, const std::string& value);
  // Null (nullopt) when the key holds nothing.
  static std::optional<std::string> GetString(const std::string& key);
  static void RemoveString(const std::string& key);
  static void Clear();

  // For scripts: the value, or nil.
  static object::Value GetStringValue(const std::string& key);

 protected:
  void Awake() override;

 private:
  std::map<std::string, std::string> stateDict;
};

void RegisterStateManager();

}  // namespace corvend::net
