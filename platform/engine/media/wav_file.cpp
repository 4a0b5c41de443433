/*
 * Converts RIFF/WAVE bytes to interleaved float samples, and float samples back to 16-bit PCM
 * bytes. Read walks the chunk list from byte 12, keeps the fields of the format chunk and decodes
 * at the first data chunk, so the format has to come first. ReadFile loads a whole file into
 * memory and passes it to Read. Format errors come back as a result with ok false and a message,
 * built by Fail. No state is kept between calls.
 */
#include "platform/engine/media/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvend::engine {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint32_t Le32(const std::uint8_t* p) {
  // The top byte is widened to unsigned before the shift, because as an int it could reach the
  // sign bit. Bytes 44 AC 00 00 (hex) give 44100.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Relies on Read having checked the format: float means 32 bits here, and the default case takes
// whatever is not 8, 16 or 24 as 32-bit integers.
float DecodeSample(const std::uint8_t* p, int bits, bool isFloat) {
  if (isFloat) {
    float f;
    std::uint32_t u = Le32(p);
    std::memcpy(&f, &u, 4);
    // NaN and infinities become 0 so that they cannot spread through later arithmetic.
    return std::isfinite(f) ? f : 0.0f;
  }
  switch (bits) {
    case 8:
      // 8-bit WAV samples are unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives 127/128.
      return (static_cast<int>(p[0]) - 128) / 128.0f;
    case 16:
      return static_cast<std::int16_t>(Le16(p)) / 32768.0f;
    case 24: {
      // The three bytes go into the upper 24 bits so that their sign bit lands in bit 31; the
      // shift right by 8 then carries the sign down. Bytes 00 00 80 (hex) become -8388608, which
      // is -1.0.
      std::int32_t v = static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) |
                                                 (static_cast<std::uint32_t>(p[2]) << 24));
      return static_cast<float>(v >> 8) / 8388608.0f;
    }
    default:
      // Divides in double because a float cannot hold every 32-bit integer; rounding happens once,
      // in the final cast.
      return static_cast<float>(static_cast<std::int32_t>(Le32(p)) / 2147483648.0);
  }
}

WavReadResult Fail(std::string error) {
  WavReadResult r;
  r.error = "WAV: " + std::move(error);
  return r;
}

}  // namespace

WavReadResult WavFile::Read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return Fail("not a RIFF/WAVE file");
  std::uint16_t format = 0;
  int channels = 0, frequency = 0, bits = 0, blockAlign = 0;
  bool haveFormat = false;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::uint8_t* chunk = bytes.data() + pos;
    const std::size_t size = Le32(chunk + 4);
    const std::size_t body = pos + 8;
    // Cannot wrap below zero: the loop condition guarantees that the 8-byte chunk header fits.
    const std::size_t available = bytes.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > available) return Fail("truncated format chunk");
      const std::uint8_t* f = bytes.data() + body;
      format = Le16(f);
      channels = Le16(f + 2);
      // Capped so that the value stays positive as an int; the kMaxFrequency check then refuses
      // it.
      frequency = static_cast<int>(std::min<std::uint32_t>(Le32(f + 4), 0x7fffffff));
      blockAlign = Le16(f + 12);
      bits = Le16(f + 14);
      if (format == kFormatExtensible) {
        if (size < 40) return Fail("truncated extensible format chunk");
        format = Le16(f + 24);  // first two bytes of the sub-format GUID
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail("data chunk before the format chunk");
      const bool isFloat = format == kFormatFloat;
      if (format != kFormatPcm && !isFloat) return Fail("unsupported sample format " + std::to_string(format));
      if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return Fail("unsupported sample size of " + std::to_string(bits) + " bits");
      if (channels < 1 || channels > kMaxChannels) return Fail("unsupported channel count " + std::to_string(channels));
      if (frequency < 1 || frequency > kMaxFrequency) return Fail("unsupported frequency " + std::to_string(frequency));
      const int bytesPerSample = bits / 8;
      // Also keeps the division below from dividing by zero, since channels and bytesPerSample are
      // at least 1 by now. 16-bit stereo needs a block size of 4.
      if (blockAlign != bytesPerSample * channels) return Fail("block size does not match the format");
      // A data size past the end (common for streamed recordings) reads what is there.
      const std::size_t usable = std::min(size, available);
      // Drops a partial last frame: 7 bytes of 16-bit stereo give one frame. The sample limit is
      // checked before the buffer is allocated.
      const std::size_t frames = usable / blockAlign;
      if (frames * channels > kMaxSamples) return Fail("more samples than the loading limit");
      WavReadResult r;
      r.ok = true;
      r.data.channels = channels;
      r.data.frequency = frequency;
      r.data.samples.resize(frames * channels);
      const std::uint8_t* p = bytes.data() + body;
      for (std::size_t i = 0; i < r.data.samples.size(); ++i, p += bytesPerSample)
        r.data.samples[i] = DecodeSample(p, bits, isFloat);
      return r;
    }
    if (size > available) break;
    pos = body + size + (size & 1);  // chunks are padded to even sizes
  }
  return Fail(haveFormat ? "no data chunk" : "no format chunk");
}

WavReadResult WavFile::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot open " + path);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WavReadResult r = Read(bytes);
  if (!r.ok) r.error += " (" + path + ")";
  return r;
}

std::vector<std::uint8_t> WavFile::Write(const WavData& data) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(data.samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + dataBytes);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts what follows its own field: 4 bytes of WAVE, 24 of format chunk, 8 of
  // data header (36 together), then the samples.
  Put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, kFormatPcm);
  Put16(out, static_cast<std::uint16_t>(data.channels));
  Put32(out, static_cast<std::uint32_t>(data.frequency));
  Put32(out, static_cast<std::uint32_t>(data.frequency * data.channels * 2));
  Put16(out, static_cast<std::uint16_t>(data.channels * 2));
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, dataBytes);
  for (float s : data.samples) {
    const float c = std::clamp(std::isfinite(s) ? s : 0.0f, -1.0f, 1.0f);
    // Scaling by 32767 keeps +1.0 within 16 bits. Read divides by 32768, so 1.0 comes back as
    // 32767/32768.
    Put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32767.0f))));
  }
  return out;
}

}  // namespace corvend::engine
