/*
 * Counts open brackets in one pass and keeps the highest count, ignoring brackets inside strings:
 * {"a":[1,"]"]} gives 2.
 */
#include "platform/engine/scene/detail/json_depth.h"

namespace corvend::engine::detail {

size_t JsonNestingDepth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > deepest) deepest = depth;
                break;
            case ']':
            case '}':
                // Surplus closing brackets must not wrap the unsigned count.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return deepest;
}

}  // namespace corvend::engine::detail
