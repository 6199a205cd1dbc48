#pragma once
// A QZ point whose link is a simulated QZ router: what the point sends is
// parsed and heard by the unit, and the unit's answers come back to the
// point's receiveBytes, both on one worker thread, as a real link's receive
// thread would deliver them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "heritaged/link/QZConnectionPoint.h"
#include "sim/qz/QZRouterUnit.h"

namespace heritagedtest {

class LoopbackPoint : public QZConnectionPoint {
 public:
  LoopbackPoint(ITolkInternalClient* bus, std::shared_ptr<zorvix::sim::QZRouterUnit> unit)
      : QZConnectionPoint(bus, nullptr), unit_(std::move(unit)), unitSide_(*this) {
    setName("Loop0");
    setUniqueID("loop0");
    parser_.addQZPacketListener(unitSide_);
    parser_.addGDPPacketListener(&unitSide_);
    worker_ = std::thread([this] { run(); });
  }
  ~LoopbackPoint() override {
    stopSendingThreads();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  int sendPacket(const HBus2Packet& packet) override { return sendBytes(packet.encode()); }
  int sendBytes(const std::vector<uint8_t>& bytes) override {
    push(true, bytes);
    return 0;
  }
  int linkType() const override { return kHBus; }
  int relayGDPPacket(QZConnectionPoint&, const GDPPacket&) override { return 0; }

  std::shared_ptr<ConnectedDevice> device(const std::string& uniqueID) const { return findDevice(uniqueID); }
  // From now on the unit hears each write, and its answers reach the point,
  // on the writer's thread before the write returns, so that nothing the
  // unit says is still on its way once a writer is done. Such writes are
  // counted but not kept.
  void answerInline() {
    std::lock_guard<std::mutex> lock(mutex_);
    inline_ = true;
  }
  size_t writeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeCount_;
  }
  // True once every write so far has reached the unit and every answer of
  // the unit the point: what the unit heard is then complete.
  bool idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty() && !delivering_;
  }
  // The unit sends by itself (a status, a data-write answer).
  void fromUnit(const std::vector<uint8_t>& bytes) { push(false, bytes); }
  // Each write the point made, in order.
  std::vector<std::vector<uint8_t>> writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  // When each write was made.
  std::vector<std::chrono::steady_clock::time_point> writeTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeTimes_;
  }

 private:
  class UnitSide : public QZMessageCallback, public GDPMessageCallback {
   public:
    explicit UnitSide(LoopbackPoint& point) : point_(point) {}
    void handleQZPacket(const QZPacketList& packets) override {
      for (const auto& packet : packets) point_.unit_->hear(*packet, sender());
    }
    void handleQZPacket(const char*, const GDPPacket& packet) override { point_.unit_->hear(packet, sender()); }

   private:
    zorvix::sim::QZRouterUnit::Sender sender() {
      return [this](const std::vector<uint8_t>& bytes) { point_.fromUnit(bytes); };
    }
    LoopbackPoint& point_;
  };

  void push(bool toUnit, const std::vector<uint8_t>& bytes) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      writeCount_ += toUnit ? 1 : 0;
      if (inline_) {
        lock.unlock();
        deliver(toUnit, bytes);
        return;
      }
      if (toUnit) {
        writes_.push_back(bytes);
        writeTimes_.push_back(std::chrono::steady_clock::now());
      }
      queue_.emplace_back(toUnit, bytes);
    }
    wake_.notify_all();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      auto item = std::move(queue_.front());
      queue_.pop_front();
      delivering_ = true;
      lock.unlock();
      deliver(item.first, item.second);
      lock.lock();
      delivering_ = false;
    }
  }

  void deliver(bool toUnit, const std::vector<uint8_t>& item) {
    const auto* bytes = reinterpret_cast<const char*>(item.data());
    const auto size = static_cast<unsigned>(item.size());
    if (toUnit) {
      // The unit's answers come back inside this call when inline.
      std::lock_guard<std::recursive_mutex> lock(unitMutex_);
      parser_.process_byte("UNIT", bytes, size);
    } else {
      receiveBytes("LOOP", bytes, size);
    }
  }

  std::shared_ptr<zorvix::sim::QZRouterUnit> unit_;
  UnitSide unitSide_;
  std::recursive_mutex unitMutex_;  // the unit's side of the link: parser_
  HBusStreamHandler parser_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<bool, std::vector<uint8_t>>> queue_;
  std::vector<std::vector<uint8_t>> writes_;
  std::vector<std::chrono::steady_clock::time_point> writeTimes_;
  bool stopping_ = false;
  bool delivering_ = false;  // the worker holds an item taken off queue_
  bool inline_ = false;
  size_t writeCount_ = 0;
  std::thread worker_;
};

}  // namespace heritagedtest
