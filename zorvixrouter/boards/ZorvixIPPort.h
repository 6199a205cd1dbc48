#pragma once
// One of an IP board's four network ports ("port1".."port4"): its network
// settings, its PTP intervals, the readiness its processor reports, and its
// senders and receivers.
//
// Directions: 1 is the senders; every other value the receivers (except in
// deleteIOStream, which takes 2 for them and refuses anything else).
// Streams are owned by the port; the pointers handed out stay valid until
// the stream is deleted or the lists are reloaded, so the board serialises
// the users of a port and hands copies outwards.
#include <cjson/cJSON.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zorvixrouter/boards/NetAddress.h"
#include "zorvixrouter/boards/PTPInfo.h"
#include "zorvixrouter/boards/ZorvixIOStream.h"

namespace zorvix::boards {

class ZorvixIPPort {
 public:
  using StreamList = std::vector<std::unique_ptr<ZorvixIOStream>>;

  // id "<slot>.portN", name "portN"; the PTP record carries both.
  ZorvixIPPort(std::string id, std::string name);
  virtual ~ZorvixIPPort() = default;
  ZorvixIPPort(const ZorvixIPPort&) = delete;
  ZorvixIPPort& operator=(const ZorvixIPPort&) = delete;

  const std::string& getId() const { return id_; }
  const std::string& getName() const { return name_; }

  // {"id", "name", "senders": [...], "receivers": [...]} and, without SDP
  // (the user interface's form), "status": {"ptp_lock": 1 when ready,
  // "ptp_lock_ui": the clock text}. A new object owned by the caller.
  cJSON* toJSON(bool withSdp) const;
  // "id", "name"; a "senders" or "receivers" member replaces that whole
  // list with one stream per element. 0.
  int loadFromJSON(const cJSON* object);

  // 0 ready, 1 not ready; the text is the processor's clock status. 1 when
  // either changed.
  int setStatus(int status, const std::string& text);
  int getStatus() const;
  std::string getStatusText() const;

  bool isRedundant() const { return netAddress_.getRedundant() != 0; }
  const NetAddress& getNetAddress() const { return netAddress_; }
  const PTPInfo& getPTP() const { return ptp_; }
  // Copy when different; 1 when changed.
  int setNetAddress(const NetAddress& address);
  int setPTP(const PTPInfo& info);

  // ---- streams by direction ----------------------------------------------
  int getStreamCount(int direction) const;
  // Null beyond the end.
  ZorvixIOStream* getStream(int direction, int index) const;
  // Appends a copy (a sender for direction 1, else a receiver); its index.
  int addStream(int direction, const ZorvixIOStream& stream);
  // Copy over the stream when it differs; 1 when changed.
  int updateStream(int direction, int index, const ZorvixIOStream& stream);
  int updateStreamByPortId(int direction, const std::string& portId, const ZorvixIOStream& stream);
  // The first stream with the portid; 1 when one was deleted.
  int deleteStreamByPortId(int direction, const std::string& portId);
  ZorvixIOStream* findStreamByPortId(int direction, const std::string& portId) const;
  // Direction 1 senders, 2 receivers (anything else is logged); 1 when deleted.
  int deleteIOStream(int direction, int index);
  // Senders first, then receivers; null when none has the session id.
  ZorvixIOStream* findStreamBySession(const std::string& sessionId) const;
  // The first stream of the direction sharing the given stream's session id
  // (the other half of a redundant pair on the partner port).
  ZorvixIOStream* findPartner(int direction, const ZorvixIOStream& stream) const;

  // Brings the lists in line with what the processor reports for this port:
  // streams it no longer has are removed, differing ones take its values,
  // unknown ones are added. 0 no change, 1 configuration, 2 status, 3 both.
  int reconcileStreams(const StreamList& records);

 private:
  StreamList& list(int direction) { return direction == ZorvixIOStream::kSender ? senders_ : receivers_; }
  const StreamList& list(int direction) const {
    return direction == ZorvixIOStream::kSender ? senders_ : receivers_;
  }
  static void loadList(const cJSON* array, int direction, StreamList& out);

  std::string id_;
  std::string name_;
  NetAddress netAddress_;
  PTPInfo ptp_;
  StreamList receivers_;
  StreamList senders_;
  mutable std::mutex statusLock_;
  int status_ = 1;
  std::string statusText_ = "NOT READY";
};

}  // namespace zorvix::boards
