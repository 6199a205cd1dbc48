/*
 * Cuts a client's byte stream into requests and answers them from the callbacks and lists in
 * KreltFacts. Requests and replies share one frame: a 16-bit command, a 32-bit payload length,
 * both high byte first, then the payload. Bytes pass from receive to dispatch, and answers go
 * through reply to the writer before receive returns, so the writer must not destroy the session.
 * Port and slot names become small numeric codes on the way out, and the session remembers the
 * hash of each logical list it sent, so unchanged lists are not repeated.
 */
#include "zorvixrouter/krelt/KreltSession.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "zorvixrouter/logical/LogicalLists.h"

namespace zorvix::krelt {

namespace {

constexpr const char* kUpgradeMarker = "/tmp/upgrade";
constexpr const char* kNetworkConf = "/zelk/etc/network.conf";
constexpr size_t kLevels = 17;
// Head and layout names in a request are cut to this many bytes before use.
constexpr size_t kMaxName = 31;

// Calls a fact that may not be set: an empty function yields a value-initialised result, so a
// number reads 0, a text is empty and a list has no entries.
template <class F, class... A>
auto call(const F& f, A&&... args) -> decltype(f(std::forward<A>(args)...)) {
  using R = decltype(f(std::forward<A>(args)...));
  if (!f) return R{};
  return f(std::forward<A>(args)...);
}

// High byte first, as the frame requires: 0x1234 is sent as 12 34. Bits above the lowest 16 are
// lost.
void put16(std::string& out, int value) {
  out += char((value >> 8) & 0xFF);
  out += char(value & 0xFF);
}
void put32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xFF);
}
std::string byte(int value) { return std::string(1, char(value & 0xFF)); }

// The position must not lie past the end of the text, or compare throws. Text after the prefix is
// ignored.
bool startsWith(const std::string& text, size_t at, const std::string& prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

bool upgradeInProgress() {
  struct stat st {};
  // Only a directory counts; a plain file of that name does not.
  return ::stat(rootedPath(kUpgradeMarker).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of the first "IPADDR=" line; false when the file cannot be read.
bool configuredAddress(std::string& address) {
  std::ifstream in(rootedPath(kNetworkConf));
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("IPADDR=", 0) != 0) continue;
    address = line.substr(7);
    // A file with CRLF line ends would otherwise leave the carriage return in the address.
    if (!address.empty() && address.back() == '\r') address.pop_back();
    return true;
  }
  // A readable file without the line still counts as success and leaves the caller's address as it
  // was.
  return true;
}

// A text field of a request: up to `length` bytes, ended early by a zero byte.
std::string textOf(const std::string& payload, size_t at, size_t length) {
  // substr throws when the position lies past the end, and requests can be shorter than their
  // fields claim.
  if (at >= payload.size()) return std::string();
  std::string text = payload.substr(at, length);
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.erase(zero);
  return text;
}

}  // namespace

// Turns a port name into a slot and port pair, each one below its printed number: "slot3.out[5]"
// gives 2 and 4, "flex.in[3]" gives 8 and 2. A printed number of 0 wraps to 255. The name may
// start anywhere in the text, and what follows the closing bracket is ignored. Text that matches
// no form gives 255, 255.
std::pair<uint8_t, uint8_t> kreltPortCode(const std::string& text, const char* side) {
  const size_t slot = text.find("slot");
  const size_t flex = text.find("flex");
  // npos is the largest size_t, so the minimum picks whichever word was found, or the earlier of
  // the two.
  const size_t at = std::min(slot, flex);
  const std::pair<uint8_t, uint8_t> none{255, 255};
  if (at == std::string::npos) return none;
  if (startsWith(text, at, "slot0.disconnect[1]")) return {241, 0};
  const std::string s = side;
  for (int S = 0; S <= 19; ++S) {
    for (int N = 0; N <= 19; ++N) {
      const std::string slotName = "slot" + std::to_string(S) + ".";
      // The dot after the slot and the bracket after the port keep slot1 from matching slot12 and
      // [1 from matching [12].
      if (startsWith(text, at, slotName + s + "[" + std::to_string(N) + "]")) return {uint8_t(S - 1), uint8_t(N - 1)};
      if (startsWith(text, at, slotName + "AUXA-" + s + "[1]")) return {uint8_t(S - 1), 16};
      if (startsWith(text, at, slotName + "AUXB-" + s + "[1]")) return {uint8_t(S - 1), 17};
      if (startsWith(text, at, "flex." + s + "[" + std::to_string(N) + "]")) return {8, uint8_t(N - 1)};
    }
  }
  for (int N = 0; N <= 64; ++N) {
    // Virtual ports use 240 in place of a slot, so "slot0.virt-in[64]" gives 240 and 63.
    if (startsWith(text, at, "slot0.virt-" + s + "[" + std::to_string(N) + "]")) return {240, uint8_t(N - 1)};
  }
  return none;
}

// The whole name must match: slot1 to slot8 give 0 to 7, and -1 marks anything unknown.
int kreltSlotCode(const std::string& name) {
  if (name == "flex") return 8;
  for (int s = 1; s <= 8; ++s) {
    if (name == "slot" + std::to_string(s)) return s - 1;
  }
  return -1;
}

// Numbers a slot's ports from 0 to 35: outputs 0 to 15, auxiliary outputs 16 and 17, inputs from
// 18 (in[1] is 17 + 1) to 33, auxiliary inputs 34 and 35. The table in sendPortStatus is sized for
// this range.
int kreltPortStatusCode(const std::string& name) {
  for (int n = 1; n <= 16; ++n) {
    if (name == "out[" + std::to_string(n) + "]") return n - 1;
    if (name == "in[" + std::to_string(n) + "]") return 17 + n;
  }
  if (name == "AUXA-out[1]") return 16;
  if (name == "AUXB-out[1]") return 17;
  if (name == "AUXA-in[1]") return 34;
  if (name == "AUXB-in[1]") return 35;
  return -1;
}

// Collects the numbers of each VERSION= line and returns exactly three, padding with 0 or cutting
// the rest. "VERSION=v2.14.3" gives 2, 14, 3.
std::vector<uint8_t> parseBuildVersion(const std::string& text) {
  std::vector<uint8_t> numbers;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // The prefix is 8 characters long and the one after it, at index 8, is skipped as a letter;
    // reading starts at index 9. A digit in that place would be lost.
    if (line.rfind("VERSION=", 0) != 0 || line.size() < 9) continue;
    unsigned value = 0;
    // Every character but a digit ends a number, the line end too.
    for (size_t i = 9; i <= line.size(); ++i) {
      const char c = i < line.size() ? line[i] : '\n';
      if (c >= '0' && c <= '9') {
        value = (value * 10 + unsigned(c - '0')) & 0xFFFF;
        continue;
      }
      // Only the low byte is kept, so 300 becomes 44. Two separators in a row add a 0.
      numbers.push_back(uint8_t(value & 0xFF));
      value = 0;
    }
  }
  numbers.resize(3, 0);
  return numbers;
}

// Command 2 with the single byte 55 becomes 00 02 00 00 00 01 37. An oversized payload gives an
// empty string, which no real frame can be, since the header alone has 6 bytes; reply relies on
// that.
std::string kreltFrame(int command, const std::string& payload) {
  if (payload.size() > kMaxReplyPayload) {
    std::printf("WARNING - WriteToClient failed : cmd=%d, buffer=%p, size=%d\n", command,
                static_cast<const void*>(payload.data()), int(payload.size()));
    return std::string();
  }
  std::string frame;
  put16(frame, command);
  put32(frame, uint32_t(payload.size()));
  return frame + payload;
}

KreltSession::KreltSession(const KreltFacts& facts, std::vector<uint8_t> version, Writer writer, std::string peer)
    : facts_(facts), version_(std::move(version)), writer_(std::move(writer)), peer_(std::move(peer)) {}

// Appends the bytes, handles every complete request in the buffer and keeps a partial one for the
// next call. Returns how many bytes it took. When keep comes back false the caller must close the
// client.
size_t KreltSession::receive(const uint8_t* bytes, size_t size, bool& keep) {
  keep = true;
  // Only what fits: dropping bytes mid-stream would break the framing.
  const size_t taken = std::min(size, room());
  std::memcpy(buffer_ + fill_, bytes, taken);
  fill_ += taken;
  size_t at = 0;
  while (fill_ - at >= kHeader) {
    const uint8_t* h = buffer_ + at;
    const int command = h[0] << 8 | h[1];
    // A length with its top bit set turns negative here and is rejected by the next check.
    const int32_t length = int32_t(uint32_t(h[2]) << 24 | uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5]);
    if (length < 0 || length > kMaxRequestPayload) {
      std::printf("Krelt: request of command %d with length %d can never complete -- closing the client %s\n", command,
                  int(length), peer_.c_str());
      // With a wrong length the start of the next request is unknown, so the whole buffer is
      // discarded.
      fill_ = 0;
      keep = false;
      return taken;
    }
    // The rest of this request has not arrived; its header stays in the buffer and is read again
    // next time.
    if (fill_ - at < kHeader + size_t(length)) break;
    dispatch(command, std::string(reinterpret_cast<const char*>(h + kHeader), size_t(length)));
    at += kHeader + size_t(length);
  }
  // Moves the partial request to the front to regain room. The ranges may overlap, so memcpy would
  // not do.
  std::memmove(buffer_, buffer_ + at, fill_ - at);
  fill_ -= at;
  return taken;
}

void KreltSession::reply(int command, const std::string& payload) {
  const std::string frame = kreltFrame(command, payload);
  if (!frame.empty() && writer_) writer_(frame);
}

// Answers one request. Commands that list things send one reply per item with no closing message,
// and an unknown command gets no answer.
void KreltSession::dispatch(int command, const std::string& payload) {
  switch (command) {
    case 0:
      reply(0, "");
      break;
    case 1:
      ipAddress(payload);
      break;
    case 2:
      reply(2, byte(call(facts_.fanPercent)));
      break;
    case 3: {
      // An FR5 has one board to report beyond its slot count.
      const int count = call(facts_.slotCount) + (call(facts_.isFR5) ? 1 : 0);
      for (int i = 0; i < count; ++i) {
        std::string type = call(facts_.boardType, i);
        if (type == "MXVR") type = "vid-proc";
        if (type.empty()) type = "blank";
        reply(3, byte(i) + type);
      }
      break;
    }
    case 4:
      reply(4, byte(call(facts_.fpgaTemperature)));
      break;
    case 5:
      for (int i = 0; i < 2; ++i) reply(5, byte(i) + call(facts_.referenceFormat, i));
      break;
    case 6:
      for (int i = 0; i < 4; ++i) reply(6, byte(i) + byte(call(facts_.powerSupplyStatus, i)));
      break;
    case 7:
    case 8:
      sendLogicalList(command == 7);
      break;
    case 9:
      sendPortStatus();
      break;
    case 10: {
      int k = 0;
      for (const auto& [id, name] : call(facts_.layouts)) {
        const std::string shown = name.substr(0, 255);
        // The client gets a running number, not the layout's id. The name was cut to 255 bytes so
        // that its length fits in one byte.
        reply(10, byte(k++) + byte(int(shown.size())) + shown);
      }
      break;
    }
    case 11:
      for (const auto& [slot, head] : call(facts_.heads)) reply(11, byte(slot) + byte(head));
      break;
    case 12:
      headLayout(payload);
      break;
    case 13: {
      const int count = call(facts_.slotCount);
      for (int i = 0; i < count; ++i) {
        // Board 0 is reported as slot code 8 and the others as one less than their index. Only an
        // MXVR board on code 0, 2, 4 or 6 has a position: index 3 is code 2 and position 1, all
        // else gets 255.
        const int first = i == 0 ? 8 : i - 1;
        const bool mxvr = call(facts_.boardType, i) == "MXVR";
        const int position = mxvr && (first == 0 || first == 2 || first == 4 || first == 6) ? first / 2 : 255;
        reply(13, byte(first) + byte(position));
      }
      break;
    }
    case 14:
      reply(14, byte(250) + byte(0));
      break;
    case 15: {
      int i = 0;
      for (const KreltTrigger& t : call(facts_.triggers)) {
        std::string out = byte(i++);
        // Each trigger becomes 9 bytes: its index and four 16-bit values.
        for (const int v : {t.ref, t.detected, t.format, t.custom}) put16(out, v);
        reply(15, out);
      }
      break;
    }
    case 16: {
      std::string out;
      for (size_t i = 0; i < 3; ++i) out += char(i < version_.size() ? version_[i] : 0);
      reply(16, out);
      break;
    }
    case 17:
      zlog(LOG_WARNING, "Krelt: reboot requested by %s\n", peer_.c_str());
      std::printf("Krelt: reboot requested by %s\n", peer_.c_str());
      if (upgradeInProgress()) {
        // During an upgrade the answer comes under command 18, in the form a query of that command
        // would get. Otherwise this case sends no reply.
        reply(18, byte(0));
      } else if (facts_.reboot) {
        facts_.reboot(peer_);
      }
      break;
    case 18:
      reply(18, byte(upgradeInProgress() ? 0 : 1));
      break;
    default:
      break;
  }
}

// Does two separate things: announces the address the client sent, then replies with the frame's
// configured one. The reply does not depend on whether the announcement was made.
void KreltSession::ipAddress(const std::string& payload) {
  const std::string text = textOf(payload, 0, payload.size());
  // Only an address goes on the bus as the frame's: any other text would
  // reach every user interface as one.
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) == 1 && facts_.notifyDevice) {
    cJSON* param = cJSON_CreateObject();
    cJSON* info = cJSON_AddObjectToObject(param, "deviceInfo");
    cJSON_AddStringToObject(info, "oid", "params.framecpu.ip");
    cJSON_AddStringToObject(info, "data", text.c_str());
    facts_.notifyDevice(param);
  } else if (!text.empty()) {
    std::printf("Krelt: '%.64s' from %s is no IPv4 address -- not announced\n", text.c_str(), peer_.c_str());
  }
  std::string address;
  if (!configuredAddress(address)) return;
  // An unreadable file gives no reply, a missing address a single zero byte.
  if (address.empty()) {
    reply(1, byte(0));
    return;
  }
  address = address.substr(0, 255);
  // The length byte does not count the closing zero: a 12-character address makes a payload of 14
  // bytes.
  reply(1, byte(int(address.size())) + address + byte(0));
}

// The payload is a length byte, the head name, one skipped byte, a second length byte and the
// layout name.
void KreltSession::headLayout(const std::string& payload) {
  if (payload.empty()) return;
  const size_t n = uint8_t(payload[0]);
  const std::string head = textOf(payload, 1, std::min(n, kMaxName));
  // Uses the full length even if the name was cut to 31 bytes. With n = 4 the head is in bytes 1
  // to 4, byte 5 is skipped and the layout's length is at 6.
  const size_t mAt = 1 + n + 1;
  if (mAt >= payload.size()) return;
  const size_t m = uint8_t(payload[mAt]);
  const std::string layout = textOf(payload, mAt + 1, std::min(m, kMaxName));
  // An empty name would match every layout.
  if (layout.empty() || head.empty()) return;
  for (const auto& [id, name] : call(facts_.layouts)) {
    // The requested name need only be the beginning of a layout's name, and the first match wins.
    if (name.compare(0, layout.size(), layout) != 0) continue;
    if (facts_.setHeadLayout) facts_.setHeadLayout(head, id);
    return;
  }
}

void KreltSession::sendLogicalList(bool dests) {
  const logical::LogicalLists* lists = facts_.lists;
  if (lists == nullptr) return;
  // The hash is read before the list is locked. If the list changes in between, the newer list
  // goes out under the older hash, and the next request sends it again rather than missing the
  // change.
  const uint32_t hash = dests ? lists->getDestsHash() : lists->getSourcesHash();
  uint32_t& sent = dests ? destHashSent_ : sourceHashSent_;
  // An unchanged list gets no reply at all.
  if (hash == sent) return;
  sent = hash;
  const char* side = dests ? "out" : "in";
  if (dests) {
    lists->lockDests();
    const uint32_t maxId = lists->getMaxDestId();
    // Destination ids run up to and including maxId, and that id is sent in each entry; sources
    // below stop before their count and send the count. Ids above 0xFFFF would not fit the 16-bit
    // field.
    for (uint32_t id = 0; id <= maxId && id <= 0xFFFF; ++id) {
      std::string out;
      put16(out, int(id));
      put16(out, int(maxId));
      const std::string name = lists->getDestName(id).substr(0, 255);
      out += byte(int(name.size())) + name;
      // The ports are kept by level: a level without one reads empty.
      for (int level = 0; level < int(kLevels); ++level) {
        const std::string port = lists->getDestLevelPort(id, level);
        const auto code = port.empty() ? std::pair<uint8_t, uint8_t>{255, 255} : kreltPortCode(port, side);
        out += char(code.first);
        out += char(code.second);
      }
      out += byte(0);
      // An entry takes 40 bytes plus the name: 5 for ids and name length, 34 for 17 code pairs and
      // a closing zero. It is sent while the list is locked, so a writer that blocks would hold up
      // the list's other users.
      reply(7, out);
    }
    lists->unlockDests();
    return;
  }
  lists->lockSources();
  const int count = lists->getSourceCount();
  for (int id = 0; id < count && id <= 0xFFFF; ++id) {
    std::string out;
    put16(out, id);
    put16(out, count);
    const std::string name = lists->getSourceName(id).substr(0, 255);
    out += byte(int(name.size())) + name;
    for (int level = 0; level < int(kLevels); ++level) {
      const std::string port = lists->getSourceLevelPort(id, level);
      const auto code = port.empty() ? std::pair<uint8_t, uint8_t>{255, 255} : kreltPortCode(port, side);
      out += char(code.first);
      out += char(code.second);
    }
    out += byte(0);
    reply(8, out);
  }
  lists->unlockSources();
}

// Reports the ports that the facts list, then fills the gaps, so every port of the counted slots
// gets a status.
void KreltSession::sendPortStatus() {
  bool seen[256][36] = {};
  for (const KreltSlot& slot : call(facts_.slots)) {
    const int s = kreltSlotCode(slot.name);
    if (s < 0) {
      std::printf("slot is -1\n");
      continue;
    }
    for (const KreltPort& port : slot.ports) {
      const int p = kreltPortStatusCode(port.name);
      if (p < 0) {
        std::printf("port is -1\n");
        continue;
      }
      seen[s][p] = true;
      // The gearbox value goes out under its own command, 20, ahead of the signal.
      reply(20, byte(s) + byte(p) + byte(port.gearbox));
      const std::string signal = port.videoSignal.substr(0, 255);
      reply(9, byte(s) + byte(p) + byte(int(signal.size())) + signal);
    }
  }
  // The bound is the first dimension of seen, and also the number of slots one byte can name.
  const int count = std::min(call(facts_.slotCount), 256);
  for (int s = 0; s < count; ++s) {
    for (int p = 0; p < 36; ++p) {
      // 9 is the length of the text that follows it.
      if (!seen[s][p]) reply(9, byte(s) + byte(p) + byte(9) + "No Signal");
    }
  }
}

}  // namespace zorvix::krelt
