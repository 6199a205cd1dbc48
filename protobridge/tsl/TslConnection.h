#pragma once
// One TSL UMD link to a tally or under-monitor display system, of one
// protocol version (v3.1, v4.0 or v5.0). Tallies from the bus are queued to
// its transmit stream (TslTxStreamThread), which encodes and sends them and
// keeps every display refreshed; bytes from the display side go through the
// version's receive framing (TslReceiver) and every display message goes on
// the bus as SET "tally", filtered by the link's UMDPacketCache.
//
// Links carry tallies only: they follow no route status and hold no router.
// The transport (TCP, serial, UDP) is a subclass, which makes the transmit
// stream when it starts and ends it first in its own destructor, since the
// stream sends through the subclass.
//
// Settings ("details"): "wrapping" (TCP links only: DLE/STX framing of
// v5.0), "byteCountIncludesPBC" (v5.0 only), "interMessageDelay" (ms) and
// "refreshCyclePeriod" (s), these two only where the stream exists when the
// settings load (sending UDP links).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "protoframework/ThirdPartyConnectionPoint.h"
#include "protobridge/tsl/TslPackets.h"
#include "protobridge/tsl/TslTxStreamThread.h"
#include "protobridge/tsl/UMDPacketCache.h"

class TslConnection : public ThirdPartyConnectionPoint {
 public:
  TslConnection(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  ~TslConnection() override;

  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // The base's update; a TSL point's wrapping comes along.
  void update(ConnectionPoint& other) override;
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails&) override { return nullptr; }
  int getMaxLevels() override { return 32; }
  int getMaxDestinations() override { return 4096; }
  void receive(const uint8_t* bytes, size_t length) override;
  bool followsStatusCache() override { return false; }
  void statusChanged(const std::vector<RouteOperation>&) override {}

  // False for datagrams, which are never wrapped.
  virtual bool isStreamTransport() const { return true; }
  // Encodes in the link's version and sends; false when nothing went.
  bool sendUMDPacket(const UMDTallyPacket& packet);
  // To the transmit stream; dropped when the link has none.
  void queueUMDPacket(std::shared_ptr<const UMDTallyPacket> packet);
  // Puts the packets the cache lets through on the bus as one SET "tally".
  void sendTallyToBus(const std::vector<UMDTallyPacket>& packets);
  // Stored by TCP links only; others say they ignore it.
  virtual void setWrapping(bool wrapping);
  // Stored on v5.0 links only.
  void setByteCountIncludesPBC(bool includes);
  // The transport's send of one encoded packet; true when it went.
  virtual bool sendBytes(const std::vector<uint8_t>& bytes) = 0;

  int version() const { return version_; }
  bool wrapping() const { return wrapping_.load(); }
  bool byteCountIncludesPBC() const { return includesPBC_.load(); }
  UMDPacketCache& packetCache() { return cache_; }
  bool hasTxStream() const;

  // ---- settings (tests shorten them; before the stream starts) ----
  void setStreamTiming(std::chrono::milliseconds interMessageDelay, std::chrono::milliseconds refreshCyclePeriod);
  void setReceiveIdlePeriod(long ms);

 protected:
  // Makes and starts the transmit stream when there is none.
  void startTxStream();
  // Ends and joins it; every subclass destructor calls this first.
  void endTxStream();
  void storeWrapping(bool wrapping) { wrapping_ = wrapping; }
  // The type text in the "Ignoring" lines.
  std::string typeText() const { return tsl::versionName(version_); }

 private:
  const int version_;
  std::atomic<bool> wrapping_{false};
  std::atomic<bool> includesPBC_{false};
  UMDPacketCache cache_;

  std::mutex rxMutex_;  // receiver_ (the receive thread; replaced by a setting)
  std::unique_ptr<tsl::TslReceiver> receiver_;

  mutable std::mutex streamMutex_;  // stream_, the timing
  std::unique_ptr<TslTxStreamThread> stream_;
  std::chrono::milliseconds interMessageDelay_{TslTxStreamThread::kDefaultInterMessageDelay};
  std::chrono::milliseconds refreshCyclePeriod_{TslTxStreamThread::kDefaultRefreshCyclePeriod};
  long idlePeriodMs_ = tsl::kIdleResetMs;
};
