#pragma once

#include <ioapi.h>

#include <cstdint>
#include <span>
#include <vector>

namespace corvend::engine::detail {

// A minizip stream over bytes in memory: read-only over a span, or growing a vector
// when writing. Seeks outside the data fail instead of being clamped.
struct ZipMemoryStream {
    std::span<const uint8_t> input;
    std::vector<uint8_t>* output = nullptr;
    uint64_t position = 0;
};

// minizip's I/O table for a ZipMemoryStream; pass the stream's address as the "path".
zlib_filefunc64_def ZipMemoryFunctions();

}  // namespace corvend::engine::detail
