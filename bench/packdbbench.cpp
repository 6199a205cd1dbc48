// Reading a packed logical table: builds a ports file of --rows rows with
// --levels ports each (4096 and 16 by default, a large studio database),
// then times the table reader on it beside RapidJSON's own parse of the
// same text, so the reader's cost over plain JSON parsing shows.
//
//   packdbbench [--rows N] [--levels N] [--iterations N]
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "routedb/LogicalIOContainer.h"
#include "routedb/PortDict.h"

namespace {

// Works in two passes: the first feeds every port name to the dictionary and keeps its index
// string, the second packs those strings into the JSON text. They cannot be merged, as the bit
// widths are computed from the complete dictionary.
std::string generateTable(int rows, int levels) {
  TlkDB::PortDict dict;
  std::vector<std::vector<std::string>> indexes(rows);
  for (int r = 0; r < rows; ++r) {
    for (int l = 0; l < levels; ++l) {
      // Row 0 leaves levels 6 and 13 empty, row 1 levels 5 and 12, so the gaps move from row to
      // row. The empty entry keeps indexes[r][l] lined up with its level.
      if ((r + l) % 7 == 6) {
        indexes[r].emplace_back();  // an empty level now and then
        continue;
      }
      // Row 17, level 5 gives "frame1.slot1.out[17].AES.ch5". The row part repeats after 256 rows,
      // so larger tables reuse names already in the dictionary.
      const std::string port = "frame" + std::to_string(r % 16) + ".slot" + std::to_string((r / 16) % 16) + "." +
                               (l % 2 ? "out" : "in") + "[" + std::to_string(r % 64) + "]." +
                               (l < 4 ? "SDI" : l < 12 ? "AES" : "MADI") + ".ch" + std::to_string(l % 16);
      dict.portToIndexString(&indexes[r].emplace_back(), port);
    }
  }
  dict.computeBitWidths();

  CJSONPtr dictJSON(dict.toJSON());
  std::string text = "{\"logicalSources\":{\"version\":10,\"portDict\":" + jsonToString(dictJSON) +
                     ",\"levelKeys\":[";
  for (int l = 0; l < levels; ++l) text += (l ? "," : "") + std::to_string(l + 1);
  text += "],\"hash\":{\"id\":250149081,\"port\":1585359546,\"tally\":4105880329},\"logicalIO\":[";
  for (int r = 0; r < rows; ++r) {
    text += (r ? ",{" : "{") + std::string("\"id\":") + std::to_string(r + 1) + ",\"tally\":\"T" +
            std::to_string(r + 1) + "\",\"port\":[";
    for (int l = 0; l < levels; ++l) {
      if (l) text += ',';
      const std::string& index = indexes[r][l];
      // An empty level is written as an empty JSON string, any other as its packed number without
      // quotes.
      text += index.empty() ? "\"\"" : std::to_string(*dict.packPort(index));
    }
    text += "]}";
  }
  return text + "]}}";
}

// With an even count this takes the upper of the two middle times: 20 runs give times[10], the
// 11th smallest. At least one iteration is needed, which main ensures.
double medianMs(int iterations, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < iterations; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 4096, levels = 16, iterations = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    int* target = !std::strcmp(argv[i], "--rows")         ? &rows
                  : !std::strcmp(argv[i], "--levels")     ? &levels
                  : !std::strcmp(argv[i], "--iterations") ? &iterations
                                                          : nullptr;
    // The null test must come first, since an unknown option leaves no target to parse into.
    if (target == nullptr || !parseLong(argv[i + 1], *target) || *target < 1) {
      std::fprintf(stderr, "usage: packdbbench [--rows N] [--levels N (up to 64)] [--iterations N]\n");
      return 1;
    }
  }
  levels = std::min(levels, 64);

  const std::string text = generateTable(rows, levels);
  size_t rowCount = 0;
  // The table is local to the lambda, so its destruction is timed too, as is the document's below.
  const double reader = medianMs(iterations, [&] {
    db::LogicalIOContainer table("logicalSources", text, {}, {});
    rowCount = table.rows.size();
  });
  const double parse = medianMs(iterations, [&] {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    // A parse that stopped at an error would give a meaninglessly short time to compare against.
    if (document.HasParseError()) std::abort();
  });
  std::printf("ports file: %d rows x %d levels, %zu bytes, %zu rows read\n", rows, levels, text.size(), rowCount);
  std::printf("table reader:     %8.2f ms (median of %d)\n", reader, iterations);
  std::printf("RapidJSON parse:  %8.2f ms (median of %d)\n", parse, iterations);
  std::printf("reader / parse:   %8.2f\n", parse > 0 ? reader / parse : 0.0);
  return 0;
}
