/*
 * Turns a text script of timed input into events sorted by frame and replays them from a player
 * loop hook. Load reads a size-limited file and passes its text to Parse, which has ParseLine
 * build a closure for each event; the closure does the injection when its frame comes. Install
 * registers a hook that captures the script's address, so the object must outlive the hook, which
 * Uninstall, also run by the destructor, ensures.
 */
#include "apps/corvend/input_script.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/engine/input/devices.h"
#include "platform/engine/player_loop.h"

namespace corvend::cli {

namespace {

// Before the input update (order -50), so an event counts in its own frame.
constexpr int kInjectOrder = -100;

// The words are views into line, not copies. ParseLine depends on that when it subtracts pointers
// to find a word's offset.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole word must be a number: "12x" fails because parsing stops at the x. By then out may
// already hold 12, so callers must not use it after a false result.
template <class N>
bool Number(std::string_view s, N& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool MouseButtonNamed(std::string_view name, engine::MouseButton& out) {
  static constexpr std::pair<std::string_view, engine::MouseButton> kButtons[] = {
      {"left", engine::MouseButton::Left},       {"right", engine::MouseButton::Right},
      {"middle", engine::MouseButton::Middle},   {"forward", engine::MouseButton::Forward},
      {"back", engine::MouseButton::Back}};
  // The comma expression stores the button and then yields true; with no match, out is left
  // untouched.
  for (const auto& [n, b] : kButtons)
    if (n == name) return out = b, true;
  return false;
}

// The event of one line, or an error text.
std::string ParseLine(std::string_view line, InputScript::Event& event) {
  const std::vector<std::string_view> w = Words(line);
  if (w.size() < 2 || !Number(w[0], event.frame) || event.frame < 0) return "expected FRAME and an event";
  const std::string_view kind = w[1];
  if (kind == "key") {
    // Key names may hold a space ("left shift"): the name is the rest of the line.
    if (w.size() < 4) return "expected key down|up|press KEY";
    // The search starts after the action word, so a key name that repeats earlier text is not
    // found too soon. In "5 key down left shift" it starts at 10 and finds 11, which makes the
    // name "left shift".
    const size_t at = line.find(w[3], static_cast<size_t>(w[2].data() - line.data()) + w[2].size());
    std::string_view name = line.substr(at);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.remove_suffix(1);
    const auto key = engine::KeyFromName(name);
    if (!key) return "unknown key '" + std::string(name) + "'";
    const engine::Key k = *key;
    if (w[2] == "down") event.inject = [k] { engine::InputInjection::KeyDown(k); };
    else if (w[2] == "up") event.inject = [k] { engine::InputInjection::KeyUp(k); };
    else if (w[2] == "press") event.inject = [k] { engine::InputInjection::KeyPress(k); };
    else return "key events are down, up or press, not '" + std::string(w[2]) + "'";
    return {};
  }
  if (kind == "text") {
    // Just one separator is skipped, and further blanks belong to the text: "3 text  hi" with two
    // spaces types " hi". If nothing follows, at lies past the end and the text is empty.
    const size_t at = static_cast<size_t>(w[1].data() - line.data()) + w[1].size() + 1;
    std::string text(at < line.size() ? line.substr(at) : std::string_view());
    if (!text.empty() && text.back() == '\r') text.pop_back();
    event.inject = [text] { engine::InputInjection::Text(text); };
    return {};
  }
  if (kind == "mouse" && w.size() == 5 && w[2] == "move") {
    float x = 0, y = 0;
    if (!Number(w[3], x) || !Number(w[4], y)) return "expected mouse move X Y";
    event.inject = [x, y] { engine::InputInjection::MouseMove({x, y}); };
    return {};
  }
  if (kind == "mouse" && w.size() == 4 && (w[2] == "down" || w[2] == "up")) {
    engine::MouseButton b;
    if (!MouseButtonNamed(w[3], b)) return "unknown mouse button '" + std::string(w[3]) + "'";
    const bool down = w[2] == "down";
    event.inject = [b, down] { engine::InputInjection::MouseButton(b, down); };
    return {};
  }
  if (kind == "scroll" && w.size() == 4) {
    float dx = 0, dy = 0;
    if (!Number(w[2], dx) || !Number(w[3], dy)) return "expected scroll DX DY";
    event.inject = [dx, dy] { engine::InputInjection::Scroll({dx, dy}); };
    return {};
  }
  // Mouse and scroll lines with the wrong number of words also end up here, since the branches
  // above test the count along with the kind.
  return "unknown event '" + std::string(line) + "'";
}

}  // namespace

bool InputScript::Parse(std::string_view text, InputScript& out, std::string& error) {
  // Clearing lets out be reused. After a failure it holds the events read before the bad line,
  // still unsorted.
  out.events_.clear();
  out.next_ = 0;
  size_t lineNo = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNo;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    Event e;
    if (const std::string why = ParseLine(line.substr(first), e); !why.empty()) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    }
    out.events_.push_back(std::move(e));
  }
  // The sort is stable, so events of the same frame keep their order in the file; a key down
  // followed by its up would otherwise risk being swapped.
  std::stable_sort(out.events_.begin(), out.events_.end(),
                   [](const Event& a, const Event& b) { return a.frame < b.frame; });
  return true;
}

bool InputScript::Load(const std::string& path, InputScript& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read '" + path + "'";
    return false;
  }
  // One byte above the limit is requested: a file of exactly kMaxFileBytes passes, and a longer
  // one shows itself without being read whole.
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail bits, which is normal here; gcount tells
  // how much arrived.
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) {  // opened but unreadable, such as a directory
    error = "cannot read '" + path + "'";
    return false;
  }
  if (text.size() > kMaxFileBytes) {
    error = "'" + path + "' is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    return false;
  }
  if (!Parse(text, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

void InputScript::Install(std::function<bool()> startWhen) {
  // A second call while installed changes nothing, and its startWhen is dropped.
  if (installed_) return;
  installed_ = true;
  startWhen_ = std::move(startWhen);
  hook_ = engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FrameBegin, kInjectOrder, "input script",
                                      [this] {
                                        // The condition is asked once per frame until it holds,
                                        // then discarded. Play begins in that same frame, as frame
                                        // 0, and a later false no longer matters.
                                        if (startWhen_) {
                                          if (!startWhen_()) return;
                                          startWhen_ = nullptr;
                                        }
                                        // Runs all events that are due, including several for one
                                        // frame. next_ moves on before inject is called.
                                        while (next_ < events_.size() && events_[next_].frame <= frame_)
                                          events_[next_++].inject();
                                        ++frame_;
                                      });
}

void InputScript::Uninstall() {
  // The guard makes the destructor harmless after an explicit call. next_ and frame_ are kept, so
  // a later Install goes on from the same position.
  if (!installed_) return;
  engine::PlayerLoop::RemoveHook(hook_);
  installed_ = false;
}

}  // namespace corvend::cli
