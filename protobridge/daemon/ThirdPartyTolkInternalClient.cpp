/*
 * Runs the protocol managers according to the bus state. Going active builds them from the
 * factories, loads them with the active database's files and announces them; going standby drops
 * them. Their servers start from whichever comes last: the connect itself, when description and
 * route status are already there, or cacheReady, when they arrive later. Both hold the handler
 * lock, so a start cannot fall between the loading of managers and the readiness check. Incoming
 * messages go to the shared database cache first, then to the base class and its handlers.
 */
#include "protobridge/daemon/ThirdPartyTolkInternalClient.h"

#include <cstdio>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/daemon/RouterConfig.h"
#include "protobridge/emberplus/EmberPlusConnectionManager.h"
#include "protobridge/gvg/GVGConnectionManager.h"
#include "protoframework/ThirdPartyDBCache.h"
#include "protobridge/nvision/NvisionConnectionManagers.h"
#include "protobridge/probel/ProbelConnectionManager.h"
#include "protobridge/tsl/TslConnectionManager.h"
#include "protobridge/zelktalk/ZelkTalkConnectionManager.h"

namespace {

// Only prints which parameter changed; the values themselves are written by
// registerSerialConnectionPoint.
class SystemParamListener : public QLPValueChangeListener {
 public:
  void valueChanged(QLPParam* param) override {
    if (param == nullptr) return;
    printTimestamp();
    printf("%s changed.\n", param->getOID().toString().c_str());
  }
};

}  // namespace

// The factories run on each change to active, not here. The managers for GVG, Probel and both
// NVISION links take the external router list; the other three ignore it. Those that can own
// serial ports also get a registrar, which holds the client by reference and so must not be called
// after the client is gone.
std::vector<ThirdPartyTolkInternalClient::ManagerFactory> protobridgeManagerFactories() {
  // The protocols register here as they come in, in this order: GVG Native,
  // Probel SW-P-08, ZelkTalk, TSL UMD, Ember+, NVISION Ethernet, NVISION
  // serial.
  return {
      [](ThirdPartyTolkInternalClient& client, TolkaStatusCache* cache, std::vector<DeviceConnectionDetails> routers) {
        auto gvg = std::make_unique<GVGConnectionManager>(&client, cache, std::move(routers));
        gvg->setSerialRegistrar([&client](ConnectionPoint& point, bool flag) {
          client.registerSerialConnectionPoint(point, flag);
        });
        return gvg;
      },
      [](ThirdPartyTolkInternalClient& client, TolkaStatusCache* cache, std::vector<DeviceConnectionDetails> routers) {
        auto probel = std::make_unique<ProbelConnectionManager>(&client, cache, std::move(routers));
        probel->setSerialRegistrar([&client](ConnectionPoint& point, bool flag) {
          client.registerSerialConnectionPoint(point, flag);
        });
        return probel;
      },
      [](ThirdPartyTolkInternalClient& client, TolkaStatusCache* cache, std::vector<DeviceConnectionDetails>) {
        return std::make_unique<ZelkTalkConnectionManager>(&client, cache);
      },
      [](ThirdPartyTolkInternalClient& client, TolkaStatusCache* cache, std::vector<DeviceConnectionDetails>) {
        return std::make_unique<TslConnectionManager>(&client, cache);
      },
      [](ThirdPartyTolkInternalClient& client, TolkaStatusCache* cache, std::vector<DeviceConnectionDetails>) {
        return std::make_unique<EmberPlusConnectionManager>(&client, cache);
      },
      [](ThirdPartyTolkInternalClient& client, TolkaStatusCache* cache, std::vector<DeviceConnectionDetails> routers) {
        return std::make_unique<NvisionEthernetConnectionManager>(&client, cache, std::move(routers));
      },
      [](ThirdPartyTolkInternalClient& client, TolkaStatusCache* cache, std::vector<DeviceConnectionDetails> routers) {
        auto serial = std::make_unique<NvisionSerialConnectionManager>(&client, cache, std::move(routers));
        serial->setSerialRegistrar([&client](ConnectionPoint& point, bool flag) {
          client.registerSerialConnectionPoint(point, flag);
        });
        return serial;
      },
  };
}

// Starts no protocol: the managers come with connectToThirdPartySystem, so setManagerFactories can
// still replace the default list before that. paramListener_ has to exist before addParamManager
// runs, since the parameter manager is given a plain pointer to it.
ThirdPartyTolkInternalClient::ThirdPartyTolkInternalClient(const std::string& host, int port,
                                                           const std::string& name, bool standby,
                                                           const std::string& databasesDirectory)
    : AbstractThirdPartyTolkInternalClient(host, port, name, databasesDirectory),
      standby_(standby),
      factories_(protobridgeManagerFactories()),
      paramListener_(std::make_unique<SystemParamListener>()) {
  addSubscription("tally");
  addSubscription("system");
  addParamManager();
}

// The handlers are cleared here because they point into this class (paramListener_, the
// registrars' client). Left to the base destructor, they would outlive the members declared here.
ThirdPartyTolkInternalClient::~ThirdPartyTolkInternalClient() {
  close();
  clearProtocolHandlers();
}

void ThirdPartyTolkInternalClient::addParamManager() {
  auto manager = std::make_unique<QLPParamManager>(
      this, std::vector<QLPOID>{QLPOID("system.serial0"), QLPOID("system.serial1"), QLPOID("system.serial2")});
  manager->setListener(paramListener_.get());
  // The plain pointer is taken before the move, which hands ownership to the handler list and
  // empties `manager`.
  paramManager_ = manager.get();
  addProtocolHandler(std::move(manager));
}

int ThirdPartyTolkInternalClient::setStandbyState(bool standby) {
  // The exchange sets the new state and yields the old one in one step, so a repeated state ends
  // here and leaves running managers alone. The flag has to change before
  // connectToThirdPartySystem, whose readiness check reads it and would otherwise still see
  // standby.
  if (standby_.exchange(standby) == standby) return 0;
  if (standby) {
    disconnectFromThirdPartySystem();
  } else {
    requestRouterState();
    connectToThirdPartySystem();
  }
  return 0;
}

void ThirdPartyTolkInternalClient::disconnectFromThirdPartySystem() {
  AbstractThirdPartyTolkInternalClient::disconnectFromThirdPartySystem();
  // The base call drops the handler list, which owns the parameter manager, so the pointer would
  // dangle. Null also tells connectToThirdPartySystem to make a new one and
  // registerSerialConnectionPoint to write nothing.
  paramManager_ = nullptr;
}

bool ThirdPartyTolkInternalClient::isReadyToStartServers() {
  const bool standby = standby_.load();
  const bool described = getStatusCache()->hasDescription();
  // A controller let in before the route status is there would read every
  // crosspoint as unknown, and a view it builds then (the Ember+ tree, a
  // panel's lamps) would show them so: the first status comes in the
  // description's wake.
  const bool routed = isInitialStatusLoaded();
  const bool ready = !standby && described && routed;
  // The description is reported first: with both it and the route status absent, the line says
  // WaitingForSysDesrc.
  zorvix::zlog(LOG_INFO, "Third Party Client: %s, %s, ready to start servers: %s\n",
               standby ? "Standby" : "Active",
               !described ? "WaitingForSysDesrc" : routed ? "Ready" : "WaitingForStatus", ready ? "yes" : "no");
  return ready;
}

std::vector<ThirdPartyConnectionManager*> ThirdPartyTolkInternalClient::connectionManagers() {
  std::vector<ThirdPartyConnectionManager*> managers;
  // The cast filters out the parameter manager, which shares the list. The pointers are borrowed
  // and end with the handlers on standby.
  forEachProtocolHandler([&](ITolkaInternalProtocolHandler& handler) {
    if (auto* manager = dynamic_cast<ThirdPartyConnectionManager*>(&handler)) managers.push_back(manager);
  });
  return managers;
}

void ThirdPartyTolkInternalClient::connectToThirdPartySystem() {
  // The route controller's description may arrive on the bus thread while the
  // managers are being made and loaded here: holding the handler list makes
  // its start of the servers (cacheReady) wait until they are loaded, or
  // makes this readiness check see the description.
  auto handlers = lockProtocolHandlers();
  // The parameter watcher goes with the handlers on standby; it comes back
  // with them so serial points can still be recorded.
  if (paramManager_ == nullptr) {
    addParamManager();
    // A manager made while the bus is already connected has missed that change of state, so it is
    // told the current one here.
    paramManager_->connectionStateChanged(isConnected());
  }

  std::string database, error;
  if (!readActiveDatabase(getDatabasePath(), database, error)) {
    zorvix::zlog(LOG_ERR, "Error loading active database: %s\n", error.c_str());
  }
  // Without a usable name there is no database folder to read from.
  const std::string folder = database.empty() ? std::string() : getDatabasePath() + database + "/";
  std::vector<DeviceConnectionDetails> routers;
  if (!folder.empty()) routers = readRouterFile(folder + "Router.json");

  for (const ManagerFactory& factory : factories_) {
    // `routers` is passed by value, so each manager may change or consume its list without
    // affecting the next one. A factory may return null to add nothing.
    std::unique_ptr<ThirdPartyConnectionManager> manager = factory(*this, getStatusCache(), routers);
    if (!manager) continue;
    manager->setListenAddress(listenAddress_);
    manager->setBindRetryPeriod(bindRetryPeriod_);
    addProtocolHandler(std::move(manager));
  }

  // Asked once under the lock, so the managers below all act on the same answer. If it is no,
  // cacheReady starts the servers later.
  const bool ready = isReadyToStartServers();
  const std::string pointsPath = folder.empty() ? std::string() : folder + "connectionPoints.json";
  forEachProtocolHandler([&](ITolkaInternalProtocolHandler& handler) {
    auto* manager = dynamic_cast<ThirdPartyConnectionManager*>(&handler);
    if (manager == nullptr) return;
    // The order matters: load brings in the manager's stored settings before its servers are
    // created, and the points of the database file are added before attachRouters looks for the
    // points that the routers name. Saving comes last, so the file holds the result of all these
    // steps.
    manager->load();
    if (!pointsPath.empty()) {
      std::vector<std::unique_ptr<ConnectionPoint>> points = manager->readConnectionPointsFile(pointsPath);
      manager->addConnectionPoints(points);
    }
    if (ready) {
      manager->createServers();
    } else {
      zorvix::zlog(LOG_INFO, "%s not ready to start servers yet\n", manager->getName().c_str());
    }
    manager->attachRouters();
    manager->saveToFile(manager->getFilePath());
  });
  // A second pass, so that no manager is announced before all of them are loaded and saved.
  forEachProtocolHandler([&](ITolkaInternalProtocolHandler& handler) {
    if (auto* manager = dynamic_cast<ThirdPartyConnectionManager*>(&handler)) notifyManager(*manager);
  });
}

void ThirdPartyTolkInternalClient::notifyManager(ThirdPartyConnectionManager& manager) {
  NOTMessage message = manager.announcement();
  sendMessage(message);
}

// Also reached through statusLoaded, so it can run once for the description and again for the
// route status. If the description comes first, that call finds no status and returns, and the
// later one creates the servers.
void ThirdPartyTolkInternalClient::cacheReady() {
  zorvix::zlog(LOG_INFO, "Third Party Client, cache is ready.\n");
  auto handlers = lockProtocolHandlers();
  if (!isReadyToStartServers()) {
    zorvix::zlog(LOG_INFO, "Third Party Client not ready to start servers yet\n");
    return;
  }
  forEachProtocolHandler([](ITolkaInternalProtocolHandler& handler) {
    if (auto* manager = dynamic_cast<ThirdPartyConnectionManager*>(&handler)) manager->createServers();
  });
}

void ThirdPartyTolkInternalClient::reloadServers() {
  const bool ready = isReadyToStartServers();
  forEachProtocolHandler([&](ITolkaInternalProtocolHandler& handler) {
    auto* manager = dynamic_cast<ThirdPartyConnectionManager*>(&handler);
    if (manager == nullptr) return;
    // Stopped before loading, so a listener on the old port is gone when the new settings apply:
    // after a change from port A to B, only B is open. If the client is not ready, the servers
    // stay down until cacheReady. On standby there are no managers and the loop does nothing.
    manager->stopServers();
    manager->load();
    if (ready) {
      manager->createServers();
    } else {
      zorvix::zlog(LOG_INFO, "%s not ready to start servers yet\n", manager->getName().c_str());
    }
  });
}

void ThirdPartyTolkInternalClient::requestLogicalLists() {
  cJSON* param = cJSON_CreateObject();
  const char* objects[] = {"logicalDests", "logicalSources", "logicalLevels", "logicalSalvos"};
  const char* columns[] = {"id", "name", "category"};
  // The counts 4 and 3 must match the arrays above: a smaller one drops names from the request, a
  // larger one reads past the end.
  cJSON_AddItemToObject(param, "objectName", cJSON_CreateStringArray(objects, 4));
  cJSON_AddItemToObject(param, "columnName", cJSON_CreateStringArray(columns, 3));
  GETMessage request("db", param);
  sendMessage(request);
}

// Each message is offered to the database cache first, so the managers that hear of a list
// afterwards find it already updated there. A message the cache handles returns 0 whatever the
// base class says, and is not checked for a device notice.
int ThirdPartyTolkInternalClient::onMessage(TolkInternalMessage& message) {
  std::vector<std::unique_ptr<TolkInternalMessage>> responses;
  if (ThirdPartyDBCache::instance().handleMessage(message, responses)) {
    for (auto& response : responses) {
      if (response) sendMessage(*response);
    }
    // The managers follow the lists too: the database's notices, and the
    // route controller's answers, which carry the lists it reloaded after an
    // edit (the cache has them by now).
    AbstractThirdPartyTolkInternalClient::onMessage(message);
    return 0;
  }
  const int result = AbstractThirdPartyTolkInternalClient::onMessage(message);
  if (message.getVerb() == VERB_NOT && message.header.path == "device") handleDeviceNotification(message);
  return result;
}

void ThirdPartyTolkInternalClient::handleDeviceNotification(TolkInternalMessage& message) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
  // The cJSON lookups accept null, so a notice without "param" or without the key does nothing, as
  // does a value of false.
  if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(param, "serverOptionsChanged"))) reloadServers();
}

// Looks at the first phy only, then searches the watched "system.serialN" structures for one whose
// "dev" equals the point's port and writes the point's unique ID into its "connectionPoint". The
// flag plays no part. Nothing is sent when no structure matches, for instance before the
// descriptors have arrived.
void ThirdPartyTolkInternalClient::registerSerialConnectionPoint(ConnectionPoint& point, bool) {
  CJSONPtr phy(point.phyToJSON(0));
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(phy.get(), "type");
  if (!cJSON_IsString(type) || std::string(type->valuestring) != "serial") return;
  const cJSON* portItem = cJSON_GetObjectItemCaseSensitive(phy.get(), "port");
  const std::string port = cJSON_IsString(portItem) ? portItem->valuestring : "";
  const std::string uniqueID = point.getUniqueID();
  printf("**Registering serial port: %s\n", uniqueID.c_str());
  if (paramManager_ == nullptr) return;
  for (const auto& entry : paramManager_->getDevice().getParams()) {
    QLPParam& param = *entry.second;
    CJSONPtr printed(param.toJSON());
    printf("%s\n", jsonToString(printed).c_str());
    if (param.getType() != QLP_STRUCT || !param.getValue()) continue;
    auto* structure = dynamic_cast<QLPStructValue*>(param.getValue().get());
    if (structure == nullptr) continue;
    QLPParam* dev = structure->findMember("dev");
    QLPParam* connectionPoint = structure->findMember("connectionPoint");
    // The null checks come before the comparison that dereferences `dev`. The loop goes on after a
    // match, so every structure naming this port is updated.
    if (dev == nullptr || !dev->getValue() || dev->getValue()->toString() != port || connectionPoint == nullptr) {
      continue;
    }
    CJSONPtr value(cJSON_CreateString(uniqueID.c_str()));
    // Changed locally first, because the message below is made from the whole structure and must
    // carry the new ID.
    connectionPoint->setValue(value.get());
    cJSON* body = cJSON_CreateObject();
    // The OID is split between body and path: for "system.serial1" the structure goes under the
    // key "serial1" in a SET to "system".
    cJSON_AddItemToObject(body, param.getOID().getName().c_str(), param.getValue()->toJSON());
    SETMessage set(param.getOID().getBase(), body);
    sendMessage(set);
  }
}
