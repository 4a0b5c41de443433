// The subsystems of every script API test process, registered in one place before the
// first test, as the program registers them: the API reaches them through its hooks.

#include <gtest/gtest.h>

#include "avatar/avatar_registration.h"
#include "content/content_registration.h"
#include "devconsole/devconsole_registration.h"
#include "net/net_registration.h"

namespace {

class ApiTestSubsystems final : public ::testing::Environment {
 public:
  void SetUp() override {
    corvend::content::RegisterContent();
    corvend::avatar::RegisterAvatar();
    corvend::net::RegisterNet();
    corvend::devconsole::RegisterDevConsole();
  }
};

[[maybe_unused]] ::testing::Environment* const kSubsystems =
    ::testing::AddGlobalTestEnvironment(new ApiTestSubsystems);

}  // namespace
