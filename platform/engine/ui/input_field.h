#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/engine/input/key.h"
#include "platform/engine/ui/selectable.h"
#include "platform/engine/ui/ui_event.h"

namespace corvend::engine {

// A single- or multi-line text input field. Selecting it activates editing; while
// focused it takes typed characters and editing keys from the keyboard each frame.
// Enter submits a single-line field (onSubmit, then onEndEdit) and ends editing; Escape
// ends editing with the text restored to what it was when editing began.
class InputField : public Selectable, public IUpdateSelectedHandler, public IPointerClickHandler,
                   public ISubmitHandler, public IBeginDragHandler, public IDragHandler, public IEndDragHandler {
  CORVEND_OBJECT(InputField)

 public:
  enum class ContentType : std::int32_t {
    Standard = 0, Autocorrected = 1, IntegerNumber = 2, DecimalNumber = 3, Alphanumeric = 4, Name = 5,
    EmailAddress = 6, Password = 7, Pin = 8, Custom = 9,
  };
  enum class LineType : std::int32_t { SingleLine = 0, MultiLineSubmit = 1, MultiLineNewline = 2 };
  enum class KeyboardStatus : std::int32_t { Visible = 0, Done = 1, Canceled = 2, LostFocus = 3 };
  using Validator = std::function<char32_t(const std::string& text, int charIndex, char32_t addedChar)>;

  Ref<UIEvent<std::string>> onValueChanged = object::MakeRef<UIEvent<std::string>>();
  Ref<UIEvent<std::string>> onEndEdit = object::MakeRef<UIEvent<std::string>>();
  Ref<UIEvent<std::string>> onSubmit = object::MakeRef<UIEvent<std::string>>();
  Ref<UIEvent<std::string>> onSelect = object::MakeRef<UIEvent<std::string>>();
  Ref<UIEvent<std::string>> onDeselect = object::MakeRef<UIEvent<std::string>>();
  // Text, selection start and end (in characters) when a selection is made or cleared.
  Ref<UIEvent<std::string, int, int>> onTextSelection = object::MakeRef<UIEvent<std::string, int, int>>();
  Ref<UIEvent<std::string, int, int>> onEndTextSelection = object::MakeRef<UIEvent<std::string, int, int>>();
  // Called per typed character; returns the character to insert, or 0 to drop it.
  Validator onValidateInput;

  Linked<Text> textComponent;
  Linked<Graphic> placeholder;
  ContentType contentType = ContentType::Standard;
  LineType lineType = LineType::SingleLine;
  int characterLimit = 0;  // 0: no limit
  bool readOnly = false;
  bool restoreOriginalTextOnEscape = true;

  const std::string& text() const { return text_; }
  void SetText(std::string t) { Set(std::move(t), true); }
  void SetTextWithoutNotify(std::string t) { Set(std::move(t), false); }
  bool isFocused() const { return focused_; }
  KeyboardStatus keyboardStatus() const { return status_; }
  bool multiLine() const { return lineType != LineType::SingleLine; }
  // Positions in characters (code points) of the text.
  int caretPosition() const { return caret_; }
  void SetCaretPosition(int p);
  int selectionAnchorPosition() const { return anchor_; }
  int selectionFocusPosition() const { return caret_; }
  void SetSelection(int anchor, int focus);
  std::string selectedText() const;

  void ActivateInputField();
  void DeactivateInputField();
  // Applies the content type's rule to one character; 0 to reject it.
  char32_t Validate(const std::u32string& text, int pos, char32_t ch) const;

  void OnSelect(BaseEventData& e) override;
  void OnDeselect(BaseEventData& e) override;
  void OnUpdateSelected(BaseEventData& e) override;
  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override;
  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData&) override {}

 protected:
  void OnDisable() override;

 private:
  void Set(std::string t, bool notify);
  void Insert(char32_t c);
  void DeleteSelection();
  bool ProcessKey(Key key, bool shift, bool ctrl);
  void SendSelectionChange(int oldAnchor, int oldCaret);
  void UpdateLabel();
  int CharIndexAt(Vector2 screenPoint, Camera* cam) const;
  int length() const { return static_cast<int>(chars_.size()); }

  std::string text_;
  std::u32string chars_;
  std::string original_;
  int caret_ = 0;
  int anchor_ = 0;
  bool focused_ = false;
  bool wasCanceled_ = false;
  KeyboardStatus status_ = KeyboardStatus::LostFocus;
};

// The rich-text package's input field: the same field, showing its text through a rich
// text label.
class RichTextInputField final : public InputField {
  CORVEND_OBJECT(RichTextInputField)

 public:
  bool richText = true;
};

}  // namespace corvend::engine
