/*
 * Joins the bus and take client to a tally distributor: tally messages, refresh requests and route
 * writes arrive through virtual hooks and are passed on, and the distributor sends its results
 * back through this client's sendMessage. The distributor holds a callback to the client, so it
 * must not outlive it.
 */
#include "Switchboard/daemon/SwitchboardDaemonClient.h"

namespace {

TakeSettings takeSettings(int queueDepth, int maxWorkers, std::chrono::milliseconds setPause) {
  TakeSettings settings;
  settings.queueDepth = queueDepth;
  settings.maxWorkers = maxWorkers;
  settings.setPause = setPause;
  return settings;
}

}  // namespace

SwitchboardDaemonClient::SwitchboardDaemonClient(const std::string& host, int port, const std::string& name,
                                                 SwitchboardDB& database, RouteStatus& routeStatus,
                                                 int queueDepth, int maxWorkers,
                                                 std::chrono::milliseconds tallyResendPeriod,
                                                 std::chrono::milliseconds setPause)
    : SwitchboardTakeClient(host, port, name, database, routeStatus, takeSettings(queueDepth, maxWorkers, setPause)),
      tallies_(std::make_unique<TallyDistributor>(
          database, routeStatus, tallyStatus(), [this](TolkInternalMessage& message) { sendMessage(message); },
          tallyResendPeriod)) {}

SwitchboardDaemonClient::~SwitchboardDaemonClient() {
  // The order matters: handleTallyMessage and refreshTallies use tallies_ without a null check, so
  // the bus threads have to be stopped before the reset. Doing this here, not in a base
  // destructor, keeps this class's overrides in place while the threads finish.
  close();
  takes().stop();
  tallies_.reset();
}

void SwitchboardDaemonClient::handleTallyMessage(const cJSON* param) { tallies_->handleTallyMessage(param); }

void SwitchboardDaemonClient::refreshTallies(bool changedOnly) { tallies_->refresh(changedOnly); }

void SwitchboardDaemonClient::routeChanged(int32_t destination, int32_t level, int32_t source) {
  // The pointer is null once the destructor has reset it; a route reported after that is dropped.
  if (tallies_) tallies_->onStatusChange(destination, level, source);
}

void SwitchboardDaemonClient::routesChanged(const std::vector<RouteStatus::Change>& changes) {
  if (tallies_) tallies_->onStatusChanges(changes);
}
