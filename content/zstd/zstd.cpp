/*
 * Compresses and decompresses zstd data, either whole spans in one call or streams block by block.
 * One-shot calls first learn an upper size, from the library's bound or the frame header, and use
 * it to build the result on the stack, in the shared scratch buffer or in a new vector. The
 * streams keep a context and block buffers for their whole life and move data between the caller
 * and a sink or source held by reference, which must outlive them. Library results pass through
 * one of two checks, so one-shot and stream failures surface as different exception types.
 */
#include "content/zstd/zstd.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/engine/debug.h"

namespace corvend::content {
namespace {

// zstd returns sizes and error codes in the same size_t, so a result has to pass through here
// before it is used as a length.
size_t Check(size_t result) {
  if (ZSTD_isError(result)) throw ZstdException(result);
  return result;
}

size_t CheckStream(size_t result) {
  if (ZSTD_isError(result)) throw ZstdStreamException(result);
  return result;
}

std::span<const uint8_t> Range(std::span<const uint8_t> data, size_t start, size_t length) {
  // Testing start first keeps the subtraction from wrapping, and no start + length is formed that
  // could overflow. With 100 bytes, start 90 and length 11 throws because 11 > 10, while start 100
  // with length 0 gives an empty span.
  if (start > data.size() || length > data.size() - start)
    throw std::out_of_range("Range [" + std::to_string(start) + ", +" + std::to_string(length) +
                            ") is outside the data of " + std::to_string(data.size()) + " bytes");
  return data.subspan(start, length);
}

}  // namespace

ZstdException::ZstdException(size_t code) : std::runtime_error(ZSTD_getErrorName(code)) {}
ZstdStreamException::ZstdStreamException(size_t code) : std::runtime_error(ZSTD_getErrorName(code)) {}

// --- one-shot ---

Zstd::Zstd(size_t scratchBufferSize, uint64_t maxDecompressedSize)
    : cctx_(ZSTD_createCCtx()), dctx_(ZSTD_createDCtx()), scratch_(scratchBufferSize),
      maxDecompressedSize_(maxDecompressedSize) {
  // The destructor does not run when a constructor throws, so whichever context was made is freed
  // here; the zstd free functions accept null.
  if (!cctx_ || !dctx_) {
    ZSTD_freeCCtx(cctx_);
    ZSTD_freeDCtx(dctx_);
    throw std::bad_alloc();
  }
}

Zstd::~Zstd() {
  ZSTD_freeCCtx(cctx_);
  ZSTD_freeDCtx(dctx_);
}

int Zstd::MinCompressionLevel() { return ZSTD_minCLevel(); }
int Zstd::MaxCompressionLevel() { return ZSTD_maxCLevel(); }
int Zstd::DefaultCompressionLevel() { return ZSTD_defaultCLevel(); }

size_t Zstd::GetCompressionBound(size_t uncompressedSize) { return Check(ZSTD_compressBound(uncompressedSize)); }

uint64_t Zstd::GetDecompressionBound(std::span<const uint8_t> compressedData) {
  // Both failure values are huge numbers in the same unsigned type, so they must be ruled out
  // before the result counts as a size. The size is only what the header claims.
  const unsigned long long size = ZSTD_getFrameContentSize(compressedData.data(), compressedData.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN) throw ZstdException("Frame header does not carry the content size");
  if (size == ZSTD_CONTENTSIZE_ERROR) throw ZstdException("Data is not a zstd frame");
  return size;
}

std::vector<uint8_t> Zstd::Compress(std::span<const uint8_t> data, int compressionLevel) {
  const size_t bound = GetCompressionBound(data.size());
  // The choice goes by the worst case, not the input length: 1024 bytes of input have a bound
  // above 1024 and already skip the stack. Offering the full bound means compression cannot run
  // out of room.
  if (bound <= kMaxStackSize) {
    uint8_t stack[kMaxStackSize];
    const size_t n = Check(ZSTD_compressCCtx(cctx_, stack, bound, data.data(), data.size(), compressionLevel));
    return std::vector<uint8_t>(stack, stack + n);
  }
  if (scratch_.size() >= bound) {
    const size_t n = Check(ZSTD_compressCCtx(cctx_, scratch_.data(), bound, data.data(), data.size(), compressionLevel));
    return std::vector<uint8_t>(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // The final resize cuts the length but not the capacity, so the returned vector may keep storage
  // for the whole bound.
  std::vector<uint8_t> out(bound);
  out.resize(Check(ZSTD_compressCCtx(cctx_, out.data(), bound, data.data(), data.size(), compressionLevel)));
  return out;
}

std::vector<uint8_t> Zstd::Compress(std::span<const uint8_t> data, size_t start, size_t length, int compressionLevel) {
  return Compress(Range(data, start, length), compressionLevel);
}

size_t Zstd::Compress(std::span<const uint8_t> data, std::span<uint8_t> dst, int compressionLevel) {
  // dst may be smaller than the compression bound; the call throws only if the actual output does
  // not fit.
  return Check(ZSTD_compressCCtx(cctx_, dst.data(), dst.size(), data.data(), data.size(), compressionLevel));
}

std::vector<uint8_t> Zstd::Decompress(std::span<const uint8_t> data) {
  const uint64_t size = GetDecompressionBound(data);
  // Must come before the narrowing to size_t and before any allocation, since the header alone
  // decides this number. A size equal to the limit passes.
  if (size > maxDecompressedSize_)
    throw ZstdException("Frame content size " + std::to_string(size) + " is above the limit of " +
                        std::to_string(maxDecompressedSize_) + " bytes");
  auto checked = [&](size_t n) {
    // Errors are sorted out first; an error code would also differ from size and be reported as a
    // wrong length.
    Check(n);
    if (n != size)
      throw ZstdException("Frame declares " + std::to_string(size) + " bytes but holds " + std::to_string(n));
    return n;
  };
  const auto want = static_cast<size_t>(size);
  if (want <= kMaxStackSize) {
    uint8_t stack[kMaxStackSize];
    const size_t n = checked(ZSTD_decompressDCtx(dctx_, stack, want, data.data(), data.size()));
    return std::vector<uint8_t>(stack, stack + n);
  }
  if (scratch_.size() >= want) {
    const size_t n = checked(ZSTD_decompressDCtx(dctx_, scratch_.data(), want, data.data(), data.size()));
    return std::vector<uint8_t>(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::vector<uint8_t> out(want);
  // No resize is needed: checked() has established that exactly want bytes were produced.
  checked(ZSTD_decompressDCtx(dctx_, out.data(), want, data.data(), data.size()));
  return out;
}

std::vector<uint8_t> Zstd::Decompress(std::span<const uint8_t> data, size_t start, size_t length) {
  return Decompress(Range(data, start, length));
}

size_t Zstd::Decompress(std::span<const uint8_t> data, std::span<uint8_t> dst) {
  // maxDecompressedSize_ is not consulted here; dst.size() alone limits the output.
  return Check(ZSTD_decompressDCtx(dctx_, dst.data(), dst.size(), data.data(), data.size()));
}

// --- adapters ---

size_t MemorySource::Read(std::span<uint8_t> out) {
  const size_t n = std::min(out.size(), bytes_.size() - position_);
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(out.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

void OstreamSink::Write(std::span<const uint8_t> bytes) {
  out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out_) throw ZstdStreamException("Failed to write to the compressed stream");
}

void OstreamSink::Flush() {
  out_.flush();
  if (!out_) throw ZstdStreamException("Failed to flush the compressed stream");
}

size_t IstreamSource::Read(std::span<uint8_t> out) {
  // A short read sets the fail state but still delivers its bytes: with 10 left and 4096 asked,
  // this call returns 10 and the next one 0.
  if (!in_) return 0;
  in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<size_t>(std::max<std::streamsize>(0, in_.gcount()));
}

// --- compressing stream ---

ZstdCompressStream::ZstdCompressStream(ByteSink& compressed, int compressionLevel)
    : sink_(compressed), cctx_(ZSTD_createCCtx()), out_(ZSTD_CStreamOutSize()) {
  if (!cctx_) throw std::bad_alloc();
  ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, compressionLevel);
}

ZstdCompressStream::~ZstdCompressStream() {
  if (!finished_) {
    // An exception leaving a destructor would terminate the program. The sink is still written to
    // here, so it must be alive.
    try {
      Finish();
    } catch (const std::exception& e) {
      engine::Debug::LogError(std::string("Failed to end the zstd frame: ") + e.what());
    }
  }
  ZSTD_freeCCtx(cctx_);
}

void ZstdCompressStream::Write(std::span<const uint8_t> bytes) {
  if (finished_) throw ZstdStreamException("Write after the stream was finished");
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  // The library advances in.pos and may keep input inside the context, so a round can yield no
  // output; those bytes reach the sink with a later Write, Flush or Finish.
  while (in.pos < in.size) {
    ZSTD_outBuffer out{out_.data(), out_.size(), 0};
    CheckStream(ZSTD_compressStream(cctx_, &out, &in));
    if (out.pos > 0) sink_.Write({out_.data(), out.pos});
  }
}

void ZstdCompressStream::Drain(bool end) {
  for (;;) {
    ZSTD_outBuffer out{out_.data(), out_.size(), 0};
    // The result is the number of bytes still waiting inside the context, so one full output block
    // may not be enough and the loop runs until it is 0.
    const size_t left = CheckStream(end ? ZSTD_endStream(cctx_, &out) : ZSTD_flushStream(cctx_, &out));
    if (out.pos > 0) sink_.Write({out_.data(), out.pos});
    if (left == 0) return;
  }
}

void ZstdCompressStream::Flush() {
  if (finished_) return;
  Drain(false);
  sink_.Flush();
}

void ZstdCompressStream::Finish() {
  if (finished_) return;
  finished_ = true;  // a failed end is not retried by the destructor
  Drain(true);
  sink_.Flush();
}

// --- decompressing stream ---

ZstdDecompressStream::ZstdDecompressStream(ByteSource& compressed)
    : source_(compressed), dctx_(ZSTD_createDCtx()), in_(ZSTD_DStreamInSize()), out_(ZSTD_DStreamOutSize()) {
  if (!dctx_) throw std::bad_alloc();
}

ZstdDecompressStream::~ZstdDecompressStream() { ZSTD_freeDCtx(dctx_); }

size_t ZstdDecompressStream::Read(std::span<uint8_t> dst) {
  // A return of 0 means the end of the data, so an empty dst could not be told apart from it.
  if (dst.empty()) throw ZstdStreamException("Empty buffer");
  size_t copied = 0;
  while (copied < dst.size()) {
    // Pending output is handed out before anything new is decoded, so out_ is only overwritten
    // once it is drained. Read therefore returns less than dst.size() only at the end of the data.
    if (outPos_ < outSize_) {
      const size_t n = std::min(dst.size() - copied, outSize_ - outPos_);
      std::memcpy(dst.data() + copied, out_.data() + outPos_, n);
      copied += n;
      outPos_ += n;
      continue;
    }
    if (inPos_ == inSize_ && !sourceEnded_) {
      inPos_ = 0;
      inSize_ = source_.Read(in_);
      if (inSize_ == 0) sourceEnded_ = true;
    }
    // The library may still hold output of input it has taken, so it is asked also when
    // no new input is left; only one output block is produced at a time.
    ZSTD_inBuffer in{in_.data(), inSize_, inPos_};
    ZSTD_outBuffer out{out_.data(), out_.size(), 0};
    // After a complete frame lastResult_ is 0 and the decoder is left alone until new input comes;
    // a call without input would start waiting for another header and make a proper end look
    // truncated. Further input starts the next frame, so concatenated frames read as one stream.
    if (inPos_ < inSize_ || lastResult_ != 0) {
      lastResult_ = CheckStream(ZSTD_decompressStream(dctx_, &out, &in));
      inPos_ = in.pos;
    }
    outPos_ = 0;
    outSize_ = out.pos;
    // An empty source also ends here with lastResult_ still 0, so it reads as empty data and not
    // as an error.
    if (outSize_ == 0 && inPos_ == inSize_ && sourceEnded_) {
      if (lastResult_ != 0) throw ZstdStreamException("EOF before end of stream: " + std::to_string(lastResult_));
      break;
    }
  }
  return copied;
}

}  // namespace corvend::content
