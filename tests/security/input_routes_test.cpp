// What the player types into the platform's own text field (here the developer console's
// command line, kept across loads) never reaches a Game script's input queries.

#include "devconsole/dev_console.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/ui/controls.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

TEST_F(SandboxEscape, TypingIntoThePlatformsTextFieldIsWithheldFromGameScripts) {
  devconsole::DevConsole::EnableConsole();
  devconsole::DevConsole::OpenConsole();
  const char* watcher = R"luau(
local seen = {}
task.spawn(function()
  for _ = 1, 12 do
    if Input:GetKey("a") or Input:GetKeyDown("a") or Input:GetKeyUp("a") then table.insert(seen, "key") end
    if Input.anyKey or Input.anyKeyDown then table.insert(seen, "anyKey") end
    if Input.inputString ~= "" then table.insert(seen, "typed " .. Input.inputString) end
    if Input:GetAxisRaw("Horizontal") ~= 0 then table.insert(seen, "axis") end
    task.wait()
  end
  print("seen", #seen, table.concat(seen, ","))
end)
)luau";
  const auto typeInto = [](int frame) {
    if (frame == 3) {
      engine::InputInjection::KeyDown(engine::Key::A);
      engine::InputInjection::Text("a");
    }
    if (frame == 5) engine::InputInjection::KeyUp(engine::Key::A);
  };
  const ScriptRun r = RunGame(watcher, 16, typeInto);
  EXPECT_EQ(r.out, "seen\t0\t\n") << r.err;
  // The console had the focus and took the text.
  ASSERT_TRUE(devconsole::DevConsole::IsOpenAndFocused());
  EXPECT_EQ(devconsole::DevConsole::console()->inputField->text(), "a");

  // Without that focus the same script sees the key.
  devconsole::DevConsole::CloseConsole();
  const ScriptRun open = RunGame(watcher, 16, typeInto);
  EXPECT_NE(open.out.find("key"), std::string::npos) << open.out << open.err;
}

}  // namespace
}  // namespace corvend::security
