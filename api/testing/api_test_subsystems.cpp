// The subsystems of every script API test process, registered in one place before the
// first test, as the program registers them: the API reaches them through its hooks.

#include <gtest/gtest.h>

#include "api/testing/script_host_registration.h"

namespace {

class ApiTestSubsystems final : public ::testing::Environment {
 public:
  void SetUp() override { corvend::api::testing::RegisterSubsystems(); }
};

[[maybe_unused]] ::testing::Environment* const kSubsystems =
    ::testing::AddGlobalTestEnvironment(new ApiTestSubsystems);

}  // namespace
