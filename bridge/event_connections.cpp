/*
 * Connects script functions to host events and filters what those events hand over. Connect checks
 * access, the argument and the event's signature, then registers a callback wrapper, adds a
 * handler to the event and stores an undo step under a connection id. When the event fires, the
 * handler filters its arguments unless the context is Protected, then calls the wrapper method for
 * that argument count. s_owners maps an id to the context that made it, which DisconnectEvent
 * checks before it removes the connection.
 */
#include "bridge/event_connections.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "bridge/bridge_services.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/thread_data_manager.h"
#include "platform/object/containers.h"

namespace corvend::bridge {

using core::LuauContext;
using core::LuauCore;
namespace luau_values = core::luau_values;
using object::Value;

// Matches the largest wrapper method, HandleEventDelayed4, and sizes the handler's buffer of
// filtered arguments; raising it needs a new case in the switch too.
constexpr size_t kMaxHandlerParameters = 4;

// The first match wins: "onClick" looks up "Click", then "onClick", then "click". Names under
// three characters are turned away first, so the shortened form has at least one character and
// lower[0] exists.
const object::EventMember* EventConnections::FindEventForName(const object::Type& t, std::string_view name) {
  if (name.size() < 3) return nullptr;
  const std::string_view rest = name.substr(2);
  if (const auto* e = t.FindEvent(rest)) return e;
  if (const auto* e = t.FindEvent(name)) return e;
  std::string lower(rest);
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  return t.FindEvent(lower);
}

int32_t EventConnections::Connect(LuauContext context, const object::Type& t,
                                  const object::EventMember& event, const Value& target,
                                  std::string_view name, const CallArguments& args) {
  void* thread = args.thread;
  const std::string n(name);
  if (!BridgeServices::Get().isMemberAllowed(t, event, context)) {
    return LuauCore::LuauError(thread, "[Corvend] Access denied when trying to read " +
                                           std::string(t.Name()) + "." + std::string(event.Name()) +
                                           " from context " + core::ContextName(context));
  }
  // The count comes first because the next check reads kinds[0].
  if (args.count != 1) return LuauCore::LuauError(thread, "Error: " + n + " takes 1 parameter (a function!)");
  if (args.kinds[0] != POD_LUAFUNCTION || args.IsTable(0))
    return LuauCore::LuauError(thread, "Error: " + n + " parameter must be a function");
  if (!event.IsStatic() && target.IsNull())
    return LuauCore::LuauError(thread, "Error: " + n + " needs an object to connect to");
  const int32_t handle = luau_values::GetParameterAsInt32(0, args.count, args.kinds, args.data, args.sizes);
  // The checks on the signature run before RegisterCallback, so a refused call leaves no wrapper
  // or handler behind. Primitives and enums are value types too, but they pass.
  const auto params = event.HandlerParameterTypes();
  const auto names = event.HandlerParameterNames();
  for (size_t i = 0; i < params.size(); ++i) {
    const object::Type& p = *params[i];
    if (p.IsValueType() && !p.IsPrimitive() && !p.IsEnum()) {
      return LuauCore::LuauError(thread, "Error: " + n + " parameter " +
                                             (i < names.size() ? names[i] : std::string()) +
                                             " is a struct, which won't work with GC without you manually "
                                             "pinning it. Try changing it to a class or wrapping it in a class.");
    }
  }
  // Without this limit the switch's default case would pass on the first four arguments of a
  // longer event and drop the rest unnoticed.
  if (params.size() > kMaxHandlerParameters) {
    return LuauCore::LuauError(thread, "Error: " + n + " has " + std::to_string(params.size()) +
                                           " parameters; scripts can connect to events of at most " +
                                           std::to_string(kMaxHandlerParameters));
  }
  const bool validateContext = event.GetAttribute<object::AttachContext>() != nullptr;
  std::shared_ptr<core::CallbackWrapper> wrapper =
      core::ThreadDataManager::RegisterCallback(context, thread, handle, n, validateContext);
  // The handler holds the wrapper weakly, the undo closure below strongly. Once the last strong
  // reference is gone, an event that still fires finds lock() empty and does nothing.
  std::weak_ptr<core::CallbackWrapper> weak = wrapper;
  const object::EventToken token = event.AddHandler(target, [weak, context](std::span<const Value> given) {
    std::shared_ptr<core::CallbackWrapper> w = weak.lock();
    if (!w) return;
    // A Game listener never gets a platform object from what the event carries.
    Value withheld[kMaxHandlerParameters];
    std::span<const Value> a = given;
    if (context != LuauContext::Protected) {
      const size_t n = std::min(given.size(), kMaxHandlerParameters);
      for (size_t i = 0; i < n; ++i) withheld[i] = ArgumentFor(context, given[i]);
      a = std::span<const Value>(withheld, n);
    }
    switch (a.size()) {
      case 0: w->HandleEventDelayed0(); break;
      case 1: w->HandleEventDelayed1(a[0]); break;
      case 2: w->HandleEventDelayed2(a[0], a[1]); break;
      case 3: w->HandleEventDelayed3(a[0], a[1], a[2]); break;
      default: w->HandleEventDelayed4(a[0], a[1], a[2], a[3]); break;
    }
  });
  const object::EventMember* ev = &event;
  // Captures the target and token of the AddHandler call, so that RemoveHandler gets the same
  // pair. The event member is held by plain pointer and must outlive the connection.
  const int32_t id = LuauCore::AddEventConnection(context, [ev, target, token, wrapper] {
    core::ThreadDataManager::UnregisterCallback(wrapper);
    ev->RemoveHandler(target, token);
  });
  s_owners[id] = context;
  luau_values::WritePropertyToThreadInt32(thread, id);
  return 1;
}

// The owner entry is erased before the removal, so a second call with the same id answers false.
bool EventConnections::DisconnectEvent(LuauContext context, int32_t id) {
  auto it = s_owners.find(id);
  if (it == s_owners.end() || it->second != context) return false;
  s_owners.erase(it);
  return LuauCore::RemoveEventConnection(id);
}

namespace {

// Containers nested deeper than this (or holding themselves) are withheld whole.
constexpr int kMaxWithheldDepth = 16;

Value Withhold(LuauContext context, const Value& v, int depth);

// The n values at(i) with nil for each withheld one; false when none was withheld.
template <class At>
bool WithheldValues(LuauContext context, size_t n, At at, int depth, std::vector<Value>& out) {
  bool any = false;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Value v = at(i);
    out[i] = Withhold(context, v, depth);
    // Compares object identity, so a nested container that was copied counts as a change: in [a,
    // [b]] with b withheld, the inner copy has a new address, and the outer list is therefore
    // copied as well.
    any = any || out[i].AsObject() != v.AsObject();  // only objects are ever replaced
  }
  return any;
}

// A copy of the list or array with nil for each withheld element; null when none is.
object::Ref<object::Object> WithoutWithheld(LuauContext context, const object::IList& items, int depth) {
  std::vector<Value> values;
  if (!WithheldValues(context, items.Count(), [&](size_t i) { return items.GetAt(i); }, depth, values))
    return nullptr;
  if (dynamic_cast<const object::List*>(&items) != nullptr) {
    object::Ref<object::List> list = object::List::Create(items.ElementType());
    for (const Value& v : values) list->Add(v);
    return list;
  }
  object::Ref<object::Array> array = object::Array::Create(items.ElementType(), values.size());
  for (size_t i = 0; i < values.size(); ++i) array->Set(i, values[i]);
  return array;
}

// The same for a dictionary's values; keys never reach scripts.
object::Ref<object::Object> WithoutWithheld(LuauContext context, const object::IDictionary& entries, int depth) {
  std::vector<Value> values;
  if (!WithheldValues(context, entries.Count(), [&](size_t i) { return entries.ValueAt(i); }, depth, values))
    return nullptr;
  object::Ref<object::Dictionary> copy = object::Dictionary::Create(entries.KeyType(), entries.ValueType());
  // A withheld value keeps its key with nil, so the copy has the same keys as the original.
  for (size_t i = 0; i < values.size(); ++i) copy->Set(entries.KeyAt(i), values[i]);
  return copy;
}

// The outermost container has depth 0 and its elements depth 1. A list that holds itself is
// followed through depths 0 to 15 and becomes nil at 16, so it comes out as 16 nested copies
// instead of recursing forever.
Value Withhold(LuauContext context, const Value& v, int depth) {
  if (!v.IsObject()) return v;
  const object::Object* o = v.AsObject();
  const auto* items = dynamic_cast<const object::IList*>(o);
  const auto* entries = items == nullptr ? dynamic_cast<const object::IDictionary*>(o) : nullptr;
  if (items == nullptr && entries == nullptr) {
    std::string scene;
    return BridgeServices::Get().isAccessBlocked(context, v, scene) ? Value() : v;
  }
  if (depth >= kMaxWithheldDepth) return Value();
  object::Ref<object::Object> copy =
      items != nullptr ? WithoutWithheld(context, *items, depth + 1) : WithoutWithheld(context, *entries, depth + 1);
  return copy ? Value(copy) : v;
}

}  // namespace

Value EventConnections::ArgumentFor(LuauContext context, const Value& argument) {
  if (context == LuauContext::Protected || !argument.IsObject()) return argument;
  return Withhold(context, argument, 0);
}

// Drops only the ownership entries; no handler is removed here, and DisconnectEvent answers false
// for these ids afterwards.
void EventConnections::ResetContext(LuauContext context) {
  std::erase_if(s_owners, [context](const auto& entry) { return entry.second == context; });
}

}  // namespace corvend::bridge
