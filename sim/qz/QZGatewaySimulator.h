#pragma once
// A QZ gateway on a loopback address: the far end of heritaged's gateway
// links. It answers the greeting as told, unwraps the PAS2 and KEE2 frames
// it receives, answers a KEE2 ONLINE_REQ with its own identity (family 9807,
// type 1004), hands PAS2 traffic to the simulated units behind it and sends
// their answers back as bare frames, as a gateway does. One connection at a
// time; a new one replaces the old.
//
// One thread accepts and reads; the units answer on it (or on their own
// late-answer threads). Everything received is kept for tests.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "heritaged/protocol/HBusStreamHandler.h"
#include "sim/qz/QZRouterUnit.h"

namespace zorvix::sim {

// An ONLINE_RSP to heritaged's station from unit `serial` of `family` and
// `type` (9807/1004 names a gateway).
GDPPacket unitOnlineResponse(const std::string& serial, int family, int type, const std::string& name,
                             const char* destination = "TEST-APPRC");

class QZGatewaySimulator : private QZMessageCallback, private GDPMessageCallback {
 public:
  // kSilentLater welcomes, then answers nothing and passes nothing on.
  enum class Greeting { kWelcome, kWelcomeAndMore, kWel, kRefuse, kSilent, kSilentLater };
  struct Frame {
    std::string kind;  // "PAS2" or "KEE2"
    std::vector<uint8_t> payload;
  };
  static constexpr int kFamily = 9807;
  static constexpr int kType = 1004;

  // Listens on `address` (numeric) at `port` (0: any free port).
  QZGatewaySimulator(const std::string& address, int port, Greeting greeting);
  ~QZGatewaySimulator() override;
  QZGatewaySimulator(const QZGatewaySimulator&) = delete;
  QZGatewaySimulator& operator=(const QZGatewaySimulator&) = delete;

  bool listening() const { return listener_ >= 0; }
  int port() const { return port_; }
  void setGreeting(Greeting greeting) { greeting_ = greeting; }
  // Answer a KEE2 ONLINE_REQ with this identity (an empty serial: never).
  void answerProbes(const std::string& serial, const std::string& name);
  // A unit behind the gateway: hears every PAS2 frame.
  void addUnit(std::shared_ptr<QZRouterUnit> unit);

  int accepted() const { return accepted_.load(); }
  int greetings() const { return greetings_.load(); }
  int hangUps() const { return hangUps_.load(); }
  bool connected() const { return peerOpen_.load(); }
  std::vector<Frame> frames() const;
  // GDP packets of `function` heard in frames of `kind`. A PAS2 frame may
  // carry several packets (a link sends a batch in one frame); each counts.
  size_t count(const std::string& kind, int function) const;
  // The destination of the last GDP packet of `function` heard in `kind`
  // frames; empty when there was none.
  std::string lastDestination(const std::string& kind, int function) const;

  // Bare bytes to heritaged, as a gateway sends them: false with no peer or
  // when they did not all go.
  bool send(const std::vector<uint8_t>& bytes);
  void hangUp();

 private:
  void run();
  void accept();
  // false when the peer is to be dropped.
  bool receive(std::vector<uint8_t>& pending, bool& greeted);
  void greet();
  void unwrap(std::vector<uint8_t>& pending);
  void closePeer();
  struct HeardGDP {
    std::string kind;
    int function;
    std::string destination;
  };
  void heard(const std::string& kind, int function, const uint8_t* destination);
  void handleQZPacket(const QZPacketList& packets) override;
  void handleQZPacket(const char* tag, const GDPPacket& packet) override;
  std::vector<std::shared_ptr<QZRouterUnit>> units() const;

  std::atomic<Greeting> greeting_;
  int listener_ = -1;
  int port_ = 0;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
  // The units' frames inside PAS2 frames; the run thread's own.
  std::unique_ptr<HBusStreamHandler> parser_;

  mutable std::mutex mutex_;  // everything below; held while a frame goes out
  int peer_ = -1;
  std::vector<Frame> frames_;
  std::vector<HeardGDP> heard_;
  std::string identitySerial_;
  std::string identityName_;
  std::vector<std::shared_ptr<QZRouterUnit>> units_;

  std::atomic<bool> peerOpen_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> greetings_{0};
  std::atomic<int> hangUps_{0};
};

}  // namespace zorvix::sim
