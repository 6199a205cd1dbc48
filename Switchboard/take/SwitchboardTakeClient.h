#pragma once
// The route controller's bus client with take execution: SwitchboardClient
// whose take, salvo and device-answer seams are served by a TakeService.
#include <string>

#include "Switchboard/server/SwitchboardClient.h"
#include "Switchboard/take/TakeService.h"

class SwitchboardTakeClient : public SwitchboardClient {
 public:
  // The queue depth and worker count of `settings` are the client's -w and -n.
  SwitchboardTakeClient(const std::string& host, int port, const std::string& name, SwitchboardDB& database,
                        RouteStatus& routeStatus, const TakeSettings& settings = TakeSettings());
  // Stops the message thread, then the workers.
  ~SwitchboardTakeClient() override;

  TakeService& takes() { return takes_; }
  // Also tells the takes, whose answers may have been lost with the connection.
  void onConnectionStateChanged(int state, const std::string& reason) override;

 protected:
  void handleTake(TolkInternalMessage& request, const cJSON* value, uint32_t userID,
                  const std::string& sessionID) override;
  void handleSalvo(TolkInternalMessage& request, const cJSON* value, uint32_t userID) override;
  void handleDeviceResponse(TolkInternalMessage& message) override;
  void handleClientNotice(int32_t connID, bool loggedIn) override;

 private:
  static TakeSettings withDefaults(TakeSettings settings);

  TakeService takes_;
};
