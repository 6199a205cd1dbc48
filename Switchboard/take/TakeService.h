#pragma once
// Take execution of the route controller: CMD "route" "take" and "salvo",
// and the answers that arrive on device paths.
//
// A take is checked (TakeChecks) and refused at once, or batched, handed to
// the worker pool and acknowledged; the worker sends one SET on
// "device.tieline", matches the answers and replies. A salvo fires the
// "take" group of each stored salvo it names, each as a batch of its own.
//
// Every operation here runs on the bus client's message thread, which never
// waits for a device, but connectionChanged, which runs on the bus client's
// receive thread; `sender` must be safe to use from the workers too.
//
// Takes whose answers are lost (AnswerRoad) end at once, those whose road is
// in doubt after a short wait without an answer; the crosspoints whose
// outcome is unknown are re-asserted from the route status by the Settler.
#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Switchboard/take/AnswerRoad.h"
#include "Switchboard/take/Settler.h"
#include "Switchboard/take/TakeSettings.h"
#include "Switchboard/take/UnsettledCells.h"
#include "Switchboard/take/WorkerPool.h"
#include "common/router/RouteOperation.h"

class RouteStatus;
class SwitchboardDB;
class TolkInternalMessage;

class TakeService {
 public:
  TakeService(ITolkInternalMessageSender& sender, SwitchboardDB& database, RouteStatus& store,
              const TakeSettings& settings);
  ~TakeService();
  TakeService(const TakeService&) = delete;
  TakeService& operator=(const TakeService&) = delete;

  void handleTake(TolkInternalMessage& request, const cJSON* value, uint32_t userID, const std::string& sessionID);
  void handleSalvo(TolkInternalMessage& request, const cJSON* value, uint32_t userID);
  // The salvo's operations, taken for `userID`: blocked ones are refused
  // (490 after the ACK), the others taken.
  void handleSalvoTake(TolkInternalMessage& request, std::vector<RouteOperation> operations, uint32_t userID);
  // RSP or NOT on "device.<id>": "invalid" values clear the routes that use
  // the port; a tie-line answer goes to the busy workers.
  void handleDeviceResponse(TolkInternalMessage& message);
  void notifyDeviceStatusChange(const std::string& device, const std::string& port);
  // The bus client's connection went down (false) or up (true).
  void connectionChanged(bool connected);
  // The bus announced client `connID` logged in (true) or gone (false).
  void clientNotice(int32_t connID, bool loggedIn);

  // Ends the Settler and the workers (after the message thread has stopped).
  void stop();
  size_t workerCount() const { return pool_.workerCount(); }
  const UnsettledCells& unsettled() const { return cells_; }
  // Keeps the unsettled crosspoints in `words` across restarts (see
  // UnsettledCells::persistIn); before the client connects.
  bool persistUnsettled(uint32_t* words, size_t count, uint32_t destinations, uint32_t levels) {
    return cells_.persistIn(words, count, destinations, levels);
  }

 private:
  std::unique_ptr<CommandBatch> makeBatch(const TolkInternalMessage& request, uint32_t userID,
                                          const std::string& sessionID) const;
  void addCommand(CommandBatch& batch, RouteOperation operation, uint32_t userID,
                  const TakeCommand::FollowMap& follows);
  // Refuses with 429 when no worker can take it.
  void dispatchBatch(std::unique_ptr<CommandBatch> batch, const TolkInternalMessage& request);
  void reply(const TolkInternalMessage& request, int status, const char* key = nullptr, cJSON* value = nullptr);
  void acknowledge(const TolkInternalMessage& request);

  ITolkInternalMessageSender& sender_;
  SwitchboardDB& database_;
  RouteStatus& store_;
  AnswerRoad road_;
  UnsettledCells cells_;
  WorkerPool pool_;
  Settler settler_;
};
