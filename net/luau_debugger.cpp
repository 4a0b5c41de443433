/*
 * Answers script diagnostics requests on the server and carries the results to clients as
 * synchronised values. A request starts in one of the Fetch methods, which send a command from a
 * client or run the command body in place on the server. The body checks role, login, context and
 * rate before the costly work, then stores its result and marks it as changed. SerializeSyncVars
 * writes the marked values and DeserializeSyncVars takes them in the same order, so the two must
 * change together.
 */
#include "net/luau_debugger.h"

#include <exception>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "core/luau_object_listing.h"
#include "core/luau_plugin.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/netfw/network.h"
#include "platform/object/registration.h"

namespace corvend::net {

namespace {

using core::LuauContext;
using engine::Debug;

// The context arrives as a plain integer from a client, so it is checked before the cast. Slot
// depends on this, as it puts anything but Game in place 1.
bool IsScriptContext(std::int32_t context) {
  return context == core::ToInt(LuauContext::Game) || context == core::ToInt(LuauContext::Protected);
}
std::size_t Slot(LuauContext context) { return context == LuauContext::Game ? 0 : 1; }

bool SameVersion(const LuauBytecodeVersion& a, const LuauBytecodeVersion& b) {
  return a.Min == b.Min && a.Max == b.Max && a.Target == b.Target;
}

// Calls from clients count only once their login was accepted.
bool Authenticated(const netfw::NetworkConnectionToClient* sender) {
  // A null sender is the server's own call, which needs no login.
  return sender == nullptr || sender->isAuthenticated();
}

// Connections a listing limit is kept for before the stale ones are dropped.
constexpr std::size_t kListingEntriesBeforePrune = 64;

}  // namespace

const netfw::Command<CorvendLuauDebugger, std::int32_t> CorvendLuauDebugger::kFetchServerMemoryDump{
    "CorvendLuauDebugger", "FetchServerMemoryDump", &CorvendLuauDebugger::CmdFetchServerMemoryDump, true};
const netfw::Command<CorvendLuauDebugger, std::int32_t> CorvendLuauDebugger::kFetchServerLuauInstanceIds{
    "CorvendLuauDebugger", "FetchServerLuauInstanceIds", &CorvendLuauDebugger::CmdFetchServerLuauInstanceIds, true};

CorvendLuauDebugger::CorvendLuauDebugger() {
  // Every process starts from its own plugin's values; a client's become the server's
  // with the initial state.
  try {
    // The reads run in order, so if one throws, the members after it keep their initial values and
    // the component is still created.
    luauPluginVersion_ = core::LuauPlugin::GetLuauPluginVersion();
    bytecodeVersion_ = core::LuauPlugin::GetBytecodeVersion();
    serverEngineObjects_ = core::LuauPlugin::GetEngineObjectCount();
  } catch (const std::exception& e) {
    Debug::LogWarning(std::string("[CorvendLuauDebugger] The script plugin's versions are not known: ") + e.what());
  }
}

CorvendLuauDebugger* CorvendLuauDebugger::CreateInScene() {
  object::Ref<engine::SceneObject> obj = engine::SceneObject::Create(kObjectName);
  obj->SetSceneFileId(kSceneFileId);
  obj->AddComponent<netfw::NetworkIdentity>();
  return obj->AddComponent<CorvendLuauDebugger>();
}

CorvendLuauDebugger* CorvendLuauDebugger::Instance() {
  return engine::EngineObject::FindFirstObjectByType<CorvendLuauDebugger>(engine::FindObjectsInactive::Include);
}

std::string CorvendLuauDebugger::FetchLuauEngineInstanceIds(LuauContext context) {
  return core::LuauObjectListing::FetchLuauEngineInstanceIds(context);
}

double CorvendLuauDebugger::Now() { return engine::Time::unscaledTimeAsDouble(); }

void CorvendLuauDebugger::FetchServerMemoryDump(LuauContext context) {
  if (isServer()) CmdFetchServerMemoryDump(nullptr, core::ToInt(context));
  else kFetchServerMemoryDump.Send(*this, core::ToInt(context));
}

void CorvendLuauDebugger::FetchServerLuauInstanceIds(LuauContext context) {
  if (!isServer()) {
    kFetchServerLuauInstanceIds.Send(*this, core::ToInt(context));
    return;
  }
  CmdFetchServerLuauInstanceIds(nullptr, core::ToInt(context));
  // A server without a client of its own has no hook to show it: the asker sees it here.
  if (!isClient()) Debug::Log(luauObjectsDebugString_);
}

void CorvendLuauDebugger::CmdFetchServerMemoryDump(netfw::NetworkConnectionToClient* sender, std::int32_t context) {
  if (!isServer()) {
    Debug::LogError("Command FetchServerMemoryDump called on client.");
    return;
  }
  // Refused calls return before any time is recorded, so they cannot use up the second that all
  // callers share.
  if (!Authenticated(sender) || !IsScriptContext(context)) return;
  const auto ctx = static_cast<LuauContext>(context);
  // One breakdown per context per second, whoever asks.
  const double now = Now();
  double& last = lastServerMemDumpUpdate_[Slot(ctx)];
  // The first request passes because the stored time starts at minus infinity. After one served at
  // 10.0, a request at 10.5 is dropped and one at 11.0 is served.
  if (now - last < MinServerMemDumpUpdateInterval) return;
  // Set before the plugin is asked, so a failed breakdown also counts against the limit.
  last = now;

  // The plugin is handed a copy of the previous breakdown to work on. If it throws, the
  // synchronised entry is left as it was.
  std::vector<core::LuauMemoryCategoryDumpItem> items;
  if (const MemoryDumpItemList* held = ServerMemDump.Find(ctx); held && *held)
    for (const MemoryDumpItemRecord& item : **held)
      if (item) items.push_back(*item);
  try {
    core::LuauPlugin::GetMemoryCategoryDump(ctx, items);
  } catch (const std::exception& e) {
    Debug::LogError(std::string("[CorvendLuauDebugger] Memory breakdown failed: ") + e.what());
    return;
  }
  // Built as a present, empty list, so a context without categories is stored as empty and not as
  // null.
  MemoryDumpItemList list(std::in_place);
  list->reserve(items.size());
  for (core::LuauMemoryCategoryDumpItem& item : items) list->emplace_back(std::move(item));
  ServerMemDump.Set(ctx, std::move(list));
  SetSyncVar(serverEngineObjects_, core::LuauPlugin::GetEngineObjectCount(), kEngineObjectsBit);
}

void CorvendLuauDebugger::CmdFetchServerLuauInstanceIds(netfw::NetworkConnectionToClient* sender,
                                                        std::int32_t context) {
  if (!isServer()) {
    Debug::LogError("Command FetchServerLuauInstanceIds called on client.");
    return;
  }
  if (!Authenticated(sender) || !IsScriptContext(context)) return;
  const auto ctx = static_cast<LuauContext>(context);
  // Each connection gets one listing per context per second: a listing walks every
  // object the context tracks.
  const double now = Now();
  if (lastListingByConnection_.size() >= kListingEntriesBeforePrune) {
    // An entry goes only when both its times are at least a second old. That loses nothing, since
    // a new entry starts at minus infinity and would pass the limit too. Younger entries stay, so
    // the map can grow past 64.
    std::erase_if(lastListingByConnection_, [now](const auto& entry) {
      return now - entry.second[0] >= MinServerMemDumpUpdateInterval &&
             now - entry.second[1] >= MinServerMemDumpUpdateInterval;
    });
  }
  const int key = sender ? sender->connectionId() : -1;
  constexpr double kNever = -std::numeric_limits<double>::infinity();
  // try_emplace leaves a known connection's times alone. The two contexts have separate places, so
  // a Game listing does not hold back a Protected one.
  double& last = lastListingByConnection_.try_emplace(key, std::array<double, 2>{kNever, kNever}).first->second[Slot(ctx)];
  if (now - last < MinServerMemDumpUpdateInterval) return;
  last = now;
  // One text serves both contexts, so each new listing replaces the last one of either.
  SetLuauObjectsDebugString("SERVER " + FetchLuauEngineInstanceIds(ctx));
}

void CorvendLuauDebugger::OnStartServer() {
  try {
    SetSyncVar(luauPluginVersion_, core::LuauPlugin::GetLuauPluginVersion(), kPluginVersionBit);
    const LuauBytecodeVersion version = core::LuauPlugin::GetBytecodeVersion();
    // Compared and marked by hand, so versions equal to those read in the constructor are not sent
    // as a change.
    if (!SameVersion(version, bytecodeVersion_)) {
      bytecodeVersion_ = version;
      SetSyncVarDirtyBit(kBytecodeVersionBit);
    }
    SetSyncVar(serverEngineObjects_, core::LuauPlugin::GetEngineObjectCount(), kEngineObjectsBit);
  } catch (const std::exception& e) {
    Debug::LogError(std::string("[CorvendLuauDebugger] The script plugin's versions are not known: ") + e.what());
  }
  // Stands outside the try block, so the build hash is set even when the plugin's values could not
  // be read. Without a versionHash function it is empty.
  SetSyncVar(serverPlayerVersion_, versionHash ? versionHash() : std::string(), kPlayerVersionBit);
}

void CorvendLuauDebugger::SetLuauObjectsDebugString(std::string text) {
  SetSyncVar(luauObjectsDebugString_, std::move(text), kObjectsDebugStringBit,
             [this](const std::string&, const std::string& now) { OnLuauObjectsDebugStringChanged(now); });
}

void CorvendLuauDebugger::OnLuauObjectsDebugStringChanged(const std::string& text) { Debug::Log(text); }

// Each NextBit call moves on to the next mask bit, so the order of these lines decides which bit a
// value has. It must match the bit constants and the reading side.
void CorvendLuauDebugger::SerializeSyncVars(netfw::SyncWriter& s) {
  NetworkBehaviour::SerializeSyncVars(s);
  netfw::NetworkWriter& w = s.writer();
  if (s.Includes(s.NextBit())) w.WriteString(luauPluginVersion_);
  if (s.Includes(s.NextBit())) {
    w.WriteInt32(bytecodeVersion_.Min);
    w.WriteInt32(bytecodeVersion_.Max);
    w.WriteInt32(bytecodeVersion_.Target);
  }
  if (s.Includes(s.NextBit())) w.WriteString(serverPlayerVersion_);
  if (s.Includes(s.NextBit())) w.WriteString(luauObjectsDebugString_);
  if (s.Includes(s.NextBit())) w.WriteUInt64(serverEngineObjects_);
  netfw::SyncField(s, ServerMemDump);
}

void CorvendLuauDebugger::DeserializeSyncVars(netfw::SyncReader& s) {
  NetworkBehaviour::DeserializeSyncVars(s);
  netfw::NetworkReader& r = s.reader();
  // NextBit is called for absent values too; skipping a call would pair the later values with the
  // wrong bits.
  if (s.Includes(s.NextBit())) luauPluginVersion_ = r.ReadString();
  if (s.Includes(s.NextBit())) {
    bytecodeVersion_.Min = r.ReadInt32();
    bytecodeVersion_.Max = r.ReadInt32();
    bytecodeVersion_.Target = r.ReadInt32();
  }
  if (s.Includes(s.NextBit())) serverPlayerVersion_ = r.ReadString();
  if (s.Includes(s.NextBit())) {
    std::string text = r.ReadString();
    // An unchanged text is not logged again. For a late joiner the held text is still empty, so
    // the server's last listing is logged once with the initial state.
    if (text != luauObjectsDebugString_) {
      luauObjectsDebugString_ = std::move(text);
      OnLuauObjectsDebugStringChanged(luauObjectsDebugString_);
    }
  }
  if (s.Includes(s.NextBit())) serverEngineObjects_ = r.ReadUInt64();
  netfw::SyncField(s, ServerMemDump);
}

void RegisterLuauDebugger() {
  // Repeated calls, also from several threads, define the module and register the type a single
  // time.
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Net.LuauDebugger");
    object::Register<CorvendLuauDebugger>(module, "Code.Luau", "CorvendLuauDebugger")
        .Base<netfw::NetworkBehaviour>()
        .Constructor<>();
  });
}

}  // namespace corvend::net
