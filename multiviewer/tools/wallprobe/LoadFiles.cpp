/*
 * Turns JSON arrays and dump lines into register block writes or DDR rectangle writes, and
 * converts lists of 20-bit hexadecimal words into such JSON. json_load_file hands its text to
 * json_load_text, which parses it and passes the array to loadRegisters or loadDdr; both let
 * readElement check a whole element before a word of it is sent. Register loads and dump replays
 * go on after a failure, while a DDR load stops at its first. Results are tallied in the caller's
 * LoadCounts, or in a local one when the pointer is null.
 */
#include "multiviewer/tools/wallprobe/LoadFiles.h"

#include <cJSON.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "platform/Files.h"

namespace {

constexpr int kLoadLineWords = 1024;
constexpr long kMaxLines = 0xFFFF;  // the window's line count is 16 bits
constexpr long kRegisters = 0x10000;

// What one element asks for, once every field has been checked.
struct Element {
  qsli_dev device{};
  uint32_t addr = 0;
  std::vector<uint32_t> words;
};

// Infinite and NaN values fail isfinite and fractions fail the floor comparison, so the casts made
// after this check stay in range.
bool integral(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high && v == std::floor(v); }

bool numberField(const cJSON* o, const char* key, double high, long* out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, key);
  if (!cJSON_IsNumber(item) || !integral(item->valuedouble, 0, high)) return false;
  *out = static_cast<long>(item->valuedouble);
  return true;
}

// A number with automatic base (decimal, 0x hexadecimal, leading-0 octal);
// text that is not a number counts as 0.
uint32_t autoBase(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }

bool word(const cJSON* item, bool strings, uint32_t* out) {
  if (strings) {
    if (!cJSON_IsString(item) || !item->valuestring) return false;
    *out = autoBase(item->valuestring);
    return true;
  }
  // Negative numbers down to -2^31 are taken as two's complement: -1 goes through int64_t to
  // 0xFFFFFFFF, where casting a negative double straight to uint32_t would be undefined.
  if (!cJSON_IsNumber(item) || !integral(item->valuedouble, -2147483648.0, 4294967295.0)) return false;
  *out = static_cast<uint32_t>(static_cast<int64_t>(item->valuedouble));
  return true;
}

// The element's device, address and words; "" when it can be written, else why not.
const char* readElement(const cJSON* o, LoadMode mode, int laneOverride, Element* e) {
  if (!cJSON_IsObject(o)) return "not an object";
  long lane = laneOverride, dev = 0, blk = 0;
  if (laneOverride < 0 && !numberField(o, "slot", kDevLanes - 1, &lane)) return "no \"slot\" from 0 to 15";
  if (lane >= kDevLanes) return "a lane outside 0 to 15";
  if (!numberField(o, "dev", 15, &dev)) return "no \"dev\" from 0 to 15";
  if (!numberField(o, "blk", 4095, &blk)) return "no \"blk\" from 0 to 4095";
  e->device = qsli_dev{static_cast<int>(lane), static_cast<int>(dev), static_cast<int>(blk)};
  const cJSON* addr = cJSON_GetObjectItemCaseSensitive(o, "addr");
  if (cJSON_IsString(addr) && addr->valuestring) {
    e->addr = autoBase(addr->valuestring);
  } else if (cJSON_IsNumber(addr) && integral(addr->valuedouble, 0, 4294967295.0)) {
    e->addr = static_cast<uint32_t>(addr->valuedouble);
  } else {
    return "no \"addr\"";
  }
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(o, "data");
  const int n = cJSON_IsArray(data) ? cJSON_GetArraySize(data) : 0;
  if (n == 0) return "no \"data\" words";
  // The first item decides between strings and numbers for the whole list; n above 0 guarantees
  // that child exists.
  const bool strings = cJSON_IsString(data->child);
  e->words.reserve(static_cast<size_t>(n));
  for (const cJSON* item = data->child; item; item = item->next) {
    uint32_t w = 0;
    if (!word(item, strings, &w)) return "a \"data\" element of another kind than the first";
    e->words.push_back(w);
  }
  // The sum is taken in 64 bits so that an address near 2^32 cannot wrap past the check. Two words
  // at 0xfffe end at 0x10000 and pass; three are refused.
  if (mode == LoadMode::kRegister && e->addr + static_cast<uint64_t>(n) > kRegisters)
    return "registers beyond 0xffff";
  if (mode == LoadMode::kDdr && (n + kLoadLineWords - 1) / kLoadLineWords > kMaxLines) return "too many DDR lines";
  return "";
}

double secondsSince(std::clock_t start) { return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC; }

void refuseElement(int index, const char* why, LoadCounts* c) {
  std::printf("element %d not written: %s\n", index, why);
  ++c->failure;
  ++c->refused;
}

// A refused or failed element does not stop the list. The index advances for those too, so a
// refusal names the element's position in the array, counted from 0.
void loadRegisters(const cJSON* list, int laneOverride, LoadCounts* c) {
  int index = 0;
  for (const cJSON* o = list->child; o; o = o->next, ++index) {
    Element e;
    const char* why = readElement(o, LoadMode::kRegister, laneOverride, &e);
    if (*why) {
      refuseElement(index, why, c);
      continue;
    }
    const int r = dev_write_block(&e.device, static_cast<int>(e.addr), e.words.data(), static_cast<int>(e.words.size()));
    std::printf("Remote FPGA write %d\n", r);
    ++(r > 0 ? c->success : c->failure);
  }
}

// The first refused or failed element ends the load, leaving later elements neither written nor
// counted.
void loadDdr(const cJSON* list, int laneOverride, LoadCounts* c) {
  int index = 0;
  for (const cJSON* o = list->child; o; o = o->next, ++index) {
    std::printf("getting data object ...");
    Element e;
    const char* why = readElement(o, LoadMode::kDdr, laneOverride, &e);
    if (*why) {
      std::printf("\n");
      refuseElement(index, why, c);
      return;
    }
    const int count = static_cast<int>(e.words.size());
    std::printf("Done datasize %d\n", count);
    // Rounds up to whole lines: 1025 words give (1025 + 1023) / 1024 = 2 lines, the second
    // carrying 1023 zeros.
    const int lines = (count + kLoadLineWords - 1) / kLoadLineWords;
    std::clock_t start = std::clock();
    // The rectangle goes in whole lines: the last one is padded with zeros.
    std::vector<uint32_t> words(static_cast<size_t>(lines) * kLoadLineWords, 0);
    std::printf("2nd malloc: %f\n", secondsSince(start));
    log_msg(4, "loading data ...\n");
    start = std::clock();
    std::copy(e.words.begin(), e.words.end(), words.begin());
    log_msg(4, "done %d %f seconds\n", count, secondsSince(start));
    std::printf("DDR write h %d v %d\n", kLoadLineWords, lines);
    const int r = ddr_write_rect(&e.device, e.addr, words.data(), kLoadLineWords, kLoadLineWords, lines);
    if (r < 1) {
      std::printf("DDR write: failure %d\n", r);
      ++c->failure;
      return;
    }
    std::printf("DDR write %d\n", r);
    ++c->success;
  }
}

}  // namespace

int json_load_text(const std::string& text, LoadMode mode, int laneOverride, LoadCounts* counts) {
  LoadCounts local;
  // The counts are cleared before parsing, so text that does not parse leaves them all at zero.
  LoadCounts* c = counts ? counts : &local;
  *c = LoadCounts{};
  const CJSONPtr tree(cJSON_ParseWithLength(text.data(), text.size()));
  if (mode == LoadMode::kDdr && tree) std::printf("Parsed text done\n");
  if (!tree) {
    const char* at = cJSON_GetErrorPtr();
    // cJSON's error pointer is used only when it points into this text; otherwise the offset is
    // the end and the printed rest is empty.
    const size_t offset = at && at >= text.data() && at <= text.data() + text.size() ? size_t(at - text.data())
                                                                                    : text.size();
    std::printf("Error before: [%s]\n", text.substr(offset).c_str());
    std::fflush(stdout);
    return 0;
  }
  if (!cJSON_IsArray(tree.get())) {
    std::printf("Require a JSON array");
  } else if (mode == LoadMode::kRegister) {
    loadRegisters(tree.get(), laneOverride, c);
  } else {
    loadDdr(tree.get(), laneOverride, c);
  }
  std::printf("Success: %d, Failure %d\n", c->success, c->failure);
  std::fflush(stdout);
  return 0;
}

int json_load_file(const char* path, LoadMode mode, int laneOverride, LoadCounts* counts) {
  const std::optional<std::string> text = zorvix::readWholeFile(path);
  // This return comes before json_load_text clears the counts, so they keep what the caller had in
  // them.
  if (!text) {
    std::printf("%s: cannot be read: %s\n", path, std::strerror(errno));
    std::fflush(stdout);
    return 1;
  }
  std::printf("Read text from a file: done\n");
  return json_load_text(*text, mode, laneOverride, counts);
}

int dump_replay_stream(FILE* in, LoadCounts* counts) {
  LoadCounts local;
  LoadCounts* c = counts ? counts : &local;
  *c = LoadCounts{};
  char line[512];
  int number = 0;
  while (std::fgets(line, sizeof line, in)) {
    ++number;
    const size_t length = std::strlen(line);
    bool whole = length > 0 && line[length - 1] == '\n';
    if (!whole && !std::feof(in)) {
      // Discards the rest of a line too long for the buffer, so that its tail is not taken for a
      // line of its own and the line numbers stay right.
      for (int ch = std::fgetc(in); ch != EOF && ch != '\n'; ch = std::fgetc(in)) {
      }
    } else {
      whole = true;
    }
    int lane = 0, dev = 0, blk = 0;
    unsigned addr = 0, value = 0;
    // The width of four digits bounds the address to 0xffff, which is why it has no range check
    // below. With 0x12345 the fifth digit stands where the next 0x is expected, so only four
    // fields match and the line is refused.
    const bool matched = whole && std::sscanf(line, "%d %d %d 0x%04x 0x%08x", &lane, &dev, &blk, &addr, &value) == 5;
    if (!matched || lane < 0 || lane >= kDevLanes || dev < 0 || dev > 15 || blk < 0 || blk > 4095) {
      std::printf("line %d not written: not a register write\n", number);
      ++c->failure;
      ++c->refused;
      continue;
    }
    const qsli_dev d{lane, dev, blk};
    const uint32_t word = value;
    const int r = dev_write_block(&d, static_cast<int>(addr), &word, 1);
    std::printf("Remote FPGA write %d\n", r);
    ++(r > 0 ? c->success : c->failure);
  }
  std::printf("success %d failure %d\n", c->success, c->failure);
  std::fflush(stdout);
  return 0;
}

int dump_replay(const char* path, LoadCounts* counts) {
  FILE* in = std::fopen(path, "r");
  if (!in) {
    std::printf("%s: cannot be opened: %s\n", path, std::strerror(errno));
    std::fflush(stdout);
    return 1;
  }
  const int status = dump_replay_stream(in, counts);
  std::fclose(in);
  return status;
}

int b20to32(const char* inPath, const char* outPath) {
  FILE* in = std::fopen(inPath, "r");
  FILE* out = in ? std::fopen(outPath, "w") : nullptr;
  if (!in || !out) {
    std::printf("Failed to open a file");
    std::fflush(stdout);
    if (in) std::fclose(in);
    return 1;
  }
  // The target is fixed, though a lane override can replace the slot when the file is loaded.
  // 0x400000 lies beyond the register range, so readElement accepts the output only for a DDR
  // load.
  std::fprintf(out, "[\n{\"slot\": 1, \"dev\": 0, \"blk\": 3, \"addr\": \"0x400000\", \"data\": [");
  bool first = true;
  for (bool ended = false; !ended;) {
    uint32_t v[3] = {0, 0, 0};
    char line[128];
    for (uint32_t& x : v) {
      if (!std::fgets(line, sizeof line, in)) {
        ended = true;
        break;
      }
      x = static_cast<uint32_t>(std::strtoul(line, nullptr, 16));
    }
    // Three 20-bit words fill the low 30 bits of two output words, the middle one split into its
    // low and high ten bits: 0x12345, 0xABCDE and 0x6789A become 0x0DE12345 and 0x19E26AAF. Words
    // missing at the end of the input count as 0.
    const uint32_t w1 = (v[0] & 0xFFFFF) | (v[1] & 0x3FF) << 20;
    const uint32_t w2 = ((v[1] >> 10) & 0x3FF) | (v[2] & 0xFFFFF) << 10;
    std::fprintf(out, first ? "\n\"0x%08x\",\n\"0x%08x\"" : ",\n\"0x%08x\",\n\"0x%08x\"", w1, w2);
    first = false;
  }
  std::fprintf(out, "]}\n]");
  // Closing flushes the buffered text, so a write that fails only here still turns the status to
  // 1.
  const bool ok = std::fclose(out) == 0;
  std::fclose(in);
  return ok ? 0 : 1;
}
