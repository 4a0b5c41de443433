// Runs a fuzz target's entry point over seeded random inputs, so that the ordinary
// test run exercises the harness (libFuzzer builds explore further).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main() {
  std::mt19937 rng(12345);
  std::vector<std::uint8_t> input;
  for (int i = 0; i < 3000; ++i) {
    input.resize(rng() % 96);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    // Mostly well-formed prefixes: a small length field now and then.
    if (input.size() > 8 && (i % 3) == 0) input[6] = static_cast<std::uint8_t>(rng() % 16), input[7] = 0;
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::puts("3000 inputs");
  return 0;
}
