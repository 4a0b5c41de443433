#pragma once

#include <cstdint>

namespace corvend::core {

// Moves whenever something that decides how a script's member access is answered
// changes: the allow-list, the member tables, the API registry or the host instance, a
// replaced call-path service. Caches of those answers keep the value they were made
// under and drop everything once it moves.
class BindingGeneration {
 public:
  static uint64_t Current() { return value_; }
  static void Advance() { ++value_; }

 private:
  static inline uint64_t value_ = 1;
};

}  // namespace corvend::core
