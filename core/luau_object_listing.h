#pragma once
// The listing of the engine objects a script context's VM references, by
// "[type] name", most frequent first: what the console's "luauobjects" shows for this
// process and what a game server sends its clients for its own contexts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/luau_context.h"

namespace corvend::core {

struct LuauObjectListing {
  // Lines of a listing kept at most.
  static constexpr std::size_t kMaxKeys = 20;
  // Keys are cut to this many characters: scripts name their objects, and a server sends
  // its listing to every client.
  static constexpr std::size_t kMaxKeyCharacters = 200;

  // "OBJECTS:\n", then "{key}: {count}\n" for the kMaxKeys most frequent keys (a tie goes
  // to the key seen first). Ids that resolve to nothing or to something other than an
  // engine object are skipped; a destroyed object's key names it "(Destroyed)".
  static std::string Describe(std::span<const std::int32_t> instanceIds);
  // Describe over every id the plugin tracks for the context.
  static std::string FetchLuauEngineInstanceIds(LuauContext context);
};

}  // namespace corvend::core
