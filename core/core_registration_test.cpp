/*
 * Checks that registered types can be found and used by name alone: flags are called, a property
 * is read and the API mask is inspected through reflection.
 */
#include "core/core_registration.h"

#include <gtest/gtest.h>

#include "core/binary_blob.h"
#include "core/run_core.h"
#include "platform/object/attributes.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::core {
namespace {

TEST(CoreRegistrationTest, RunCoreFlagsAreReachableByName) {
  RegisterCoreTypes();
  RegisterCoreTypes();  // once only
  const object::Type* runCore = object::FindType("Corvend.RunCore");
  ASSERT_NE(runCore, nullptr);
  ASSERT_NE(runCore->GetAttribute<object::LuauAPIAttribute>(), nullptr);
  EXPECT_EQ(runCore->GetAttribute<object::LuauAPIAttribute>()->AllowedContextsMask, 3);

  // The role is process-wide, so the test sets it explicitly here and puts it back to Client once
  // the flags are checked.
  RunCore::SetProcessRole(RunCore::Role::DedicatedServer);
  for (const char* name : {"IsServer", "IsClient", "IsClone", "IsInternal", "IsEditor"}) {
    auto methods = runCore->GetMethods(name);
    ASSERT_EQ(methods.size(), 1u) << name;
    // A dedicated server answers true to IsServer alone; the other four flags must be false.
    const bool expected = std::string_view(name) == "IsServer";
    EXPECT_EQ(methods[0]->InvokeStatic({}).Get<bool>(), expected) << name;
  }
  // The start-up hook through reflection keeps the server a server.
  runCore->GetMethods("OnLoad")[0]->InvokeStatic({});
  EXPECT_TRUE(RunCore::IsServer());
  RunCore::SetProcessRole(RunCore::Role::Client);

  const object::Type* blob = object::FindType("Corvend.BinaryBlob");
  ASSERT_NE(blob, nullptr);
  const object::Property* size = blob->FindProperty("dataSize");
  ASSERT_NE(size, nullptr);
  // The getter runs on a blob wrapped in a Value, so three bytes must come back as the 32-bit
  // integer 3.
  EXPECT_EQ(size->GetValue(object::Value(BinaryBlob(std::vector<uint8_t>{1, 2, 3}))).Get<int32_t>(), 3);
  EXPECT_NE(object::FindType("Corvend.LuauBuffer"), nullptr);
}

}  // namespace
}  // namespace corvend::core
