/*
 * Forwards the bus client's take, salvo, device-answer and login callbacks to its TakeService,
 * which in turn sends its messages through this same client. That mutual use is what makes the
 * order of shutdown matter.
 */
#include "Switchboard/take/SwitchboardTakeClient.h"

TakeSettings SwitchboardTakeClient::withDefaults(TakeSettings settings) {
  // 0 (or less) selects the default, as on the command line.
  if (settings.queueDepth <= 0) settings.queueDepth = 2;
  if (settings.maxWorkers <= 0) settings.maxWorkers = 100;
  return settings;
}

SwitchboardTakeClient::SwitchboardTakeClient(const std::string& host, int port, const std::string& name,
                                             SwitchboardDB& database, RouteStatus& routeStatus,
                                             const TakeSettings& settings)
    : SwitchboardClient(host, port, name, database, routeStatus, settings.queueDepth, settings.maxWorkers),
      takes_(*this, database, routeStatus, withDefaults(settings)) {}

// The connection is closed before the takes are stopped, because incoming messages call into
// takes_. Both must happen here: takes_ is destroyed before the base class, so leaving the close
// to the base would let callbacks reach a destroyed member.
SwitchboardTakeClient::~SwitchboardTakeClient() {
  close();
  takes_.stop();
}

void SwitchboardTakeClient::handleTake(TolkInternalMessage& request, const cJSON* value, uint32_t userID,
                                       const std::string& sessionID) {
  takes_.handleTake(request, value, userID, sessionID);
}

void SwitchboardTakeClient::handleSalvo(TolkInternalMessage& request, const cJSON* value, uint32_t userID) {
  takes_.handleSalvo(request, value, userID);
}

void SwitchboardTakeClient::handleDeviceResponse(TolkInternalMessage& message) {
  takes_.handleDeviceResponse(message);
}

void SwitchboardTakeClient::handleClientNotice(int32_t connID, bool loggedIn) {
  takes_.clientNotice(connID, loggedIn);
}

void SwitchboardTakeClient::onConnectionStateChanged(int state, const std::string& reason) {
  SwitchboardClient::onConnectionStateChanged(state, reason);
  // Only state 1 is passed on as connected; every other value is handled as a lost connection.
  takes_.connectionChanged(state == 1);
}
