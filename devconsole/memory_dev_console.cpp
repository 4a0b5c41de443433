/*
 * Shows script memory by category, taken from this process or from the game server. Update sets
 * the pace: when a refresh is due it asks the server for a new breakdown if that view is chosen,
 * then Refresh rereads the local dump and RefreshUI sorts, filters and writes the rows. A search
 * redraws at once from the data already held, while a change of context, environment or sort
 * zeroes _lastRefreshTime so that the next Update refreshes. items_ points into the dumps, so it
 * is valid only until a dump changes and is rebuilt by each RefreshUI.
 */
#include "devconsole/memory_dev_console.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/luau_core.h"
#include "devconsole/dev_console_component.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/input_field.h"
#include "platform/engine/ui/layout.h"
#include "platform/engine/ui/scroll_rect.h"

namespace corvend::devconsole {

using core::LuauContext;

namespace {

constexpr std::string_view kSizeOpen = ": <b><color=\"green\">";
constexpr std::string_view kSizeClose = "</color></b>";

// Changes ASCII letters only, whatever the locale; the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ordinal, ignoring ASCII case: <0, 0 or >0.
int CompareIgnoringCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(Lower(a[i])), y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name is a prefix of the other the shorter sorts first: "main" against "Main2" gives
  // -1.
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool ContainsIgnoringCase(const std::string& text, const std::string& term) {
  return std::search(text.begin(), text.end(), term.begin(), term.end(),
                     [](char x, char y) { return Lower(x) == Lower(y); }) != text.end();
}

std::string Trim(const std::string& s) {
  const char* space = " \t\r\n\f\v";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return {};
  // The early return guarantees a non-space character, so the last position exists. For "  mem "
  // first is 2 and last is 4, giving three characters.
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Appends to the caller's string so that RefreshUI can reuse one buffer. The unit is chosen before
// rounding, so 1048575 still prints as "1024.00 KB".
void AppendBytes(std::string& out, uint64_t bytes) {
  constexpr uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  // Sizes in single precision, as the figures are shown.
  if (bytes < kKB)
    fmt::format_to(std::back_inserter(out), "{} B", bytes);
  else if (bytes < kMB)
    fmt::format_to(std::back_inserter(out), "{:.2f} KB", static_cast<float>(bytes) / static_cast<float>(kKB));
  else if (bytes >= kGB)
    fmt::format_to(std::back_inserter(out), "{:.2f} GB", static_cast<float>(bytes) / static_cast<float>(kGB));
  else
    fmt::format_to(std::back_inserter(out), "{:.2f} MB", static_cast<float>(bytes) / static_cast<float>(kMB));
}

// Layout groups and size fitters of `xform`, its children first.
void RebuildLayout(engine::Transform* xform) {
  // A parent's layout is worked out from its children's sizes, so those must be settled before its
  // own groups run.
  for (int i = 0; i < xform->childCount(); ++i) RebuildLayout(xform->GetChild(i));
  for (engine::LayoutGroup* g : xform->GetComponents<engine::LayoutGroup>()) {
    g->CalculateLayoutInputVertical();
    g->CalculateLayoutInputHorizontal();
  }
  for (engine::ContentSizeFitter* f : xform->GetComponents<engine::ContentSizeFitter>()) {
    f->SetLayoutVertical();
    f->SetLayoutHorizontal();
  }
  if (auto* rect = dynamic_cast<engine::RectTransform*>(xform))
    if (!xform->GetComponents<engine::LayoutGroup>().empty()) engine::LayoutRebuilder::ForceRebuildLayoutImmediate(rect);
}

void ReadPluginDump(LuauContext context, std::vector<MemoryDevConsole::Item>& items) {
  // An installed reader replaces the plugin entirely, even when the script core is ready. Without
  // either, the list is left untouched.
  if (MemoryDevConsole::readClientDump) {
    MemoryDevConsole::readClientDump(context, items);
  } else if (core::LuauCore::IsReady()) {
    try {
      core::LuauPlugin::GetMemoryCategoryDump(context, items);
    } catch (const std::exception&) {
      // A context without a state yet has no categories; the list stays as it was.
    }
  }
}

uint64_t PluginEngineObjects() {
  if (MemoryDevConsole::readEngineObjectCount) return MemoryDevConsole::readEngineObjectCount();
  return core::LuauCore::IsReady() ? core::LuauPlugin::GetEngineObjectCount() : 0;
}

}  // namespace

std::string MemoryDevConsole::FormatBytes(uint64_t bytes) {
  std::string text;
  AppendBytes(text, bytes);
  return text;
}

const std::vector<MemoryDevConsole::Item>& MemoryDevConsole::Dump(LuauContext context) const {
  // Gives a context that has no entry something lasting to refer to; find is used because
  // operator[] would insert and cannot run in a const method.
  static const std::vector<Item> kNone;
  auto it = _dumps.find(context);
  return it == _dumps.end() ? kNone : it->second;
}

void MemoryDevConsole::Start() {
  _lastRefreshTime = 0;
  _dumps[LuauContext::Game].clear();
  _dumps[LuauContext::Protected].clear();
  FindLuauDebugger();
  RecolourSortButton();
  started_ = true;
}

void MemoryDevConsole::OnEnable() {
  // Empties the dump only. Rows hold their own copies of the text, so they stay on screen until
  // the next RefreshUI.
  resetToken_ = core::LuauCore::onResetInstance.Add([this](LuauContext context) { _dumps[context].clear(); });
  sceneToken_ = engine::Scene::activeSceneChanged().Add([this](engine::Scene, engine::Scene) {
    ForgetLuauDebugger();
  });
}

void MemoryDevConsole::OnDisable() {
  // Both callbacks capture this, so they must not stay registered once the component is disabled.
  core::LuauCore::onResetInstance.Remove(resetToken_);
  engine::Scene::activeSceneChanged().Remove(sceneToken_);
  resetToken_ = sceneToken_ = 0;
}

void MemoryDevConsole::OnDestroy() { ForgetLuauDebugger(); }

void MemoryDevConsole::FindLuauDebugger() {
  // Drops an earlier subscription first, so that finding the diagnostics twice cannot leave two
  // callbacks running.
  ForgetLuauDebugger();
  _luauDebugger = IServerMemoryDumps::find ? IServerMemoryDumps::find() : nullptr;
  _hasLuauDebugger = _luauDebugger != nullptr;
  if (!_hasLuauDebugger) return;
  memDumpToken_ = _luauDebugger->SubscribeServerMemDump([this](LuauContext context) {
    // Shows a new server breakdown without waiting for the interval. Changes to a context that is
    // not on screen are skipped and get read when it is selected.
    if (_environment == MemoryEnvironment::Server && context == _context) Refresh();
  });
}

void MemoryDevConsole::ForgetLuauDebugger() {
  // Must come before the pointer is reset, as the subscription is released through it. Token 0
  // means there is none, which makes repeated calls harmless.
  if (_luauDebugger && memDumpToken_ != 0) _luauDebugger->UnsubscribeServerMemDump(memDumpToken_);
  memDumpToken_ = 0;
  _luauDebugger.reset();
  _hasLuauDebugger = false;
}

void MemoryDevConsole::OnContextDropdownSelected(int32_t index) {
  _context = index == 1 ? LuauContext::Protected : LuauContext::Game;
  _lastRefreshTime = 0;
}

void MemoryDevConsole::OnEnvironmentDropdownSelected(int32_t index) {
  _environment = index == 1 ? MemoryEnvironment::Server : MemoryEnvironment::Client;
  _lastRefreshTime = 0;
  // Looks again because the diagnostics may not have existed when Start searched. A scene change
  // also forgets them, and only this handler searches after that.
  if (_environment == MemoryEnvironment::Server && !_hasLuauDebugger) FindLuauDebugger();
}

void MemoryDevConsole::OnSearchFieldChanged(const std::string& text) {
  _searchTerm = Trim(text);
  RefreshUI();
}

void MemoryDevConsole::OnSortedButtonClicked() {
  // Steps None, Bytes, Alphabetical and back to None: (2 + 1) % 3 is 0. The values of MemorySort
  // must stay consecutive from 0 for this to work.
  _sort = static_cast<MemorySort>((static_cast<int32_t>(_sort) + 1) % 3);
  _lastRefreshTime = 0;
  RecolourSortButton();
}

void MemoryDevConsole::RecolourSortButton() {
  if (sortedButton == nullptr) return;
  const bool active = _sort != MemorySort::None;
  if (auto* image = sortedButton->GetComponent<engine::Image>())
    image->color = active ? sortedButtonBackgroundColorActive : sortedButtonBackgroundColorInactive;
  if (auto* text = sortedButton->GetComponentInChildren<engine::Text>()) {
    text->color = active ? sortedButtonTextColorActive : sortedButtonTextColorInactive;
    text->text = _sort == MemorySort::Bytes ? "Sort [Size]" : _sort == MemorySort::Alphabetical ? "Sort [A-Z]" : "Sort";
  }
}

void MemoryDevConsole::Update() {
  // A closed console keeps its window's objects and only stops drawing them: nothing to
  // refresh for, nor to ask the server for.
  if (engine::Canvas* window = sceneObject()->GetComponentInParent<engine::Canvas>(); window && !window->enabled()) return;
  const float now = engine::Time::unscaledTime();
  // Zero marks a refresh as due now. Otherwise, with a rate of 1 and a last refresh at 12.0, a
  // frame at 12.5 returns here and one at 13.0 goes on. Unscaled time keeps this independent of
  // the game's time scale.
  if (_lastRefreshTime != 0 && now - _lastRefreshTime < refreshRate) return;
  _lastRefreshTime = now;
  if (_environment == MemoryEnvironment::Server && _hasLuauDebugger) {
    // The fetch is only a request: the Refresh below draws the breakdown already held, and a later
    // answer arrives through the subscription.
    if (_luauDebugger->Alive())
      _luauDebugger->FetchServerMemoryDump(_context);
    else
      ForgetLuauDebugger();
  }
  Refresh();
}

void MemoryDevConsole::Refresh() {
  if (_environment == MemoryEnvironment::Client) ReadPluginDump(_context, _dumps[_context]);
  RefreshUI();
}

// Expects index to be at most the current row count, as RefreshUI's consecutive calls ensure, so
// an appended row lands at that index. It sets created for a newly made row and never clears it.
engine::Text* MemoryDevConsole::RowAt(std::size_t index, bool& created) {
  if (index < _logItems.size()) return _logItems[index];
  engine::Text* row = nullptr;
  if (!_logItemsPool.empty()) {
    row = _logItemsPool.back();
    _logItemsPool.pop_back();
    row->transform()->SetParent(contentFrame, false);
    row->sceneObject()->SetActive(true);
  } else {
    // logInstance must be set before the first item is shown, since an empty function would throw
    // here.
    row = logInstance(contentFrame);
    if (auto* field = row->GetComponent<LogFieldInstance>()) field->redirectTarget = scrollRect;
    created = true;
  }
  _logItems.push_back(row);
  return row;
}

void MemoryDevConsole::RefreshUI() {
  items_.clear();
  uint64_t engineObjects = 0;
  switch (_environment) {
    case MemoryEnvironment::Client:
      for (const Item& item : _dumps[_context]) items_.push_back(&item);
      engineObjects = PluginEngineObjects();
      break;
    case MemoryEnvironment::Server:
      if (_hasLuauDebugger && _luauDebugger->Alive()) {
        _luauDebugger->ServerMemDump(_context, items_);
        engineObjects = _luauDebugger->ServerEngineObjects();
      }
      break;
    default:
      throw std::logic_error("unknown environment");
  }
  // Ties keep the dump's order: the items sit in one array, in that order. (std::sort
  // rather than a stable sort, which would take a buffer each refresh.)
  if (_sort == MemorySort::Bytes)
    std::sort(items_.begin(), items_.end(),
              [](const Item* a, const Item* b) { return a->Bytes != b->Bytes ? a->Bytes > b->Bytes : a < b; });
  else if (_sort == MemorySort::Alphabetical)
    std::sort(items_.begin(), items_.end(), [](const Item* a, const Item* b) {
      const int order = CompareIgnoringCase(a->ShortName(), b->ShortName());
      return order != 0 ? order < 0 : a < b;
    });

  uint64_t total = 0;
  std::size_t used = 0;
  bool created = false;
  for (const Item* item : items_) {
    // Added before the search filter, so the total also covers the categories that the search
    // hides.
    total += item->Bytes;
    if (!_searchTerm.empty() && !ContainsIgnoringCase(item->ShortName(), _searchTerm)) continue;
    engine::Text* row = RowAt(used++, created);
    text_.clear();
    text_ += item->ShortName();
    text_ += kSizeOpen;
    AppendBytes(text_, item->Bytes);
    text_ += kSizeClose;
    // Writes only on a difference, and assign copies the characters, leaving text_ and its
    // capacity for the next row.
    if (row->text != text_) row->text.assign(text_);
  }
  // Takes surplus rows off the end: with three rows and one used, two are hidden and pooled. Rows
  // belong to positions, not to categories, so any row can show any item later.
  while (_logItems.size() > used) {
    engine::Text* row = _logItems.back();
    _logItems.pop_back();
    row->sceneObject()->SetActive(false);
    if (poolFrame != nullptr) row->transform()->SetParent(poolFrame, false);
    _logItemsPool.push_back(row);
  }
  if (totalBytesLabel != nullptr) {
    text_.assign("Total: <b><color=\"green\">");
    AppendBytes(text_, total);
    text_ += kSizeClose;
    if (totalBytesLabel->text != text_) totalBytesLabel->text.assign(text_);
  }
  if (engineObjectsLabel != nullptr) {
    text_.assign("Engine Objects: <b><color=\"green\">");
    fmt::format_to(std::back_inserter(text_), "{}", engineObjects);
    text_ += kSizeClose;
    if (engineObjectsLabel->text != text_) engineObjectsLabel->text.assign(text_);
  }
  // Only newly made rows force a rebuild here; a row taken back from the pool does not set
  // created.
  if (created && contentFrame != nullptr) RebuildLayout(contentFrame);
}

}  // namespace corvend::devconsole
