#pragma once
// The bus client of the daemons whose work is split into protocol handlers.
//
// Every received message is offered to all handlers in registration order
// (also after one has taken it). A message that at least one handler takes is
// answered exactly once: with the handlers' answers, in order, or with
// RSP 200 when they produced none. A message that no handler takes gets no
// answer.
//
// The client also follows the controller's master state: after every
// connection change it asks GET "system" for "hvkMasterState", and a SET or
// RSP "system" carrying that state as a string goes to setStandby() and is
// answered with RSP 200, or 400 when the subclass refuses it.
//
// On a connect the dispatcher thus receives, in order: the login SET (with
// the handlers' interfaces), the subscription list, the master-state GET.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/client/ITolkaInternalProtocolHandler.h"
#include "common/client/TolkInternalClient.h"

class AbstractConnectionPointManagerTLKClient : public TolkInternalClient {
 public:
  // Subscribes "device" from the start; databasePath is the folder of the
  // active database.
  AbstractConnectionPointManagerTLKClient(const std::string& host, int port, const std::string& name,
                                          const std::string& databasePath);
  // Stops the client's threads before the handlers go.
  ~AbstractConnectionPointManagerTLKClient() override;

  int onMessage(TolkInternalMessage& message) override;
  void onConnectionStateChanged(int state, const std::string& reason) override;
  // The base login, plus "interface": every handler's interfaces when any.
  CJSONPtr getLoginParam() override;

  // Applies the controller's master state: 0 when accepted, else an error code.
  virtual int setStandby(bool standby) = 0;

  // Handlers are registered before connect() and live as long as the client.
  void addProtocolHandler(std::unique_ptr<ITolkaInternalProtocolHandler> handler);
  // Offers the message to every handler; true when any took it.
  bool dispatchToHandlers(TolkInternalMessage& message,
                          std::vector<std::unique_ptr<TolkInternalMessage>>& responses);
  void forEachProtocolHandler(const std::function<void(ITolkaInternalProtocolHandler&)>& function);
  bool hasNoProtocolHandlers() const;
  void clearProtocolHandlers();

  const std::string& getDatabasePath() const { return databasePath_; }

 protected:
  // A SET or RSP "system" whose "param" holds "hvkMasterState" as a string:
  // applied and answered, true. Anything else: false.
  bool handleMasterState(TolkInternalMessage& message);
  // Holds the handler list for a sequence of steps that must not interleave
  // with a dispatch or another such sequence (the list's own lock, taken
  // recursively by the calls inside).
  std::unique_lock<std::recursive_mutex> lockProtocolHandlers() const {
    return std::unique_lock<std::recursive_mutex>(handlerMutex_);
  }

 private:
  const std::string databasePath_;
  // Recursive: a handler may walk the list (forEachProtocolHandler) from
  // inside a dispatch.
  mutable std::recursive_mutex handlerMutex_;
  std::vector<std::unique_ptr<ITolkaInternalProtocolHandler>> handlers_;
};
