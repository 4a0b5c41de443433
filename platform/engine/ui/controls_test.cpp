/*
 * Drives the UI event type and the input controls with injected clicks, keys and text, steps
 * frames, then checks values, focus and the callbacks that arrived. The control tests place rects
 * on a canvas in code, and the screen points they click follow from those positions. Steps within
 * a test build on each other: text, selection, clipboard and toggle state left by one step are the
 * starting point of the next, so their order matters. Callback logs are compared whole, which pins
 * both the order of the calls and the absence of extra ones.
 */
#include "platform/engine/ui/controls.h"

#include <string>
#include <vector>

#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/ui_test_support.h"

namespace corvend::engine {
namespace {

using testing::UITest;
using ControlsTest = UITest;

// Gives the actions a real object and method to bind to, so that two actions made separately for
// the same pair can compare equal.
struct Listener {
  int calls = 0;
  void Hit() { ++calls; }
};

TEST(UIEventTest, RemoveListenerMatchesAnEqualListener) {
  UIEvent<> e;
  Listener a, b;
  e.AddListener(UIAction<>::Bind(&a, &Listener::Hit));
  e.AddListener(UIAction<>::Bind(&b, &Listener::Hit));
  e.AddListener(UIAction<>::Bind(&a, &Listener::Hit));
  e.Invoke();
  // The same action was added twice, and duplicates are kept, so one invoke reaches a twice.
  EXPECT_EQ(a.calls, 2);
  // A freshly made action for the same object and method removes both copies.
  EXPECT_TRUE(e.RemoveListener(UIAction<>::Bind(&a, &Listener::Hit)));
  EXPECT_FALSE(e.RemoveListener(UIAction<>::Bind(&a, &Listener::Hit)));
  e.Invoke();
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(b.calls, 2);

  // Anonymous actions are equal only to their own copies; one removed during the
  // invoke is not called after; a throwing listener does not stop the others.
  UIEvent<int> v;
  std::vector<int> seen;
  // Declared ahead of the first listener, which captures it by reference; it gets its value from
  // the next AddListener, before anything is invoked.
  UIAction<int> second;
  v.AddListener([&](int x) {
    seen.push_back(x);
    v.RemoveListener(second);
  });
  second = v.AddListener([&](int x) { seen.push_back(x * 10); });
  v.AddListener([](int) { throw std::runtime_error("listener failed"); });
  v.AddListener([&](int x) { seen.push_back(x * 100); });
  v.Invoke(1);
  // The first listener adds 1 and removes the second, so 10 never appears; the third throws, and
  // the fourth still adds 100.
  EXPECT_EQ(seen, (std::vector<int>{1, 100}));
  // Four were added and one removed; throwing does not unregister a listener.
  EXPECT_EQ(v.listenerCount(), 3);
}

TEST_F(ControlsTest, InputFieldSelectionTypingAndSubmit) {
  Canvas* canvas = MakeCanvas("Canvas");
  SceneObject* o = MakeRect("Field", canvas->sceneObject(), {0, 0}, {200, 30});
  o->AddComponent<Image>();
  auto* field = o->AddComponent<InputField>();
  SceneObject* labelObj = MakeFill("Text", o);
  field->textComponent = labelObj->AddComponent<Text>();
  // The label fills the field, so it must not take the raycast meant for the field's own image.
  field->textComponent->raycastTarget = false;
  std::vector<std::string> log;
  field->onValueChanged->AddListener([&](std::string s) { log.push_back("changed " + s); });
  field->onSubmit->AddListener([&](std::string s) { log.push_back("submit " + s); });
  field->onEndEdit->AddListener([&](std::string s) { log.push_back("end " + s); });
  field->onSelect->AddListener([&](std::string s) { log.push_back("select " + s); });
  field->onDeselect->AddListener([&](std::string s) { log.push_back("deselect " + s); });

  Click({400, 300});
  EXPECT_EQ(events->currentSelectedGameObject(), o);
  EXPECT_TRUE(field->isFocused());
  EXPECT_EQ(field->keyboardStatus(), InputField::KeyboardStatus::Visible);
  InputInjection::Text("hi");
  Frame();
  // Moves the caret from 2 to 1, so the next character lands between "h" and "i" and leaves the
  // caret at 2.
  Tap(Key::LeftArrow);
  InputInjection::Text("!");
  Frame();
  EXPECT_EQ(field->text(), "h!i");
  EXPECT_EQ(field->textComponent->text, "h!i");
  EXPECT_EQ(field->caretPosition(), 2);
  Tap(Key::Backspace);
  Tap(Key::Enter);
  // Text injected in one call still reports a change per character, and submit comes before the
  // end of editing.
  EXPECT_EQ(log, (std::vector<std::string>{"select ", "changed h", "changed hi", "changed h!i", "changed hi", "submit hi",
                                           "end hi"}));
  EXPECT_FALSE(field->isFocused());
  EXPECT_EQ(field->keyboardStatus(), InputField::KeyboardStatus::Done);
  EXPECT_EQ(events->currentSelectedGameObject(), o) << "still selected after submit";

  // Submit again (Enter on the selected field) reactivates it; Escape restores the text.
  log.clear();
  Tap(Key::Enter);
  EXPECT_TRUE(field->isFocused());
  InputInjection::Text("xyz");  // replaces the whole text, selected on focus
  Frame();
  EXPECT_EQ(field->text(), "xyz");
  // The text goes back to what it was when editing began, here the submitted "hi".
  Tap(Key::Escape);
  EXPECT_EQ(field->text(), "hi");
  EXPECT_EQ(field->keyboardStatus(), InputField::KeyboardStatus::Canceled);

  // Clicking elsewhere deselects.
  log.clear();
  // Outside the field, which spans x 300..500 and y 285..315. Escape already ended the editing, so
  // only the deselect is logged.
  Click({10, 10});
  EXPECT_EQ(log, (std::vector<std::string>{"deselect hi"}));
  EXPECT_EQ(events->currentSelectedGameObject(), nullptr);
}

TEST_F(ControlsTest, InputFieldValidationLimitsAndClipboard) {
  Canvas* canvas = MakeCanvas("Canvas");
  SceneObject* o = MakeRect("Field", canvas->sceneObject());
  auto* field = o->AddComponent<InputField>();
  struct Case {
    InputField::ContentType type;
    const char* typed;
    const char* want;
  };
  using CT = InputField::ContentType;
  // Rejected characters are dropped and typing goes on: "1.2.3,4" loses its second point and the
  // comma, giving "1.234". A minus counts only at the start of an integer, and Name also changes
  // case and drops the doubled space.
  for (auto c : {Case{CT::IntegerNumber, "-12-a3", "-123"}, Case{CT::DecimalNumber, "1.2.3,4", "1.234"},
                 Case{CT::Alphanumeric, "a b_c9", "abc9"}, Case{CT::Name, "jOHN  smith", "John Smith"},
                 Case{CT::EmailAddress, "a@b@c..d", "a@bc.d"}, Case{CT::Pin, "12ab34", "1234"},
                 Case{CT::Standard, "any text!", "any text!"}}) {
    field->contentType = c.type;
    field->SetTextWithoutNotify("");
    // Clearing the selection first makes every case start with a fresh select of the field, which
    // has to be selected to receive the typed text.
    events->SetSelectedGameObject(nullptr);
    events->SetSelectedGameObject(o);
    InputInjection::Text(c.typed);
    Frame();
    EXPECT_EQ(field->text(), c.want) << static_cast<int>(c.type);
  }
  field->contentType = CT::Standard;
  // The limit applies to text set from code as well as typed text.
  field->characterLimit = 3;
  field->SetText("abcdef");
  EXPECT_EQ(field->text(), "abc");
  // Custom validation hook: upper-cases, drops 'q'.
  field->characterLimit = 0;
  // Returning 0 rejects the character; subtracting 32 turns an ASCII lower-case letter into its
  // capital, such as 120 'x' into 88 'X'.
  field->onValidateInput = [](const std::string&, int, char32_t c) -> char32_t {
    if (c == 'q') return 0;
    return c >= 'a' && c <= 'z' ? c - 32 : c;
  };
  // Puts an empty selection after "abc", so typing appends instead of replacing.
  field->SetSelection(3, 3);
  InputInjection::Text("xqy");
  Frame();
  EXPECT_EQ(field->text(), "abcXY");

  // Select all, copy, paste at the end.
  std::vector<std::pair<int, int>> selections;
  field->onTextSelection->AddListener([&](std::string, int a, int b) { selections.emplace_back(a, b); });
  InputInjection::KeyDown(Key::LeftCtrl);
  Tap(Key::A);
  Tap(Key::C);
  InputInjection::KeyUp(Key::LeftCtrl);
  // Collapses the selection to the end; otherwise the paste would replace the five selected
  // characters.
  Tap(Key::End);
  InputInjection::KeyDown(Key::LeftCtrl);
  Tap(Key::V);
  InputInjection::KeyUp(Key::LeftCtrl);
  Frame();
  EXPECT_EQ(Clipboard::text(), "abcXY");
  EXPECT_EQ(field->text(), "abcXYABCXY") << "pasted text goes through validation too";
  // Only the select-all is reported; collapsing the selection with End adds no entry.
  EXPECT_EQ(selections, (std::vector<std::pair<int, int>>{{0, 5}}));
}

TEST_F(ControlsTest, ToggleGroupSliderDropdownAndNavigation) {
  Canvas* canvas = MakeCanvas("Canvas");
  auto* group = canvas->sceneObject()->AddComponent<ToggleGroup>();
  std::vector<std::string> log;
  std::vector<Toggle*> toggles;
  for (int i = 0; i < 3; ++i) {
    SceneObject* o = MakeRect("T" + std::to_string(i), canvas->sceneObject(), {-200.0f + 200 * i, 200}, {50, 50});
    o->AddComponent<Image>();
    auto* t = o->AddComponent<Toggle>();
    // The starting state is set silently and before joining the group, so the log begins empty
    // with just toggle 0 on.
    t->SetIsOnWithoutNotify(i == 0);
    t->SetGroup(group);
    // The index is captured by value because the loop variable is gone by the time the listener
    // runs.
    t->onValueChanged->AddListener([&log, i](bool on) { log.push_back(std::to_string(i) + (on ? " on" : " off")); });
    toggles.push_back(t);
  }
  Click({600, 500});  // T2
  // The group switches the old toggle off before the new one reports on.
  EXPECT_EQ(log, (std::vector<std::string>{"0 off", "2 on"}));
  Click({600, 500});
  EXPECT_TRUE(toggles[2]->isOn()) << "the group keeps one on";
  group->allowSwitchOff = true;
  Click({600, 500});
  EXPECT_FALSE(group->AnyTogglesOn());

  // Keyboard navigation from the selected toggle, then submit toggles it.
  Tap(Key::LeftArrow);
  EXPECT_EQ(events->currentSelectedGameObject(), toggles[1]->sceneObject());
  Tap(Key::Enter);
  EXPECT_TRUE(toggles[1]->isOn());

  // Slider: a press and drag along its track set the value, whole numbers rounded.
  SceneObject* so = MakeRect("Slider", canvas->sceneObject(), {0, -100}, {200, 20});
  so->AddComponent<Image>();
  auto* slider = so->AddComponent<Slider>();
  slider->SetMaxValue(10);
  slider->SetWholeNumbers(true);
  std::vector<float> values;
  slider->onValueChanged->AddListener([&](float v) { values.push_back(v); });
  // The track spans x 300..500, so 330 gives 0.15 of 10, or 1.5, and 460 gives 0.8, or 8.
  Press({330, 200});  // 30 / 200 of the track
  MoveTo({460, 200});
  Release();
  EXPECT_EQ(values, (std::vector<float>{2, 8})) << "1.5 rounds to 2, 8 exactly";
  // A move along the slider's axis steps the value by one whole number instead of navigating away.
  Tap(Key::RightArrow);
  EXPECT_EQ(slider->value(), 9);
  slider->SetValue(50);
  EXPECT_EQ(slider->value(), 10);
  // A fill that is destroyed (and freed) reads as missing; the slider goes on.
  SceneObject* fill = MakeFill("Fill", so);
  slider->fillRect = RT(fill);
  slider->SetValue(5);
  // 5 of 10 puts the fill's far anchor halfway along the track.
  EXPECT_NEAR(RT(fill)->anchorMax().x, 0.5f, 1e-6);
  EngineObject::DestroyImmediate(fill);
  Frame();
  EXPECT_EQ(slider->fillRect.get(), nullptr);
  slider->SetValue(6);

  // Dropdown: clicking opens a list, choosing an item sets the value and closes it.
  SceneObject* d = MakeRect("Dropdown", canvas->sceneObject(), {0, -250}, {160, 30});
  d->AddComponent<Image>();
  auto* dropdown = d->AddComponent<Dropdown>();
  SceneObject* caption = MakeFill("Caption", d);
  dropdown->captionText = caption->AddComponent<Text>();
  caption->GetComponent<Text>()->raycastTarget = false;
  dropdown->AddOptions({"Low", "Medium", "High"});
  EXPECT_EQ(dropdown->captionText->text, "Low");
  int chosen = -1;
  dropdown->onValueChanged->AddListener([&](int v) { chosen = v; });
  Click({400, 50});
  ASSERT_TRUE(dropdown->IsExpanded());
  // Items are 30 high below the dropdown (which spans y 35..65): "High" is at y -55..-25.
  Click({400, -40});
  EXPECT_EQ(chosen, 2);
  EXPECT_EQ(dropdown->captionText->text, "High");
  Frame();
  EXPECT_FALSE(dropdown->IsExpanded());
  // Three options make 2 the highest index.
  dropdown->SetValue(99);
  EXPECT_EQ(dropdown->value(), 2) << "clamped to the options";
}

}  // namespace
}  // namespace corvend::engine
