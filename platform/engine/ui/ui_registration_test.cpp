// The UI, input and screen types as scripts reach them: by name through the object layer.

#include "platform/engine/ui/ui_registration.h"

#include "platform/engine/engine_modules.h"
#include "platform/engine/ui/tween.h"
#include "platform/engine/ui/ui_test_support.h"
#include "platform/object/event.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::engine {
namespace {

using object::Value;
using testing::UITest;
using UIRegistrationTest = UITest;

// Turns a missing type into an exception that carries its full name, so callers get a reference
// and need no null check.
const object::Type& Find(const std::string& fullName) {
  const object::Type* t = object::FindType(fullName);
  if (!t) throw std::runtime_error("type not registered: " + fullName);
  return *t;
}

// Invokes a method as a script would: overloads come from the target's run-time type and are told
// apart by argument count alone, the first match winning. Argument types are not compared here.
Value Call(const Value& target, const char* name, std::vector<Value> args) {
  for (const object::Method* m : target.GetType().GetMethods(name))
    if (m->Parameters().size() == args.size()) return m->Invoke(target, args);
  throw std::runtime_error(std::string("no method ") + name);
}

TEST_F(UIRegistrationTest, TypesByTheirNames) {
  for (const char* name : {"Canvas", "CanvasGroup", "RectTransformUtility", "RectOffset", "Screen", "GUIUtility",
                           "Input", "Cursor", "RenderMode", "TextAnchor"})
    EXPECT_NO_THROW(Find(std::string(kEngineNamespace) + "." + name)) << name;
  for (const char* name : {"Image", "RawImage", "Text", "Mask", "RectMask2D", "GraphicRaycaster", "CanvasScaler", "Button",
                           "Toggle", "ToggleGroup", "Slider", "Scrollbar", "ScrollRect", "Dropdown", "InputField",
                           "HorizontalLayoutGroup", "VerticalLayoutGroup", "GridLayoutGroup", "ContentSizeFitter",
                           "AspectRatioFitter", "LayoutRebuilder", "LayoutElement"})
    EXPECT_NO_THROW(Find(std::string("Corvend.Engine.UI.") + name)) << name;
  for (const char* name : {"EventSystem", "PointerEventData", "EventTrigger", "EventTrigger+Entry", "EventTriggerType",
                           "RaycastResult", "BaseRaycaster"})
    EXPECT_NO_THROW(Find(std::string("Corvend.Engine.EventSystems.") + name)) << name;
  for (const char* name : {"VisualElement", "TemplateContainer", "Clickable", "StyleColor", "StyleLength", "Length",
                           "DisplayStyle"})
    EXPECT_NO_THROW(Find(std::string("Corvend.Engine.UIElements.") + name)) << name;
  for (const char* name : {"Keyboard", "Mouse", "Touchscreen", "InputAction", "InputActionMap", "Key"})
    EXPECT_NO_THROW(Find(std::string("Corvend.Engine.InputSystem.") + name)) << name;
  EXPECT_NO_THROW(Find("Corvend.RichText.RichTextInputField"));
  EXPECT_NO_THROW(Find("Corvend.RichText.RichTextLabel"));
  // Exactly the drivers scripts may name, nested in the tween type.
  for (const char* name : {"LocalScale", "GraphicAlpha", "Position", "Rotation", "AnchoredPositionY", "AnchoredPositionX",
                           "AnchoredPosition", "SizeDelta", "LocalPosition", "LocalRotation", "GraphicColor"}) {
    // The '+' joins a nested type to its outer one, as in "Corvend.Tweening.Tween+LocalScale".
    const object::Type& t = Find(std::string("Corvend.Tweening.Tween+") + name);
    // Being found by name is not enough: a driver must also be usable where a script expects the
    // tween type.
    EXPECT_TRUE(Find("Corvend.Tweening.Tween").IsAssignableFrom(t)) << name;
  }
  // The registered numbers have to agree with the native enum, where None is 1.
  EXPECT_EQ(Find("Corvend.Engine.UIElements.DisplayStyle").EnumName(1), "None");
  auto canvas = MakeCanvas("C");
  // Compares addresses: an object made in native code and a lookup by name must lead to the same
  // Type object, not to two equal ones.
  EXPECT_EQ(&canvas->GetType(), &Find("Corvend.Engine.Canvas"));
}

// Crosses from the script side to the native side: the event is reached by field name, listeners
// are added by reflection, and the native SetValue raises them.
TEST_F(UIRegistrationTest, ScriptDelegatesListenToUIEventsAndAreRemovedByEquality) {
  Canvas* canvas = MakeCanvas("Canvas");
  SceneObject* o = MakeRect("Slider", canvas->sceneObject());
  auto* slider = o->AddComponent<Slider>();
  Value sliderValue{Ref<Slider>(slider)};
  const object::Field* field = sliderValue.GetType().FindField("onValueChanged");
  ASSERT_NE(field, nullptr);
  Value event = field->GetValue(sliderValue);
  std::vector<float> seen;
  // The delegate states its signature, one float and no result, and the callback returns an empty
  // Value to match. It captures `seen` by reference, so the vector must outlive the listener.
  auto listener = object::MakeRef<object::Delegate>(
      std::vector<const object::Type*>{&object::TypeOf<float>()}, object::TypeOf<void>(), [&](std::span<Value> args) {
        seen.push_back(args[0].Get<float>());
        return Value();
      });
  Call(event, "AddListener", {Value(listener)});
  // The same delegate added twice is kept as two entries, so the single change to 0.5 below calls
  // it twice.
  Call(event, "AddListener", {Value(listener)});
  slider->SetValue(0.5f);
  EXPECT_EQ(seen, (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(Call(event, "RemoveListener", {Value(listener)}), Value(true));
  // A different value, so that a listener left behind would add a third entry to `seen`.
  slider->SetValue(0.75f);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(event.GetType().FindProperty("listenerCount")->GetValue(event).Get<int>(), 0) << "both copies removed";
}

}  // namespace
}  // namespace corvend::engine
