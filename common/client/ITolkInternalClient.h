#pragma once
// The small interfaces through which code talks to a bus client without
// knowing which kind it is: something that sends messages, something that
// receives them, and a client that does both and holds subscriptions.
#include <string>

class TolkInternalMessage;

class ITolkInternalMessageSender {
 public:
  virtual ~ITolkInternalMessageSender() = default;
  // 0 when the message went out, -1 when it did not.
  virtual int sendMessage(TolkInternalMessage& message) = 0;
  // Between the two, a sender may keep this thread's messages and write them
  // together at the release, in order. The holder must not wait for anything
  // a kept message brings about. Without a hold, a release does nothing.
  virtual void holdSends() {}
  virtual void releaseSends() {}
};

class TolkInternalMessageListener {
 public:
  virtual ~TolkInternalMessageListener() = default;
  virtual int receiveMessage(TolkInternalMessage& message) = 0;
};

class ITolkInternalClient : public ITolkInternalMessageSender, public TolkInternalMessageListener {
 public:
  // Adds the path to the subscriptions kept across reconnects and, when it is
  // new, tells the dispatcher at once.
  virtual void subscribe(const std::string& path) = 0;
};
