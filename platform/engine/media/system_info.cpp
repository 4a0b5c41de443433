/*
 * Describes the machine, largely from Linux's text files under /proc, /sys and /etc, which are
 * read again at each call. One InfoState, reached through S(), holds the graphics settings, the
 * overrides and the power supply folder; an override is checked before its file is opened. Reading
 * and parsing are separate steps, so the parsers work on plain text. A value that is missing from
 * its file ends as an empty string, 0, -1 or Unknown, depending on the method.
 */
#include "platform/engine/media/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvend::engine {
namespace {

// A virtual device reports what the stub graphics layer is.
constexpr const char* kDefaultGraphicsDeviceName = "Null Device";
constexpr int kDefaultGraphicsMemory = 0;

struct InfoState {
  std::string graphicsName = kDefaultGraphicsDeviceName;
  int graphicsMemory = kDefaultGraphicsMemory;
  std::string processorOverride;
  // Negative means no override; 0 is a real override.
  int memoryOverride = -1;
  std::string powerSupplyFolder = "/sys/class/power_supply";
};

InfoState& S() {
  static InfoState s;
  return s;
}

// A file that cannot be opened gives an empty string. Streaming to the end matters for /proc,
// whose files commonly report a size of 0.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the trimmed text after the colon on the first line that starts with key: "model name :
// ABC" gives "ABC". The key is matched as a prefix, so a longer name beginning with it matches
// too.
std::string ValueOf(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    return value;
  }
  return {};
}

}  // namespace

std::string SystemInfo::ParseProcessorType(const std::string& cpuinfo) { return ValueOf(cpuinfo, "model name"); }

int SystemInfo::ParseProcessorFrequency(const std::string& cpuinfo) {
  const std::string mhz = ValueOf(cpuinfo, "cpu MHz");
  try {
    return mhz.empty() ? 0 : static_cast<int>(std::stod(mhz));
  } catch (...) {
    return 0;
  }
}

int SystemInfo::ParseMemTotalMegabytes(const std::string& meminfo) {
  const std::string kb = ValueOf(meminfo, "MemTotal");
  try {
    // stoll stops at the blank before the unit: "16384000 kB" gives 16384000, and dividing by 1024
    // makes 16000.
    return kb.empty() ? 0 : static_cast<int>(std::stoll(kb) / 1024);
  } catch (...) {
    return 0;
  }
}

std::string SystemInfo::processorType() {
  if (!S().processorOverride.empty()) return S().processorOverride;
  return ParseProcessorType(ReadFile("/proc/cpuinfo"));
}

// hardware_concurrency may answer 0 when the count is unknown; callers get at least 1.
int SystemInfo::processorCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }
int SystemInfo::processorFrequency() { return ParseProcessorFrequency(ReadFile("/proc/cpuinfo")); }

int SystemInfo::systemMemorySize() {
  if (S().memoryOverride >= 0) return S().memoryOverride;
  return ParseMemTotalMegabytes(ReadFile("/proc/meminfo"));
}

std::string SystemInfo::operatingSystem() {
  utsname u{};
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

std::string SystemInfo::deviceName() {
  // Zero-filled and passed one byte short, so a host name cut to fit still ends in a null.
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 ? host : "localhost";
}

std::string SystemInfo::deviceModel() { return "PC"; }

std::string SystemInfo::deviceUniqueIdentifier() {
  std::string id = ReadFile("/etc/machine-id");
  id.erase(id.find_last_not_of(" \n\r") + 1);
  return id;
}

std::string SystemInfo::graphicsDeviceName() { return S().graphicsName; }
void SystemInfo::SetGraphicsDeviceName(std::string name) { S().graphicsName = std::move(name); }
int SystemInfo::graphicsMemorySize() { return S().graphicsMemory; }
void SystemInfo::SetGraphicsMemorySize(int megabytes) { S().graphicsMemory = std::max(0, megabytes); }
std::string SystemInfo::graphicsDeviceVendor() { return "Corvend"; }
void SystemInfo::SetProcessorTypeOverride(std::string type) { S().processorOverride = std::move(type); }
void SystemInfo::SetSystemMemorySizeOverride(int megabytes) { S().memoryOverride = megabytes; }
namespace {

std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  text.erase(0, text.find_first_not_of(" \t"));
  return text;
}

// The folder of the first power supply whose type is "Battery", or empty.
std::filesystem::path BatteryFolder() {
  // With the error_code overload, a folder that cannot be opened gives an empty path, not an
  // exception.
  std::error_code ec;
  std::filesystem::directory_iterator it(S().powerSupplyFolder, ec);
  if (ec) return {};
  std::vector<std::filesystem::path> supplies;
  for (const auto& entry : it) supplies.push_back(entry.path());
  // Directory order is unspecified; sorting makes the choice among several batteries repeatable.
  std::sort(supplies.begin(), supplies.end());
  for (const auto& p : supplies)
    if (Trimmed(ReadFile((p / "type").c_str())) == "Battery") return p;
  return {};
}

}  // namespace

BatteryStatus SystemInfo::ParseBatteryStatus(const std::string& status) {
  const std::string s = Trimmed(status);
  if (s == "Charging") return BatteryStatus::Charging;
  if (s == "Discharging") return BatteryStatus::Discharging;
  if (s == "Not charging") return BatteryStatus::NotCharging;
  if (s == "Full") return BatteryStatus::Full;
  return BatteryStatus::Unknown;
}

float SystemInfo::batteryLevel() {
  const std::filesystem::path folder = BatteryFolder();
  if (folder.empty()) return -1;
  const std::string text = Trimmed(ReadFile((folder / "capacity").c_str()));
  int percent = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), percent);
  // The whole text must be a number from 0 to 100: "87" gives 0.87, while "87%", "101" and an
  // empty file give -1.
  if (ec != std::errc() || end != text.data() + text.size() || percent < 0 || percent > 100) return -1;
  return static_cast<float>(percent) / 100.0f;
}

BatteryStatus SystemInfo::batteryStatus() {
  const std::filesystem::path folder = BatteryFolder();
  return folder.empty() ? BatteryStatus::Unknown : ParseBatteryStatus(ReadFile((folder / "status").c_str()));
}

void SystemInfo::SetPowerSupplyFolder(std::string folder) { S().powerSupplyFolder = std::move(folder); }

void SystemInfo::Reset() { S() = InfoState{}; }

std::uint32_t FrameTimingManager::GetLatestTimings(std::uint32_t numFrames, std::vector<FrameTiming>& timings) {
  // Grows the vector but never shrinks it, and leaves existing entries as they were: with
  // numFrames 5, a vector of 2 becomes 5 and one of 8 stays 8.
  if (timings.size() < numFrames) timings.resize(numFrames);
  return 0;
}

}  // namespace corvend::engine
