// Packing a Tolkaview destinations table: generates a file of --rows rows
// with --levels ports each (4096 and 16 by default, about 3.7 MB, a large
// studio database), then times the whole packing of it (parse, dictionary,
// bit packing, every output text; the file writes are left out) beside
// RapidJSON's own parse of the same text, in the same run.
//
//   squeezebench [--verbose] [--rows N] [--levels N] [--iterations N]
#include <rapidjson/document.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "routedb/Timing.h"
#include "tablesqueeze/LogicalIOPacker.h"

namespace {

std::string port(int row, int level) {
  return "StudioFrameA" + std::to_string(row % 16) + ".slot" + std::to_string((row / 16) % 16) + "." +
         (level % 2 ? "out" : "in") + "[" + std::to_string(row % 64) + "]." +
         (level < 4 ? "SDI" : level < 12 ? "AES" : "MADI") + ".ch" + std::to_string(level % 16);
}

std::string generateTable(int rows, int levels) {
  std::string text;
  text.reserve(static_cast<size_t>(rows) * (levels * 40 + 500));
  text += "{\n\t\"LogicalDestinations\":\t{\n\t\t\"version\":\t10,\n\t\t\"levelKeys\":\t[";
  for (int l = 0; l < levels; ++l) text += (l ? ", " : "") + std::to_string(l + 1);
  text += "],\n\t\t\"LogicalDestination\":\t[";
  for (int r = 0; r < rows; ++r) {
    text += r ? ", {\n" : "{\n";
    text += "\t\t\t\t\"name\":\t\"Studio A monitor destination " + std::to_string(r + 1) + "\",\n\t\t\t\t\"id\":\t" +
            std::to_string(r + 1) + ",\n\t\t\t\t\"key\":\t0,\n\t\t\t\t\"oid\":\t[";
    for (int l = 0; l < levels; ++l) {
      text += l ? ", \"" : "\"";
      if ((r + l) % 7 != 6) text += port(r, l);  // an empty level now and then
      text += '"';
    }
    text += "],\n\t\t\t\t\"description\":\t\"Production gallery monitor wall, position " + std::to_string(r % 40) +
            " of the lower row, fed from the main production matrix through the gallery patch" +
            "\",\n\t\t\t\t\"category\":\t[\"Studio\", \"" + std::to_string(r % 12) +
            "\", \"\", \"\", \"\", \"\"],\n\t\t\t\t\"tally\":\t\"TALLY-DEST-" + std::to_string(r) +
            "\",\n\t\t\t\t\"redirect\":\t1\n\t\t\t}";
  }
  return text + "]\n\t}\n}";
}

double threadCpuMs() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Median wall-clock and thread CPU times. On a shared machine the CPU time is
// the steadier figure: it leaves out the time other processes held the core.
struct Times {
  double wall;
  double cpu;
};

Times medianMs(int iterations, const std::function<void()>& run) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < iterations; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMs();
    run();
    cpu.push_back(threadCpuMs() - cpuStart);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return Times{wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 4096, levels = 16, iterations = 20;
  for (int i = 1; i < argc && !std::strcmp(argv[i], "--verbose"); ++i, --argc, ++argv) {
    TlkDB::timingEnabled = true;  // the packer's own step timings, per iteration
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    int* target = !std::strcmp(argv[i], "--rows")         ? &rows
                  : !std::strcmp(argv[i], "--levels")     ? &levels
                  : !std::strcmp(argv[i], "--iterations") ? &iterations
                                                          : nullptr;
    if (target == nullptr || !parseLong(argv[i + 1], *target) || *target < 1) {
      std::fprintf(stderr, "usage: squeezebench [--rows N] [--levels N] [--iterations N]\n");
      return 1;
    }
  }

  char pattern[] = "/tmp/squeezebench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  unsetenv("ZORVIX_ROOT");
  std::ofstream(dir + "/dbpack_deviceLabels.json")
      << R"({"deviceLabels": [{"id": "00A1", "label": "StudioFrameA0", "serial": "1"}]})";
  std::ofstream(dir + "/dbpack_portLabels.json") << R"({"portLabels": {"00A1.slot0.in[0].SDI.ch0": "Cam 1"}})";

  const std::string text = generateTable(rows, levels);
  size_t outputSize = 0;
  const Times pack = medianMs(iterations, [&] {
    outputSize = tablesqueeze::packTolkaview(dir, dir + "/destinations.json", text, dir).size;
  });
  const Times parse = medianMs(iterations, [&] {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) std::abort();
  });
  std::filesystem::remove_all(dir);
  std::printf("destinations file: %d rows x %d levels, %zu bytes, packed to %zu bytes\n", rows, levels, text.size(),
              outputSize);
  std::printf("medians of %d runs   wall ms   thread CPU ms\n", iterations);
  std::printf("whole pack:        %8.2f   %8.2f\n", pack.wall, pack.cpu);
  std::printf("RapidJSON parse:   %8.2f   %8.2f\n", parse.wall, parse.cpu);
  std::printf("pack / parse:      %8.2f   %8.2f\n", parse.wall > 0 ? pack.wall / parse.wall : 0.0,
              parse.cpu > 0 ? pack.cpu / parse.cpu : 0.0);
  return 0;
}
