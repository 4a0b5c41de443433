#pragma once
// The profiler's file capture (".raw"): while the profiler and its binary log are on and a
// log file is set, the end of every frame appends one record of that frame's samples and
// the counters to the file. Our own format, little-endian throughout:
//
//   header   "CVPROF" (6 bytes), version u16 = 1, flags u32 (bit 0: allocation call
//            stacks were asked for when the file was started)
//   frame    u32 magic 0x4D415246 ("FRAM"), u32 frame number, f64 seconds since start-up,
//            f64 frame length in seconds, u32 sample count, then per sample: u16 name
//            length, the name's bytes, u32 calls this frame, f64 milliseconds this frame;
//            u32 counter count, then per counter: u16 name length, the name, i64 value
//
// A frame with no samples still writes a record. Names longer than 65,535 bytes are cut.
// No allocation call stacks are collected (the allocator has no hooks here): the flag
// records the request.

#include <cstdint>
#include <string>
#include <vector>

namespace corvend::engine {

struct ProfilerCaptureSample {
  std::string name;
  std::uint32_t calls = 0;
  double milliseconds = 0;
};

struct ProfilerCaptureFrame {
  std::uint32_t frame = 0;
  double time = 0;
  double deltaTime = 0;
  std::vector<ProfilerCaptureSample> samples;
  std::vector<std::pair<std::string, std::int64_t>> counters;
};

struct ProfilerCapture {
  static constexpr char kMagic[6] = {'C', 'V', 'P', 'R', 'O', 'F'};
  static constexpr std::uint16_t kVersion = 1;
  static constexpr std::uint32_t kFrameMagic = 0x4D415246;
  static constexpr std::uint32_t kFlagAllocationCallstacks = 1;
  // Readers refuse more than this many samples or counters in one frame.
  static constexpr std::uint32_t kMaxEntriesPerFrame = 1u << 20;

  std::uint16_t version = 0;
  std::uint32_t flags = 0;
  std::vector<ProfilerCaptureFrame> frames;

  // Reads a whole capture; throws std::runtime_error naming the offset of what it refuses
  // (a wrong header, a cut-off record, an entry count past the bound).
  static ProfilerCapture Parse(const std::vector<std::uint8_t>& bytes);
  static ProfilerCapture ReadFile(const std::string& path);
};

}  // namespace corvend::engine
