#pragma once
// The Krelt protocol of one connection: big-endian frames
//   [command: 2][payload length n: 4][payload: n]
// in both directions, requests answered in arrival order. The session holds
// the receive buffer and the hashes of the logical lists last sent on the
// connection; it reads the frame through KreltFacts and writes each reply
// frame through a writer. The socket server (KreltComm) owns one per client.
//
// A request whose length can never fit the buffer (above 3,994 payload
// bytes, or negative) ends the connection: the session reports it and the
// server closes the client.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zorvix::logical {
class LogicalLists;
}

namespace zorvix::krelt {

constexpr size_t kReceiveBuffer = 4000;
constexpr size_t kHeader = 6;
constexpr int32_t kMaxRequestPayload = int32_t(kReceiveBuffer - kHeader);
constexpr size_t kMaxReplyPayload = 32763;

// One port of a slot record: its name ("out[3]", "AUXA-in[1]"), "gearbox"
// and "video_signal".
struct KreltPort {
  std::string name;
  int gearbox = 0;
  std::string videoSignal;
};
struct KreltSlot {
  std::string name;  // "slot1" .. "slot8", "flex"
  std::vector<KreltPort> ports;  // the ports, then the AUX ports
};
struct KreltTrigger {
  int ref = 0, detected = 0, format = 0, custom = 0;
};

// What the commands read and do; an empty function reads as 0 / empty and
// does nothing.
struct KreltFacts {
  std::function<int()> fanPercent;
  std::function<int()> slotCount;
  std::function<bool()> isFR5;
  // The board type name of slot index i ("" without a board).
  std::function<std::string(int slot)> boardType;
  std::function<int()> fpgaTemperature;
  std::function<std::string(int reference)> referenceFormat;
  std::function<int(int supply)> powerSupplyStatus;
  std::function<std::vector<KreltSlot>()> slots;
  // Layout id -> name.
  std::function<std::map<int, std::string>()> layouts;
  // The frame's multiviewer heads in order: (slot byte, head index 0..2).
  std::function<std::vector<std::pair<int, int>>()> heads;
  std::function<std::vector<KreltTrigger>()> triggers;
  // NOT "device" with this "param" (owned by the callee).
  std::function<void(cJSON* param)> notifyDevice;
  // SET "mv" {"param": {"head_layout": [{"head", "layout_id"}]}}.
  std::function<void(const std::string& head, int layoutId)> setHeadLayout;
  // Runs the reboot; `peer` for the log.
  std::function<void(const std::string& peer)> reboot;
  const logical::LogicalLists* lists = nullptr;
};

// The (slot, port) bytes of a port text for commands 7 and 8; `side` is
// "out" (destinations) or "in" (sources).
std::pair<uint8_t, uint8_t> kreltPortCode(const std::string& text, const char* side);
// Command 9's codes; -1 when unknown.
int kreltSlotCode(const std::string& slotName);
int kreltPortStatusCode(const std::string& portName);
// The first three version numbers of /etc/build.prop's text.
std::vector<uint8_t> parseBuildVersion(const std::string& text);

class KreltSession {
 public:
  using Writer = std::function<void(const std::string& frame)>;
  KreltSession(const KreltFacts& facts, std::vector<uint8_t> version, Writer writer, std::string peer = "");

  // Appends what fits of `bytes` and runs every complete request; the
  // number of bytes taken. False in `keep` when the client is to be closed.
  size_t receive(const uint8_t* bytes, size_t size, bool& keep);
  // Free room in the receive buffer.
  size_t room() const { return kReceiveBuffer - fill_; }
  // Runs one request (also for tests).
  void dispatch(int command, const std::string& payload);

 private:
  void reply(int command, const std::string& payload);
  void sendLogicalList(bool dests);
  void sendPortStatus();
  void headLayout(const std::string& payload);
  void ipAddress(const std::string& payload);

  const KreltFacts& facts_;
  const std::vector<uint8_t> version_;
  Writer writer_;
  std::string peer_;
  uint8_t buffer_[kReceiveBuffer] = {};
  size_t fill_ = 0;
  uint32_t destHashSent_ = 0;
  uint32_t sourceHashSent_ = 0;
};

// The frame as sent: command, length and payload; empty (and the warning
// printed) for a payload of kMaxReplyPayload + 1 bytes or more.
std::string kreltFrame(int command, const std::string& payload);

}  // namespace zorvix::krelt
