#pragma once
// Frame rate, profiler surface and memory figures.
//
// FrameRateMonitor is fed by the player loop at the start of every frame with that frame's
// unscaled delta; its average covers the last kWindow frames. The profiler records
// samples and markers into per-name totals while enabled (no external profiler is
// attached here); BeginSample/EndSample pairs nest per thread. Memory figures come from
// /proc/self/status and the allocator's statistics.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/object/object.h"

namespace corvend::engine {

class FrameRateMonitor {
 public:
  static constexpr int kWindow = 120;
  static float currentFps();   // 1 / the last frame's delta; 0 before the first frame
  static float averageFps();   // frames / seconds over the window
  static float frameTime();    // the last frame's delta in milliseconds
  static float minFps();
  static float maxFps();
  static int sampleCount();
  // One frame of `unscaledDelta` seconds (the player loop calls it).
  static void AddFrame(double unscaledDelta);

  // The resimulation meter, fed by the simulation manager: a marker each time a replay
  // runs (the value is kept, and the replays counted) and, each physics step, the client
  // buffer time of the observed objects (seconds).
  static void AddResimulationMarker(std::uint16_t marker);
  static void SetObserverBuffer(double seconds);
  static int lastResimulationMarker();
  static int resimulationCount();
  static double observerBuffer();

  static void Reset();
};

struct ProfilerSampleStats {
  std::string name;
  std::int64_t count = 0;
  double totalMs = 0;
  double lastMs = 0;
};

class Profiler {
 public:
  static bool enabled();
  static void SetEnabled(bool on);
  static bool supported() { return true; }
  static void BeginSample(const std::string& name);
  // Ends the innermost open sample of this thread; an unmatched end logs an error.
  static void EndSample();
  static int openSampleCount();  // on this thread
  static std::vector<ProfilerSampleStats> Samples();
  static ProfilerSampleStats Sample(const std::string& name);

  // Counters: named integer values set or added to (shown next to samples).
  static void SetCounter(const std::string& name, std::int64_t value);
  static void AddToCounter(const std::string& name, std::int64_t delta);
  static std::int64_t GetCounter(const std::string& name);

  // Memory figures (bytes).
  static std::int64_t GetTotalAllocatedMemoryLong();
  static std::int64_t GetTotalReservedMemoryLong();
  static std::int64_t GetTotalUnusedReservedMemoryLong();
  static std::int64_t GetMonoUsedSizeLong();  // the script heaps' share is not known here: allocated
  static std::int64_t usedHeapSizeLong();

  // The file capture (profiler_capture.h has its format): with a log file set and the
  // binary log on, each frame the profiler is enabled appends that frame's record. The
  // file is opened for appending once both are set (the header written when it is empty;
  // the allocation call-stack flag as it is then) and closed when the log file changes or
  // the binary log goes off. Not
  // script-visible: the path is the platform's choice.
  static const std::string& logFile();
  static void SetLogFile(std::string path);
  static bool enableBinaryLog();
  static void SetEnableBinaryLog(bool on);
  // Asked-for allocation call stacks; recorded in the capture's header.
  static bool enableAllocationCallstacks();
  static void SetEnableAllocationCallstacks(bool on);
  // End of frame (the player loop calls it): appends the frame record when capturing and
  // starts the next frame's samples. False when the record could not be written (logged once).
  static bool EndFrame();

  static void Reset();
};

// A named sample opened and closed by its holder.
class ProfilerMarker {
 public:
  explicit ProfilerMarker(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  void Begin() const { Profiler::BeginSample(name_); }
  void End() const { Profiler::EndSample(); }

 private:
  std::string name_;
};

// Process memory read from /proc/self/status and the allocator.
struct MemoryFigures {
  std::int64_t residentBytes = 0;   // VmRSS
  std::int64_t virtualBytes = 0;    // VmSize
  std::int64_t peakResidentBytes = 0;  // VmHWM
  std::int64_t allocatedBytes = 0;  // in use from the heap
  std::int64_t reservedBytes = 0;   // heap taken from the system
  static MemoryFigures Read();
  // Parser of the /proc/self/status text (tests).
  static MemoryFigures ParseStatus(const std::string& status);
};

// Scaled render buffers: there is no renderer, so the factors are stored and reported.
class ScalableBufferManager {
 public:
  static float widthScaleFactor();
  static float heightScaleFactor();
  // Factors are clamped to 0.05..1, as the engine does.
  static void ResizeBuffers(float widthScale, float heightScale);
  static void Reset();
};

// Shader variants asked for ahead of time; warming up marks them warmed (no GPU here).
class ShaderVariantCollection : public object::Object {
  CORVEND_OBJECT(ShaderVariantCollection)

 public:
  struct Variant {
    std::string shader;
    int passType = 0;
    std::vector<std::string> keywords;
  };
  bool Add(const std::string& shader, int passType, std::vector<std::string> keywords);
  bool Remove(const std::string& shader, int passType, const std::vector<std::string>& keywords);
  bool Contains(const std::string& shader, int passType, const std::vector<std::string>& keywords) const;
  void Clear() { variants_.clear(), warmed_ = false; }
  int variantCount() const { return static_cast<int>(variants_.size()); }
  int shaderCount() const;
  bool isWarmedUp() const { return warmed_; }
  void WarmUp() { warmed_ = true; }

 private:
  std::vector<Variant> variants_;
  bool warmed_ = false;
};

class ShaderWarmup {
 public:
  static void WarmUp(ShaderVariantCollection* collection);
  static int warmedCollections();
  static void Reset();
};

}  // namespace corvend::engine
