/*
 * Decodes a capture held in memory by moving one cursor forward through the bytes. ReadFile loads
 * the whole file and hands it to Parse, which checks the header and then takes frame records until
 * the bytes run out. The reads must stay in the format's field order, since nothing in the data
 * labels a field. A failed check throws, so a caller never receives a partly filled capture.
 */
#include "platform/engine/extras/profiler_capture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace corvend::engine {

namespace {

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : b_(bytes) {}
  bool atEnd() const { return at_ == b_.size(); }
  std::size_t offset() const { return at_; }
  template <class T>
  T Get() {
    // The bounds check comes before the copy; memcpy is used because a field may start at an
    // unaligned offset.
    Need(sizeof(T));
    T v;
    std::memcpy(&v, b_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  std::string Text() {
    const auto n = Get<std::uint16_t>();
    Need(n);
    std::string s(reinterpret_cast<const char*>(b_.data() + at_), n);
    at_ += n;
    return s;
  }
  std::uint32_t Count() {
    // Remembered before the read so that the error names where the count starts.
    const std::size_t where = at_;
    const auto n = Get<std::uint32_t>();
    if (n > ProfilerCapture::kMaxEntriesPerFrame)
      throw std::runtime_error("profiler capture: " + std::to_string(n) + " entries at offset " +
                               std::to_string(where) + " is past the bound");
    return n;
  }
  void Need(std::size_t n) const {
    // Subtracting cannot wrap because at_ never passes the size, whereas at_ + n could overflow.
    if (b_.size() - at_ < n)
      throw std::runtime_error("profiler capture: cut off at offset " + std::to_string(at_));
  }

 private:
  const std::vector<std::uint8_t>& b_;
  std::size_t at_ = 0;
};

}  // namespace

ProfilerCapture ProfilerCapture::Parse(const std::vector<std::uint8_t>& bytes) {
  Reader in(bytes);
  ProfilerCapture capture;
  // The comparison below reads bytes.data() directly, past the Reader's own checks, so the length
  // must be checked first.
  in.Need(sizeof(kMagic));
  if (std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
    throw std::runtime_error("profiler capture: not a capture file (wrong header)");
  // memcmp did not move the cursor; this brings it to the version at offset 6.
  for (std::size_t i = 0; i < sizeof(kMagic); ++i) in.Get<char>();
  capture.version = in.Get<std::uint16_t>();
  if (capture.version != kVersion)
    throw std::runtime_error("profiler capture: version " + std::to_string(capture.version) + " is not known");
  capture.flags = in.Get<std::uint32_t>();
  // No frame count is stored. A file with only a header gives no frames, and stray trailing bytes
  // throw.
  while (!in.atEnd()) {
    const std::size_t where = in.offset();
    if (in.Get<std::uint32_t>() != kFrameMagic)
      throw std::runtime_error("profiler capture: no frame record at offset " + std::to_string(where));
    ProfilerCaptureFrame f;
    f.frame = in.Get<std::uint32_t>();
    f.time = in.Get<double>();
    f.deltaTime = in.Get<double>();
    const std::uint32_t samples = in.Count();
    for (std::uint32_t i = 0; i < samples; ++i) {
      ProfilerCaptureSample s;
      s.name = in.Text();
      s.calls = in.Get<std::uint32_t>();
      s.milliseconds = in.Get<double>();
      f.samples.push_back(std::move(s));
    }
    const std::uint32_t counters = in.Count();
    for (std::uint32_t i = 0; i < counters; ++i) {
      std::string name = in.Text();
      f.counters.emplace_back(std::move(name), in.Get<std::int64_t>());
    }
    capture.frames.push_back(std::move(f));
  }
  return capture;
}

ProfilerCapture ProfilerCapture::ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("profiler capture: cannot open '" + path + "'");
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return Parse(bytes);
}

}  // namespace corvend::engine
