// vpauxin.txt and vpauxout.txt are read at every start from files anyone
// with a shell on the frame may write. Whatever they hold, every entry read
// is a storable text, and the tables written back from what was read, long
// follower lists included, read back to the same tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "zorvixrouter/manager/VpauxFiles.h"

using namespace zorvix::router::vpaux;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::map<std::string, std::string> sources;
  parseVpauxOut(text, [&](const std::string& output, const std::string& input) {
    if (!storableText(output) || !storableText(input)) std::abort();
    sources[output] = input;
  });
  std::map<std::string, std::string> again;
  parseVpauxOut(formatVpauxOut(sources), [&](const std::string& o, const std::string& i) { again[o] = i; });
  if (again != sources) std::abort();

  std::map<std::string, std::set<std::string>> followers;
  parseVpauxIn(
      text,
      [](const std::string& input, const std::string& rest) {
        if (!storableText(input) || rest.empty() || rest.size() > kMaxFollowerList) std::abort();
      },
      [&](const std::string& input, const std::string& output) {
        if (!storableText(input) || !storableText(output)) std::abort();
        followers[input].insert(output);
      });
  std::map<std::string, std::set<std::string>> read;
  parseVpauxIn(
      formatVpauxIn(followers), [](const std::string&, const std::string&) {},
      [&](const std::string& i, const std::string& o) { read[i].insert(o); });
  if (read != followers) std::abort();
  return 0;
}
