#pragma once
// The common base of heritaged's links to QZ equipment (the HBus serial
// point, gateway links, passthrough clients). A link feeds its received
// bytes to receiveBytes; the point's frame parser, created by start() and
// dropped by stop(), hands the QZ packets to the panel listener (and to the
// routers that register) and the GDP packets to the manager's relay. Every
// packet sent or received is one line of the packet log.
//
// Threads: receiveBytes and the parser's listeners run on the link's receive
// thread; handleRouteMessage on the bus client's queue thread. The parser is
// guarded by its own (recursive) lock, so a listener may register another
// from inside a delivery and stop() waits for a delivery in progress.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/connection/ConnectionPoint.h"
#include "heritaged/gdp/GDPDeviceInfo.h"
#include "heritaged/link/QZHBusPanelListener.h"
#include "heritaged/protocol/HBusStreamHandler.h"
#include "heritaged/router/XpointRetryThread.h"
#include "protoframework/TolkaStatusCache.h"

class ConnectedIPSManager;
class OnlineDeviceScanThread;
class QZRouter;

using HBusPacketQueue = std::vector<std::unique_ptr<HBus2Packet>>;

class QZConnectionPoint : public ConnectionPoint, public GDPMessageCallback, public HBusPacketLog {
 public:
  static constexpr const char* kType = "Zelk QZ";
  static constexpr size_t kLogNameWidth = 16;
  enum LinkType { kHBus = 0, kPassthroughClient = 1, kGatewayClient = 2 };

  // `busClient` and `manager` are not owned; either may be null.
  QZConnectionPoint(ITolkInternalClient* busClient, ConnectedIPSManager* manager);
  ~QZConnectionPoint() override;

  // Creates the parser with the panel listener and the GDP relay as its
  // listeners: 1 when it was made, 0 when it existed.
  int start() override;
  // Disconnected; the parser goes.
  void stop() override;
  // The unit's identity in the details' "details" JSON decides the device
  // kind; a text that is empty, not JSON or not an identity, or a uniqueID
  // that is not a safe path component, makes none (logged).
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override;

  virtual void receiveBytes(const char* tag, const char* bytes, unsigned length);
  // One encoded packet out on the link: 0 or more when sent or queued, -1 not.
  virtual int sendPacket(const HBus2Packet& packet) = 0;
  // Down link: -1 and nothing sent. Otherwise the packets join the retry
  // thread's packet queue in order (sent at once before start()): 0 when
  // all were taken, -1 when the queue was full (the rest are dropped). The
  // packets are consumed.
  virtual int queuePackets(HBusPacketQueue& packets);
  int queuePacket(std::unique_ptr<HBus2Packet> packet);
  virtual int sendRaw(const std::vector<uint8_t>& bytes) { return sendBytes(bytes); }
  virtual int sendBytes(const std::vector<uint8_t>& bytes) = 0;
  virtual int linkType() const = 0;
  // A GDP packet received on another point, to pass on (or not) on this link.
  virtual int relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) = 0;
  // A panel's DEVICE_LINK_MSG or switch request; only passthrough clients
  // pass it on.
  virtual void relayQZPacket(const QZPacket& packet) { (void)packet; }
  // GDPMessageCallback: to the manager's relay, then to the GDP readers.
  void handleQZPacket(const char* tag, const GDPPacket& packet) override;
  // Label changes are not pushed to QZ units; each kind only logs.
  void labelChanged(const std::vector<std::string>& kinds);

  // The unit an answer to the device scan describes: a known unit is updated,
  // a new one added as a device of this point. 1 when a device was added or
  // came back online, 0 otherwise (also when the identity is refused).
  int addDeviceFromInfo(const GDPDeviceInfo& info);
  // A unit reports new settings: a router among the devices reloads its
  // configuration. 0 when there is none.
  virtual int reloadRouterConfig(const std::string& uniqueID);
  // A router asks for the switches of a SET it accepted (its valid
  // parameters are in `params`): the SET is ACKed and queued on the retry
  // thread, which answers it later; RSP 429 when the queue is full, 481
  // before start(). True when the switch was taken.
  virtual bool submitSwitch(QZRouter& router, DeviceParamList& params, TolkInternalMessage& message,
                            MessageList& responses);
  // A router heard the unit confirm a switch.
  virtual void confirmSwitch(QZRouter& router, const DeviceParam& param);

  // Readers of the GDP packets this point receives (a configuration
  // exchange), called on the receive thread after the point's own handling.
  // Kept apart from the parser so a reader may come and go without waiting
  // for the parser.
  void addGDPReader(GDPMessageCallback* reader) { gdpReaders_.addOnce(reader); }
  void removeGDPReader(GDPMessageCallback* reader) { gdpReaders_.removeItem(reader); }

  // Starts the device scan unless it runs; false before start().
  bool startDeviceScan();
  void wakeScan();
  bool isScanning() const;
  void setScanPeriod(std::chrono::milliseconds period) { scanPeriodMs_ = period.count(); }
  // The answer windows of the retry thread the next start() makes.
  void setSwitchWindows(const SwitchWindows& windows);

  // Registration with the parser: -1 (logged) before start().
  int addPacketListener(QZMessageCallback& listener);
  int addPacketListener(GDPMessageCallback* listener);
  int removePacketListener(QZMessageCallback& listener);
  int removePacketListener(GDPMessageCallback* listener);

  // A bus CMDRSP or CMDNOT of the route controller, for the panel listener.
  void handleRouteMessage(TolkInternalMessage& message);

  void setStatusCache(TolkaStatusCache* cache) { statusCache_ = cache; }
  TolkaStatusCache* getStatusCache() const { return statusCache_; }
  ConnectedIPSManager* getIPSManager() const { return ipsManager_; }
  QZHBusPanelListener& panelListener() { return panelListener_; }

  // Packet-log lines: HBusPacketLog for the parser, and the links' sends.
  void logPacket(const HBus2Packet& packet, bool transmitted);
  void logReceived(const HBus2Packet& packet) override { logPacket(packet, false); }
  void logError(const std::string& text) override;

  // name cut or padded to 16, "\tTX\t" or "\tRX\t", "\t<kind>\t", text.
  static std::string packetLogLine(const std::string& name, bool transmitted, const char* kind,
                                   const std::string& text);
  // The QZ family's router models; every other unit is a plain device.
  static bool isRouterModel(const GDPDeviceInfo& info);
  // A unit's serial becomes its device path "device.<serial>": only printable
  // characters other than '.', '*' and blanks may stand there.
  static bool isSafeDeviceID(const std::string& id);

 protected:
  // A line event (break, line error) ends the frame being parsed.
  void dropPartialFrame(int reason);
  // Each packet sent in order now: 0 when all went, -1 when one failed or
  // the link is down. The packets are consumed.
  int sendNow(HBusPacketQueue& packets);

 private:
  // Hands every QZ packet list to the point's routers.
  class RouterRelay : public QZMessageCallback {
   public:
    explicit RouterRelay(QZConnectionPoint& point) : point_(point) {}
    void handleQZPacket(const QZPacketList& packets) override;

   private:
    QZConnectionPoint& point_;
  };

  ConnectedIPSManager* const ipsManager_;
  TolkaStatusCache* statusCache_ = nullptr;
  QZHBusPanelListener panelListener_;
  RouterRelay routerRelay_{*this};
  ListenerList<GDPMessageCallback*> gdpReaders_;
  std::recursive_mutex parserMutex_;
  std::unique_ptr<HBusStreamHandler> parser_;
  mutable std::mutex scanMutex_;
  std::unique_ptr<OnlineDeviceScanThread> scan_;
  std::atomic<int64_t> scanPeriodMs_{5000};
  mutable std::mutex retryMutex_;
  std::shared_ptr<XpointRetryThread> retry_;
  SwitchWindows switchWindows_;  // under retryMutex_
  std::shared_ptr<XpointRetryThread> retryThread() const;
  void stopRetryThread();

 protected:
  // Ends and joins the device scan (before the parser it listens to goes).
  void stopDeviceScan();
  // Ends the threads that send through the point (the device scan and the
  // routers' configuration loads): each link's destructor calls it before
  // its own part goes.
  void stopSendingThreads();
};
