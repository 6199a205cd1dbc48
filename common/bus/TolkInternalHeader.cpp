/*
 * Converts the header line of a bus message between its JSON array text and the fields of
 * TolkInternalHeader. parse() checks the line's size and shape, then hands the address elements to
 * parseConnId() and a textual send time to parseTime(); toString() writes the fields back in the
 * same order. Both directions apply the same length limit. parse() leaves sendTime alone when the
 * line names no future time, so it needs a fresh header to start from.
 */
#include "common/bus/TolkInternalHeader.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util/CompactJson.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

// Indexed by TolkVerb, so the order must match the enum. The eleven texts end just before
// VERB_NONE (11), which is why verbText() gives "" for it.
constexpr const char* kVerbTexts[] = {"CMD", "CMDRSP", "CMDNOT", "RSP",    "NOT",   "ACK",
                                      "NAK", "GET",    "SET",    "DEL",    "UPDATE"};
constexpr unsigned kVerbCount = sizeof kVerbTexts / sizeof kVerbTexts[0];

// A JSON number's integer value, kept to its low 32 bits.
int32_t low32(double value) {
  // Casting a double that int64_t can't hold is undefined, so such values give 0. The test is
  // written so that NaN fails it too. In range, 4294967297 becomes 1 and 4294967295 becomes -1.
  if (!(value > -9.2e18 && value < 9.2e18)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value))));
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

const char* verbText(unsigned verb) { return verb < kVerbCount ? kVerbTexts[verb] : ""; }

unsigned verbFromText(std::string_view text) {
  for (unsigned i = 0; i < kVerbCount; ++i) {
    if (text == kVerbTexts[i]) return i;
  }
  return VERB_NONE;
}

const std::vector<std::string>& TolkInternalHeader::splitPath() {
  pathParts.clear();
  splitDotted(path, pathParts);
  return pathParts;
}

std::string TolkInternalHeader::toString() const {
  std::string line;
  line.reserve(48 + path.size());
  line += "[\"";
  line += verbText(verb);
  line += "\", \"";
  zorvix::appendJsonEscaped(line, path);
  line += "\", ";
  line += std::to_string(src);
  line += ", ";
  line += std::to_string(dst);
  if (hasTime()) {
    line += ", \"";
    line += timeToString(sendTime);
    line += "\"]\n";
  } else {
    line += ", 0]\n";
  }
  // The size includes the newline just added, so a line of exactly 255 characters still passes.
  if (line.size() > kMaxLineLength) return std::string();
  return line;
}

bool TolkInternalHeader::parse(const char* line, size_t length) {
  // A line no writer may send is refused on reading too, so a message that
  // was accepted can always be written again (forwarded, scheduled).
  if (!line || length + 1 > kMaxLineLength) return false;
  CJSONPtr array(cJSON_ParseWithLength(line, length));
  // With at least four elements present, the next pointers followed below can't be null up to
  // dstItem. Only the fifth, timeItem, may be missing, and cJSON_IsString() is false for a null
  // item.
  if (!array || !cJSON_IsArray(array.get()) || cJSON_GetArraySize(array.get()) < 4) return false;

  const cJSON* verbItem = cJSON_GetArrayItem(array.get(), 0);
  if (!cJSON_IsString(verbItem)) return false;
  verb = verbFromText(verbItem->valuestring);
  if (verb == VERB_NONE) return false;

  const cJSON* pathItem = verbItem->next;
  if (!cJSON_IsString(pathItem)) return false;
  path = pathItem->valuestring;

  const cJSON* srcItem = pathItem->next;
  const cJSON* dstItem = srcItem->next;
  parseConnId(srcItem, src, srcName);
  parseConnId(dstItem, dst, dstName);

  const cJSON* timeItem = dstItem->next;
  if (cJSON_IsString(timeItem)) parseTime(timeItem->valuestring);
  return true;
}

std::string TolkInternalHeader::timeToString(const timespec& time) {
  struct tm local;
  char date[64];
  // If the time can't be converted, the date part stays empty and only the milliseconds are
  // written, for example ".042".
  if (!localtime_r(&time.tv_sec, &local) || strftime(date, sizeof date, "%FT%T", &local) == 0) {
    date[0] = '\0';
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s.%03ld", date, static_cast<long>(time.tv_nsec / 1000000));
  return text;
}

// For "5@peer" the number part is one character long, so id is 5 and name is "peer"; "0x1F@peer"
// gives 31. Both outputs are reset first, so each early return leaves 0 and an empty name.
void TolkInternalHeader::parseConnId(const cJSON* item, int32_t& id, std::string& name) {
  id = 0;
  name.clear();
  if (cJSON_IsNumber(item)) {
    id = low32(item->valuedouble);
    return;
  }
  if (!cJSON_IsString(item)) return;
  const char* text = item->valuestring;
  // The search covers 16 characters, so the number is at most 15 long and fits number[16] with its
  // terminator.
  const void* at = std::memchr(text, '@', strnlen(text, 16));
  if (!at) return;
  size_t numberLength = static_cast<const char*>(at) - text;
  if (numberLength == 0) return;

  char number[16];
  std::memcpy(number, text, numberLength);
  number[numberLength] = '\0';
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(number, &end, 0);
  // The number must fill everything before the '@': "5x@peer" is refused rather than read as 5.
  if (errno != 0 || end != number + numberLength) return;

  id = static_cast<int32_t>(static_cast<uint32_t>(value));
  name = text + numberLength + 1;
}

void TolkInternalHeader::parseTime(const char* text) {
  if (!text) return;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);

  struct tm fields = {};
  const char* rest = nullptr;
  timespec when{0, 0};
  if (text[0] == '+') {
    rest = strptime(text + 1, "%T", &fields);
    if (!rest) {
      zlog(LOG_WARNING, "Error parsing message time: %s\n", text);
      return;
    }
    when.tv_sec = now.tv_sec + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
    when.tv_nsec = now.tv_nsec;
  } else if ((rest = strptime(text, "%FT%T", &fields)) != nullptr) {
    // Let mktime decide on daylight saving, so a time written by
    // timeToString() reads back as the same instant all year round.
    fields.tm_isdst = -1;
    when.tv_sec = mktime(&fields);
    if (when.tv_sec == static_cast<time_t>(-1)) return;
  } else {
    // The failed date attempt may already have stored some values in fields, so it starts again
    // from zero.
    fields = {};
    rest = strptime(text, "%T", &fields);
    if (!rest) return;
    struct tm today;
    gmtime_r(&now.tv_sec, &today);
    today.tm_hour = fields.tm_hour;
    today.tm_min = fields.tm_min;
    today.tm_sec = fields.tm_sec;
    today.tm_isdst = -1;
    when.tv_sec = mktime(&today);
    if (when.tv_sec == static_cast<time_t>(-1)) return;
  }

  if (*rest == '.') {
    const char* digits = rest + 1;
    char* end = nullptr;
    errno = 0;
    long long ms = std::strtoll(digits, &end, 10);
    // Unreadable milliseconds cost only the fraction; the time is still used with what was read
    // before the dot.
    if (*digits == '\0' || *end != '\0' || errno != 0) {
      zlog(LOG_INFO, "error decoding ms value.\n");
    } else {
      when.tv_sec += static_cast<time_t>(ms / 1000);
      // In the "+" form tv_nsec already holds the current fraction, so the sum can pass one
      // second: .980 plus 42 ms is 1022 ms, which becomes .022 and one second more. A negative
      // value borrows a second instead.
      long long nsec = when.tv_nsec + (ms % 1000) * 1000000LL;
      if (nsec > 999999999LL) {
        nsec -= 1000000000LL;
        when.tv_sec += 1;
      } else if (nsec < 0) {
        nsec += 1000000000LL;
        when.tv_sec -= 1;
      }
      when.tv_nsec = static_cast<long>(nsec);
    }
  }

  // For a time that has already passed, sendTime stays as it was. In a fresh header that is zero,
  // so hasTime() is false and the message counts as due at once.
  if (!later(when, now)) return;
  sendTime = when;
  struct tm local;
  char date[64] = "";
  if (localtime_r(&when.tv_sec, &local)) strftime(date, sizeof date, "%FT%T", &local);
  zlog(LOG_INFO, "Message Scheduled at %s.%03d\n", date, static_cast<int>(when.tv_nsec / 1000000));
}
