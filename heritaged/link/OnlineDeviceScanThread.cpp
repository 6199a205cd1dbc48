/*
 * Runs a periodic identity scan as two halves that meet in the point. run() sends a request at
 * once and then after each timeout or wake(), while handleQZPacket() takes the answers on the
 * receive thread, queues an acknowledgement and hands the identity to the point. The answering
 * half only raises devicesChanged_; the loop saves the manager on its next pass. mutex_ guards
 * running_ and woken_, the two conditions the loop sleeps on.
 */
#include "heritaged/link/OnlineDeviceScanThread.h"

#include <cstring>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/gdp/GDPDeviceInfo.h"
#include "heritaged/link/ConnectedIPSManager.h"
#include "heritaged/link/QZConnectionPoint.h"
#include "platform/Log.h"

namespace {
const uint8_t* stationName() { return reinterpret_cast<const uint8_t*>(OnlineDeviceScanThread::kStationName); }
}  // namespace

OnlineDeviceScanThread::OnlineDeviceScanThread(QZConnectionPoint& point, std::chrono::milliseconds period)
    : point_(point), period_(period) {
  point_.addPacketListener(this);
}

OnlineDeviceScanThread::~OnlineDeviceScanThread() {
  // Unregistered before the thread ends, so that no new answer is handed to an object being
  // destroyed.
  point_.removePacketListener(this);
  end();
}

GDPPacket OnlineDeviceScanThread::onlineRequest() {
  uint8_t everyone[GDPPacket::kNameLength];
  std::memset(everyone, 0xFF, sizeof everyone);
  return GDPPacket(everyone, stationName(), gdpdatasupport::ONLINE_REQ, 0, 0, nullptr, 0);
}

GDPPacket OnlineDeviceScanThread::ackResponse(const GDPPacket& answer) {
  return GDPPacket(answer.source(), stationName(), gdpdatasupport::ACK_RSP, 0, 0, nullptr, 0);
}

bool OnlineDeviceScanThread::isForUs(const GDPPacket& packet) {
  return std::memcmp(packet.destination(), kStationName, GDPPacket::kNameLength) == 0;
}

void OnlineDeviceScanThread::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void OnlineDeviceScanThread::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  // A call from the scan thread itself only clears the flag, since a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void OnlineDeviceScanThread::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void OnlineDeviceScanThread::sendOnlineRequest(int pass) {
  zorvix::zlog(LOG_INFO, "OnlineDeviceScanThread:%d ips=%s. Sending ONLINE_REQ.\n", pass,
               point_.getUniqueID().c_str());
  point_.queuePacket(std::make_unique<GDPPacket>(onlineRequest()));
}

void OnlineDeviceScanThread::run() {
  auto deadline = std::chrono::steady_clock::now() + period_;
  sendOnlineRequest(1);
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    const bool signalled = wake_.wait_until(lock, deadline, [this] { return !running_ || woken_; });
    if (!running_) break;
    woken_ = false;
    // Released for the sends and the save, so wake() and end() are not held up by them.
    lock.unlock();
    if (signalled) {
      zorvix::zlog(LOG_INFO, "OnlineDeviceScanThread: forced awake.\n");
    } else {
      zorvix::zlog(LOG_INFO, "OnlineDeviceScanThread: woken by timeout.\n");
      point_.checkDevicesOnline();
    }
    // exchange() takes and clears the flag in one step, so a device added during the save is kept
    // for the next pass.
    if (devicesChanged_.exchange(false)) {
      if (ConnectedIPSManager* manager = point_.getIPSManager()) manager->save(false);
    }
    sendOnlineRequest(2);
    deadline += period_;
    const auto now = std::chrono::steady_clock::now();
    // Deadlines keep a fixed beat unless a pass overran: with a 5,000 ms period, a deadline of
    // 5,000 and a pass ending at 12,000, the next would be 10,000, already past, so it becomes
    // 17,000.
    if (deadline < now) deadline = now + period_;
    lock.lock();
  }
  zorvix::zlog(LOG_INFO, "OnlineDeviceScanThread. Exiting.\n");
}

void OnlineDeviceScanThread::handleQZPacket(const char*, const GDPPacket& packet) {
  switch (packet.function()) {
    case gdpdatasupport::ONLINE_RSP:
      if (!isForUs(packet)) return;
      zorvix::zlog(LOG_DEBUG, "OnlineDeviceScanThread::handleQZPacket Got online response.\n");
      point_.queuePacket(std::make_unique<GDPPacket>(ackResponse(packet)));
      if (point_.addDeviceFromInfo(GDPDeviceInfo(packet))) devicesChanged_ = true;
      return;
    case gdpdatasupport::SET_DATA_RSP:
    case gdpdatasupport::SET_DATA_PAGE_RSP:
      if (packet.responseSequence() != 0) return;
      point_.reloadRouterConfig(
          std::string(reinterpret_cast<const char*>(packet.source()), GDPPacket::kNameLength));
      return;
    default:
      return;
  }
}
