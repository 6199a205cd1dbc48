#pragma once
// The device scan of one QZ point (a gateway link once the gateway named
// itself, or the HBus point): every period it asks every unit for its
// identity (ONLINE_REQ), acknowledges each answer, adds or updates the unit
// as a device of the point, and lets units that stop answering go offline.
// A changed device list is saved with the manager's container.
//
// Threads: the scan loop runs on its own thread; the answers arrive on the
// point's receive thread (handleQZPacket). The deadline runs on the monotonic
// clock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "heritaged/protocol/GDPPacket.h"
#include "heritaged/protocol/HBusStreamHandler.h"

class QZConnectionPoint;

class OnlineDeviceScanThread : public GDPMessageCallback {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{5000};
  // heritaged's own GDP station name.
  static constexpr const char* kStationName = "TEST-APPRC";

  // Registers with the point's parser (the point must be started).
  OnlineDeviceScanThread(QZConnectionPoint& point, std::chrono::milliseconds period);
  // Unregisters, ends and joins.
  ~OnlineDeviceScanThread() override;
  OnlineDeviceScanThread(const OnlineDeviceScanThread&) = delete;
  OnlineDeviceScanThread& operator=(const OnlineDeviceScanThread&) = delete;

  void start();
  void end();
  void wake();

  void handleQZPacket(const char* tag, const GDPPacket& packet) override;

  // ONLINE_REQ to every station, from heritaged.
  static GDPPacket onlineRequest();
  // ACK_RSP to the unit that answered.
  static GDPPacket ackResponse(const GDPPacket& answer);
  static bool isForUs(const GDPPacket& packet);

 private:
  void run();
  void sendOnlineRequest(int pass);

  QZConnectionPoint& point_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool woken_ = false;
  std::atomic<bool> devicesChanged_{false};
  std::thread thread_;
};
