#pragma once
// Hands one message into a bus as if it had been received from no client:
// the dispatcher routes it to every logged-in connection that accepts it,
// then to the peer frames. Callable from any thread.
class TolkInternalMessage;

class ITolkaMessageForwarder {
 public:
  virtual ~ITolkaMessageForwarder() = default;
  virtual int forward(TolkInternalMessage& message) = 0;
};
