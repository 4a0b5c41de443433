/*
 * Keeps process-wide diagnostics: a sliding window of frame times, profiler totals with an
 * optional capture file, memory figures, buffer scales and shader variant lists. Samples are timed
 * on a per-thread stack, then merged under one lock into running totals and, while capturing, into
 * the current frame's set. EndFrame turns that set and the counters into one binary record and
 * appends it to the file. The capture settings can be changed in any order, because each setter
 * tries to open or close the file and recomputes one capturing flag.
 */
#include "platform/engine/extras/diagnostics.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

#include "platform/engine/debug.h"
#include "platform/engine/extras/profiler_capture.h"
#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

// The sum is maintained as frames enter and leave, so the average needs no walk over the window.
// The minimum and maximum do scan it.
struct FrameWindow {
  std::deque<double> deltas;
  double sum = 0;
  double last = 0;
};
FrameWindow& Frames() {
  static FrameWindow w;
  return w;
}

// The lock covers the sample and counter maps and the capture file. The helpers below that touch
// the file do not take it themselves; their callers already hold it.
struct ProfilerState {
  std::mutex lock;
  std::map<std::string, ProfilerSampleStats> samples;
  std::map<std::string, std::int64_t> counters;
  // This frame's samples, kept only while the capture writes.
  std::map<std::string, ProfilerCaptureSample> frameSamples;
  // The capture (main thread).
  std::string logFile;
  bool binaryLog = false;
  bool allocationCallstacks = false;
  std::FILE* file = nullptr;
  // Set after a failed open or write, so the error is logged once and not on every frame. Closing
  // the file clears it.
  bool writeFailed = false;
  std::vector<std::uint8_t> record;
};
ProfilerState& Prof() {
  static ProfilerState s;
  return s;
}
std::atomic<bool> gProfilerEnabled{false};
// A cached answer to the three conditions, atomic so that EndFrame can leave early without taking
// the lock.
std::atomic<bool> gCapturing{false};  // enabled, binary log on and a file set

struct OpenSample {
  std::string name;
  std::chrono::steady_clock::time_point start;
};
// Each thread has its own stack, so nesting needs no lock and an end can only close a sample begun
// on the same thread.
thread_local std::vector<OpenSample> tOpen;

float gWidthScale = 1.0f, gHeightScale = 1.0f;
int gWarmed = 0;

}  // namespace

// --- FrameRateMonitor ---

float FrameRateMonitor::currentFps() {
  const double d = Frames().last;
  return d > 0 ? static_cast<float>(1.0 / d) : 0.0f;
}

float FrameRateMonitor::averageFps() {
  const FrameWindow& w = Frames();
  // Frames divided by seconds, not a mean of per-frame rates: frames of 0.02 s and 0.04 s give 2 /
  // 0.06, about 33.3, where averaging 50 and 25 would give 37.5.
  return w.sum > 0 ? static_cast<float>(w.deltas.size() / w.sum) : 0.0f;
}

float FrameRateMonitor::frameTime() { return static_cast<float>(Frames().last * 1000.0); }

float FrameRateMonitor::minFps() {
  const auto& d = Frames().deltas;
  if (d.empty()) return 0.0f;
  // The lowest rate belongs to the longest frame: a longest delta of 0.04 s gives 25.
  const double longest = *std::max_element(d.begin(), d.end());
  return longest > 0 ? static_cast<float>(1.0 / longest) : 0.0f;
}

float FrameRateMonitor::maxFps() {
  const auto& d = Frames().deltas;
  if (d.empty()) return 0.0f;
  const double shortest = *std::min_element(d.begin(), d.end());
  return shortest > 0 ? static_cast<float>(1.0 / shortest) : 0.0f;
}

int FrameRateMonitor::sampleCount() { return static_cast<int>(Frames().deltas.size()); }

void FrameRateMonitor::AddFrame(double unscaledDelta) {
  // Written as a negated comparison so that NaN is dropped too. An infinite delta must not get in
  // either: subtracting it again when it leaves the window would turn the sum into NaN.
  if (!(unscaledDelta > 0) || !std::isfinite(unscaledDelta)) return;  // the first frame has no length
  FrameWindow& w = Frames();
  w.last = unscaledDelta;
  w.deltas.push_back(unscaledDelta);
  w.sum += unscaledDelta;
  // The new frame is already in, so the deque briefly holds kWindow + 1 entries. Taking the oldest
  // off both the sum and the deque keeps the two in step.
  if (static_cast<int>(w.deltas.size()) > kWindow) {
    w.sum -= w.deltas.front();
    w.deltas.pop_front();
  }
}

namespace {
struct ResimulationMeter {
  int lastMarker = 0;
  int count = 0;
  double observerBuffer = 0;
};
ResimulationMeter& Meter() {
  static ResimulationMeter m;
  return m;
}
}  // namespace

void FrameRateMonitor::AddResimulationMarker(std::uint16_t marker) {
  ResimulationMeter& m = Meter();
  m.lastMarker = marker;
  ++m.count;
}

void FrameRateMonitor::SetObserverBuffer(double seconds) { Meter().observerBuffer = seconds; }
int FrameRateMonitor::lastResimulationMarker() { return Meter().lastMarker; }
int FrameRateMonitor::resimulationCount() { return Meter().count; }
double FrameRateMonitor::observerBuffer() { return Meter().observerBuffer; }

void FrameRateMonitor::Reset() {
  Frames() = FrameWindow();
  Meter() = ResimulationMeter();
}

// --- Profiler ---

namespace {

// Must run after every change to the enabled flag, the binary log switch or the log file; a missed
// call would leave EndFrame and EndSample acting on old settings.
void UpdateCapturing() {
  const ProfilerState& p = Prof();
  gCapturing = gProfilerEnabled && p.binaryLog && !p.logFile.empty();
}

void CloseCaptureFile() {
  ProfilerState& p = Prof();
  if (p.file != nullptr) std::fclose(p.file);
  p.file = nullptr;
  // Clearing the failure here is what lets a new path, or switching the log off and on again, try
  // the file afresh.
  p.writeFailed = false;
}

// Declared ahead because OpenCaptureFile writes the header with it before the definition appears.
template <class T>
void Put(std::vector<std::uint8_t>& out, T v);

// Opens the capture file for appending and writes the header into an empty one, so a
// capture is a readable file from its start, even one that ends before a frame does.
bool OpenCaptureFile() {
  ProfilerState& p = Prof();
  if (p.file != nullptr) return true;
  // After a failed open this returns early, so the open is not attempted again until
  // CloseCaptureFile resets the state.
  if (p.writeFailed || !p.binaryLog || p.logFile.empty()) return false;
  p.file = std::fopen(p.logFile.c_str(), "ab");
  if (p.file == nullptr) {
    p.writeFailed = true;
    Debug::LogError("Profiler: cannot open the capture file '" + p.logFile + "'");
    return false;
  }
  // The initial position of a stream opened for appending is implementation-defined, so seek to
  // the end before using ftell as the file size. A size of zero means that the header is still to
  // be written.
  std::fseek(p.file, 0, SEEK_END);
  if (std::ftell(p.file) == 0) {
    std::vector<std::uint8_t> header(ProfilerCapture::kMagic, ProfilerCapture::kMagic + sizeof(ProfilerCapture::kMagic));
    Put(header, ProfilerCapture::kVersion);
    Put(header, p.allocationCallstacks ? ProfilerCapture::kFlagAllocationCallstacks : 0u);
    if (std::fwrite(header.data(), 1, header.size(), p.file) != header.size() || std::fflush(p.file) != 0) {
      p.writeFailed = true;
      Debug::LogError("Profiler: writing the capture file '" + p.logFile + "' failed");
      return false;
    }
  }
  return true;
}

// Appends the value's raw bytes in the host's byte order, so the type of the argument decides the
// field's width in the file. Changing a type or a cast at a call changes the format.
template <class T>
void Put(std::vector<std::uint8_t>& out, T v) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), b, b + sizeof(T));
}

// Text is a 16-bit byte count followed by the bytes, without a terminator. Longer text is cut to
// fit the count: 70000 bytes are stored as 65535.
void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 0xFFFF);
  Put(out, static_cast<std::uint16_t>(n));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

bool Profiler::enabled() { return gProfilerEnabled.load(); }
void Profiler::SetEnabled(bool on) {
  gProfilerEnabled = on;
  std::lock_guard g(Prof().lock);
  UpdateCapturing();
}

const std::string& Profiler::logFile() { return Prof().logFile; }
void Profiler::SetLogFile(std::string path) {
  std::lock_guard g(Prof().lock);
  // Setting the same path again leaves the open file and its failure state alone.
  if (path == Prof().logFile) return;
  // Close before the path changes, then open with the new one. While the binary log is still off
  // the open does nothing, and SetEnableBinaryLog does it later.
  CloseCaptureFile();
  Prof().logFile = std::move(path);
  OpenCaptureFile();
  UpdateCapturing();
}
bool Profiler::enableBinaryLog() { return Prof().binaryLog; }
void Profiler::SetEnableBinaryLog(bool on) {
  std::lock_guard g(Prof().lock);
  // The switch has to be stored first, because OpenCaptureFile refuses while it is off.
  Prof().binaryLog = on;
  if (on)
    OpenCaptureFile();
  else
    CloseCaptureFile();
  UpdateCapturing();
}
bool Profiler::enableAllocationCallstacks() { return Prof().allocationCallstacks; }
void Profiler::SetEnableAllocationCallstacks(bool on) { Prof().allocationCallstacks = on; }

bool Profiler::EndFrame() {
  if (!gCapturing) return true;
  ProfilerState& p = Prof();
  std::lock_guard g(p.lock);
  // The buffer lives in the shared state so that its storage is reused from frame to frame.
  std::vector<std::uint8_t>& out = p.record;
  out.clear();
  if (!OpenCaptureFile()) return false;
  // The fixed part is the marker, frame number, time and delta, then the sample count: 4 + 4 + 8 +
  // 8 bytes before the count. The order and widths have to agree with what ProfilerCapture::Parse
  // reads.
  Put(out, ProfilerCapture::kFrameMagic);
  Put(out, static_cast<std::uint32_t>(Time::frameCount()));
  Put(out, Time::realtimeSinceStartupAsDouble());
  Put(out, static_cast<double>(Time::unscaledDeltaTime()));
  Put(out, static_cast<std::uint32_t>(p.frameSamples.size()));
  for (const auto& [name, sample] : p.frameSamples) {
    PutText(out, name);
    Put(out, sample.calls);
    Put(out, sample.milliseconds);
  }
  // Samples start over with each record. Counters are kept, so a value set once shows up in every
  // later record until it is changed or reset.
  p.frameSamples.clear();
  Put(out, static_cast<std::uint32_t>(p.counters.size()));
  for (const auto& [name, value] : p.counters) {
    PutText(out, name);
    Put(out, value);
  }
  if (std::fwrite(out.data(), 1, out.size(), p.file) != out.size() || std::fflush(p.file) != 0) {
    if (!p.writeFailed) Debug::LogError("Profiler: writing the capture file '" + p.logFile + "' failed");
    p.writeFailed = true;
    return false;
  }
  return true;
}

void Profiler::BeginSample(const std::string& name) {
  // Pushed even while the profiler is off, so that begins and ends still pair up when it is
  // switched on or off between them.
  tOpen.push_back({name, std::chrono::steady_clock::now()});
}

void Profiler::EndSample() {
  if (tOpen.empty()) {
    Debug::LogError("Non matching Profiler.EndSample (BeginSample and EndSample count must match)");
    return;
  }
  OpenSample s = std::move(tOpen.back());
  // Pop before testing the enabled flag; otherwise a sample ended while the profiler is off would
  // stay on the stack and be closed by the wrong EndSample.
  tOpen.pop_back();
  if (!enabled()) return;
  // The time includes nested samples, so totals of an outer and an inner name overlap and should
  // not be added up.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s.start).count();
  std::lock_guard g(Prof().lock);
  ProfilerSampleStats& st = Prof().samples[s.name];
  st.name = s.name;
  ++st.count;
  st.totalMs += ms;
  st.lastMs = ms;
  if (gCapturing) {
    ProfilerCaptureSample& f = Prof().frameSamples[s.name];
    ++f.calls;
    f.milliseconds += ms;
  }
}

int Profiler::openSampleCount() { return static_cast<int>(tOpen.size()); }

std::vector<ProfilerSampleStats> Profiler::Samples() {
  std::lock_guard g(Prof().lock);
  std::vector<ProfilerSampleStats> out;
  for (const auto& [n, s] : Prof().samples) out.push_back(s);
  return out;
}

ProfilerSampleStats Profiler::Sample(const std::string& name) {
  std::lock_guard g(Prof().lock);
  const auto it = Prof().samples.find(name);
  // Uses find and not operator[], so asking for an unknown name yields zeros under that name
  // without creating an entry.
  if (it == Prof().samples.end()) return ProfilerSampleStats{name};
  return it->second;
}

void Profiler::SetCounter(const std::string& name, std::int64_t value) {
  std::lock_guard g(Prof().lock);
  Prof().counters[name] = value;
}

void Profiler::AddToCounter(const std::string& name, std::int64_t delta) {
  std::lock_guard g(Prof().lock);
  Prof().counters[name] += delta;
}

std::int64_t Profiler::GetCounter(const std::string& name) {
  std::lock_guard g(Prof().lock);
  const auto it = Prof().counters.find(name);
  return it == Prof().counters.end() ? 0 : it->second;
}

std::int64_t Profiler::GetTotalAllocatedMemoryLong() { return MemoryFigures::Read().allocatedBytes; }
std::int64_t Profiler::GetTotalReservedMemoryLong() { return MemoryFigures::Read().reservedBytes; }
std::int64_t Profiler::GetTotalUnusedReservedMemoryLong() {
  const MemoryFigures m = MemoryFigures::Read();
  // Both figures come from one reading. The clamp keeps the result from going negative when Read
  // has replaced just one of them with the resident size.
  return std::max<std::int64_t>(0, m.reservedBytes - m.allocatedBytes);
}
std::int64_t Profiler::GetMonoUsedSizeLong() { return GetTotalAllocatedMemoryLong(); }
std::int64_t Profiler::usedHeapSizeLong() { return GetTotalAllocatedMemoryLong(); }

void Profiler::Reset() {
  gProfilerEnabled = false;
  std::lock_guard g(Prof().lock);
  Prof().samples.clear();
  Prof().counters.clear();
  Prof().frameSamples.clear();
  // Close before the settings are cleared; UpdateCapturing comes last so that the flag reflects
  // the cleared state.
  CloseCaptureFile();
  Prof().logFile.clear();
  Prof().binaryLog = false;
  Prof().allocationCallstacks = false;
  UpdateCapturing();
}

// --- MemoryFigures ---

MemoryFigures MemoryFigures::ParseStatus(const std::string& status) {
  // Works line by line on "key: number unit", and fields whose key does not occur stay 0. "VmRSS:
  // 2048 kB" becomes 2048 * 1024 = 2097152 bytes.
  MemoryFigures m;
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    std::int64_t* field = key == "VmRSS" ? &m.residentBytes
                          : key == "VmSize" ? &m.virtualBytes
                          : key == "VmHWM"  ? &m.peakResidentBytes
                                            : nullptr;
    if (!field) continue;
    std::istringstream value(line.substr(colon + 1));
    std::int64_t kb = 0;
    std::string unit;
    // A value that is not a number leaves the field as it was.
    if (!(value >> kb)) continue;
    value >> unit;
    *field = kb * (unit.empty() || unit == "kB" ? 1024 : 1);
  }
  return m;
}

MemoryFigures MemoryFigures::Read() {
  std::ifstream f("/proc/self/status");
  std::stringstream text;
  text << f.rdbuf();
  MemoryFigures m = ParseStatus(text.str());
  const struct mallinfo2 mi = mallinfo2();
  // Blocks that malloc maps directly are counted in hblkhd and not in arena, so they are added to
  // both the used and the reserved figure.
  m.allocatedBytes = static_cast<std::int64_t>(mi.uordblks + mi.hblkhd);
  m.reservedBytes = static_cast<std::int64_t>(mi.arena + mi.hblkhd);
  // Without allocator statistics (some sanitizer builds), the resident size stands in.
  if (m.reservedBytes <= 0) m.reservedBytes = m.residentBytes;
  if (m.allocatedBytes <= 0) m.allocatedBytes = m.residentBytes;
  return m;
}

// --- ScalableBufferManager ---

float ScalableBufferManager::widthScaleFactor() { return gWidthScale; }
float ScalableBufferManager::heightScaleFactor() { return gHeightScale; }

void ScalableBufferManager::ResizeBuffers(float widthScale, float heightScale) {
  // Non-finite factors become 1, because std::clamp would let NaN through. Otherwise 0 becomes
  // 0.05 and 2 becomes 1.
  auto clamp = [](float f) { return std::isfinite(f) ? std::clamp(f, 0.05f, 1.0f) : 1.0f; };
  gWidthScale = clamp(widthScale);
  gHeightScale = clamp(heightScale);
}

void ScalableBufferManager::Reset() { gWidthScale = gHeightScale = 1.0f; }

// --- ShaderVariantCollection ---

namespace {
// Compares keywords as sorted copies, which makes their order irrelevant while the stored list
// keeps its own. Repeats still count: {"FOG", "FOG"} differs from {"FOG"}.
bool SameVariant(const ShaderVariantCollection::Variant& v, const std::string& shader, int pass,
                 std::vector<std::string> keywords) {
  std::vector<std::string> mine = v.keywords;
  std::sort(mine.begin(), mine.end());
  std::sort(keywords.begin(), keywords.end());
  return v.shader == shader && v.passType == pass && mine == keywords;
}
}  // namespace

bool ShaderVariantCollection::Add(const std::string& shader, int passType, std::vector<std::string> keywords) {
  if (shader.empty() || Contains(shader, passType, keywords)) return false;
  variants_.push_back({shader, passType, std::move(keywords)});
  // The new variant has not been warmed, so the whole collection counts as cold again. Remove
  // leaves the flag alone, since what remains was covered.
  warmed_ = false;
  return true;
}

bool ShaderVariantCollection::Remove(const std::string& shader, int passType, const std::vector<std::string>& keywords) {
  const auto it = std::find_if(variants_.begin(), variants_.end(),
                               [&](const Variant& v) { return SameVariant(v, shader, passType, keywords); });
  if (it == variants_.end()) return false;
  variants_.erase(it);
  return true;
}

bool ShaderVariantCollection::Contains(const std::string& shader, int passType,
                                       const std::vector<std::string>& keywords) const {
  return std::any_of(variants_.begin(), variants_.end(),
                     [&](const Variant& v) { return SameVariant(v, shader, passType, keywords); });
}

int ShaderVariantCollection::shaderCount() const {
  std::vector<std::string> names;
  for (const Variant& v : variants_)
    if (std::find(names.begin(), names.end(), v.shader) == names.end()) names.push_back(v.shader);
  return static_cast<int>(names.size());
}

void ShaderWarmup::WarmUp(ShaderVariantCollection* collection) {
  if (!collection) return;
  collection->WarmUp();
  // Counts calls with a collection, not distinct collections: warming the same one twice adds 2.
  ++gWarmed;
}

int ShaderWarmup::warmedCollections() { return gWarmed; }
void ShaderWarmup::Reset() { gWarmed = 0; }

}  // namespace corvend::engine
