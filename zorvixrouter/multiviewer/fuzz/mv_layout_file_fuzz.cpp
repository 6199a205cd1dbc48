// Layout files are written by the web control application. Whatever a file
// holds, the folder scan either takes it under one whole-number id or skips
// it, and the two layout tables stay each other's inverse.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"

using namespace zorvix;
using namespace zorvix::multiviewer;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A private root with the layout folder, made once.
const std::string& layoutFile() {
  static const std::string path = [] {
    char pattern[] = "/tmp/mv_layout_fuzz.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    check(dir != nullptr);
    ::setenv("ZORVIX_ROOT", dir, 1);
    std::string folder = dir;
    for (const char* part : {"/zelk", "/app", "/tolka", "/node", "/userdata", "/layout", "/layouts"}) {
      folder += part;
      ::mkdir(folder.c_str(), 0755);
    }
    return rootedPath(kLayoutDir) + "fuzz.lay";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = layoutFile();
  check(writeWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size),
                       FileWriteOptions{0644, false, false}) == FileWrite::kWritten);
  Multiviewer mv{MultiviewerParts{}};
  mv.layoutNames = {{-5, "kept.lay"}};
  mv.layoutIds = {{"kept.lay", -5}};
  mv.loadLayoutFiles();
  check(mv.layoutNames.size() <= 1 && mv.layoutIds.size() == mv.layoutNames.size());
  for (const auto& [id, name] : mv.layoutNames) check(name == "fuzz.lay" && mv.layoutIds.at(name) == id);
  return 0;
}
