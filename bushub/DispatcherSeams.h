#pragma once
// What the dispatcher's server hands to the parts that come beside it: the
// peer frames (every routed message, and "system.connection" requests about
// peer connection points) and the scheduler (messages with a send time, and
// the list of those still waiting). Both are optional; without them routed
// messages stay on this frame and timed messages are routed at once.
#include <mutex>
#include <vector>

struct cJSON;
class TolkInternalConnection;
class TolkInternalMessage;

class IDispatcherPeerManager {
 public:
  virtual ~IDispatcherPeerManager() = default;
  // Offers a message routed on this frame to the peer frames; `sender` is the
  // local connection it came from, or null. Called with no dispatcher lock
  // held, from whichever thread routed it.
  virtual int forwardMasterToPeers(TolkInternalConnection* sender, TolkInternalMessage& message) = 0;
  // A "system.connection" request from `sender`, on the server thread. true
  // when taken; the dispatcher then sends and frees every appended response.
  virtual bool handleConnectionPointRequest(TolkInternalConnection* sender, TolkInternalMessage& message,
                                            std::vector<TolkInternalMessage*>& responses) = 0;
  // A message from a connection that relays other frames' traffic (a peer
  // link or peerlinkd), before it is routed here: false when it has crossed
  // this frame before and must go no further. An admitted message may leave
  // `handOver` holding a lock that the caller keeps until it has routed the
  // message, so that messages from the peers are routed in the order admitted.
  virtual bool admitFromPeerLink(TolkInternalMessage& message, std::unique_lock<std::mutex>& handOver) {
    return true;
  }
};

class IDispatcherScheduler {
 public:
  virtual ~IDispatcherScheduler() = default;
  // Takes over a message whose header carries a send time (the caller keeps
  // an emptied shell) and routes it through the server's forward() then.
  virtual void add(TolkInternalMessage& message) = 0;
  // The waiting messages, earliest first; a new tree owned by the caller.
  virtual cJSON* toJSON() = 0;
};
