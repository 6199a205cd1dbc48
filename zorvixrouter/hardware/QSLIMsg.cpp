/*
 * Builds a request message and renders it as diagnostic text. Construction runs through reset(),
 * which puts every field into a known state before the caller's origin, address and words are
 * filled in. The dump reads those same fields and leaves the message unchanged.
 */
#include "zorvixrouter/hardware/QSLIMsg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zorvix::router {

QSLIMsg::QSLIMsg(uint8_t dir, const char* from, uint8_t ln, uint8_t dev, uint16_t blk, uint32_t addr,
                 const uint32_t* src, uint32_t n) {
  reset();
  setOrigin(from);
  direction = dir;
  lane = ln;
  device = dev;
  block = blk;
  address = addr;
  if (src && n) {
    count = std::min(n, kMaxWords);
    std::memcpy(data, src, count * sizeof(uint32_t));
  } else {
    // Without source words only the length is kept, as a read needs, and it is not capped at
    // kMaxWords.
    count = n;
  }
}

void QSLIMsg::reset() {
  std::memset(tag, 0, sizeof tag);
  std::memcpy(tag, "_QSLI_MSG_V_0_", 14);
  std::memset(origin, 0, sizeof origin);
  std::memset(data, 0, sizeof data);
  direction = kRead;
  lane = device = 0;
  block = 0;
  address = count = 0;
}

void QSLIMsg::setOrigin(const char* from) {
  std::memset(origin, 0, sizeof origin);
  // strncpy leaves no terminator when the name fills all 16 bytes, so originText() bounds its scan
  // with strnlen.
  if (from) std::strncpy(origin, from, sizeof origin);
}

std::string QSLIMsg::originText() const { return std::string(origin, strnlen(origin, sizeof origin)); }

std::string dumpQSLIMsg(const QSLIMsg& msg) {
  std::string out;
  char line[128];
  std::snprintf(line, sizeof line, "QSLIMsg: (%c) origin=%s lane=%d device=%d block=%d address=%4.4X",
                msg.direction == QSLIMsg::kWrite ? 'W' : 'R', msg.originText().c_str(), msg.lane, msg.device,
                msg.block, msg.address & 0xFFFF);
  out += line;
  if (msg.count == 1) {
    std::snprintf(line, sizeof line, " val=%8.8X\n", msg.data[0]);
    out += line;
  } else {
    std::snprintf(line, sizeof line, " size=%d\n", int(msg.count));
    out += line;
    // count can exceed the array when no source was given, so the loop is held to the words that
    // exist.
    const uint32_t shown = std::min(msg.count, QSLIMsg::kMaxWords);
    for (uint32_t i = 0; i < shown && out.size() < 999; ++i) {
      std::snprintf(line, sizeof line, "  [%4.4X]=%8.8X%c", (msg.address + i) & 0xFFFF, msg.data[i],
                    i % 4 == 3 ? '\n' : ' ');
      out += line;
    }
    if (msg.count % 4 != 0) out += "\n";
  }
  if (out.size() > 999) out.resize(999);
  return out;
}

}  // namespace zorvix::router
