#pragma once
// What the machine is: processor and memory read from /proc; the graphics device has no
// hardware behind it here, so its name and memory are settings (tests of low-end-device
// rules set them). FrameTimingManager answers zero timings: there is no GPU to time.

#include <cstdint>
#include <string>
#include <vector>

namespace corvend::engine {

enum class GraphicsDeviceType { Null = 4, Vulkan = 21, OpenGLCore = 17 };
enum class DeviceType { Unknown = 0, Handheld = 1, Console = 2, Desktop = 3 };
enum class OperatingSystemFamily { Other = 0, MacOSX = 1, Windows = 2, Linux = 3 };
enum class BatteryStatus { Unknown = 0, Charging = 1, Discharging = 2, NotCharging = 3, Full = 4 };

class SystemInfo {
 public:
  static std::string processorType();  // the first "model name" of /proc/cpuinfo
  static int processorCount();
  static int processorFrequency();      // MHz
  static int systemMemorySize();        // MB, from MemTotal of /proc/meminfo
  static std::string operatingSystem();
  static std::string deviceName();
  static std::string deviceModel();
  static DeviceType deviceType() { return DeviceType::Desktop; }
  static std::string deviceUniqueIdentifier();
  static OperatingSystemFamily operatingSystemFamily() { return OperatingSystemFamily::Linux; }
  // The first battery of /sys/class/power_supply: its charge from 0 to 1, or -1 when the
  // machine has none (or it cannot be read), and what it is doing.
  static float batteryLevel();
  static BatteryStatus batteryStatus();

  static std::string graphicsDeviceName();
  static void SetGraphicsDeviceName(std::string name);
  static int graphicsMemorySize();  // MB
  static void SetGraphicsMemorySize(int megabytes);
  static GraphicsDeviceType graphicsDeviceType() { return GraphicsDeviceType::Null; }
  static std::string graphicsDeviceVendor();
  static std::string graphicsDeviceVersion() { return "Null Device"; }
  // Rendering has no thread of its own.
  static bool graphicsMultiThreaded() { return false; }
  static bool supportsComputeShaders() { return false; }
  static int maxTextureSize() { return 16384; }

  // Overrides of the /proc readings (tests); an empty or negative value returns to them.
  static void SetProcessorTypeOverride(std::string type);
  static void SetSystemMemorySizeOverride(int megabytes);
  static void Reset();

  // Parsers of the /proc texts, exposed for tests.
  static std::string ParseProcessorType(const std::string& cpuinfo);
  static int ParseProcessorFrequency(const std::string& cpuinfo);
  static int ParseMemTotalMegabytes(const std::string& meminfo);
  static BatteryStatus ParseBatteryStatus(const std::string& status);
  // Where the battery readings come from (tests point it at a folder of their own).
  static void SetPowerSupplyFolder(std::string folder);
};

struct FrameTiming {
  double cpuFrameTime = 0;
  double cpuMainThreadFrameTime = 0;
  double cpuRenderThreadFrameTime = 0;
  double gpuFrameTime = 0;
  std::uint64_t frameStartTimestamp = 0;
  std::uint64_t firstSubmitTimestamp = 0;
  std::uint64_t cpuTimePresentCalled = 0;
  std::uint64_t cpuTimeFrameComplete = 0;
  float heightScale = 1;
  float widthScale = 1;
  std::uint32_t syncInterval = 0;
};

class FrameTimingManager {
 public:
  static bool IsFeatureEnabled() { return false; }
  static void CaptureFrameTimings() {}
  // Fills nothing and answers 0: no frames were timed.
  static std::uint32_t GetLatestTimings(std::uint32_t numFrames, std::vector<FrameTiming>& timings);
  static double GetCpuTimerFrequency() { return 1e9; }
  static double GetGpuTimerFrequency() { return 1e9; }
};

}  // namespace corvend::engine
