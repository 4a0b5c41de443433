/*
 * Edits a text held twice, as UTF-8 in text_ and as code points in chars_, with caret and anchor
 * as code point indices into the latter. Selecting, clicking or submitting starts an edit;
 * OnUpdateSelected then passes pressed keys to ProcessKey and typed characters to Insert. Enter,
 * Escape, deselection and disabling all end it through DeactivateInputField. A change to the text
 * has to update both copies, keep the indices within the length and refresh the label before
 * listeners are told.
 */
#include "platform/engine/ui/input_field.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/input/devices.h"
#include "platform/engine/input/utf8.h"
#include "platform/engine/screen/screen.h"

namespace corvend::engine {

void InputField::Set(std::string t, bool notify) {
  std::u32string chars = DecodeUtf8(t);
  // The limit counts code points rather than bytes and cuts the tail. With limit 2 and "ab" in the
  // field, setting "abd" gives "ab" again, so nothing changes and no event fires.
  if (characterLimit > 0 && static_cast<int>(chars.size()) > characterLimit) chars.resize(static_cast<size_t>(characterLimit));
  std::string encoded = EncodeUtf8(chars);
  if (encoded == text_) return;
  text_ = std::move(encoded);
  chars_ = std::move(chars);
  // A shorter text could leave the indices past its end, where the substr and erase calls on the
  // selection would throw.
  caret_ = std::min(caret_, length());
  anchor_ = std::min(anchor_, length());
  UpdateLabel();
  if (notify) onValueChanged->Invoke(text_);
}

void InputField::UpdateLabel() {
  if (textComponent) {
    // One asterisk per code point keeps the masked label as long as chars_, so CharIndexAt maps
    // clicks to the same positions.
    textComponent->text = contentType == ContentType::Password || contentType == ContentType::Pin
                              ? std::string(chars_.size(), '*')
                              : text_;
  }
  if (placeholder) placeholder->SetEnabled(text_.empty());
}

void InputField::SetCaretPosition(int p) { SetSelection(p, p); }

void InputField::SetSelection(int a, int f) {
  const int oldA = anchor_, oldC = caret_;
  anchor_ = std::clamp(a, 0, length());
  caret_ = std::clamp(f, 0, length());
  SendSelectionChange(oldA, oldC);
}

std::string InputField::selectedText() const {
  const int lo = std::min(anchor_, caret_), hi = std::max(anchor_, caret_);
  return EncodeUtf8(chars_.substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)));
}

// Compares the selection with the one before a move. A new non-empty range is reported with its
// bounds in ascending order; a collapsed one is reported with the old bounds, as the new ones are
// equal. Moving a bare caret reports nothing.
void InputField::SendSelectionChange(int oldAnchor, int oldCaret) {
  const bool had = oldAnchor != oldCaret, has = anchor_ != caret_;
  if (has && (oldAnchor != anchor_ || oldCaret != caret_))
    onTextSelection->Invoke(text_, std::min(anchor_, caret_), std::max(anchor_, caret_));
  else if (had && !has)
    onEndTextSelection->Invoke(text_, std::min(oldAnchor, oldCaret), std::max(oldAnchor, oldCaret));
}

// `t` is the text without the selected part and `pos` the insertion index, which must lie between
// 0 and the length of `t` because the character before it is read unchecked.
char32_t InputField::Validate(const std::u32string& t, int pos, char32_t ch) const {
  const auto isDigit = [](char32_t c) { return c >= '0' && c <= '9'; };
  const auto isLetter = [](char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  switch (contentType) {
    case ContentType::IntegerNumber:
      if (isDigit(ch)) return ch;
      if (ch == '-' && pos == 0 && t.find(U'-') == std::u32string::npos) return ch;
      return 0;
    case ContentType::DecimalNumber:
      if (isDigit(ch)) return ch;
      if (ch == '-' && pos == 0 && t.find(U'-') == std::u32string::npos) return ch;
      // Either separator blocks both, so "1,5" accepts no further '.' or ','.
      if ((ch == '.' || ch == ',') && t.find(U'.') == std::u32string::npos && t.find(U',') == std::u32string::npos)
        return ch;
      return 0;
    case ContentType::Pin:
      return isDigit(ch) ? ch : 0;
    case ContentType::Alphanumeric:
      return isDigit(ch) || isLetter(ch) ? ch : 0;
    case ContentType::Name:
      if (isLetter(ch)) {
        // Capitalise the first letter of each word.
        const bool wordStart = pos == 0 || t[static_cast<size_t>(pos - 1)] == ' ';
        // ASCII letters differ by 32 between cases, so typing "jOHN" gives "John".
        if (wordStart && ch >= 'a' && ch <= 'z') return ch - 32;
        if (!wordStart && ch >= 'A' && ch <= 'Z') return ch + 32;
        return ch;
      }
      if (ch == ' ' && pos > 0 && t[static_cast<size_t>(pos - 1)] != ' ') return ch;
      if (ch == '\'' && pos > 0 && t.find(U'\'') == std::u32string::npos) return ch;
      return 0;
    case ContentType::EmailAddress: {
      if (isDigit(ch) || isLetter(ch)) return ch;
      if (ch == '@') return t.find(U'@') == std::u32string::npos ? ch : 0;
      static const std::u32string kAllowed = U"!#$%&'*+-/=?^_`{|}~.";
      if (kAllowed.find(ch) == std::u32string::npos) return 0;
      if (ch == '.' && (pos == 0 || t[static_cast<size_t>(pos - 1)] == '.')) return 0;
      return ch;
    }
    // Standard, Autocorrected, Password and Custom accept what Insert lets through.
    default:
      return ch;
  }
}

void InputField::DeleteSelection() {
  if (anchor_ == caret_) return;
  const int lo = std::min(anchor_, caret_), hi = std::max(anchor_, caret_);
  std::u32string next = chars_;
  next.erase(static_cast<size_t>(lo), static_cast<size_t>(hi - lo));
  // Set before SetText, so that value listeners already find the caret where the removed range
  // began.
  caret_ = anchor_ = lo;
  SetText(EncodeUtf8(next));
}

void InputField::Insert(char32_t c) {
  if (readOnly) return;
  if (c == '\r') c = '\n';
  if (c == '\n' && lineType != LineType::MultiLineNewline) return;
  if (c < 0x20 && c != '\n' && c != '\t') return;
  // The selection is removed in a copy first, so the limit and the validator judge the text that
  // would remain, and a rejected character leaves text and selection alone. With limit 3 and the
  // "b" of "abc" selected, "ac" has room and typing x gives "axc".
  const int lo = std::min(anchor_, caret_);
  std::u32string without = chars_;
  without.erase(static_cast<size_t>(lo), static_cast<size_t>(std::max(anchor_, caret_) - lo));
  if (characterLimit > 0 && static_cast<int>(without.size()) >= characterLimit) return;
  // A custom validator replaces the content type's rule instead of adding to it.
  if (onValidateInput) c = onValidateInput(EncodeUtf8(without), lo, c);
  else c = Validate(without, lo, c);
  if (c == 0) return;
  without.insert(static_cast<size_t>(lo), 1, c);
  caret_ = anchor_ = lo + 1;
  std::string encoded = EncodeUtf8(without);
  // Typing the same character over a selected one moves the caret but leaves the text equal, so no
  // event is raised.
  const bool changed = encoded != text_;
  text_ = std::move(encoded);
  chars_ = std::move(without);
  UpdateLabel();
  if (changed) onValueChanged->Invoke(text_);
}

bool InputField::ProcessKey(Key key, bool shift, bool ctrl) {
  const int oldA = anchor_, oldC = caret_;
  auto move = [&](int to) {
    caret_ = std::clamp(to, 0, length());
    if (!shift) anchor_ = caret_;
    SendSelectionChange(oldA, oldC);
  };
  switch (key) {
    case Key::Backspace:
      if (readOnly) return true;
      // With no selection, the character before the caret becomes one; at position 0 the range
      // stays empty and DeleteSelection does nothing.
      if (anchor_ == caret_ && caret_ > 0) anchor_ = caret_ - 1;
      DeleteSelection();
      return true;
    case Key::Delete:
      if (readOnly) return true;
      if (anchor_ == caret_ && caret_ < length()) anchor_ = caret_ + 1;
      DeleteSelection();
      return true;
    case Key::LeftArrow:
      // Without shift, an arrow first collapses a selection to its edge: with 2 to 5 selected,
      // left goes to 2 and right to 5.
      move(!shift && anchor_ != caret_ ? std::min(anchor_, caret_) : caret_ - 1);
      return true;
    case Key::RightArrow:
      move(!shift && anchor_ != caret_ ? std::max(anchor_, caret_) : caret_ + 1);
      return true;
    case Key::Home: move(0); return true;
    case Key::End: move(length()); return true;
    case Key::A:
      if (!ctrl) return false;
      anchor_ = 0;
      caret_ = length();
      SendSelectionChange(oldA, oldC);
      return true;
    case Key::C:
      if (!ctrl) return false;
      if (contentType != ContentType::Password && anchor_ != caret_) Clipboard::SetText(selectedText());
      return true;
    case Key::X:
      if (!ctrl) return false;
      // Cutting from a password field deletes the selection without copying it.
      if (contentType != ContentType::Password && anchor_ != caret_) Clipboard::SetText(selectedText());
      if (!readOnly) DeleteSelection();
      return true;
    case Key::V:
      if (!ctrl) return false;
      // Pasting goes through Insert, so the limit and validation apply to each character, and
      // onValueChanged fires for each one that changes the text.
      if (!readOnly)
        for (char32_t c : DecodeUtf8(Clipboard::text())) Insert(c);
      return true;
    default:
      return false;
  }
}

void InputField::ActivateInputField() {
  // The focus check keeps a second call, such as a click on a field already being edited, from
  // overwriting original_ with half-edited text.
  if (focused_ || !IsActiveAndInteractable()) return;
  focused_ = true;
  wasCanceled_ = false;
  original_ = text_;
  status_ = KeyboardStatus::Visible;
  anchor_ = 0;
  caret_ = length();  // focusing selects everything, as typing replaces it
  if (length() > 0) onTextSelection->Invoke(text_, 0, length());
}

void InputField::DeactivateInputField() {
  if (!focused_) return;
  // Cleared before any event is raised, so a listener that deactivates the field again returns at
  // once and onEndEdit fires once per edit.
  focused_ = false;
  // Restored before onEndEdit, whose listeners therefore receive the original text.
  if (wasCanceled_ && restoreOriginalTextOnEscape) SetText(original_);
  status_ = wasCanceled_ ? KeyboardStatus::Canceled : KeyboardStatus::Done;
  const int oldA = anchor_, oldC = caret_;
  anchor_ = caret_;
  SendSelectionChange(oldA, oldC);
  onEndEdit->Invoke(text_);
}

void InputField::OnSelect(BaseEventData& e) {
  Selectable::OnSelect(e);
  onSelect->Invoke(text_);
  ActivateInputField();
}

void InputField::OnDeselect(BaseEventData& e) {
  if (focused_ && status_ == KeyboardStatus::Visible) status_ = KeyboardStatus::LostFocus;
  DeactivateInputField();
  // DeactivateInputField sets Done for an edit that was not cancelled, so losing the selection is
  // recorded here; Canceled is kept.
  if (status_ == KeyboardStatus::Done) status_ = KeyboardStatus::LostFocus;
  Selectable::OnDeselect(e);
  onDeselect->Invoke(text_);
}

void InputField::OnPointerClick(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  ActivateInputField();
  // Activation has selected everything; the click then collapses that to the clicked position,
  // unless the point could not be mapped.
  const int i = CharIndexAt(e.position, e.pressEventCamera());
  if (i >= 0) SetSelection(i, i);
}

void InputField::OnSubmit(BaseEventData&) {
  if (IsActiveAndInteractable() && !focused_) ActivateInputField();
}

void InputField::OnBeginDrag(PointerEventData& e) {
  if (!focused_ || e.button != PointerButton::Left) return;
  // The anchor comes from where the button went down, since the pointer may have moved by the time
  // the drag begins. OnDrag then moves only the caret end.
  const int i = CharIndexAt(e.pressPosition, e.pressEventCamera());
  if (i >= 0) SetSelection(i, i);
}

void InputField::OnDrag(PointerEventData& e) {
  if (!focused_ || e.button != PointerButton::Left) return;
  const int i = CharIndexAt(e.position, e.pressEventCamera());
  if (i >= 0) SetSelection(anchor_, i);
}

int InputField::CharIndexAt(Vector2 screenPoint, Camera* cam) const {
  // One line of evenly wide characters, as the label estimates its size.
  RectTransform* rt = textComponent ? textComponent->rectTransform() : dynamic_cast<RectTransform*>(transform());
  Vector2 local;
  if (!rt || !RectTransformUtility::ScreenPointToLocalPointInRectangle(*rt, screenPoint, cam, local)) return -1;
  const float fontSize = textComponent ? static_cast<float>(textComponent->fontSize) : 14.0f;
  const float charWidth = fontSize * Text::kCharWidth;
  const float x = local.x - rt->rect().xMin();
  // Rounds to the nearest gap between characters: at a width of 7, x = 10 gives 1 and x = 11 gives
  // 2. Points left or right of the text clamp to its ends.
  return std::clamp(static_cast<int>(std::lround(x / charWidth)), 0, length());
}

void InputField::OnUpdateSelected(BaseEventData& e) {
  if (!focused_) return;
  Keyboard* k = Keyboard::current();
  if (!k) return;
  const auto down = [k](Key key) { return (*k)[key].wasPressedThisFrame(); };
  const bool shift = (*k)[Key::LeftShift].isPressed() || (*k)[Key::RightShift].isPressed();
  const bool ctrl = (*k)[Key::LeftCtrl].isPressed() || (*k)[Key::RightCtrl].isPressed() ||
                    (*k)[Key::LeftMeta].isPressed() || (*k)[Key::RightMeta].isPressed();
  if (down(Key::Escape)) {
    // Must precede the call below, which reads it to choose between restoring and keeping the
    // text.
    wasCanceled_ = true;
    DeactivateInputField();
    e.Use();
    return;
  }
  const bool enter = down(Key::Enter) || down(Key::NumpadEnter);
  // In a MultiLineNewline field a plain Enter falls through to the typed characters, and Ctrl or
  // Meta with Enter submits.
  if (enter && (lineType != LineType::MultiLineNewline || ctrl)) {
    onSubmit->Invoke(text_);
    DeactivateInputField();
    e.Use();
    return;
  }
  for (const auto& key : k->allKeys())
    if (key->wasPressedThisFrame()) ProcessKey(key->keyCode(), shift, ctrl);
  // Keeps the letter of a shortcut such as Ctrl+V from also being inserted.
  if (!ctrl)
    for (char32_t c : k->typedThisFrame()) {
      // A value listener called from Insert or ProcessKey may have ended the edit, and the
      // remaining characters are then dropped.
      if (!focused_) break;
      if (c == '\b' || c == 0x7F || c == '\x1b') continue;  // handled as keys
      if ((c == '\n' || c == '\r') && lineType != LineType::MultiLineNewline) continue;
      Insert(c);
    }
  e.Use();
}

void InputField::OnDisable() {
  // Ends a running edit first, so disabling the field mid-edit still raises onEndEdit.
  DeactivateInputField();
  Selectable::OnDisable();
}

}  // namespace corvend::engine
