#pragma once
// A unit of a daemon's bus work (a connection-point manager, the parameter
// manager, a daemon's own handler) registered with the daemon's
// AbstractConnectionPointManagerTLKClient. Every received message is offered
// to every handler, in registration order.
#include <memory>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/util/Utilities.h"

class ITolkaInternalProtocolHandler {
 public:
  virtual ~ITolkaInternalProtocolHandler() = default;

  // True when the handler took the message. It may append answers to
  // `responses`; the client sends them in order once every handler has seen
  // the message. A message taken without any answer is answered with RSP 200.
  virtual bool handleMessage(TolkInternalMessage& message,
                             std::vector<std::unique_ptr<TolkInternalMessage>>& responses) = 0;

  // The interfaces this handler serves, announced in the login: a JSON array
  // of interface descriptions, or null for none.
  virtual CJSONPtr getSupportedInterfaces() = 0;

  // The client's connection went up (true) or down (false).
  virtual void connectionStateChanged(bool connected) {}
};
