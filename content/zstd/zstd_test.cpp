// zstd one-shot forms and streams, against frames made by the library itself.

#include "content/zstd/zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <random>
#include <sstream>

namespace corvend::content {
namespace {

// Half random, half repeating: compresses, but not to nothing.
std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> out(n);
  std::mt19937 rng(static_cast<unsigned>(n));
  for (size_t i = 0; i < n; ++i) out[i] = (i / 64) % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i % 7);
  return out;
}

// Reads the whole stream with reads of `chunk` bytes.
std::vector<uint8_t> ReadAll(ZstdDecompressStream& stream, size_t chunk) {
  std::vector<uint8_t> out, buffer(chunk);
  while (size_t n = stream.Read(buffer)) out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

// A frame without the content size in its header, written by the streaming API.
std::vector<uint8_t> FrameWithoutSize(const std::vector<uint8_t>& data) {
  MemorySink sink;
  ZstdCompressStream stream(sink);
  stream.Write(data);
  stream.Finish();
  return sink.data;
}

TEST(Zstd, RoundTripsOneShotAndStreamed) {
  Zstd zstd(2048);  // smaller than 1 MB: large results take a new array
  for (size_t n : {size_t{0}, size_t{1024}, size_t{1025}, size_t{1} << 20}) {
    const std::vector<uint8_t> data = Data(n);
    const std::vector<uint8_t> packed = zstd.Compress(data);
    EXPECT_EQ(Zstd::GetDecompressionBound(packed), n);
    EXPECT_EQ(zstd.Decompress(packed), data) << n;

    std::vector<uint8_t> into(Zstd::GetCompressionBound(n));
    into.resize(zstd.Compress(data, into, Zstd::MaxCompressionLevel()));
    std::vector<uint8_t> back(n + 10);
    EXPECT_EQ(zstd.Decompress(into, back), n);
    back.resize(n);
    EXPECT_EQ(back, data);

    // Streamed, through std::ostream / std::istream and in odd read sizes.
    std::stringstream pipe;
    {
      OstreamSink sink(pipe);
      ZstdCompressStream out(sink, 3);
      out.Write(std::span(data).first(n / 3));
      out.Flush();
      out.Write(std::span(data).subspan(n / 3));
    }  // the destructor ends the frame
    IstreamSource source(pipe);
    ZstdDecompressStream in(source);
    EXPECT_EQ(ReadAll(in, 1000), data) << n;
    std::vector<uint8_t> more(8);
    EXPECT_EQ(in.Read(more), 0u);  // and 0 again at the end
  }
  // A range inside the data; one outside it.
  const std::vector<uint8_t> data = Data(100);
  EXPECT_EQ(zstd.Decompress(zstd.Compress(data, 10, 20)), std::vector<uint8_t>(data.begin() + 10, data.begin() + 30));
  EXPECT_THROW(zstd.Compress(data, 90, 11), std::out_of_range);
  EXPECT_THROW(zstd.Decompress(data, 101, 0), std::out_of_range);
  EXPECT_LE(Zstd::MinCompressionLevel(), Zstd::DefaultCompressionLevel());
  EXPECT_LE(Zstd::DefaultCompressionLevel(), Zstd::MaxCompressionLevel());
}

TEST(Zstd, OneShotFailures) {
  Zstd zstd;
  const std::vector<uint8_t> data = Data(5000);
  const std::vector<uint8_t> packed = zstd.Compress(data);

  std::vector<uint8_t> small(100);
  try {
    zstd.Decompress(packed, small);
    ADD_FAILURE() << "a buffer too small was accepted";
  } catch (const ZstdException& e) {
    EXPECT_STREQ(e.what(), "Destination buffer is too small");
  }
  const std::vector<uint8_t> unsized = FrameWithoutSize(data);
  EXPECT_THROW(zstd.Decompress(unsized), ZstdException);
  EXPECT_THROW(Zstd::GetDecompressionBound(unsized), ZstdException);
  std::vector<uint8_t> room(data.size());
  EXPECT_EQ(zstd.Decompress(unsized, room), data.size());  // a caller's buffer needs no size

  const std::vector<uint8_t> notZstd{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
  EXPECT_THROW(zstd.Decompress(notZstd), ZstdException);
  std::vector<uint8_t> truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  EXPECT_THROW(zstd.Decompress(truncated), ZstdException);

  // The declared size is checked against the limit before anything is made.
  zstd.SetMaxDecompressedSize(4999);
  try {
    zstd.Decompress(packed);
    ADD_FAILURE() << "a frame above the limit was accepted";
  } catch (const ZstdException& e) {
    EXPECT_STREQ(e.what(), "Frame content size 5000 is above the limit of 4999 bytes");
  }
  // A header claiming 1 TB is refused the same way, without allocating: magic, a
  // descriptor with an 8-byte size and a single segment, the size, a last empty raw block.
  std::vector<uint8_t> huge{0x28, 0xb5, 0x2f, 0xfd, 0xe0};
  for (int i = 0; i < 8; ++i) huge.push_back(static_cast<uint8_t>((uint64_t{1} << 40) >> (8 * i)));
  huge.insert(huge.end(), {0x01, 0x00, 0x00});
  EXPECT_EQ(Zstd::GetDecompressionBound(huge), uint64_t{1} << 40);
  Zstd big;
  EXPECT_THROW(big.Decompress(huge), ZstdException);
  // A frame that declares another length than it holds fails.
  std::vector<uint8_t> lying = zstd.Compress(Data(2000));
  // Frame header: magic (4), descriptor (1), then the 2-byte size field for 256..65791
  // (stored as size - 256); claim 1999 bytes.
  ASSERT_EQ(lying[4] >> 6, 1);
  const unsigned claimed = 1999 - 256;
  lying[lying[4] & 0x20 ? 5 : 6] = static_cast<uint8_t>(claimed & 0xff);
  lying[lying[4] & 0x20 ? 6 : 7] = static_cast<uint8_t>(claimed >> 8);
  EXPECT_EQ(Zstd::GetDecompressionBound(lying), 1999u);
  EXPECT_THROW(big.Decompress(lying), ZstdException);
}

TEST(Zstd, StreamFailures) {
  const std::vector<uint8_t> data = Data(300000);
  const std::vector<uint8_t> frame = FrameWithoutSize(data);

  std::vector<uint8_t> cut(frame.begin(), frame.end() - 10);
  MemorySource source(cut);
  ZstdDecompressStream in(source);
  try {
    ReadAll(in, 4096);
    ADD_FAILURE() << "a truncated stream was read to its end";
  } catch (const ZstdStreamException& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("EOF before end of stream: ")) << e.what();
  }
  std::vector<uint8_t> none;
  EXPECT_THROW(in.Read(none), ZstdStreamException);  // "Empty buffer"

  std::vector<uint8_t> garbage(5000, 0x5a);
  MemorySource bad(garbage);
  ZstdDecompressStream junk(bad);
  EXPECT_THROW(ReadAll(junk, 100), ZstdStreamException);

  // A complete frame read with a buffer larger than the data: its length, then 0.
  const std::vector<uint8_t> small = Data(50);
  const std::vector<uint8_t> smallFrame = FrameWithoutSize(small);
  MemorySource whole(smallFrame);
  ZstdDecompressStream one(whole);
  std::vector<uint8_t> wide(1000);
  EXPECT_EQ(one.Read(wide), 50u);
  EXPECT_EQ(one.Read(wide), 0u);

  // A sink that fails: Finish throws; the destructor of an unfinished stream logs instead.
  struct FailingSink : ByteSink {
    void Write(std::span<const uint8_t>) override { throw ZstdStreamException("disk full"); }
  } failing;
  {
    ZstdCompressStream out(failing);
    out.Write(small);
    EXPECT_THROW(out.Finish(), ZstdStreamException);
    EXPECT_THROW(out.Write(small), ZstdStreamException);
  }
  { ZstdCompressStream(failing).Write(small); }  // no throw from the destructor
}

TEST(Zstd, AHighRatioStreamReadsInSmallPieces) {
  // 64 MB of zeros is a few kilobytes compressed; reading it in 1 KB pieces must not
  // inflate it all at once (the stream's pending store is one output block).
  std::vector<uint8_t> zeros(1 << 20);
  MemorySink sink;
  {
    ZstdCompressStream out(sink);
    for (int i = 0; i < 64; ++i) out.Write(zeros);
    out.Finish();
  }
  ASSERT_LT(sink.data.size(), 64u * 1024);
  MemorySource source(sink.data);
  ZstdDecompressStream in(source);
  std::vector<uint8_t> piece(1024);
  size_t total = 0;
  while (size_t n = in.Read(piece)) total += n;
  EXPECT_EQ(total, 64u << 20);
}

}  // namespace
}  // namespace corvend::content
