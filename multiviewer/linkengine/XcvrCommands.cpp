/*
 * Builds lists of register commands for one transceiver channel, writes them to the engine of the
 * addressed block and waits for its status. A builder fills a CommandList, closes it with the end
 * word of its register space and hands it to run(), which sends it and reads back a reply: a
 * status word, then two words per command, the first being the register's previous value. Logging
 * and the error counts rely on that layout, so a command's position in the list decides where its
 * answer is found. Builders return 0 on success and nonzero on a status error; the error counters
 * return -1 instead.
 */
#include "multiviewer/linkengine/XcvrCommands.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"

// Codes for the low seven bits of register 0x145, looked up by phase index 0 to 127. The lookup
// itself checks nothing, so both eye position functions refuse a bad position before they index
// it.
const uint8_t kXcvrPhaseCode[128] = {
    113, 112, 115, 114, 119, 118, 117, 116, 125, 124, 127, 126, 123, 122, 121, 120, 105, 104, 107, 106, 111, 110,
    109, 108, 101, 100, 103, 102, 99,  98,  97,  96,  64,  65,  66,  67,  70,  71,  68,  69,  76,  77,  78,  79,
    74,  75,  72,  73,  88,  89,  90,  91,  94,  95,  92,  93,  84,  85,  86,  87,  82,  83,  80,  81,  17,  16,
    19,  18,  23,  22,  21,  20,  29,  28,  31,  30,  27,  26,  25,  24,  9,   8,   11,  10,  15,  14,  13,  12,
    5,   4,   7,   6,   3,   2,   1,   0,   32,  33,  34,  35,  38,  39,  36,  37,  44,  45,  46,  47,  42,  43,
    40,  41,  56,  57,  58,  59,  62,  63,  60,  61,  52,  53,  54,  55,  50,  51,  48,  49};

namespace {

// Operations: the high nibble names the register space, the low the action.
constexpr uint32_t kA10End = 0x00, kA10Read = 0x01, kA10Write = 0x02, kA10Modify = 0x03;
constexpr uint32_t kS5AnalogEnd = 0x10, kS5AnalogWrite = 0x12;
constexpr uint32_t kS5EyeEnd = 0x20, kS5EyeWrite = 0x22, kS5EyeModify = 0x23;
constexpr uint32_t kS5RegEnd = 0x70, kS5RegModify = 0x73;

// The record kept beside the raw words so that replies can be matched and logged. A mask of all
// ones marks a plain write or a read; a read also has value 0 and no name.
struct Command {
  uint32_t op, addr, mask, value;
  const char* name;  // logged with its previous and new value, or none
};

// One list for one channel: the command words with their operands, ending
// with the end word of its space.
class CommandList {
 public:
  explicit CommandList(uint32_t chn) : chn_(chn) {}

  // A write takes two words: the command word and the full value.
  void add(uint32_t op, uint32_t addr, uint32_t value, const char* name = nullptr) {
    push(op, addr);
    words_.push_back(value);
    commands_.push_back({op, addr, 0xFFFFFFFFu, value, name});
  }
  // A read-modify-write takes three words, mask before value. It is still one command, so it moves
  // the reply index by one like a write does.
  void modify(uint32_t op, uint32_t addr, uint32_t mask, uint32_t value, const char* name = nullptr) {
    push(op, addr);
    words_.push_back(mask);
    words_.push_back(value);
    commands_.push_back({op, addr, mask, value, name});
  }
  // A read has no operand word, but it is recorded as a command because it takes a slot in the
  // reply.
  void read(uint32_t op, uint32_t addr) {
    push(op, addr);
    commands_.push_back({op, addr, 0xFFFFFFFFu, 0, nullptr});
  }
  // The end word is not recorded as a command, so commands() counts just the entries that have a
  // reply slot. It must be pushed last.
  void end(uint32_t op) { push(op, 0); }

  const std::vector<uint32_t>& words() const { return words_; }
  const std::vector<Command>& commands() const { return commands_; }

 private:
  // Channel in bits 24 to 31, operation in 16 to 23, address in 0 to 15. Channel 3, A10 modify
  // (0x03), address 0x105 gives 0x03030105. Wider addresses are cut to 16 bits.
  void push(uint32_t op, uint32_t addr) { words_.push_back(chn_ << 24 | (op & 0xFF) << 16 | (addr & 0xFFFF)); }
  uint32_t chn_;
  std::vector<uint32_t> words_;
  std::vector<Command> commands_;
};

// Where a list goes: the device block that takes it and the channel its words carry. The label is
// a borrowed pointer, so the text must outlive the Engine.
struct Engine {
  qsli_dev dev;
  uint32_t chn;
  const char* label;
};

// Adds the caller's block base to the address's own block number. The maintenance functions skip
// this and fill an Engine with an absolute block. A null label becomes an empty string because it
// is printed with %s.
Engine engineOf(const char* label, int lane, int base, const xcvr_addr* a) {
  return {{lane, static_cast<int>(a->dev), base + static_cast<int>(a->blk)}, a->chn, label ? label : ""};
}

// Writes the list, waits for the engine, and logs the named commands' old
// and new values (masked by a read-modify-write's mask).
int run(const Engine& e, const CommandList& list, int replyWords, std::vector<uint32_t>* replies = nullptr) {
  // Starts at zero and must hold at least 1 + 2 x commands words, or the last commands' previous
  // values are logged as 0. Four commands need 9.
  std::vector<uint32_t> reply(static_cast<size_t>(replyWords), 0);
  dev_write_block(&e.dev, kXcvrListRegister, list.words().data(), static_cast<int>(list.words().size()));
  const int result = waitLinkIdle(&e.dev, reply.data(), replyWords);
  const std::vector<Command>& commands = list.commands();
  for (size_t i = 0; i < commands.size(); ++i) {
    const Command& c = commands[i];
    if (!c.name) continue;
    // Word 0 is the status, so command i has its previous value at word 2i + 1: command 0 at 1,
    // command 3 at 7.
    const size_t at = 2 * i + 1;
    const uint32_t before = at < reply.size() ? reply[at] : 0;
    // Plain writes carry an all-ones mask; the log shows just their low byte, so a sign-extended
    // -1 prints as ff.
    const uint32_t mask = c.mask == 0xFFFFFFFFu ? 0xFFu : c.mask;
    log_msg(6, "lane %2d dev %2d blk %2d chn %2d %s: %s %02x -> %02x\n", e.dev.lane, e.dev.dev, e.dev.blk,
            static_cast<int>(e.chn), e.label, c.name, before & mask, c.value & mask);
  }
  // The reply is handed over even when the status reports an error, so callers that compute from
  // it check the result first.
  if (replies) *replies = std::move(reply);
  return result;
}

// The previous value of command i in a reply block.
uint32_t before(const std::vector<uint32_t>& reply, size_t i) {
  // A reply too short for command i yields 0 rather than a read past its end.
  return 2 * i + 1 < reply.size() ? reply[2 * i + 1] : 0;
}

// Sign-extends to the whole word instead of cutting to eight bits: -1 becomes 0xFFFFFFFF.
uint32_t byte(int8_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

// The maintenance builders log the register itself: "<label> 0x123: a -> b".
int runLoggingRegisters(const Engine& e, const CommandList& list, int replyWords, const char* prefix) {
  // Logs each command from the same reply after run() returns. The lists passed here hold unnamed
  // commands, which run() does not log, so no line appears twice.
  std::vector<uint32_t> reply;
  const int result = run(e, list, replyWords, &reply);
  const std::vector<Command>& commands = list.commands();
  for (size_t i = 0; i < commands.size(); ++i) {
    const Command& c = commands[i];
    log_msg(6, "lane %2d dev %2d blk %2d chn %2d %s0x%03x: %02x -> %02x\n", e.dev.lane, e.dev.dev, e.dev.blk,
            static_cast<int>(e.chn), prefix, c.addr, before(reply, i) & c.mask, c.value & c.mask);
  }
  return result;
}

}  // namespace

// Polls the status word until its two low bits (busy_sw, wait_sw) clear, at most kXcvrIdleReads
// times, refreshing the whole reply with each read. Returns 1 if a listed bit is still set at the
// end, which covers both a rejected command and an engine that stayed busy. With n below 1 there
// is no status word to look at: nothing is read and the result is 0.
int waitLinkIdle(const qsli_dev* engine, uint32_t* replies, int n) {
  if (n < 1) return 0;
  int reads = 0;
  do {
    std::fill(replies, replies + n, 0u);  // a failed read leaves an idle status
    dev_read_block(engine, kXcvrReplyRegister, replies, n);
    ++reads;
  } while ((replies[0] & 3) && reads < kXcvrIdleReads);
  if (reads > 1) log_msg(6, "waiting(%d)... ", reads - 1);
  static const struct {
    uint32_t bit;
    const char* name;
  } bits[] = {{0x1000, "bad_fsm      "}, {0x800, "bad_reconfig "}, {0x400, "bad_chan     "}, {0x200, "bad_block    "},
              {0x100, "bad_busy     "}, {0x2, "wait_sw      "},  {0x1, "busy_sw      "}};
  std::string set;
  for (const auto& b : bits)
    if (replies[0] & b.bit) set += b.name;
  // Only the bits listed above count as errors; other status bits are ignored.
  if (set.empty()) return 0;
  log_msg(4, "%s... too bad\n", set.c_str());
  return 1;
}

// vod and pe1 go out as given, while pe0 and pe2 are signed and stored with an offset of 16 in
// five bits: -16 becomes 0, 0 becomes 16, 15 becomes 31. A value outside -16 to 15 wraps, so 16 is
// stored as 0.
int xcvr_s5_set_tx(const char* label, int lane, int base, const xcvr_addr* a, int8_t vod, int8_t pe0, int8_t pe1,
                   int8_t pe2) {
  CommandList list(a->chn);
  list.add(kS5AnalogWrite, 0, byte(vod), "tx_vod");
  list.add(kS5AnalogWrite, 1, static_cast<uint32_t>(pe0 + 16) & 31, "tx_pe0");
  list.add(kS5AnalogWrite, 2, byte(pe1), "tx_pe1");
  list.add(kS5AnalogWrite, 3, static_cast<uint32_t>(pe2 + 16) & 31, "tx_pe2");
  list.end(kS5AnalogEnd);
  return run(engineOf(label, lane, base, a), list, 9);
}

int xcvr_s5_set_rx(const char* label, int lane, int base, const xcvr_addr* a, int8_t dc, int8_t eq) {
  CommandList list(a->chn);
  list.add(kS5AnalogWrite, 0x10, byte(dc), "rx_dc ");
  list.add(kS5AnalogWrite, 0x11, byte(eq), "rx_eq ");
  list.end(kS5AnalogEnd);
  return run(engineOf(label, lane, base, a), list, 5);
}

// Turns signed settings into magnitude and sign fields, then limits the magnitudes by vod, since a
// lower vod leaves less room for them. The limits compare the signed arguments; negative post1,
// post2 and pre2 values pass through with just their magnitude masked.
int xcvr_a10_set_tx(const char* label, int lane, int base, const xcvr_addr* a, int8_t vodByte, int8_t pre1,
                    int8_t pre2, int8_t post1, int8_t post2) {
  const int vod = static_cast<uint8_t>(vodByte) & 31;
  int mPost1 = std::abs(post1) & 31, mPost2 = std::abs(post2) & 15;
  int mPre1 = std::abs(pre1) & 31, mPre2 = std::abs(pre2) & 7;
  // Each sign bit sits outside its magnitude field, and the masks below cover exactly the two:
  // post1 = -5 is written as 0x45, pre2 = -3 as 0x13.
  const int sPost1 = post1 < 0 ? 0x40 : 0, sPost2 = post2 < 0 ? 0x20 : 0;
  const int sPre1 = pre1 < 0 ? 0x20 : 0, sPre2 = pre2 < 0 ? 0x10 : 0;
  // A positive post1 may reach vod + 1, and 25 once vod is above 24: with vod 10, a post1 of 20
  // becomes 11.
  if (vod > 24) {
    if (post1 > 25) mPost1 = 25;
  } else if (post1 > vod) {
    mPost1 = vod + 1;
  }
  // A positive post2 is dropped up to vod 18 and may then reach vod - 19: with vod 25, a post2 of
  // 9 becomes 6.
  if (vod <= 18) {
    if (post2 > 0) mPost2 = 0;
  } else if (post2 >= vod - 18) {
    mPost2 = vod - 19;
  }
  // Below vod 20 the limit follows vod - 3, so vod 15 turns a pre1 of 14 into 12; from there on it
  // stays at 16, the value vod 19 already gives.
  if (vod <= 19) {
    if (pre1 >= vod - 2) mPre1 = vod - 3;
  } else if (pre1 > 16) {
    mPre1 = 16;
  }
  // A positive pre2 is dropped up to vod 23 and may then reach vod - 24: 7 at vod 31.
  if (vod <= 23) {
    if (pre2 > 0) mPre2 = 0;
  } else if (pre2 >= vod - 23) {
    mPre2 = vod - 24;
  }
  // The digit before each dot is the raw sign bit, not a minus: pre1 = -5 prints as 32.05, post1 =
  // -5 as 64.05.
  log_msg(6, "chn=%02d,vod=%02d,pre1=%01d.%02d,pre2=%01d.%02d,post1=%01d.%02d,post2=%01d.%02d\n",
          static_cast<int>(a->chn), vod, sPre1, mPre1, sPre2, mPre2, sPost1, mPost1, sPost2, mPost2);
  CommandList list(a->chn);
  list.modify(kA10Modify, 0x105, 0x5F, static_cast<uint32_t>(mPost1 | sPost1) & 0x5F, "tx_post1");
  list.modify(kA10Modify, 0x106, 0x2F, static_cast<uint32_t>(mPost2 | sPost2) & 0x2F, "tx_post2");
  list.modify(kA10Modify, 0x107, 0x3F, static_cast<uint32_t>(mPre1 | sPre1) & 0x3F, "tx_pre1 ");
  list.modify(kA10Modify, 0x108, 0x17, static_cast<uint32_t>(mPre2 | sPre2) & 0x17, "tx_pre2 ");
  list.modify(kA10Modify, 0x109, 0x1F, static_cast<uint32_t>(vod), "tx_vod  ");
  list.end(kA10End);
  return run(engineOf(label, lane, base, a), list, 16);
}

// A twelve-bit code that fills from the top, three more ones per step, from 0xE00 for 1 to 0xFFF
// for 4. Other values, negative ones included, give 0.
uint32_t xcvr_a10_dc_code(int dc) {
  switch (dc) {
    case 1: return 0xE00;
    case 2: return 0xFC0;
    case 3: return 0xFF8;
    case 4: return 0xFFF;
    default: return 0;
  }
}

// The DC code is split over two registers: dc 2 (0xFC0) puts 0xC0 in 0x11A and 0x0F in 0x11C. ac
// and vga are masked to five and three bits and doubled because their fields start at bit 1, so ac
// 5 is written as 0x0A.
int xcvr_a10_set_rx(const char* label, int lane, int base, const xcvr_addr* a, int8_t dc, int8_t ac, int8_t vga) {
  const uint32_t code = xcvr_a10_dc_code(dc);
  CommandList list(a->chn);
  list.modify(kA10Modify, 0x11A, 0xFF, code & 0xFF, "rx_dc_lo");
  list.modify(kA10Modify, 0x11C, 0x0F, (code >> 8) & 0xF, "rx_dc_hi");
  list.modify(kA10Modify, 0x167, 0x3E, (static_cast<uint32_t>(ac) & 31) * 2, "rx_ac   ");
  list.modify(kA10Modify, 0x160, 0x0E, (static_cast<uint32_t>(vga) & 7) * 2, "rx_vga  ");
  list.end(kA10End);
  return run(engineOf(label, lane, base, a), list, 13);
}

// Mode 0 clears the masked bits in both registers, mode 1 has its own pattern in 0x135, and any
// other value takes the second pattern. The commands have no names, so run() logs no old and new
// values for them.
int xcvr_s5_set_tx_mode(const char* label, int lane, int base, const xcvr_addr* a, int mode) {
  CommandList list(a->chn);
  list.modify(kS5RegModify, 0x135, 0xF55B, mode == 0 ? 0 : mode == 1 ? 0x408 : 0x108);
  list.modify(kS5RegModify, 0x137, 0x6, mode != 0 ? 4 : 0);
  list.end(kS5RegEnd);
  return run(engineOf(label, lane, base, a), list, 7);
}

// Same selection as the transmit side: 0 clears, 1 and any other nonzero mode differ in 0x15E and
// share bit 10 of 0x164.
int xcvr_s5_set_rx_mode(const char* label, int lane, int base, const xcvr_addr* a, int mode) {
  CommandList list(a->chn);
  list.modify(kS5RegModify, 0x15E, 0x7C00, mode == 0 ? 0 : mode == 1 ? 0x4400 : 0x2400);
  list.modify(kS5RegModify, 0x164, 0x400, mode != 0 ? 0x400 : 0);
  list.end(kS5RegEnd);
  return run(engineOf(label, lane, base, a), list, 7);
}

// Also returns the position to zero, since registers 1 and 2 are the ones xcvr_s5_eye_position
// writes. Bit 13 of register 3 is set for option 1 and cleared for other options; the position's
// sign bit there is outside the mask and keeps its value.
int xcvr_s5_eye_enable(const char* label, int lane, int base, const xcvr_addr* a, int e) {
  CommandList list(a->chn);
  list.add(kS5EyeWrite, 0, e != 0 ? 1 : 0);
  list.add(kS5EyeWrite, 1, 0);
  list.add(kS5EyeWrite, 2, 0);
  list.modify(kS5EyeModify, 3, 0x2000, e == 1 ? 0x2000 : 0);
  list.end(kS5EyeEnd);
  return run(engineOf(label, lane, base, a), list, 10);
}

// The vertical value is written from bit 1 up, so v = 10 goes out as 20. Its sign is separate, in
// bit 2 of register 3, changed under a mask to keep the enable's bit 13.
int xcvr_s5_eye_position(const char* label, int lane, int base, const xcvr_addr* a, int h, int v, int sign) {
  CommandList list(a->chn);
  list.add(kS5EyeWrite, 1, static_cast<uint32_t>(h));
  list.add(kS5EyeWrite, 2, static_cast<uint32_t>(v * 2));
  list.modify(kS5EyeModify, 3, 0x4, sign ? 4 : 0);
  list.end(kS5EyeEnd);
  return run(engineOf(label, lane, base, a), list, 8);
}

// The option packs two fields: bits 4 and 5 go to 0x143, bits 8 and 9 to 0x168. Option 0x320 gives
// 2 and 0xC3. The plain writes to 0x143 and 0x145 also zero the position bits there, so the
// position has to be set after the enable.
int xcvr_a10_eye_enable(const char* label, int lane, int base, const xcvr_addr* a, int e) {
  CommandList list(a->chn);
  list.add(kA10Write, 0x143, (static_cast<uint32_t>(e) >> 4) & 3);
  list.add(kA10Write, 0x144, 139);
  list.add(kA10Write, 0x145, 128);
  list.modify(kA10Modify, 0x168, 0xE3, ((static_cast<uint32_t>(e) >> 8) & 3) | 0xC0);
  list.end(kA10End);
  return run(engineOf(label, lane, base, a), list, 11);
}

// h advances two table entries per step, as index 2 x (h + 20): -20 gives 0 and 0 gives 40. A
// refused h returns 1 before anything is sent, which keeps the index inside the table.
int xcvr_a10_eye_position(const char* label, int lane, int base, const xcvr_addr* a, int h, int v, int sign) {
  if (h < kXcvrEyeHMin || h > kXcvrEyeHMax) {
    log_msg(3, "lane %d dev %u chn %u: eye position h %d outside %d..%d refused\n", lane, a->dev, a->chn, h,
            kXcvrEyeHMin, kXcvrEyeHMax);
    return 1;
  }
  CommandList list(a->chn);
  // The sign is bit 5 of the six-bit vertical field, and the field starts at bit 2: v = 5 with the
  // sign set is 37 x 4 = 0x94. The mask keeps the two low bits that the enable wrote.
  list.modify(kA10Modify, 0x143, 0xFC, static_cast<uint32_t>((sign ? v + 32 : v) * 4) & 0xFF);
  list.modify(kA10Modify, 0x145, 0x7F, kXcvrPhaseCode[2 * (h + 20)]);
  // Restarts the error counter at the new position. The three writes go in this order, after the
  // position, so that the new count belongs to it.
  list.add(kA10Write, 0x169, 4);
  list.add(kA10Write, 0x169, 6);
  list.add(kA10Write, 0x169, 7);
  list.end(kA10End);
  return run(engineOf(label, lane, base, a), list, 13);
}

// Reads the counter's high byte (select 44) and low byte (select 43), then restarts it in the same
// list, so each call counts from the previous one's restart. Returns -1 when the status reports an
// error.
int xcvr_a10_error_count(const char* label, int lane, int base, const xcvr_addr* a) {
  CommandList list(a->chn);
  for (uint32_t select : {44u, 43u}) {
    list.add(kA10Write, 0x14C, select);
    for (int i = 0; i < 4; ++i) list.read(kA10Read, 0x177);
  }
  for (uint32_t step : {4u, 6u, 7u}) list.add(kA10Write, 0x169, step);
  list.end(kA10End);
  std::vector<uint32_t> reply;
  if (run(engineOf(label, lane, base, a), list, 27, &reply) != 0) return -1;
  // Five commands per selection, one write and four reads, put the fourth reads at commands 4 and
  // 9. Replies of 1 and 44 make 256 + 44 = 300.
  return static_cast<int>(256 * before(reply, 4) + before(reply, 9));
}

// ------------------------------------------------------------ maintenance

int xcvr_a10_rmw_logged(int lane, int dev, int blk, int chn, uint32_t addr, uint32_t mask, uint32_t value) {
  // The command is left unnamed, so run() stays silent and the line below is the one that logs it.
  const Engine e{{lane, dev, blk}, static_cast<uint32_t>(chn), ""};
  CommandList list(e.chn);
  list.modify(kA10Modify, addr, mask, value);
  list.end(kA10End);
  std::vector<uint32_t> reply;
  const int result = run(e, list, 3, &reply);
  log_msg(6, "lane %2d dev %2d blk %2d chn %2d off %3x mask %2x: rx_dc_lo %02x -> %02x\n", lane, dev, blk, chn, addr,
          mask, before(reply, 0) & mask, value & mask);
  return result;
}

// Sets the fields that the A10 eye enable writes, but mostly under masks: the position bits in
// 0x143 and 0x145 keep their values. The bits set match an enable with option 0x320, with bit 2 of
// 0x169 added.
int xcvr_a10_odi_setup(int lane, int dev, int blk, int chn) {
  const Engine e{{lane, dev, blk}, static_cast<uint32_t>(chn), ""};
  CommandList list(e.chn);
  list.modify(kA10Modify, 0x143, 3, 2);
  list.modify(kA10Modify, 0x144, 0xFB, 0x8B);
  list.modify(kA10Modify, 0x145, 0x80, 0x80);
  list.modify(kA10Modify, 0x168, 0xE3, 0xC3);
  list.modify(kA10Modify, 0x169, 4, 4);
  list.end(kA10End);
  return runLoggingRegisters(e, list, 11, "");
}

// Reads five counter selections but builds the result from two of them, 44 (high) and 43 (low),
// which are groups 1 and 2 of the list. Unlike xcvr_a10_error_count it does not restart the
// counter.
int xcvr_a10_error_count_dump(int lane, int dev, int blk, int chn) {
  const Engine e{{lane, dev, blk}, static_cast<uint32_t>(chn), ""};
  CommandList list(e.chn);
  const uint32_t selects[5] = {45, 44, 43, 42, 41};
  for (uint32_t select : selects) {
    list.add(kA10Write, 0x14C, select);
    for (int i = 0; i < 4; ++i) list.read(kA10Read, 0x177);
  }
  list.end(kA10End);
  std::vector<uint32_t> reply;
  if (run(e, list, 51, &reply) != 0) return -1;
  // The fourth read after each selection holds that byte of the counter.
  const int count = static_cast<int>(256 * before(reply, 5 * 1 + 4) + before(reply, 5 * 2 + 4));
  log_msg(6, "%d,", count);
  return count;
}

int xcvr_a10_rx_preset(const char* label, int lane, int dev, int blk, int chn, int preset) {
  static const uint8_t presets[4][11] = {{0, 0, 5, 1, 1, 1, 1, 224, 0, 7, 32},
                                         {2, 29, 4, 0, 1, 1, 1, 0, 0, 4, 0},
                                         {10, 29, 4, 0, 1, 1, 1, 0, 0, 0, 0},
                                         {14, 31, 0, 0, 1, 1, 1, 0, 0, 0, 0}};
  // Just the two low bits of preset count, so 5 selects row 1 and the index cannot leave the
  // table.
  const uint8_t* p = presets[preset & 3];
  const Engine e{{lane, dev, blk}, static_cast<uint32_t>(chn), label ? label : ""};
  const std::string prefix = std::string(e.label) + " ";
  const struct {
    uint32_t addr, mask;
  } first[7] = {{0x123, 0x0E}, {0x148, 0x1F}, {0x15B, 0x15}, {0x15E, 1}, {0x160, 1}, {0x166, 1}, {0x167, 1}},
    second[4] = {{0x163, 0xE0}, {0x14B, 0x80}, {0x14D, 0x07}, {0x124, 0x20}};
  CommandList one(e.chn), two(e.chn), three(e.chn);
  // A row's first seven values belong to the first list and its last four to the second, in the
  // order of the address tables; changing one means changing the other.
  for (int i = 0; i < 7; ++i) one.modify(kA10Modify, first[i].addr, first[i].mask, p[i]);
  one.end(kA10End);
  for (int i = 0; i < 4; ++i) two.modify(kA10Modify, second[i].addr, second[i].mask, p[7 + i]);
  two.end(kA10End);
  three.modify(kA10Modify, 0x149, 0x10, 0x10);
  three.modify(kA10Modify, 0x100, 0x40, 0x40);
  three.modify(kA10Modify, 0x000, 1, 1);
  three.end(kA10End);
  // The results are combined with |, so a failed list does not stop the later ones, and the return
  // is nonzero if one of them failed.
  int result = runLoggingRegisters(e, one, 15, prefix.c_str());
  result |= runLoggingRegisters(e, two, 9, prefix.c_str());
  result |= run(e, three, 7);
  return result;
}

// Takes the table index directly, which also reaches the odd entries that xcvr_a10_eye_position
// steps over. There is no sign argument: the caller adds 32 to v for it, so 37 gives 0x94.
int xcvr_a10_eye_position_raw(int lane, int dev, int blk, int chn, int index, int v) {
  if (index < 0 || index >= 128) {
    log_msg(3, "lane %d dev %d chn %d: phase code index %d outside 0..127 refused\n", lane, dev, chn, index);
    return 1;
  }
  const Engine e{{lane, dev, blk}, static_cast<uint32_t>(chn), ""};
  CommandList list(e.chn);
  list.modify(kA10Modify, 0x143, 0xFC, static_cast<uint32_t>(v * 4) & 0xFC);
  list.modify(kA10Modify, 0x145, 0x7F, kXcvrPhaseCode[index]);
  list.modify(kA10Modify, 0x144, 4, 0);
  // Stop the error counter, then restart it at the new position with the
  // same steps the daemon's own eye position sends.
  list.modify(kA10Modify, 0x169, 2, 0);
  for (uint32_t step : {4u, 6u, 7u}) list.modify(kA10Modify, 0x169, 7, step);
  list.end(kA10End);
  return run(e, list, 15);
}

// The receiver's calibration, from the maintenance tool: neutral analog
// settings (those of preset 0), then the calibration request.
int xcvr_a10_rx_calibrate(int lane, int dev, int blk, int chn) {
  const Engine e{{lane, dev, blk}, static_cast<uint32_t>(chn), ""};
  static const struct {
    uint32_t addr, mask, value;
  } lists[3][7] = {
      {{0x123, 0x0E, 0x00}, {0x148, 0x1F, 0x00}, {0x15B, 0x15, 0x05}, {0x15E, 0x01, 0x01}, {0x160, 0x01, 0x01},
       {0x166, 0x01, 0x01}, {0x167, 0x01, 0x01}},
      {{0x163, 0xE0, 0xE0}, {0x14B, 0x80, 0x00}, {0x14D, 0x07, 0x07}, {0x124, 0x20, 0x20}},
      {{0x149, 0x10, 0x10}, {0x14C, 0x3F, 0x00}, {0x171, 0x01, 0x01}},
  };
  int result = 0;
  for (const auto& entries : lists) {
    CommandList list(e.chn);
    // The shorter lists are filled up with zero entries; a mask of 0 marks them, and without this
    // test they would be sent as commands to register 0.
    for (const auto& entry : entries)
      if (entry.mask != 0) list.modify(kA10Modify, entry.addr, entry.mask, entry.value);
    list.end(kA10End);
    // The reply size follows from the commands really added: 15, 9 and 7 words for the three
    // lists.
    result |= runLoggingRegisters(e, list, 1 + 2 * static_cast<int>(list.commands().size()), "");
  }
  return result;
}

namespace {

// Reads `count` consecutive registers of one space (1 to 8; 0 as 1) into
// values; the list and the whole reply for the caller's log.
int readRegisters(const Engine& e, uint32_t space, uint32_t addr, int* count, uint32_t* values, CommandList* list,
                  std::vector<uint32_t>* reply) {
  *count = *count <= 0 ? 1 : std::min(*count, 8);
  // The space number becomes the high nibble of the operation: space 7 reads with 0x71 and ends
  // with 0x70, space 0 with 0x01 and 0x00.
  for (int i = 0; i < *count; ++i) list->read(space * 16 + 1, addr + static_cast<uint32_t>(i));
  list->end(space * 16);
  const int result = run(e, *list, 1 + 2 * *count, reply);
  // Filled even when the status reports an error, so the caller has to look at the result before
  // using them.
  for (int i = 0; i < *count; ++i) values[i] = before(*reply, static_cast<size_t>(i));
  return result;
}

void logRow(const uint32_t* words, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += str_format("%08x ", words[i]);
  log_msg(6, "%s\n", text.c_str());
}

}  // namespace

// values needs room for the count after limiting: one entry for a count of 0 or less, at most
// eight. The three log rows are the words sent, the raw reply and the values taken from it.
int xcvr_read_space(int lane, int dev, int blk, int chn, uint32_t addr, int count, int space, uint32_t* values) {
  const Engine e{{lane, dev, blk}, static_cast<uint32_t>(chn), ""};
  CommandList list(e.chn);
  std::vector<uint32_t> reply;
  const int result = readRegisters(e, static_cast<uint32_t>(space), addr, &count, values, &list, &reply);
  logRow(list.words().data(), list.words().size());
  logRow(reply.data(), reply.size());
  logRow(values, static_cast<size_t>(count));
  return result;
}

// The same read fixed to space 0, the A10 registers, with the same limits on count and values. It
// logs one row, led by the channel number.
int xcvr_a10_read_regs(int lane, int dev, int blk, int chn, uint32_t addr, int count, uint32_t* values) {
  const Engine e{{lane, dev, blk}, static_cast<uint32_t>(chn), ""};
  CommandList list(e.chn);
  std::vector<uint32_t> reply;
  const int result = readRegisters(e, 0, addr, &count, values, &list, &reply);
  std::string text = str_format("%08x: ", static_cast<uint32_t>(chn));
  for (int i = 0; i < count; ++i) text += str_format("%08x ", values[i]);
  log_msg(6, "%s\n", text.c_str());
  return result;
}
