// Stand-in for libFuzzer's driver in ordinary builds: feeds every file of the
// folders (or files) named on the command line to the target, then a fixed
// series of pseudo-random mutations of them, so a fuzz target is exercised by
// every test run and not only by the clang fuzz build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A target whose every input does heavy work (a whole picture, a whole ring)
// defines this with fewer mutation rounds, so its replay stays a test of
// seconds; libFuzzer's own driver ignores it.
extern "C" __attribute__((weak)) const int zorvixFuzzReplayRounds;

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& e : fs::directory_iterator(argv[i])) files.push_back(e.path());
      // In name order, so the mutations are the same on every file system.
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(argv[i]);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.push_back({});
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

  const int rounds = &zorvixFuzzReplayRounds ? zorvixFuzzReplayRounds : 20000;
  std::mt19937 rng(12345);
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:
          if (!input.empty()) input[rng() % input.size()] = static_cast<uint8_t>(rng());
          break;
        case 1:
          input.insert(input.begin() + (input.empty() ? 0 : rng() % input.size()),
                       static_cast<uint8_t>(rng()));
          break;
        case 2:
          if (!input.empty()) input.erase(input.begin() + rng() % input.size());
          break;
        default: {
          const auto& other = seeds[rng() % seeds.size()];
          input.insert(input.end(), other.begin(), other.end());
        }
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("replayed %zu seeds and %d mutations\n", seeds.size(), rounds);
  return 0;
}
