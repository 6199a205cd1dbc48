// Line sequences from the board through the listener's handler: every file it
// would write has the twelve lines, holds only words the fields allow, and
// reads back as the values it stores.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/fcbcmd/FcbDetails.h"
#include "tools/fcbcmd/FcbSession.h"

namespace {

using namespace zorvix::fcb;

void check(bool ok) {
  if (!ok) std::abort();
}

bool isWord(const std::string& value) {
  if (value.size() > kMaxValue) return false;
  for (char c : value) {
    if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Up to a "--" line: the details file found at start.
  const size_t split = input.find("--\n");
  FcbSession session(split == std::string_view::npos ? FcbRecord{} : parseDetails(input.substr(0, split)));
  if (split != std::string_view::npos) input.remove_prefix(split + 3);
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, std::min(end == std::string_view::npos ? input.size() : end + 1, kMaxLine));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    const auto apply = session.handle(line);
    if (!apply) continue;
    if (!apply->write) {
      check(apply->details.empty() && !apply->runScript);
      continue;
    }
    size_t lines = 0;
    for (char c : apply->details) lines += c == '\n';
    check(lines == 12 && apply->details.rfind("USE_DHCP=0\n", 0) == 0);
    for (const std::string& value : session.stored()) check(isWord(value));
    check(parseDetails(apply->details) == session.stored());
  }
  return 0;
}
