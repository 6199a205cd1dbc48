#pragma once
// The bus client the Switchboard daemon runs: SwitchboardClient (the
// "route", "db" and "system" traffic) with take execution (takes, salvos and
// device answers, SwitchboardTakeClient) and the tally and source-label
// distribution on "tally" and on every route the store writes.
#include <chrono>
#include <memory>
#include <string>

#include "Switchboard/daemon/TallyDistributor.h"
#include "Switchboard/take/SwitchboardTakeClient.h"

class SwitchboardDaemonClient : public SwitchboardTakeClient {
 public:
  SwitchboardDaemonClient(const std::string& host, int port, const std::string& name, SwitchboardDB& database,
                          RouteStatus& routeStatus, int queueDepth, int maxWorkers,
                          std::chrono::milliseconds tallyResendPeriod = std::chrono::milliseconds(1000),
                          std::chrono::milliseconds setPause = std::chrono::milliseconds(10));
  // Stops the bus threads, then the take workers (which write routes, and so
  // tallies), then the tally thread.
  ~SwitchboardDaemonClient() override;

  TallyDistributor& tallies() { return *tallies_; }

 protected:
  void handleTallyMessage(const cJSON* param) override;
  void refreshTallies(bool changedOnly) override;
  void routeChanged(int32_t destination, int32_t level, int32_t source) override;
  void routesChanged(const std::vector<RouteStatus::Change>& changes) override;

 private:
  std::unique_ptr<TallyDistributor> tallies_;
};
