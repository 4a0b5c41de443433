#pragma once

// The scripts' pattern functions (string.find, match, gmatch and gsub). They match as
// LuaJIT's own do, but count their steps and stop with the script time limit's error
// once the calling state's deadline has passed, so a backtracking pattern cannot hang
// the process; nesting is bounded so that a deep pattern cannot overflow the C stack.

struct lua_State;

namespace corvend::plugin {

// Adds pattern_find, pattern_match, pattern_gmatch and pattern_gsub to the prelude's
// primitive table at stack index `primitives`.
void RegisterStringPatterns(lua_State* L, int primitives);

}  // namespace corvend::plugin
