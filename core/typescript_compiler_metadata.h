#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvend::core {

// When and from what a script was compiled by the authoring tools.
struct TypescriptCompilerMetadata {
  std::optional<std::string> hash;
  std::string compiledHash;
  int64_t timestamp = 0;  // seconds since the Unix epoch

  bool valid() const { return hash.has_value() && timestamp != 0; }
  std::chrono::sys_seconds dateTime() const { return std::chrono::sys_seconds(std::chrono::seconds(timestamp)); }
  // The same hash and timestamp; compiledHash is left empty.
  TypescriptCompilerMetadata Clone() const { return {hash, std::string(), timestamp}; }
  // hash + " (" + the UTC time as "yy-MM-dd h:mm:ss tt zz" + ")".
  std::string ToString() const;

  friend bool operator<(const TypescriptCompilerMetadata& a, const TypescriptCompilerMetadata& b) {
    return a.timestamp < b.timestamp;
  }
  friend bool operator>(const TypescriptCompilerMetadata& a, const TypescriptCompilerMetadata& b) {
    return a.timestamp > b.timestamp;
  }
};

}  // namespace corvend::core
