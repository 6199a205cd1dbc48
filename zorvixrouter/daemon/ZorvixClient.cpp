/*
 * Links the router's device manager to the message bus. The constructor subscribes to the bus
 * paths and installs the protocol handlers; from then on received batches pass through onMessages
 * to onMessage and the base class, and connection changes arrive separately. Requests go out as
 * GET and CMD messages, some started here and some by the manager through callbacks placed in its
 * settings. The handler list owns the manager, and the client keeps a plain pointer to it.
 */
#include "zorvixrouter/daemon/ZorvixClient.h"

#include "common/qlp/QLPParamManager.h"
#include "common/router/RouteOperation.h"
#include "common/util/Utilities.h"
#include "zorvixrouter/daemon/ZorvixRequests.h"

namespace zorvix::router {

namespace {

constexpr uint32_t kStatusLevels = 64;
// An inclusive upper bound, unlike the level count above: 0 to 4095 makes 4096 destinations.
constexpr int32_t kLastStatusDestination = 4095;

// NOT "system" {"connection": {"connID": 1, "connected": true}}: the route
// controller came (back) onto the bus.
bool announcesRouteController(TolkInternalMessage& message) {
  if (message.getVerb() != VERB_NOT || message.getPath() != "system") return false;
  const cJSON* connection = cJSON_GetObjectItemCaseSensitive(message.getBody(), "connection");
  if (!cJSON_IsObject(connection)) return false;
  const cJSON* connID = cJSON_GetObjectItemCaseSensitive(connection, "connID");
  const cJSON* connected = cJSON_GetObjectItemCaseSensitive(connection, "connected");
  // cJSON_IsTrue accepts only the JSON literal true, so "connected": 1 does not count as an
  // announcement.
  return cJSON_IsNumber(connID) && connID->valuedouble == 1 && cJSON_IsTrue(connected);
}

}  // namespace

ZorvixClient::ZorvixClient(const std::string& host, int port, ManagerSettings settings)
    : AbstractConnectionPointManagerTLKClient(host, port, kName, kDatabasePath) {
  for (const char* path : {"db", "system", "controller", "route", "tally", "mv", "device*"}) addSubscription(path);
  setMessageCallback([this](std::vector<TolkInternalMessage>& messages) { return onMessages(messages); });

  auto parameters = std::make_unique<QLPParamManager>(this, std::vector<QLPOID>{QLPOID("system.frameName")});
  parameters->setListener(this);
  addProtocolHandler(std::move(parameters));

  // These three callbacks replace whatever the caller put in the settings. They capture this, so
  // the manager must not outlive the client.
  settings.requestDbLists = [this](bool sources, bool dests) { requestDbListsOf(sources, dests); };
  settings.requestDbLabels = [this](bool sources, bool dests) { requestDbLabels(sources, dests); };
  settings.busConnected = [this] { return isConnected(); };
  auto manager = std::make_unique<ZorvixManager>(kManagerName, kManagerType, this, std::move(settings));
  // The plain pointer has to be taken before the move below, which leaves the local pointer empty.
  // Until here manager_ is null, even while the manager's constructor runs.
  manager_ = manager.get();
  addProtocolHandler(std::move(manager));
}

// The connection is closed first, then the handlers are dropped while the client is still whole.
// Left to the base class destructor, the manager's callbacks could reach into a client already
// partly destroyed.
ZorvixClient::~ZorvixClient() {
  close();
  clearProtocolHandlers();
}

int ZorvixClient::onMessages(std::vector<TolkInternalMessage>& messages) {
  for (TolkInternalMessage& message : messages) onMessage(message);
  // The lock is held until the function returns and so covers the walk over the handlers. The
  // manager is called once per batch, after the last message, so that crosspoints arriving
  // together are written together.
  auto handlers = lockProtocolHandlers();
  forEachProtocolHandler([](ITolkaInternalProtocolHandler& handler) {
    if (auto* manager = dynamic_cast<ZorvixManager*>(&handler)) manager->afterMessages();
  });
  return 0;
}

int ZorvixClient::onMessage(TolkInternalMessage& message) {
  if (announcesRouteController(message)) {
    requestDbLists();
    requestRouteStatus();
  }
  // The announcement is not consumed: the base class sees every message, including this one.
  AbstractConnectionPointManagerTLKClient::onMessage(message);
  return 0;
}

void ZorvixClient::onConnectionStateChanged(int state, const std::string& reason) {
  AbstractConnectionPointManagerTLKClient::onConnectionStateChanged(state, reason);
  // Only state 1 counts as connected; for other states the base class has done all there is to do.
  if (state != 1) return;
  // What the frame announced before the connection, or while it was down.
  if (manager_) manager_->busConnectionUp();
  requestDbLists();
  requestRouteStatus();
  requestMasterSystemDetails();
}

void ZorvixClient::valueChanged(QLPParam* param) {
  if (param == nullptr || !(param->getOID() == QLPOID("system", "frameName"))) return;
  const auto& value = param->getValue();
  // Only a text names the frame; anything else changes nothing.
  if (!value || value->getTypeCode() != QLP_STRING) return;
  const std::string name = value->toString();
  // The manager is found by its type, so the parameter manager in the same list is passed over.
  forEachProtocolHandler([&](ITolkaInternalProtocolHandler& handler) {
    if (auto* manager = dynamic_cast<ZorvixManager*>(&handler)) manager->setFrameName(name);
  });
}

// Both callers release their smart pointer in the call, so they must not touch the tree
// afterwards.
void ZorvixClient::getDb(cJSON* param) {
  GETMessage get("db", param);
  sendMessage(get);
}

void ZorvixClient::requestDbLists() { requestDbListsOf(true, true); }

void ZorvixClient::requestDbListsOf(bool sources, bool dests) {
  // With neither list wanted the parameter is null and no message is sent.
  if (CJSONPtr param = dbListsParam(sources, dests)) getDb(param.release());
}

void ZorvixClient::requestDbLabels(bool sources, bool dests) { getDb(dbLabelsParam(sources, dests).release()); }

void ZorvixClient::requestMasterSystemDetails() {
  GETMessage get("system", std::vector<std::string>{"hvkMasterSystemDetails"}, nullptr);
  sendMessage(get);
}

void ZorvixClient::requestRouteStatus() {
  RouteOperation stat(kStatusLevels);
  stat.setDestRange(0, kLastStatusDestination);
  CMDMessage command(stat, "stat");
  sendMessage(command);
}

}  // namespace zorvix::router
