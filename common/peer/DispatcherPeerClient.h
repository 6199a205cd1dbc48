#pragma once
// A peer link: a bus client that logs into another frame's dispatcher as
// connID 10000, hands what it receives from there through its peer filter
// to a forwarder on this frame, and is the way this frame's traffic goes to
// that frame (ZorvixNodeConnectionPointManager sends through it).
//
// It is also a connection point of type "Zorvix Peer", configured as JSON:
//   {"type": "Zorvix Peer", "name", "uniqueID",
//    "phy": [{"type": "tcp", "ipAddress", "port"}], "enabled", "connected"}
// where the last TCP phy gives the dispatcher to link to.
//
// Filters give a verdict: pass, or the name of the rule that blocked.
//
// Threads: the client's queue thread runs handlePacket and so the forwarder;
// the descriptive fields may be read from any thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/client/TolkInternalClient.h"
#include "common/connection/ConnectionPointPhy.h"
#include "common/json/AbstractJSONBackedData.h"
#include "platform/Options.h"

class ITolkaMessageForwarder;
class PeerRelayHistory;

struct FilterVerdict {
  bool pass = true;
  std::string rule;  // the blocking rule; empty when passed

  static FilterVerdict passed() { return FilterVerdict{}; }
  static FilterVerdict blocked(const char* rule) { return FilterVerdict{false, rule}; }
};

class DispatcherPeerClient : public TolkInternalClient, public AbstractJSONBackedData {
 public:
  static constexpr int kConnID = 10000;
  static constexpr int kDefaultPort = zorvix::kBusPort;
  static constexpr unsigned kSendRetries = 1000;

  // A peer to be loaded from JSON.
  DispatcherPeerClient();
  // A peer for the dispatcher at host:port.
  DispatcherPeerClient(const std::string& host, int port, const std::string& name);
  // Stops the client's threads.
  ~DispatcherPeerClient() override;

  int getConnID() const override;
  bool isReady() const override { return false; }
  // handlePacket.
  int onMessage(TolkInternalMessage& message) override { return handlePacket(message); }

  // A message from the other frame: 0 when handed on, -1 when blocked (by the
  // filter, or because it has crossed here before).
  int handlePacket(TolkInternalMessage& message);
  virtual FilterVerdict peerFilter(TolkInternalMessage& message);

  // 0, or -1 with a log line naming the first missing piece.
  int loadFromJSON(const cJSON* item) override;
  cJSON* toJSON() const override;
  // Takes the other's name, phys, type and uniqueID. true when the
  // dispatcher address changed (the caller reconnects).
  virtual bool copyFrom(const DispatcherPeerClient& other);

  // Where passed messages go, and the relay memory shared with the manager;
  // neither is owned.
  void setForwarder(ITolkaMessageForwarder* forwarder);
  void setHistory(PeerRelayHistory* history);

  std::string getType() const;
  std::string getUniqueID() const;
  std::string getPeerName() const;
  void setUniqueID(const std::string& uniqueID);
  bool isStale() const;
  void setStale(bool stale);
  // The part after the first "." of the id of the last GET "db" this peer
  // handed on; empty when there was none.
  std::string getDbRequestSuffix() const;

 protected:
  // The header line without its newline, for the filter lines.
  static std::string headerLine(const TolkInternalMessage& message);

 private:
  mutable std::mutex mutex_;  // the fields below
  std::string type_;
  std::string uniqueID_;
  std::string peerName_;
  std::vector<TCPPhy> phys_;
  bool enabled_ = true;
  bool stale_ = false;
  std::string dbRequestSuffix_;
  ITolkaMessageForwarder* forwarder_ = nullptr;
  PeerRelayHistory* history_ = nullptr;
};
