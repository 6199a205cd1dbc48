#pragma once
// A QZ control program on heritaged's passthrough server: it logs in with
// one line, then sends "KEE2" frames (GDP for heritaged itself), "PAS2"
// frames (bytes for the QZ units, as on the bus) and "HI" heartbeats, and
// decodes what comes back as the frames a gateway passes on (switch answers
// included, which the codec does not read).
//
// One thread reads the socket once started; the callbacks run on it.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "heritaged/protocol/HBusStreamHandler.h"

namespace zorvix::sim {

class QZPassthroughClient : private QZMessageCallback, private GDPMessageCallback {
 public:
  using OnFrame = std::function<void(const HBus2Packet&)>;

  // Connects to `host` (numeric IPv4) and `port`; see connected().
  QZPassthroughClient(const std::string& host, int port);
  ~QZPassthroughClient();
  QZPassthroughClient(const QZPassthroughClient&) = delete;
  QZPassthroughClient& operator=(const QZPassthroughClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends `line` and a newline; the server's one-line answer without its
  // newline ("Welcome", "Too many"), or "" when it closed or said nothing.
  std::string login(const std::string& line);
  // Starts the reader: every frame that arrives goes to `onFrame`; the end
  // of the connection to `onClosed`.
  void start(OnFrame onFrame, std::function<void()> onClosed);

  bool sendKeep(const std::vector<uint8_t>& gdp) { return sendAll(frame("KEE2", gdp)); }
  bool sendPass(const std::vector<uint8_t>& bytes) { return sendAll(frame("PAS2", bytes)); }
  bool sendHeartbeat();

  // `payload` framed as `word` ("KEE2", "PAS2") with its 16-bit length.
  static std::vector<uint8_t> frame(const char* word, const std::vector<uint8_t>& payload);
  // A GDP request from this program (`name`, ten bytes) to every unit.
  static std::vector<uint8_t> gdpRequest(const std::string& name, int function);

 private:
  bool sendAll(const uint8_t* bytes, size_t n);
  bool sendAll(const std::vector<uint8_t>& bytes) { return sendAll(bytes.data(), bytes.size()); }
  void run();
  void handleQZPacket(const QZPacketList& packets) override;
  void handleQZPacket(const char* tag, const GDPPacket& packet) override;

  int fd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
  HBusStreamHandler parser_;
  OnFrame onFrame_;
  std::function<void()> onClosed_;
};

}  // namespace zorvix::sim
