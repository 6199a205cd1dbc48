// The texts tablesqueeze reads: a Tolkaview table to pack, a packed Ports
// file to unpack, and the side files. The first byte picks the reader, the
// rest is the file's text. Every input must end in a result or a
// std::runtime_error, never a crash.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tablesqueeze/LogicalIOPacker.h"
#include "tablesqueeze/LogicalIOUnpacker.h"
#include "tablesqueeze/MapReaders.h"
#include "tablesqueeze/SideFiles.h"

namespace {

void put(const std::string& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << text;
}

// A scratch folder, set as the path root, holding usable side files.
const std::string& scratch() {
  static const std::string dir = [] {
    char pattern[] = "/dev/shm/tablesqueeze_fuzz.XXXXXX";
    const std::string made = mkdtemp(pattern);
    static const std::string removeAtExit = made;
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    setenv("ZORVIX_ROOT", made.c_str(), 1);
    put(made, "dbpack_deviceLabels.json", R"({"deviceLabels": [{"id": "ID9", "label": "D1", "serial": "s"}]})");
    put(made, "dbpack_portLabels.json", R"({"portLabels": {"ID9.S1.in[1].V.ch1": "Cam"}})");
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
    switch (data[0] % 6) {
      case 0:
        tablesqueeze::packTolkaview("/", "/in.json", text, "/");
        break;
      case 1:
        put(dir, "fPorts.json", text);
        tablesqueeze::convertPackedToTolkaview("f", "/");
        break;
      case 2:
        put(dir, "side.json", text);
        tablesqueeze::parseDeviceLabels("/side.json");
        break;
      case 3:
        put(dir, "side.json", text);
        tablesqueeze::loadPortLabels("/side.json", data[0] & 0x80, [](const std::string& d) { return d + "x"; });
        break;
      case 4:
        put(dir, "side.json", text);
        tablesqueeze::readLabelsMap("/side.json", warnings);
        break;
      default:
        put(dir, "side.json", text);
        tablesqueeze::readLegacyCategoriesMap("/side.json", warnings);
        break;
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
