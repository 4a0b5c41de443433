// Runs a fuzz target's entry point over its seed corpus and seeded byte mutations of
// each seed (a flipped, dropped, doubled or inserted byte at a time), so that the
// ordinary test run exercises a JSON harness near valid input; libFuzzer builds explore
// further. Usage: NAME CORPUS_DIR

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: replay CORPUS_DIR\n", stderr);
    return 2;
  }
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) {
    std::fputs("no seeds\n", stderr);
    return 2;
  }
  std::mt19937 rng(12345);
  const char kPieces[] = "{}[]\",:\\0123456789-.eEtruefalsn \x7f\xc3\xa9";
  int runs = 0;
  for (const std::string& seed : seeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
    for (int i = 0; i < 2000; ++i, ++runs) {
      std::string s = seed;
      for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
        const std::size_t at = s.empty() ? 0 : rng() % s.size();
        const char piece = kPieces[rng() % (sizeof(kPieces) - 1)];
        switch (rng() % 4) {
          case 0: if (!s.empty()) s[at] = piece; break;
          case 1: if (!s.empty()) s.erase(at, 1); break;
          case 2: s.insert(at, 1, piece); break;
          default: s.insert(at, s.substr(at, rng() % 8)); break;
        }
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
  }
  std::printf("%zu seeds, %d mutations\n", seeds.size(), runs);
  return 0;
}
