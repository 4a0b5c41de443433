// libFuzzer target: the Luau front end must never crash, hang or run away on any input,
// and what it accepts must come out as a well-formed container.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugin/compiler/compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    corvend::luau::TranslateResult result = corvend::luau::Compile(source, "fuzz");
    if (result.ok) {
        corvend::luau::Container container;
        std::string error;
        if (!corvend::luau::ReadContainer(result.source, container, error)) std::abort();
    } else if (result.error.rfind("fuzz:", 0) != 0) {
        std::abort();
    }
    return 0;
}
