// Any bytes given to ReadContainer: refused with a reason, or read into views that lie within
// them and write back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugin/compiler/compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    corvend::luau::Container c;
    std::string error;
    if (!corvend::luau::ReadContainer(bytes, c, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    auto inside = [&](std::string_view part) {
        return part.data() >= bytes.data() && part.data() + part.size() <= bytes.data() + bytes.size();
    };
    if (!inside(c.chunkName) || !inside(c.source)) std::abort();
    // The current format writes the same parts back; an accepted input of it is that output.
    const std::string again = corvend::luau::WriteContainer(c.chunkName, c.source);
    if (size > 4 && data[4] == 2 && again != bytes) std::abort();
    corvend::luau::Container d;
    if (!corvend::luau::ReadContainer(again, d, error) || d.chunkName != c.chunkName || d.source != c.source)
        std::abort();
    return 0;
}
