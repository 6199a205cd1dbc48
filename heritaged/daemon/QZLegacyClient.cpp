/*
 * Builds and drives the connection managers in answer to bus events. connectToThirdPartySystem
 * hands a finished ConnectedIPSManager to the base class's handler list, and cacheReady, onMessage
 * and setStandbyState find it there again through connectionManagers. The frame name travels
 * separately, from a QLPParamManager through FrameNameListener to getFrameName, under a mutex.
 * Link factory and HBus timings have to be set before the managers are built.
 */
#include "heritaged/daemon/QZLegacyClient.h"

#include <cstdio>
#include <cstdlib>

#include "common/util/Utilities.h"
#include "heritaged/link/ConnectedIPSManager.h"
#include "heritaged/link/HBusConnectionPoint.h"
#include "platform/Log.h"

namespace {
constexpr const char* kFrameNameOID = "system.frameName";
}  // namespace

void QZLegacyClient::FrameNameListener::valueChanged(QLPParam* param) {
  if (param == nullptr || param->getOID().toString() != kFrameNameOID || !param->getValue()) return;
  std::lock_guard<std::mutex> lock(client_.frameNameMutex_);
  client_.frameName_ = param->getValue()->toString();
}

QZLegacyClient::QZLegacyClient(const std::string& host, int port, const std::string& name, std::string hbusDevice,
                               bool standby, const std::string& databasesDirectory)
    : AbstractThirdPartyTolkInternalClient(host, port, name, databasesDirectory),
      hbusDevice_(std::move(hbusDevice)),
      standbyState_(standby ? 1 : 0),
      frameNameListener_(*this),
      exit_([](int code) {
        // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered
        // output is written out first.
        std::fflush(nullptr);
        std::_Exit(code);
      }) {
  addSubscription(name);
  addSubscription("system");
  addSubscription("controller");
  auto manager = std::make_unique<QLPParamManager>(this, std::vector<QLPOID>{QLPOID(kFrameNameOID)});
  // The handler keeps a plain pointer to a member of this object, so it must be gone before that
  // member is.
  manager->setListener(&frameNameListener_);
  addProtocolHandler(std::move(manager));
}

// The base class owns the handlers and would drop them only after this class's members are
// destroyed, so they are cleared here.
QZLegacyClient::~QZLegacyClient() {
  close();
  clearProtocolHandlers();
}

std::string QZLegacyClient::getFrameName() const {
  std::lock_guard<std::mutex> lock(frameNameMutex_);
  return frameName_;
}

// The pointers are borrowed and hold only while the handlers stay listed. In standby, before any
// build, the result is empty.
std::vector<ConnectedIPSManager*> QZLegacyClient::connectionManagers() {
  std::vector<ConnectedIPSManager*> managers;
  forEachProtocolHandler([&](ITolkaInternalProtocolHandler& handler) {
    if (auto* manager = dynamic_cast<ConnectedIPSManager*>(&handler)) managers.push_back(manager);
  });
  return managers;
}

void QZLegacyClient::connectToThirdPartySystem() {
  // Holding the handler list keeps a description arriving meanwhile on the
  // bus thread from reaching a manager that is still being loaded.
  auto handlers = lockProtocolHandlers();
  auto manager = std::make_unique<ConnectedIPSManager>(this, getStatusCache());
  manager->setLinkFactory(linkFactory_);
  if (manager->load() < 0) {
    zorvix::zlog(LOG_INFO, "QZLegacyClient IPS Connection not found. Usnig Default TCP Server.\n");
    manager->addDefaultServers();
  }
  manager->startConnectionPoints();
  if (!hbusDevice_.empty()) {
    auto point = std::make_unique<HBusConnectionPoint>(this, kHBusPointName, hbusDevice_, manager.get());
    point->setStatusCache(getStatusCache());
    point->setTimings(hbusTimings_);
    // addConnectionPoint takes its unique_ptr by reference, so the derived pointer is first
    // converted to one of the base type.
    std::unique_ptr<ConnectionPoint> hbus = std::move(point);
    manager->addConnectionPoint(hbus);
  }

  std::string database, error;
  // A failure here is only logged; the manager and its own points are still put to use.
  if (!readActiveDatabase(getDatabasePath(), database, error)) {
    zorvix::zlog(LOG_ERR, "Error loading active database: %s\n", error.c_str());
  }
  std::vector<std::unique_ptr<ConnectionPoint>> points =
      manager->readConnectionPointsFile(getDatabasePath() + database + "/connectionPoints.json");
  manager->addConnectionPoints(points);
  addProtocolHandler(std::move(manager));
}

int QZLegacyClient::setStandbyState(int state) {
  // Exchange compares and stores in one step, so a repeated report does nothing. After -m the
  // state is 1: a report of 1 returns here, 0 builds the QZ side, and the next 1 ends the process.
  if (standbyState_.exchange(state) == state) return 0;
  if (state == 1) {
    std::printf("%s\n", kStandbyText);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", kStandbyText);
    zorvix::zlog(LOG_CRIT, "%s\n", kStandbyText);
    exit_(1);
    // Reached only with an exit handler that returns; it keeps standby from running on into the
    // active branch.
    return 0;
  }
  requestRouterState();
  connectToThirdPartySystem();
  for (ConnectedIPSManager* manager : connectionManagers()) notifyManager(*manager);
  return 0;
}

void QZLegacyClient::notifyManager(ConnectedIPSManager& manager) {
  NOTMessage message = manager.announcement();
  sendMessage(message);
}

void QZLegacyClient::cacheReady() {
  zorvix::zlog(LOG_INFO, "QZLegacyClient, cache is ready.\n");
  for (ConnectedIPSManager* manager : connectionManagers()) manager->createServers();
}

int QZLegacyClient::onMessage(TolkInternalMessage& message) {
  AbstractThirdPartyTolkInternalClient::onMessage(message);
  if (message.getVerb() == VERB_NOT) {
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
    // cJSON's lookups accept null, so a message without "param" simply fails the test, as does any
    // value other than a JSON true.
    if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(param, "systemReady"))) {
      for (ConnectedIPSManager* manager : connectionManagers()) manager->notifyPassthroughClients();
    }
  }
  return 0;
}
