#pragma once
// The console's Memory tab: the script VM's memory by category for the Game or Protected
// context, of this process or of the game server (its diagnostics object's synchronised
// breakdowns), with sorting, search, a total and the engine-object count, refreshed once
// per second while the tab is shown. Rows are pooled, never destroyed by the tab.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/luau_context.h"
#include "core/luau_plugin.h"
#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"

namespace corvend::engine {
class InputField;
class RectTransform;
class SceneObject;
class ScrollRect;
class Text;
class Transform;
}  // namespace corvend::engine

namespace corvend::devconsole {

enum class MemoryEnvironment : int32_t { Client = 0, Server = 1 };
enum class MemorySort : int32_t { None = 0, Bytes = 1, Alphabetical = 2 };

// The game server's per-context breakdowns as the scene's networked diagnostics hold them.
// The diagnostics are another subsystem's; the program (or a test host) installs `find`.
class IServerMemoryDumps {
 public:
  using Item = core::LuauMemoryCategoryDumpItem;
  virtual ~IServerMemoryDumps() = default;
  // Whether the diagnostics object still exists.
  virtual bool Alive() = 0;
  // Asks the server for a fresh breakdown (answered at most once a second per context).
  virtual void FetchServerMemoryDump(core::LuauContext context) = 0;
  // Appends the items of the last breakdown of `context`, in its order, pointing into one
  // array (nothing when there is none).
  virtual void ServerMemDump(core::LuauContext context, std::vector<const Item*>& out) = 0;
  virtual uint64_t ServerEngineObjects() = 0;
  // `changed` runs with the context of each breakdown that changes, until unsubscribed.
  virtual engine::EventToken SubscribeServerMemDump(std::function<void(core::LuauContext)> changed) = 0;
  virtual void UnsubscribeServerMemDump(engine::EventToken token) = 0;

  // The loaded scenes' diagnostics, or null.
  static inline std::function<std::shared_ptr<IServerMemoryDumps>()> find;
};

class MemoryDevConsole final : public engine::Behaviour {
  CORVEND_OBJECT(MemoryDevConsole)

 public:
  using Item = core::LuauMemoryCategoryDumpItem;

  float refreshRate = 1;
  // Makes one row under `parent`: a read-only text with a LogFieldInstance.
  std::function<engine::Text*(engine::Transform* parent)> logInstance;
  engine::ScrollRect* scrollRect = nullptr;
  engine::RectTransform* contentFrame = nullptr;
  // Where pooled rows wait, out of the layout (an inactive holder of the window).
  engine::Transform* poolFrame = nullptr;
  engine::InputField* searchField = nullptr;
  engine::Text* totalBytesLabel = nullptr;
  engine::Text* engineObjectsLabel = nullptr;
  engine::SceneObject* sortedButton = nullptr;
  engine::Color sortedButtonBackgroundColorActive{0.22f, 0.45f, 0.25f, 1};
  engine::Color sortedButtonBackgroundColorInactive{0.2f, 0.2f, 0.22f, 1};
  engine::Color sortedButtonTextColorActive{1, 1, 1, 1};
  engine::Color sortedButtonTextColorInactive{0.75f, 0.75f, 0.75f, 1};

  // The controls' handlers.
  void OnContextDropdownSelected(int32_t index);
  void OnEnvironmentDropdownSelected(int32_t index);
  void OnSearchFieldChanged(const std::string& text);
  void OnSortedButtonClicked();

  void Refresh();
  void RefreshUI();
  static std::string FormatBytes(uint64_t bytes);

  // Where this process's figures come from: the script plugin (while the script host is
  // up; nothing otherwise). A test host may read them elsewhere.
  static inline std::function<void(core::LuauContext, std::vector<Item>&)> readClientDump;
  static inline std::function<uint64_t()> readEngineObjectCount;

  core::LuauContext context() const { return _context; }
  MemoryEnvironment environment() const { return _environment; }
  MemorySort sort() const { return _sort; }
  const std::string& searchTerm() const { return _searchTerm; }
  // This process's last dump of `context`.
  const std::vector<Item>& Dump(core::LuauContext context) const;
  // The rows on screen, in display order, and the rows kept for reuse.
  const std::vector<engine::Text*>& Rows() const { return _logItems; }
  std::size_t PooledRows() const { return _logItemsPool.size(); }
  bool HasLuauDebugger() const { return _hasLuauDebugger; }

 protected:
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void FindLuauDebugger();
  void ForgetLuauDebugger();
  void RecolourSortButton();
  engine::Text* RowAt(std::size_t index, bool& created);

  core::LuauContext _context = core::LuauContext::Game;
  MemoryEnvironment _environment = MemoryEnvironment::Client;
  MemorySort _sort = MemorySort::None;
  float _lastRefreshTime = 0;
  std::map<core::LuauContext, std::vector<Item>> _dumps;
  std::shared_ptr<IServerMemoryDumps> _luauDebugger;
  bool _hasLuauDebugger = false;
  engine::EventToken memDumpToken_ = 0;
  std::string _searchTerm;
  std::vector<engine::Text*> _logItems;
  std::vector<engine::Text*> _logItemsPool;
  engine::EventToken resetToken_ = 0;
  engine::EventToken sceneToken_ = 0;
  bool started_ = false;
  // Scratch kept across refreshes, so a refresh with pooled rows allocates nothing.
  std::vector<const Item*> items_;
  std::string text_;
};

}  // namespace corvend::devconsole
