/*
 * Turns the received byte stream into bus messages. receive() passes each chunk to
 * zelktalk_process_byte(), which gathers a line in members that persist between chunks; endLine()
 * hands a line of acceptable length to zelktalk_process_command(), which picks the handler by
 * prefix. XPT ends in sendTakes(), GPI in sendSalvo() and TIMER in a SET message on the bus
 * client. Malformed commands are dropped without a reply, so the parsing helpers report failure
 * just by returning false.
 */
#include "protobridge/zelktalk/ZelkTalkConnection.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "protoframework/ThirdPartyCommsLog.h"

using zorvix::zlog;

namespace {

const char* const kProcessByte = "void ZelkTalkConnection::zelktalk_process_byte(unsigned char*, size_t)";
const char* const kProcessCommand = "void ZelkTalkConnection::zelktalk_process_command(const char*, size_t)";

// A whole C integer (decimal, 0x hex, leading-0 octal): the entire text
// must be the number.
bool parseWhole(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 0);
  // strtol stops at the first character it cannot use: "12x" and "08" are refused, while "010"
  // gives 8. A number too large for long comes back clamped to the limit of long, which the
  // callers' range checks then refuse.
  return end != text.c_str() && *end == '\0';
}

// Decimal digits after optional blanks, at most INT_MAX; `p` is left after
// them. False when there is no digit or the number is too large.
bool readDigits(const char*& p, int& value) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return false;
  long long number = 0;
  while (*p >= '0' && *p <= '9') {
    number = number * 10 + (*p - '0');
    // Checked after each digit, so number cannot overflow long long however many digits follow.
    if (number > INT_MAX) return false;
    ++p;
  }
  value = static_cast<int>(number);
  return true;
}

bool onlyBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= gives a text that ends in a separator one last empty part: "1,,3," becomes "1", "",
  // "3", "". When no separator is left, start becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The 1-based levels of a list such as "1,3-4". Empty items, items that
// begin with '-' and items whose numbers do not read (or run backwards) add
// nothing. False when an item reaches outside 1..64: each item is checked
// before it is expanded, so "1-2147483647" costs nothing.
bool parseLevelList(const std::string& text, std::vector<long>& levels) {
  for (const std::string& item : split(text, ',')) {
    if (item.empty() || item[0] == '-') continue;
    const size_t dash = item.find('-');
    long first = -1, last = -1;
    // A failed parse may still have written a partial number, such as 12 from "12x", so -1 is put
    // back for the check below.
    if (!parseWhole(item.substr(0, dash), first)) first = -1;
    if (dash == std::string::npos) {
      last = first;
    } else if (!parseWhole(item.substr(dash + 1), last)) {
      last = -1;
    }
    // "7-" and "4-2" are skipped here, whereas "60-70" goes on to the bounds check, which refuses
    // the whole list.
    if (first < 0 || last < first) continue;
    if (first < ZelkTalkConnection::kMinLevel + 1 || last > ZelkTalkConnection::kMaxLevel + 1) return false;
    for (long level = first; level <= last; ++level) levels.push_back(level);
  }
  return true;
}

}  // namespace

ZelkTalkConnection::ZelkTalkConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : ThirdPartyConnectionPoint(kType, busClient, manager) {}

void ZelkTalkConnection::receive(const uint8_t* bytes, size_t length) {
  zlog(LOG_DEBUG, "ZelkTalkConnection::receive %zu bytes\n", length);
  zlog(LOG_INFO, "%s receive: %.*s\n", getUniqueID().c_str(), static_cast<int>(length),
       reinterpret_cast<const char*>(bytes));
  if (length == 0) return;
  zelktalk_process_byte(bytes, length);
  logRx(hexDump(bytes, length));
}

void ZelkTalkConnection::zelktalk_process_byte(const uint8_t* bytes, size_t length) {
  zlog(LOG_DEBUG, "%s:%d %p %zu\n", kProcessByte, 56, static_cast<const void*>(bytes), length);
  // Byte by byte, so that a chunk never has to fit the buffer: only the
  // line that outgrows it is lost, and the next CR LF ends that loss.
  for (size_t i = 0; i < length; ++i) {
    const char byte = static_cast<char>(bytes[i]);
    if (skipLF_) {
      if (byte == '\n') continue;
      skipLF_ = false;
    }
    // A CR LF split over two chunks still matches, because lastWasCR_ outlives the call. An LF
    // with no CR before it is stored like any other byte.
    if (byte == '\n' && lastWasCR_) {
      endLine();
      continue;
    }
    // Past 99 stored bytes only lineLength_ grows. The two counts are equal just at the first byte
    // that does not fit, so the message is logged once per line.
    if (stored_ < kBufferSize - 1) {
      line_[stored_++] = byte;
    } else if (stored_ == lineLength_) {
      zlog(LOG_DEBUG, "%s:%d Error, x>ZELKTALK_MSG_BUFF_SIZE. &rxBuf=%p &buf=%p, rxNum=%zu\n", kProcessByte, 64,
           static_cast<const void*>(line_), static_cast<const void*>(bytes), stored_);
    }
    ++lineLength_;
    lastWasCR_ = byte == '\r';
  }
  if (lineLength_ > 0) zlog(LOG_DEBUG, "%s done.\n", kProcessByte);
}

void ZelkTalkConnection::endLine() {
  // Cannot wrap: lastWasCR_ is set after its byte was counted, so lineLength_ is at least 1. "GPI
  // 5" with its CR counts 6, which puts the CR at 5.
  const size_t position = lineLength_ - 1;  // of the CR
  zlog(LOG_DEBUG, "%s:%d found cr/lf. x=%zu, &buf=%p, rxNum=%zu\n", kProcessByte, 75, position,
       static_cast<const void*>(line_), stored_);
  if (position > kMaxLine) {
    zlog(LOG_WARNING, "%s:%d Zelktalk buffer length error, x=%zu.\n", kProcessByte, 82, position);
  } else {
    // Commands are read as C text: a NUL ends the line there.
    char line[kMaxLine + 1];
    // position is at most 49 and line_ keeps the first 99 bytes, so everything copied here was
    // really stored.
    std::memcpy(line, line_, position);
    line[position] = '\0';
    zelktalk_process_command(line, position + 1);
  }
  stored_ = 0;
  lineLength_ = 0;
  lastWasCR_ = false;
  skipLF_ = true;
  zlog(LOG_DEBUG, "%s:%d return.\n", kProcessByte, 94);
}

void ZelkTalkConnection::zelktalk_process_command(const char* line, size_t length) {
  zlog(LOG_DEBUG, "%s:%d\n", kProcessCommand, 354);
  if (std::strncmp(line, "XPT ", 4) == 0) {
    handleXpt(line);
    return;
  }
  if (std::strncmp(line, "GPI ", 4) == 0) {
    // Digits only: "GPI x" must not fire salvo 0.
    const char* p = line + 4;
    int salvo = 0;
    if (!readDigits(p, salvo) || !onlyBlanks(p)) return;
    zlog(LOG_INFO, "%s handle_gpi_req(%d)\n", getUniqueID().c_str(), salvo);
    handle_gpi_req(salvo);
    return;
  }
  // The shortest full command, "TIMER 1:RUN", has a length of 12 with its terminator, so this
  // bound turns away nothing valid.
  if (length > 10 && std::strncmp(line, "TIMER ", 6) == 0) {
    const char* p = line + 6;
    int clock = 0;
    if (!readDigits(p, clock)) return;
    if (*p != ':') {
      zlog(LOG_INFO, "%s handle_timer_req missing ':'\n", getUniqueID().c_str());
      return;
    }
    ++p;
    int state = 0;
    // Just the start of the word is compared, so text after the state is ignored. An unknown word
    // leaves state at 0.
    if (std::strncmp(p, "RUN", 3) == 0) {
      state = 1;
    } else if (std::strncmp(p, "STOP", 4) == 0) {
      state = 2;
    } else if (std::strncmp(p, "PAUSE", 5) == 0) {
      state = 3;
    } else if (std::strncmp(p, "END", 3) == 0) {
      state = 4;
    }
    if (state == 0) return;
    zlog(LOG_INFO, "%s handle_timer_req(%d %d)\n", getUniqueID().c_str(), clock, state);
    handle_timer_req(clock, state);
  }
}

void ZelkTalkConnection::handleXpt(const char* line) {
  std::string text(line + 4);
  // A lone CR inside the line ends the command here. Without one, find_first_of returns npos and
  // min picks 63.
  text = text.substr(0, std::min(text.find_first_of("\r\n"), static_cast<size_t>(63)));

  std::map<std::string, std::string> values;
  for (const std::string& token : split(text, ' ')) {
    if (token.empty()) continue;
    zlog(LOG_CRIT, "%s\n", token.c_str());
    const size_t colon = token.find(':');
    // In "D:1:2" the value is "1:2", which parseWhole() refuses later.
    if (colon == std::string::npos || colon == 0 || colon + 1 == token.size()) continue;
    const std::string key = token.substr(0, colon);
    const std::string value = token.substr(colon + 1);
    // A repeated key overwrites the earlier value: "D:1 D:2" means destination 2.
    values[key] = value;
    zlog(LOG_CRIT, "%s=%s\n", key.c_str(), value.c_str());
  }

  if (values.size() < 3) return;
  long destination = 0, source = 0, userID = 0;
  const auto d = values.find("D"), s = values.find("S"), i = values.find("I");
  if (d == values.end() || s == values.end() || i == values.end()) return;
  if (!parseWhole(d->second, destination) || !parseWhole(s->second, source) || !parseWhole(i->second, userID)) {
    return;
  }
  // Wire numbers run from 1 to 16384. This check also keeps the narrowing casts in sendXpt()
  // lossless.
  if (destination < kMinDestination + 1 || destination > kMaxDestination + 1 || source < kMinDestination + 1 ||
      source > kMaxDestination + 1 || userID < kMinID || userID > kMaxID) {
    return;
  }

  const auto l = values.find("L");
  // A bare "L:" was skipped as a token above, so it too means all levels.
  const std::string levelText = l == values.end() ? "1-64" : l->second;
  std::vector<long> levels;
  const bool levelsValid = parseLevelList(levelText, levels);
  if (levelsValid && userID != kUnrestrictedUserID) {
    sendXpt(destination, source, levels, userID);
    zlog(LOG_CRIT, "XPT SENT: D=%ld S=%ld L=%s ID=%ld\n", destination, source, levelText.c_str(), userID);
  } else {
    zlog(LOG_CRIT, "XPT NOT SENT D=%ld S=%ld L=%s ID=%ld\n", destination, source, levelText.c_str(), userID);
  }
}

void ZelkTalkConnection::sendXpt(long destination, long source, const std::vector<long>& levels, long userID) {
  if (levels.empty()) return;
  std::vector<uint32_t> busLevels;
  // The bus counts from 0: D:1 S:16384 L:1,3 goes out as destination 0, source 16383, levels 0 and
  // 2.
  for (long level : levels) busLevels.push_back(static_cast<uint32_t>(level - 1));
  const RouteOperation take(static_cast<int32_t>(destination - 1), LevelMask(busLevels),
                            static_cast<int32_t>(source - 1), false);
  // The protocol has no answer: a take not made is only logged.
  sendTakes({take}, static_cast<int32_t>(userID));
}

void ZelkTalkConnection::handle_gpi_req(int salvo) {
  zlog(LOG_INFO, "ZelkTalkConnection GPI %d\n", salvo);
  SalvoOperation operation;
  // Unlike take numbers, the salvo number goes out as received, without subtracting 1.
  operation.salvos.push_back(salvo);
  sendSalvo(operation);
}

void ZelkTalkConnection::handle_timer_req(int clock, int state) {
  zlog(LOG_INFO, "ZelkTalkConnection TIMER %d %d\n", clock, state);
  // Indexed by state; the empty first entry lets the numbering start at 1.
  static const char* const kStates[] = {"", "run", "stop", "pause", "end"};
  if (state < 1 || state > 4) return;
  ITolkInternalClient* client = getBusClient();
  if (client == nullptr) return;
  cJSON* entry = cJSON_CreateObject();
  cJSON_AddNumberToObject(entry, "clockId", clock);
  cJSON_AddStringToObject(entry, "state", kStates[state]);
  cJSON* clocks = cJSON_CreateArray();
  cJSON_AddItemToArray(clocks, entry);
  cJSON* param = cJSON_CreateObject();
  // Clock 3 running gives {"mvClock":[{"clockId":3,"state":"run"}]}. Adding an item hands it to
  // its parent, so entry and clocks must not be freed separately.
  cJSON_AddItemToObject(param, "mvClock", clocks);
  SETMessage message("mv", param);
  client->sendMessage(message);
}
