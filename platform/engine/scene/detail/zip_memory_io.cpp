/*
 * Lets minizip read and write archives in memory by supplying its file callbacks. Opening hands
 * back the address passed as the path, so that same stream object reaches the later calls and
 * carries the shared position. If an output vector is set, all calls work on it and the input span
 * is ignored.
 */
#include "platform/engine/scene/detail/zip_memory_io.h"

#include <algorithm>
#include <cstring>

namespace corvend::engine::detail {
namespace {

uint64_t Size(const ZipMemoryStream& s) { return s.output ? s.output->size() : s.input.size(); }

voidpf ZCALLBACK Open(voidpf, const void* path, int) { return const_cast<void*>(path); }

uLong ZCALLBACK Read(voidpf, voidpf stream, void* buf, uLong size) {
    auto& s = *static_cast<ZipMemoryStream*>(stream);
    const uint64_t total = Size(s);
    // Reading at the end gives zero bytes; this also keeps the subtraction below from wrapping.
    if (s.position >= total) return 0;
    const uint64_t n = std::min<uint64_t>(size, total - s.position);
    const uint8_t* data = s.output ? s.output->data() : s.input.data();
    std::memcpy(buf, data + s.position, n);
    s.position += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK Write(voidpf, voidpf stream, const void* buf, uLong size) {
    auto& s = *static_cast<ZipMemoryStream*>(stream);
    if (!s.output) return 0;
    // Grows only past the end, so earlier bytes can be rewritten in place: 4 bytes at position 8
    // of 10 give a size of 12.
    if (s.position + size > s.output->size()) s.output->resize(s.position + size);
    std::memcpy(s.output->data() + s.position, buf, size);
    s.position += size;
    return size;
}

ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) { return static_cast<ZipMemoryStream*>(stream)->position; }

long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& s = *static_cast<ZipMemoryStream*>(stream);
    uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: base = s.position; break;
        case ZLIB_FILEFUNC_SEEK_END: base = Size(s); break;
        default: return -1;
    }
    // Comparing the offset first keeps the subtraction from wrapping. With size 100, position 90
    // and offset 20 from the current position, 90 > 80 fails; landing exactly on the end is
    // allowed.
    if (offset > Size(s) || base > Size(s) - offset) return -1;
    s.position = base + offset;
    return 0;
}

int ZCALLBACK Close(voidpf, voidpf) { return 0; }
int ZCALLBACK TestError(voidpf, voidpf) { return 0; }

}  // namespace

zlib_filefunc64_def ZipMemoryFunctions() {
    zlib_filefunc64_def f{};
    f.zopen64_file = Open;
    f.zread_file = Read;
    f.zwrite_file = Write;
    f.ztell64_file = Tell;
    f.zseek64_file = Seek;
    f.zclose_file = Close;
    f.zerror_file = TestError;
    f.opaque = nullptr;
    return f;
}

}  // namespace corvend::engine::detail
