#pragma once
// The bus client the Switchboard daemon runs: SwitchboardClient (the
// "route", "db" and "system" traffic) with the tally and source-label
// distribution on "tally" and on every route the store writes.
//
// Take execution plugs in here: handleTake, handleSalvo and
// handleDeviceResponse (SwitchboardClient's seams) are overridden in this
// class when the take workers join it; until then takes and salvos are
// logged and left unanswered by the base.
#include <chrono>
#include <memory>
#include <string>

#include "Switchboard/daemon/TallyDistributor.h"
#include "Switchboard/server/SwitchboardClient.h"

class SwitchboardDaemonClient : public SwitchboardClient {
 public:
  SwitchboardDaemonClient(const std::string& host, int port, const std::string& name, SwitchboardDB& database,
                          RouteStatus& routeStatus, int queueDepth, int maxWorkers,
                          std::chrono::milliseconds tallyResendPeriod = std::chrono::milliseconds(1000));
  // Stops the bus threads, then the tally thread.
  ~SwitchboardDaemonClient() override;

  TallyDistributor& tallies() { return *tallies_; }

 protected:
  void handleTallyMessage(const cJSON* param) override;
  void refreshTallies(bool changedOnly) override;
  void routeChanged(int32_t destination, int32_t level, int32_t source) override;

 private:
  std::unique_ptr<TallyDistributor> tallies_;
};
