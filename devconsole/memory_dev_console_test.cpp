// The console's Memory tab in its window: the rows, the labels, the search box, the sort
// button clicked through the event system, the pool, resets and the server view.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/luau_core.h"
#include "devconsole/dev_console.h"
#include "devconsole/memory_dev_console.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/dropdown.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/input_field.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::devconsole {
namespace {

using core::LuauContext;
using Item = core::LuauMemoryCategoryDumpItem;

// The server's breakdowns as a diagnostics object would hold them.
class FakeServerDumps final : public IServerMemoryDumps {
 public:
  std::map<LuauContext, std::vector<Item>> dumps;
  uint64_t engineObjects = 0;
  // Records each request in order, so tests can check both how often the tab asks and for which
  // context.
  std::vector<LuauContext> fetched;
  bool alive = true;
  std::map<engine::EventToken, std::function<void(LuauContext)>> listeners;

  bool Alive() override { return alive; }
  void FetchServerMemoryDump(LuauContext c) override { fetched.push_back(c); }
  void ServerMemDump(LuauContext c, std::vector<const Item*>& out) override {
    // Hands out pointers into the stored vector, which hold until that context's dump is changed.
    for (const Item& i : dumps[c]) out.push_back(&i);
  }
  uint64_t ServerEngineObjects() override { return engineObjects; }
  engine::EventToken SubscribeServerMemDump(std::function<void(LuauContext)> f) override {
    // Tokens start at 1, because the tab reads 0 as having no subscription.
    listeners[++last_] = std::move(f);
    return last_;
  }
  void UnsubscribeServerMemDump(engine::EventToken t) override { listeners.erase(t); }
  void Change(LuauContext c, std::vector<Item> items) {
    // Stored before the listeners run, since they read the dump back at once.
    dumps[c] = std::move(items);
    // Walks a copy, so a listener that unsubscribes while being called cannot invalidate the loop.
    for (auto& [t, f] : std::map(listeners)) f(c);
  }

 private:
  engine::EventToken last_ = 0;
};

// Runs a real console window on a manual clock, with the tab's three data sources replaced by
// fixture members. Tests change those members and step frames to see what the tab shows.
class MemoryTabTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    engine::RegisterUITypes();
    EngineTest::SetUp();
    engine::Screen::SetResolution(1280, 800, engine::FullScreenMode::Windowed);
    MemoryDevConsole::readClientDump = [this](LuauContext c, std::vector<Item>& items) {
      // In place, as the plugin refreshes it: known names keep their place.
      const std::vector<Item>& from = clientDumps[c];
      // With two items held and three in the source, the first two get new byte counts and the
      // third is appended. Names are not compared, so a source must keep its order between
      // refreshes.
      for (size_t i = 0; i < from.size(); ++i)
        if (i < items.size())
          items[i].Bytes = from[i].Bytes;
        else
          items.push_back(from[i]);
    };
    MemoryDevConsole::readEngineObjectCount = [this] { return clientEngineObjects; };
    // Reads the member when called, so a test can assign server after SetUp and still have it
    // found.
    IServerMemoryDumps::find = [this]() -> std::shared_ptr<IServerMemoryDumps> { return server; };
    DevConsole::Reset();
    engine::SceneObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    console = DevConsole::console();
    console->loggingEnabled = false;
    DevConsole::DisableConsole();
    DevConsole::EnableConsole();
    DevConsole::OpenConsole();
    memory = console->memoryConsole;
    // A fatal failure in SetUp keeps the test body from running, so the tests can use memory
    // without checking it.
    ASSERT_NE(memory, nullptr);
  }
  void TearDown() override {
    DevConsole::Reset();
    // The hooks are static and capture this fixture, so they must be emptied before it is
    // destroyed.
    MemoryDevConsole::readClientDump = nullptr;
    MemoryDevConsole::readEngineObjectCount = nullptr;
    IServerMemoryDumps::find = nullptr;
    EngineTest::TearDown();
  }
  void Frame() { clock_.StepFrame(1.0 / 60); }
  // Opens the tab and lets a refresh run.
  void Show() {
    console->OnMemoryTabClick();
    Frame();
  }
  // Past the refresh interval.
  void WaitRefresh() {
    // 70 frames of 1/60 s are about 1.17 s: more than the default refreshRate of 1, but less than
    // two intervals.
    for (int i = 0; i < 70; ++i) Frame();
  }
  std::vector<std::string> RowTexts() const {
    std::vector<std::string> out;
    for (engine::Text* t : memory->Rows()) out.push_back(t->text);
    return out;
  }
  static std::string Row(const std::string& name, const std::string& size) {
    return name + ": <b><color=\"green\">" + size + "</color></b>";
  }
  engine::SceneObject* Part(const std::string& path) const {
    // The path starts at the console's _dynamicTransform and must name an existing object, as the
    // result is used directly.
    return console->_dynamicTransform->Find(path)->sceneObject();
  }
  void Click(engine::SceneObject* o) {
    engine::Vector3 c[4];
    static_cast<engine::RectTransform*>(o->transform())->GetWorldCorners(c);
    // Corners 0 and 2 lie diagonally opposite, so their mean is the centre: (100, 40) and (180,
    // 60) give (140, 50).
    engine::InputInjection::MouseMove({(c[0].x + c[2].x) / 2, (c[0].y + c[2].y) / 2});
    engine::InputInjection::MouseButton(engine::MouseButton::Left, true);
    // Press and release get a frame each, so that the event system sees two separate states.
    Frame();
    engine::InputInjection::MouseButton(engine::MouseButton::Left, false);
    Frame();
  }

  engine::ManualClock clock_;
  std::map<LuauContext, std::vector<Item>> clientDumps;
  uint64_t clientEngineObjects = 0;
  // Null unless a test sets it, which stands for a scene without diagnostics.
  std::shared_ptr<FakeServerDumps> server;
  DevConsoleComponent* console = nullptr;
  MemoryDevConsole* memory = nullptr;
};

TEST(MemoryFormatBytes, UnitsAtEachBoundary) {
  // 1048575 / 1024 is 1023.999 and rounds up in the text without changing unit. 1073741823 does
  // not fit a float exactly and becomes 1073741824, hence 1024.00 MB. GB is the largest unit, so 5
  // << 40 bytes print as 5120 GB.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {5ull << 40, "5120.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(MemoryDevConsole::FormatBytes(bytes), text) << bytes;
}

TEST_F(MemoryTabTest, ListsThisProcessesCategoriesWithTheirTotalAndObjectCount) {
  clientDumps[LuauContext::Game] = {{"lua/game/main.lua", 2048}, {"vm/gc.heap", 100}};
  clientDumps[LuauContext::Protected] = {{"lua/core/menu.lua", 5}};
  clientEngineObjects = 42;
  Show();
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{Row("main", "2.00 KB"), Row("gc", "100 B")}));
  // 2048 + 100 is 2148 bytes, and 2148 / 1024 is 2.098, shown as 2.10. The Protected item is not
  // counted.
  EXPECT_EQ(memory->totalBytesLabel->text, "Total: <b><color=\"green\">2.10 KB</color></b>");
  EXPECT_EQ(memory->engineObjectsLabel->text, "Engine Objects: <b><color=\"green\">42</color></b>");

  // The context drop-down refreshes at once with the other state's categories.
  Part("TabMemory/MemoryControls/ContextDropdown")->GetComponent<engine::Dropdown>()->SetValue(1);
  Frame();
  EXPECT_EQ(memory->context(), LuauContext::Protected);
  EXPECT_EQ(RowTexts(), std::vector<std::string>{Row("menu", "5 B")});

  // Between refreshes the figures stay; after a second they follow the VM.
  clientDumps[LuauContext::Protected][0].Bytes = 7;
  // One frame is far shorter than the interval, so the tab must still show the old figure.
  Frame();
  EXPECT_EQ(RowTexts(), std::vector<std::string>{Row("menu", "5 B")});
  WaitRefresh();
  EXPECT_EQ(RowTexts(), std::vector<std::string>{Row("menu", "7 B")});

  // Closed, the console's tab stops refreshing until it is open again.
  DevConsole::CloseConsole();
  clientDumps[LuauContext::Protected][0].Bytes = 9;
  // Update returns at the disabled canvas before it reads anything, however much time passes.
  WaitRefresh();
  EXPECT_EQ(RowTexts(), std::vector<std::string>{Row("menu", "7 B")});
  DevConsole::OpenConsole();
  WaitRefresh();
  EXPECT_EQ(RowTexts(), std::vector<std::string>{Row("menu", "9 B")});
}

TEST_F(MemoryTabTest, SearchShowsMatchingShortNamesInAnyCaseWhileTheTotalCountsAll) {
  clientDumps[LuauContext::Game] = {{"lua/a/MemoryPool.lua", 10}, {"lua/b/other.lua", 20}, {"vm/remember.x", 30}};
  Show();
  // The text change reaches the tab's handler directly, so the rows can be checked without
  // stepping a frame.
  memory->searchField->SetText("  mem ");
  EXPECT_EQ(memory->searchTerm(), "mem");
  // "MemoryPool" matches despite its capital, and "remember" because the term may stand anywhere
  // in the name.
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{Row("MemoryPool", "10 B"), Row("remember", "30 B")}));
  // 10 + 20 + 30: the hidden "other" still counts.
  EXPECT_EQ(memory->totalBytesLabel->text, "Total: <b><color=\"green\">60 B</color></b>");
  memory->searchField->SetText("nothing");
  EXPECT_TRUE(RowTexts().empty());
  memory->searchField->SetText("");
  EXPECT_EQ(RowTexts().size(), 3u);
}

TEST_F(MemoryTabTest, SortButtonCyclesSizeAlphabeticalAndBack) {
  // The capital C tells the two orders apart: by plain byte value it would come before a and b,
  // but ignoring case it comes last.
  clientDumps[LuauContext::Game] = {{"lua/b.lua", 10}, {"lua/C.lua", 30}, {"lua/a.lua", 20}};
  Show();
  engine::SceneObject* button = Part("TabMemory/MemoryControls/SortButton");
  auto* label = button->GetComponentInChildren<engine::Text>();
  auto* image = button->GetComponent<engine::Image>();
  EXPECT_EQ(label->text, "Sort");
  EXPECT_EQ(image->color, memory->sortedButtonBackgroundColorInactive);

  struct Step {
    MemorySort sort;
    const char* label;
    std::vector<std::string> rows;
  };
  // One entry for each click. The last returns to None, which must bring back the dump's own
  // order.
  const Step steps[] = {
      {MemorySort::Bytes, "Sort [Size]", {Row("C", "30 B"), Row("a", "20 B"), Row("b", "10 B")}},
      {MemorySort::Alphabetical, "Sort [A-Z]", {Row("a", "20 B"), Row("b", "10 B"), Row("C", "30 B")}},
      {MemorySort::None, "Sort", {Row("b", "10 B"), Row("C", "30 B"), Row("a", "20 B")}},
  };
  for (const Step& step : steps) {
    Click(button);
    EXPECT_EQ(memory->sort(), step.sort);
    EXPECT_EQ(label->text, step.label);
    const bool active = step.sort != MemorySort::None;
    EXPECT_EQ(image->color,
              active ? memory->sortedButtonBackgroundColorActive : memory->sortedButtonBackgroundColorInactive);
    EXPECT_EQ(label->color, active ? memory->sortedButtonTextColorActive : memory->sortedButtonTextColorInactive);
    EXPECT_EQ(RowTexts(), step.rows) << step.label;
  }
}

TEST_F(MemoryTabTest, RowsArePooledAndReused) {
  clientDumps[LuauContext::Game] = {{"a", 1}, {"b", 2}, {"c", 3}};
  Show();
  // Keeps the row pointers, so that later checks can tell reused objects from new ones.
  const std::vector<engine::Text*> first = memory->Rows();
  ASSERT_EQ(first.size(), 3u);
  memory->searchField->SetText("b");
  EXPECT_EQ(memory->Rows().size(), 1u);
  EXPECT_EQ(memory->PooledRows(), 2u);
  // The first row object now shows "b", since rows are filled from the front; the second and third
  // are the ones pooled.
  for (engine::Text* pooled : {first[1], first[2]}) EXPECT_FALSE(pooled->sceneObject()->activeSelf());
  memory->searchField->SetText("");
  EXPECT_EQ(memory->Rows().size(), 3u);
  EXPECT_EQ(memory->PooledRows(), 0u);
  // The same three objects, back under the list.
  for (engine::Text* row : memory->Rows()) {
    EXPECT_NE(std::find(first.begin(), first.end(), row), first.end());
    EXPECT_TRUE(row->sceneObject()->activeSelf());
    EXPECT_EQ(row->transform()->parent(), memory->contentFrame);
  }
}

TEST_F(MemoryTabTest, AResetEmptiesThatContextsDumpUntilTheNextRefresh) {
  clientDumps[LuauContext::Game] = {{"lua/game.lua", 10}};
  clientDumps[LuauContext::Protected] = {{"lua/core.lua", 20}};
  Show();
  // A refresh reads only the selected context, so both have to be visited before both dumps hold
  // an item.
  memory->OnContextDropdownSelected(1);
  Frame();
  memory->OnContextDropdownSelected(0);
  Frame();
  ASSERT_EQ(memory->Dump(LuauContext::Game).size(), 1u);
  ASSERT_EQ(memory->Dump(LuauContext::Protected).size(), 1u);
  core::LuauCore::onResetInstance.Raise(LuauContext::Game);
  EXPECT_TRUE(memory->Dump(LuauContext::Game).empty());
  EXPECT_EQ(memory->Dump(LuauContext::Protected).size(), 1u);
  WaitRefresh();
  EXPECT_EQ(memory->Dump(LuauContext::Game).size(), 1u);
}

TEST_F(MemoryTabTest, ServerViewWithoutDiagnosticsIsEmpty) {
  // Local figures are set on purpose: neither may show up in the server view.
  clientDumps[LuauContext::Game] = {{"lua/game.lua", 10}};
  clientEngineObjects = 9;
  Show();
  memory->OnEnvironmentDropdownSelected(1);
  Frame();
  EXPECT_FALSE(memory->HasLuauDebugger());
  EXPECT_TRUE(RowTexts().empty());
  EXPECT_EQ(memory->totalBytesLabel->text, "Total: <b><color=\"green\">0 B</color></b>");
  EXPECT_EQ(memory->engineObjectsLabel->text, "Engine Objects: <b><color=\"green\">0</color></b>");
}

TEST_F(MemoryTabTest, ServerViewAsksEverySecondAndFollowsTheBreakdownsChanges) {
  server = std::make_shared<FakeServerDumps>();
  server->dumps[LuauContext::Game] = {{"lua/srv/world.lua", 4096}};
  server->engineObjects = 17;
  Show();
  // Selecting the server finds the diagnostics that appeared after the tab started.
  Part("TabMemory/MemoryControls/EnvironmentDropdown")->GetComponent<engine::Dropdown>()->SetValue(1);
  Frame();
  EXPECT_TRUE(memory->HasLuauDebugger());
  // Exactly one request, although the view was drawn: a request goes out once per interval, not
  // per frame.
  EXPECT_EQ(server->fetched, std::vector<LuauContext>{LuauContext::Game});
  EXPECT_EQ(RowTexts(), std::vector<std::string>{Row("world", "4.00 KB")});
  EXPECT_EQ(memory->engineObjectsLabel->text, "Engine Objects: <b><color=\"green\">17</color></b>");
  // A change of the shown context shows at once; one of another context does not.
  server->Change(LuauContext::Game, {{"lua/srv/world.lua", 10}, {"lua/srv/npc.lua", 20}});
  // No frame has run since the change, so these rows can only come from the subscription.
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{Row("world", "10 B"), Row("npc", "20 B")}));
  // Edits the fake without telling its listeners. If the Protected change below wrongly caused a
  // refresh, one row would show instead of two.
  server->dumps[LuauContext::Game].pop_back();
  server->Change(LuauContext::Protected, {{"x", 1}});
  EXPECT_EQ(RowTexts().size(), 2u);
  WaitRefresh();
  EXPECT_EQ(server->fetched.size(), 2u);
  // The timed refresh picks up the silent edit made above.
  EXPECT_EQ(RowTexts(), std::vector<std::string>{Row("world", "10 B")});
  // A scene change forgets the diagnostics.
  engine::Scene::SetActive(engine::Scene::Create("Other"));
  EXPECT_FALSE(memory->HasLuauDebugger());
  // The test still owns the fake, so an empty list shows that the tab unsubscribed rather than
  // that the object went away.
  EXPECT_TRUE(server->listeners.empty());
}

}  // namespace
}  // namespace corvend::devconsole
