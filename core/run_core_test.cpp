/*
 * Checks that the flags follow the stored role and that calling OnLoad again cannot change it.
 * RunCore's state is static, so the fixture restores the client role and clears the internal flag
 * after each test; the first test relies on starting from that client role.
 */
#include "core/run_core.h"

#include <gtest/gtest.h>

namespace corvend::core {
namespace {

class RunCoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RunCore::SetProcessRole(RunCore::Role::Client);
    RunCore::SetInternal(false);
  }
};

TEST_F(RunCoreTest, StartUpHookAppliesTheProcessRole) {
  RunCore::OnLoad();
  EXPECT_TRUE(RunCore::IsClient());
  EXPECT_FALSE(RunCore::IsServer());
  EXPECT_FALSE(RunCore::IsClone());
  EXPECT_FALSE(RunCore::IsEditor());

  RunCore::SetProcessRole(RunCore::Role::DedicatedServer);
  EXPECT_TRUE(RunCore::IsServer());
  EXPECT_FALSE(RunCore::IsClient());
}

TEST_F(RunCoreTest, ScriptCallingOnLoadCannotTurnAServerIntoAClient) {
  RunCore::SetProcessRole(RunCore::Role::DedicatedServer);
  RunCore::SetInternal(true);
  RunCore::OnLoad();  // scripts reach the hook through the direct-call table
  EXPECT_TRUE(RunCore::IsServer());
  EXPECT_FALSE(RunCore::IsClient());
  EXPECT_TRUE(RunCore::IsInternal());  // left as it was
}

}  // namespace
}  // namespace corvend::core
