// The matrices texts tablesqueeze reads: a "matrices.json" to pack, and a
// compact tree ("dbpack_matrices.json") to read and expand. The first byte
// picks the reader, the rest is the file's text. Every input must end in a
// result or a std::runtime_error, never a crash or an unbounded allocation.
#include <rapidjson/document.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tablesqueeze/BoundedParse.h"
#include "tablesqueeze/MatricesDecoder.h"
#include "tablesqueeze/MatricesExpander.h"
#include "tablesqueeze/PortTree.h"

namespace {

void put(const std::string& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << text;
}

// A scratch folder, set as the path root, holding usable label files.
const std::string& scratch() {
  static const std::string dir = [] {
    char pattern[] = "/dev/shm/matrices_fuzz.XXXXXX";
    const std::string made = mkdtemp(pattern);
    static const std::string removeAtExit = made;
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    setenv("ZORVIX_ROOT", made.c_str(), 1);
    put(made, "dbpack_deviceLabels.json", R"({"deviceLabels": [{"id": "S1", "label": "Cam", "serial": "S1"}]})");
    put(made, "dbpack_portLabels.json", R"({"portLabels": {"S1.3.in[1].SDI.ch1": "Guest"}})");
    return made;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string dir = scratch();
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::ostringstream warnings;
  try {
    switch (data[0] % 3) {
      case 0:
        tablesqueeze::packMatrices("matrices.json", text, "/", warnings);
        break;
      case 1: {
        rapidjson::Document document;
        if (!tablesqueeze::parseBounded(text, document).empty()) break;
        const tablesqueeze::PortTree tree = tablesqueeze::readPortTree(document);
        tablesqueeze::countPorts(tree, tablesqueeze::kMaxExpandedPorts);
        break;
      }
      default:
        put(dir, "dbpack_matrices.json", text);
        // A small cap keeps each run quick; the cap itself is what is tested.
        tablesqueeze::buildExpandedMatrices("/", {"matrices.json", "availableInputs.json", "availableOutputs.json",
                                                  "portLabels.json", "userPortLabels.json"},
                                            "/", 20000);
        break;
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
