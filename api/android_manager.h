#pragma once
// Glue to the Android player activity: tells it whether a menu or a game is showing.
// This player has no Android activity: each call is recorded, logged once per method
// and answers false (nothing was done).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/object/registration.h"

namespace corvend::api {

class AndroidPluginContext;

class CorvendAndroidAPI {
 public:
  enum class AndroidPlayerContext : std::int32_t { Init = 0, Menu = 1, Game = 2 };

  static constexpr const char* WINDOW_METHOD_ADD_FLAGS = "addFlags";
  static constexpr const char* WINDOW_METHOD_CLEAR_FLAGS = "clearFlags";
  static constexpr const char* ENGINE_ANDROID_PLAYER_CLASS = "com.corvend.engine.player.EnginePlayer";
  static constexpr const char* CORVEND_ANDROID_PLAYER_CLASS = "gg.corvend.player.CorvendPlayerActivity";

  // The one context, made on first use.
  static AndroidPluginContext& Plugin();
};

// One call that would have gone to the activity.
struct AndroidActivityCall {
  std::string method;
  std::string argument;
};

class AndroidPluginContext {
 public:
  // Always false here: the calls below have no activity to reach.
  bool hasActivity() const { return false; }
  // Asks the activity to switch its window to the context; false: nothing was done.
  bool SetContext(CorvendAndroidAPI::AndroidPlayerContext context);
  bool ShowToast(const std::string& message);

  const std::vector<AndroidActivityCall>& recordedCalls() const { return calls_; }
  // Start-up hook: no calls recorded, the notice logged again.
  void Reset() { calls_.clear(), warned_ = false; }

 private:
  bool Record(std::string method, std::string argument);
  std::vector<AndroidActivityCall> calls_;
  bool warned_ = false;
};

// Scene component: on start, tells the activity which context its scene is.
class AndroidManager final : public engine::Behaviour {
  CORVEND_OBJECT(AndroidManager)

 public:
  CorvendAndroidAPI::AndroidPlayerContext context = CorvendAndroidAPI::AndroidPlayerContext::Init;

 protected:
  void Start() override;
};

void RegisterAndroidGlue(object::Module& m);

}  // namespace corvend::api
