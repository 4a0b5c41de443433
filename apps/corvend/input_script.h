#pragma once
// Timed input for headless runs (`corvend run --input FILE`): one event per line,
//
//   FRAME key down|up|press KEY      KEY as the keyboard names it ("space", "a", "left shift")
//   FRAME text TEXT                  typed characters (the rest of the line, UTF-8)
//   FRAME mouse move X Y             pointer position in screen pixels
//   FRAME mouse down|up BUTTON       left, right, middle, forward or back
//   FRAME scroll DX DY               wheel movement
//
// FRAME counts the frames run, from 0 (or from the first frame a start condition holds);
// an event takes effect in the input update of its frame. Blank lines and lines starting
// with '#' are skipped.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvend::cli {

class InputScript {
 public:
  static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

  struct Event {
    long frame = 0;
    std::function<void()> inject;
  };

  InputScript() = default;
  InputScript(const InputScript&) = delete;
  InputScript& operator=(const InputScript&) = delete;
  ~InputScript() { Uninstall(); }

  // False with "line N: ..." in `error`.
  static bool Parse(std::string_view text, InputScript& out, std::string& error);
  static bool Load(const std::string& path, InputScript& out, std::string& error);

  // Injects each event at the start of its frame, before the input update, from now on;
  // with `startWhen`, frames count from the first one in which it holds.
  void Install(std::function<bool()> startWhen = nullptr);
  void Uninstall();
  bool empty() const { return events_.empty(); }

 private:
  std::vector<Event> events_;  // by frame
  std::size_t next_ = 0;
  long frame_ = 0;
  std::uint64_t hook_ = 0;
  bool installed_ = false;
  std::function<bool()> startWhen_;
};

}  // namespace corvend::cli
