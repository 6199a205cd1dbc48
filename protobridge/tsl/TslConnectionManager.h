#pragma once
// The bridge's TSL UMD manager: links from the connection-point settings
// (by "type" version and first phy: "tcp" out, "udp" sending, "serial"),
// the TSL servers (TCP listeners and UDP receivers; the six defaults, TCP
// 5727-5729 and UDP 4490-4492 for v3.1, v4.0, v5.0, unless all six are
// configured), and the tally exchange: every item of a NOT "tally" goes to
// every TSL link, and what the links receive goes on the bus as SET
// "tally" through each link's packet cache.
//
// The v5.0 options of a TCP server entry reach its accepted links: the
// listener hands over a plain copy of the entry, so they are kept here by
// port.
//
// The container file may also set each link's packet cache:
// "tallyResendMs" (how long an unchanged display waits before it goes on
// the bus again, 10000) and "tallyCacheEntries" (displays remembered per
// link, 4096). They apply to links made after the load.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "protoframework/ThirdPartyConnectionManager.h"
#include "protoframework/ThirdPartyUDPServerThread.h"
#include "protobridge/tsl/TslConnectionPointTCPServer.h"
#include "protobridge/tsl/UMDPacketCache.h"

class TslConnectionManager : public ThirdPartyConnectionManager {
 public:
  static constexpr const char* kName = "Tsl";
  static constexpr const char* kType = "TSL UMD";
  static constexpr size_t kServerCount = 6;

  TslConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* statusCache);
  // Servers stop before the links they feed go.
  ~TslConnectionManager() override;

  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override;
  // Replaces the server list by the six defaults.
  void createDefaultTCPServers() override;
  // Fewer than six entries: the defaults replace them.
  bool hasNoTCPServers() const override;
  std::unique_ptr<ConnectionPointTCPServer> createTCPServer(const cJSON* json) override;
  // A listener per enabled "tcp" entry, a receiving link and its thread per
  // enabled "udp" entry; nothing when they run already.
  void createServers() override;
  void stopServers() override;
  int acceptConnection(const ConnectionPointTCPServer& server, int socket, const std::string& peerAddress,
                       int acceptCount) override;
  // The base's, then the packet cache settings when present and positive.
  int loadFromJSON(const cJSON* json) override;
  // The base's, plus the packet cache settings that differ from their defaults.
  cJSON* toJSON() const override;
  // The shared handling, then the tally output.
  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override;

  // The receiving UDP links' threads (tests).
  std::vector<ThirdPartyUDPServerThread*> udpReceivers() const;

  // ---- settings (tests shorten them; before links are made) ----
  void setResendPeriod(std::chrono::milliseconds period) { resendPeriod_ = period; }
  void setCacheEntries(size_t entries) { cacheEntries_ = entries; }

 private:
  void rememberOptions(const ConnectionPointTCPServer& server);
  void prepare(class TslConnection& link);

  std::mutex optionsMutex_;
  std::map<int, TslConnectionPointTCPServer> v5Options_;  // by port
  mutable std::mutex udpMutex_;
  std::vector<std::unique_ptr<ThirdPartyUDPServerThread>> udpThreads_;
  std::atomic<std::chrono::milliseconds> resendPeriod_{std::chrono::milliseconds(UMDPacketCache::kDefaultResendMs)};
  std::atomic<size_t> cacheEntries_{UMDPacketCache::kDefaultMaxEntries};
};
