#pragma once

// zstd over byte spans and byte streams. A Zstd instance owns one compression and one
// decompression context and a scratch buffer, reused by every call; it serves one caller
// at a time (other threads make their own).
//
// One-shot decompression needs a frame whose header carries the content size (one-shot
// compression always writes it); a frame declaring more than the instance's limit is
// refused before anything is allocated, and a frame that yields another length than it
// declares is refused too.
//
// The streams sit on a small byte sink or source (adapters for std::ostream, std::istream
// and memory below). A compressing stream ends its frame in Finish(), which may throw; its
// destructor finishes only when Finish() was not called, and never throws (a failure
// there is logged).

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace corvend::content {

// A failure of the one-shot forms: the library's error name, or the wrapper's own text.
class ZstdException : public std::runtime_error {
 public:
  explicit ZstdException(size_t code);
  explicit ZstdException(const std::string& message) : std::runtime_error(message) {}
};

// A failure of the streams: the library's error name, "Empty buffer" or
// "EOF before end of stream: {0}".
class ZstdStreamException : public std::runtime_error {
 public:
  explicit ZstdStreamException(size_t code);
  explicit ZstdStreamException(const std::string& message) : std::runtime_error(message) {}
};

class Zstd {
 public:
  static constexpr size_t kMaxStackSize = 1024;  // results up to this size are built on the stack
  static constexpr size_t kDefaultScratchBufferSize = 256 * 1024;
  static constexpr uint64_t kDefaultMaxDecompressedSize = 64ull << 20;

  explicit Zstd(size_t scratchBufferSize = kDefaultScratchBufferSize,
                uint64_t maxDecompressedSize = kDefaultMaxDecompressedSize);
  ~Zstd();
  Zstd(const Zstd&) = delete;
  Zstd& operator=(const Zstd&) = delete;

  static int MinCompressionLevel();
  static int MaxCompressionLevel();
  static int DefaultCompressionLevel();

  uint64_t maxDecompressedSize() const { return maxDecompressedSize_; }
  void SetMaxDecompressedSize(uint64_t bytes) { maxDecompressedSize_ = bytes; }

  // A new array of exactly the compressed bytes.
  std::vector<uint8_t> Compress(std::span<const uint8_t> data, int compressionLevel = DefaultCompressionLevel());
  // data[start, start + length); std::out_of_range when that is not inside data.
  std::vector<uint8_t> Compress(std::span<const uint8_t> data, size_t start, size_t length,
                                int compressionLevel = DefaultCompressionLevel());
  // Into the start of dst (its whole length is offered); the count written.
  size_t Compress(std::span<const uint8_t> data, std::span<uint8_t> dst,
                  int compressionLevel = DefaultCompressionLevel());

  std::vector<uint8_t> Decompress(std::span<const uint8_t> data);
  std::vector<uint8_t> Decompress(std::span<const uint8_t> data, size_t start, size_t length);
  // Into the start of dst; the count written. The buffer is the bound: no frame size needed.
  size_t Decompress(std::span<const uint8_t> data, std::span<uint8_t> dst);

  // The library's worst-case compressed size for that many bytes.
  static size_t GetCompressionBound(size_t uncompressedSize);
  // The content size in the frame header at the start of the data (ZstdException without one).
  static uint64_t GetDecompressionBound(std::span<const uint8_t> compressedData);

 private:
  ZSTD_CCtx_s* cctx_ = nullptr;
  ZSTD_DCtx_s* dctx_ = nullptr;
  std::vector<uint8_t> scratch_;
  uint64_t maxDecompressedSize_;
};

// Where a compressing stream writes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Throws on failure.
  virtual void Write(std::span<const uint8_t> bytes) = 0;
  virtual void Flush() {}
};

// Where a decompressing stream reads: up to bytes.size() bytes, 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t Read(std::span<uint8_t> bytes) = 0;
};

class MemorySink final : public ByteSink {
 public:
  void Write(std::span<const uint8_t> bytes) override { data.insert(data.end(), bytes.begin(), bytes.end()); }
  std::vector<uint8_t> data;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Read(std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

class OstreamSink final : public ByteSink {
 public:
  explicit OstreamSink(std::ostream& out) : out_(out) {}
  void Write(std::span<const uint8_t> bytes) override;
  void Flush() override;

 private:
  std::ostream& out_;
};

class IstreamSource final : public ByteSource {
 public:
  explicit IstreamSource(std::istream& in) : in_(in) {}
  size_t Read(std::span<uint8_t> out) override;

 private:
  std::istream& in_;
};

// Compresses what is written into one frame on the sink.
class ZstdCompressStream {
 public:
  explicit ZstdCompressStream(ByteSink& compressed, int compressionLevel = Zstd::DefaultCompressionLevel());
  ~ZstdCompressStream();
  ZstdCompressStream(const ZstdCompressStream&) = delete;
  ZstdCompressStream& operator=(const ZstdCompressStream&) = delete;

  void Write(std::span<const uint8_t> bytes);
  // Everything written so far reaches the sink (the frame stays open).
  void Flush();
  // Ends the frame; later writes throw.
  void Finish();

 private:
  void Drain(bool end);
  ByteSink& sink_;
  ZSTD_CCtx_s* cctx_ = nullptr;
  std::vector<uint8_t> out_;
  bool finished_ = false;
};

// Reads decompressed bytes from compressed frames on the source. Holds at most one
// output block of decompressed bytes, whatever the ratio of the input.
class ZstdDecompressStream {
 public:
  explicit ZstdDecompressStream(ByteSource& compressed);
  ~ZstdDecompressStream();
  ZstdDecompressStream(const ZstdDecompressStream&) = delete;
  ZstdDecompressStream& operator=(const ZstdDecompressStream&) = delete;

  // Up to dst.size() bytes; 0 at the end of the data. "Empty buffer" for an empty dst;
  // "EOF before end of stream: N" when the source ends inside a frame.
  size_t Read(std::span<uint8_t> dst);

 private:
  ByteSource& source_;
  ZSTD_DCtx_s* dctx_ = nullptr;
  std::vector<uint8_t> in_, out_;
  size_t inPos_ = 0, inSize_ = 0;    // compressed bytes held: in_[inPos_, inSize_)
  size_t outPos_ = 0, outSize_ = 0;  // decompressed bytes pending: out_[outPos_, outSize_)
  size_t lastResult_ = 0;            // 0 once a frame is complete
  bool sourceEnded_ = false;
};

}  // namespace corvend::content
