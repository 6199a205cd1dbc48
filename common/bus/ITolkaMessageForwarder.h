#pragma once
// Hands one message into a bus as if it had been received from no client.
// In the dispatcher that routes it to every logged-in connection that accepts
// it and then to the peer frames; in a daemon that relays another frame's
// traffic it sends the message on the daemon's own bus client. Implementations
// are callable from any thread.
class TolkInternalMessage;

class ITolkaMessageForwarder {
 public:
  virtual ~ITolkaMessageForwarder() = default;
  virtual int forward(TolkInternalMessage& message) = 0;
};
