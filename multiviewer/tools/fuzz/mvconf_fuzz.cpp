// mv.conf texts through the source-number conversion: a failed conversion
// gives no text, a converted one holds every source and follow number within
// its kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "multiviewer/tools/MvConfUpgrade.h"

namespace {

using namespace zorvix::mvtools;

// Uses abort rather than assert, so a broken rule stops the run even in a build with NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// A digit run at most `limit` (no leading zeros in converted numbers).
bool numberUpTo(std::string_view digits, unsigned long long limit) {
  // Eighteen digits fit in unsigned long long, so std::stoull below cannot throw; a longer run is
  // far above either limit anyway.
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return false;
  return std::stoull(std::string(digits)) <= limit;
}

bool isDigits(std::string_view text) { return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos; }

void checkLine(std::string_view line) {
  size_t start = 0;
  size_t end = 0;
  if (findSourceNumber(line, start, end)) {
    // The kind is the whole rest of the line, so a stray character after " s" or " df" fails the
    // checks below.
    const std::string_view kind = line.substr(end);
    const std::string_view number = line.substr(start, end - start);
    if (kind == " s") {
      check(numberUpTo(number, 512));
    } else if (kind == " df") {
      check(numberUpTo(number, 511));
    } else {
      // An " n" number has no upper limit and may outgrow the integer types, so it is checked as
      // text only.
      check(kind == " n" && isDigits(number) && (number.size() == 1 || number[0] != '0'));
    }
    return;
  }
  const size_t follow = line.find("pip-dest-follow-list=");
  if (follow == std::string_view::npos) return;
  // 21 is the length of "pip-dest-follow-list=".
  ListEntries entries(line.substr(follow + 21));
  for (ListEntry entry; entries.next(entry);) check(numberUpTo(entry.number, 511));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PipSourceConversion result = convertPipSources(text);
  if (!result.ok) {
    check(result.text.empty() && !result.error.empty());
    return 0;
  }
  check(result.text.rfind("mv_conf_version=1\n", 0) == 0);
  check(result.text.back() == '\n');
  std::string_view out = result.text;
  while (!out.empty()) {
    const size_t end = out.find('\n');
    checkLine(out.substr(0, end));
    // Relies on the check that the text ends in a newline: without one, end + 1 would wrap to 0
    // and the loop would not finish.
    out.remove_prefix(end + 1);
  }
  return 0;
}
