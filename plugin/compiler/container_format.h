#pragma once

// The container's layout, for the compiler's own writer: Compile translates straight into
// the container's bytes (header room in front of the text, checksum after it) instead of
// copying the translation into a new string.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvend::luau::detail {

// Bytes in front of the translated source for a chunk name of `nameSize` bytes.
constexpr size_t ContainerHeaderSize(size_t nameSize) { return 4 + 4 + 4 + nameSize + 4; }

// `bytes` holds ContainerHeaderSize(chunkName.size()) bytes of room, then the translated
// source: fills in the header and appends the checksum.
void SealContainer(std::string& bytes, std::string_view chunkName);

}  // namespace corvend::luau::detail
