#pragma once
// A QZ router on a simulated QZ link: it names itself in a 71-byte
// ONLINE_RSP, serves its GDP configuration page in GET_DATA_RSP chunks,
// answers switch requests (at once, late, never, or only some) and sends
// status and data-write answers on demand.
//
// The unit plays on a QZLineSimulator, or on any link through hear() with a
// sender of its answers. Everything it hears and does is kept for tests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/qz/QZLineSimulator.h"

namespace zorvix::sim {

// Writes GDP page items: groups, integers and level tables.
class GDPPageWriter {
 public:
  GDPPageWriter& group(const std::string& name, uint16_t number = 0xFF00);
  GDPPageWriter& endGroup();
  // A writable signed 4-byte integer.
  GDPPageWriter& integer(const std::string& name, int32_t value);
  // A table of one column of signed 4-byte masks, one row each; resizable
  // tables give the partition count.
  GDPPageWriter& maskTable(const std::string& name, const std::vector<int32_t>& masks, bool resizable = true);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void text(const std::string& s);
  void number(uint32_t value, int size);
  std::vector<uint8_t> bytes_;
};

// The configuration page of a router with one partition on level 0.
std::vector<uint8_t> onePartitionPage(int32_t firstOutput, int32_t firstInput);

class QZRouterUnit : public QZLineUnit {
 public:
  using Sender = std::function<void(const std::vector<uint8_t>&)>;
  using Clock = std::chrono::steady_clock;
  struct Identity {
    std::string serial = "QZR0000001";
    int familyNumber = 9807;
    std::string familyName = "QZ";
    int deviceTypeNumber = 2005;
    std::string deviceTypeName = "QZ-3G64";
    std::string name = "Router";
    uint8_t flags = 0;
  };
  enum class Answer { kAtOnce, kLate, kNever, kSome };

  explicit QZRouterUnit(Identity identity);
  ~QZRouterUnit() override;

  // The page, cut into chunks of at most `chunkSize` bytes (at most 268); a
  // page that fills its chunks exactly ends with an empty chunk.
  void setPage(std::vector<uint8_t> page, size_t chunkSize = 200);
  // The chunks sent for the n-th GET_DATA_REQ (chunk n of the page, 0 its
  // last). Without a script each request gets the chunk after its rsp_seq.
  void setChunkScript(std::vector<std::vector<int>> script);
  // While held, data requests are kept unanswered; releasing answers them.
  void holdData(bool hold);

  // kLate answers after `delay`; kSome answers only the outputs `some`
  // accepts.
  void setSwitchAnswer(Answer answer, std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                       std::function<bool(int out)> some = nullptr);

  // On a line the unit answers once the line is quiet: `gap` after it heard
  // the frame, past the sender's read-back of its own echo.
  void setLineGap(std::chrono::milliseconds gap);
  void onQZ(const QZPacket& packet, QZLineSimulator& line) override;
  void onGDP(const GDPPacket& packet, QZLineSimulator& line) override;
  void hear(const HBus2Packet& packet, const Sender& send);

  // STATUS_RSP and SET_DATA_RSP, as the unit sends them by itself.
  static std::vector<uint8_t> statusResponse(int out, int in, uint32_t levels);
  std::vector<uint8_t> setDataResponse() const;
  // The unit's ONLINE_RSP to station `to`.
  std::vector<uint8_t> onlineResponse(const uint8_t* to) const;

  const Identity& identity() const { return identity_; }
  // The rsp_seq of every GET_DATA_REQ heard, in order.
  std::vector<int> dataRequests() const;
  // Every SWITCH_REQ heard, with when.
  struct HeardSwitch {
    Clock::time_point at;
    int out, in;
    uint32_t lvl;
  };
  std::vector<HeardSwitch> switchRequests() const;
  // The unit's crosspoints (output to input).
  std::map<int, int> crosspoints() const;

 private:
  void answerData(int responseSequence, const Sender& send);
  std::vector<uint8_t> chunk(int number) const;
  void answerSwitch(const QZSwitchPacket& request, const Sender& send);
  void runLate();
  void later(std::chrono::milliseconds delay, std::vector<uint8_t> bytes, const Sender& send);
  Sender lineSender(QZLineSimulator& line);

  const Identity identity_;
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pieces_{{}};
  std::vector<std::vector<int>> script_;
  size_t dataRequestCount_ = 0;
  bool hold_ = false;
  std::vector<std::pair<int, Sender>> held_;
  std::vector<int> dataRequests_;
  Answer answer_ = Answer::kAtOnce;
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds lineGap_{30};
  std::function<bool(int)> some_;
  std::vector<HeardSwitch> switches_;
  std::map<int, int> crosspoints_;

  // Late answers, sent by their own thread.
  std::condition_variable lateWake_;
  std::deque<std::pair<Clock::time_point, std::pair<std::vector<uint8_t>, Sender>>> late_;
  bool stopping_ = false;
  std::thread lateThread_;
};

}  // namespace zorvix::sim
