/*
 * Answers bus requests for the "system" device, announces its parameter changes and feeds it with
 * hardware samples. run() wires the client, signals, change callback and periodic scan together,
 * then blocks in the io loop, which also carries out the teardown. Incoming messages enter at
 * handleMessage, which strips the tunnel prefix and passes them on by verb; outgoing ones leave
 * through send. Device changes come back through onParamChanged and go out as notifications, on
 * the prefixed path too when a prefix is set.
 */
#include "statewarden/StatewardenService.h"

#include <strings.h>

#include <cstdio>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/MasterSystemDetails.h"
#include "common/qlp/QLPDevice.h"
#include "common/qlp/QLPParam.h"
#include "common/util/Utilities.h"
#include "platform/CommandRunner.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "statewarden/NetworkConfig.h"
#include "statewarden/SystemState.h"

using zorvix::zlog;

namespace statewarden {

namespace {

constexpr const char* kSystem = "system";
constexpr const char* kHvkiControlMarker = "/zelk/etc/hvkiControlMode";
constexpr const char* kRemoteControlMarker = "/zelk/etc/remoteZorvicoreControlMode";
constexpr const char* kHvkiRestartScript = "/zelk/bin/hvki-ip-changed-restart.sh";

std::string valueText(const QLPParam* param) {
  return param != nullptr && param->getValue() ? param->getValue()->toString() : std::string();
}

// Unlike valueText, this needs a non-null parameter. One without a value yields JSON null, so its
// name still appears in the message. The caller owns the result.
cJSON* valueJSON(const QLPParam* param) {
  cJSON* v = param->getValue() ? param->getValue()->toJSON() : nullptr;
  return v != nullptr ? v : cJSON_CreateNull();
}

// {"param": {name: value}} for one parameter.
cJSON* paramObject(const std::string& name, cJSON* value) {
  cJSON* param = cJSON_CreateObject();
  cJSON_AddItemToObject(param, name.c_str(), value);
  return param;
}

bool isNetworkParam(const std::string& name) {
  return name == "ipAddress" || name == "netmask" || name == "gateway";
}

// Why the JSON value cannot be the network parameter, or "".
std::string networkValueProblem(const std::string& name, const cJSON* item) {
  if (!cJSON_IsNumber(item)) return name + " must be a number (the address as an unsigned 32-bit integer)";
  const double d = item->valuedouble;
  // The negated range test also refuses NaN, and it comes first so that the cast only sees values
  // that fit. A value of 3.5 casts to 3, differs from the original and is refused.
  if (!(d >= 0 && d <= 4294967295.0) || d != static_cast<double>(static_cast<uint32_t>(d))) {
    return name + " must be an unsigned 32-bit integer";
  }
  return addressProblem(name, static_cast<uint32_t>(d));
}

}  // namespace

// The signal set registers its signals here, so one that arrives before run() waits for it is
// queued rather than ending the process.
StatewardenService::StatewardenService(SystemState& state, ServiceSettings settings)
    : state_(state), settings_(std::move(settings)), signals_(io_, SIGINT, SIGTERM, SIGQUIT), scanner_(state) {}

StatewardenService::~StatewardenService() {
  // run() does the same on its way out; this covers an instance whose run() was left early by an
  // exception. The thread must be gone before the members that its task uses.
  tasks_.stop();
  tasks_.join();
}

void StatewardenService::run() {
  zlog(LOG_INFO, "Hvk Master Service initialization begins.");
  client_ = std::make_unique<qmx::AsyncTolkInternalClient>(io_, settings_.busHost, settings_.busPort, "statewarden",
                                                           kConnID);
  client_->setMessageCallback([this](TolkInternalMessage& m) { handleMessage(m); });
  client_->subscribe(kSystem);
  if (!settings_.prefix.empty()) {
    const std::string path = settings_.prefix + "." + kSystem;
    client_->subscribe(path);
    std::printf("%s added subscription to: %s\n", "run", path.c_str());
  }
  client_->connectToTolkInternal();
  client_->setStateCallback(
      [this](qmx::AsyncTolkInternalClient::ConnectionState s, const std::string&) { onConnectionState(s); });
  waitForSignals();
  // The callback captures this while the state belongs to the caller, so it has to be cleared
  // before run() returns.
  state_.setParamChangedCallback([this](QLPParam* p) { onParamChanged(p); });

  tasks_.startPeriodic(settings_.scanPeriod, [this] {
    // This part runs on the task thread and must not touch the device model. Only the sample
    // crosses over, moved into a handler that applies it on the main loop.
    ScanSample sample = scanner_.sample();
    asio::post(io_, [this, sample = std::move(sample)] { scanner_.apply(sample); });
  });
  tasks_.start();

  io_.run();

  // The scan thread goes first so that it cannot post further samples while the client is being
  // taken down.
  tasks_.stop();
  tasks_.join();
  state_.setParamChangedCallback(nullptr);
  client_->disconnect();
  // Let the client's stop run before it goes away with the loop stopped.
  io_.restart();
  // poll() runs what is ready and returns without blocking; on a loop still marked as stopped it
  // would run nothing. Samples left in the queue are applied here too, but announce nothing as the
  // change callback is already cleared.
  io_.poll();
  client_.reset();
}

void StatewardenService::stop() {
  // Posting makes the call usable from other threads. A stop requested before run() waits in the
  // queue and ends the loop once it starts.
  asio::post(io_, [this] { io_.stop(); });
}

void StatewardenService::waitForSignals() {
  signals_.async_wait([this](const std::error_code& ec, int signo) {
    // A cancelled wait is no signal and must not stop the loop. The wait is armed once and not
    // renewed.
    if (ec == asio::error::operation_aborted) return;
    std::printf("statewarden caught signal:%d (ec: %s) - Stopping.\n", signo, ec.message().c_str());
    std::fflush(stdout);
    io_.stop();
  });
}

void StatewardenService::send(TolkInternalMessage&& message) {
  // The client exists only while run() is active; at other times messages are dropped, which lets
  // the handlers be driven without a bus.
  if (client_) client_->sendMessage(message);
}

void StatewardenService::requestControllerDetails() {
  send(GETMessage(kSystem, std::vector<std::string>{"hvkMasterSystemDetails"}, nullptr));
}

void StatewardenService::onConnectionState(qmx::AsyncTolkInternalClient::ConnectionState s) {
  // This happens on every transition to connected, so a reconnect asks for the controller details
  // again and repeats the frame name.
  if (s != qmx::AsyncTolkInternalClient::CONNECTED) return;
  requestControllerDetails();
  if (const QLPParam* frameName = state_.findParam("frameName")) {
    notifyParam(frameName->getOID().getBase(), "frameName", frameName);
  }
}

void StatewardenService::notifyParam(const std::string& path, const char* name, const QLPParam* param) {
  send(NOTMessage(path, "param", paramObject(name, valueJSON(param))));
}

void StatewardenService::handleMessage(TolkInternalMessage& message) {
  const std::string path = message.getPath();
  const std::string first = path.substr(0, path.find('.'));
  const bool prefixed = !settings_.prefix.empty() && first == settings_.prefix;
  if (first != kSystem && !prefixed) return;

  std::string basePath = path;
  // The comparison includes the dot, so only a whole first segment is removed. With prefix
  // "rack2", "rack2.system" becomes "system", while a bare "rack2" stays as it is.
  if (!settings_.prefix.empty() && path.compare(0, settings_.prefix.size() + 1, settings_.prefix + ".") == 0) {
    basePath = path.substr(settings_.prefix.size() + 1);
  }
  switch (message.getVerb()) {
    case VERB_RSP:
    case VERB_NOT:
      handleSystemRsp(message);
      break;
    case VERB_GET:
      handleSystemGet(message, basePath);
      break;
    case VERB_SET:
      handleSystemSet(message, basePath);
      break;
    default:
      break;
  }
}

void StatewardenService::handleSystemGet(TolkInternalMessage& message, const std::string& basePath) {
  QLPDevice* device = state_.getDevice();
  if (device == nullptr) return;
  const cJSON* body = message.getBody();
  const std::string path = message.getPath();

  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(param, "objectName");
  const cJSON* name = nullptr;
  // The cJSON getters return null for null input, so a missing body, "param" or "objectName" ends
  // up as a loop that runs zero times. Each name found gets a response of its own, and unknown
  // names get none.
  cJSON_ArrayForEach(name, (cJSON_IsArray(names) ? names : nullptr)) {
    if (!cJSON_IsString(name)) continue;
    const std::string n = name->valuestring;
    // This name stands for the whole device description rather than for a parameter.
    if (n == "paramDescriptor") {
      send(RSPMessage(message, nullptr, paramObject("paramDescriptor", device->toJSON())));
    } else if (const QLPParam* p = device->findParam(basePath + "." + n)) {
      send(RSPMessage(message, nullptr, paramObject(n, valueJSON(p))));
    }
  }

  const cJSON* descriptor = cJSON_GetObjectItemCaseSensitive(body, "paramDescriptor");
  names = cJSON_GetObjectItemCaseSensitive(descriptor, "objectName");
  // Descriptors, unlike the values above, are gathered into one object and sent in a single
  // response.
  cJSON* found = cJSON_CreateObject();
  cJSON_ArrayForEach(name, (cJSON_IsArray(names) ? names : nullptr)) {
    if (!cJSON_IsString(name)) continue;
    const std::string n = name->valuestring;
    const QLPParam* p = device->findParam(basePath + "." + n);
    if (p == nullptr) continue;
    // Described on the request's own path, so a tunnelled copy looks local.
    const std::string oid = path + "." + n;
    cJSON* json = p->toJSON();
    if (json == nullptr) continue;
    // cJSON appends without replacing, so the old member has to go first or the object would carry
    // two "oid" entries. For path "rack2.system" and name "netmask" the new one is
    // "rack2.system.netmask", filed under "d_rack2.system.netmask".
    cJSON_DeleteItemFromObjectCaseSensitive(json, "oid");
    cJSON_AddStringToObject(json, "oid", oid.c_str());
    cJSON_AddItemToObject(found, ("d_" + oid).c_str(), json);
  }
  // An empty collection sends no response and has to be freed here, since no message takes it
  // over.
  if (found->child != nullptr) {
    send(RSPMessage(message, nullptr, found, 1));
  } else {
    cJSON_Delete(found);
  }
}

void StatewardenService::handleSystemSet(TolkInternalMessage& message, const std::string& basePath) {
  const cJSON* body = message.getBody();
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  if (cJSON_IsObject(param)) {
    const cJSON* master = cJSON_GetObjectItemCaseSensitive(param, "hvkMasterState");
    if (cJSON_IsString(master) && std::string(master->valuestring) == "active") {
      // Details of the previous controller are dropped before the new ones are requested, so the
      // two do not mix while the answer is pending.
      state_.clearControllerDetails();
      requestControllerDetails();
      if (!settings_.prefix.empty()) {
        const std::string prefixed = settings_.prefix + "." + kSystem;
        for (const char* n : {"ipAddress", "frameName"}) {
          if (const QLPParam* p = state_.findParam(n)) notifyParam(prefixed, n, p);
        }
      }
    }
    if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(param, "hvkiIpAdressChanged"))) restartForNewHvkiAddress();

    const cJSON* member = nullptr;
    // The macro walks an object's members just as it does array elements. Members already acted on
    // above, such as hvkMasterState, pass through here as well, so every member gets its own
    // answer.
    cJSON_ArrayForEach(member, param) { setMember(message, basePath, member); }
  }

  const cJSON* systemState = cJSON_GetObjectItemCaseSensitive(body, "systemState");
  // Either boolean is acknowledged, and nothing is changed by it here.
  if (cJSON_IsBool(cJSON_GetObjectItemCaseSensitive(systemState, "active"))) send(RSPMessage(message, STATUS_OK));
}

void StatewardenService::setMember(TolkInternalMessage& message, const std::string& basePath, const cJSON* member) {
  const std::string name = member->string != nullptr ? member->string : "";
  const std::string oid = basePath + "." + name;
  QLPDevice* device = state_.getDevice();
  // Only network parameters that the device really has are checked here. An unknown path falls
  // through to applyBusSet, which decides its status.
  if (device != nullptr && isNetworkParam(name) && device->findParam(oid) != nullptr) {
    const std::string problem = networkValueProblem(name, member);
    if (!problem.empty()) {
      zlog(LOG_WARNING, "System param Set refused: %s: %s\n", oid.c_str(), problem.c_str());
      cJSON* details = cJSON_CreateObject();
      cJSON_AddStringToObject(details, "error", problem.c_str());
      send(RSPMessage::makeForRequest(message, name.c_str(), STATUS_BAD_REQUEST, details));
      return;
    }
  }
  std::string reason;
  const int status = state_.applyBusSet(oid, member, &reason);
  // Without a reason the bare status is the answer; with one, the text travels as "error" in a
  // response tied to the member's name.
  if (reason.empty()) {
    send(RSPMessage(message, status));
    return;
  }
  cJSON* details = cJSON_CreateObject();
  cJSON_AddStringToObject(details, "error", reason.c_str());
  send(RSPMessage::makeForRequest(message, name.c_str(), status, details));
}

void StatewardenService::restartForNewHvkiAddress() {
  zlog(LOG_INFO, "hvkiIpAdressChanged message received. Restarting processes with updated Hvki IP.\n");
  if (strcasecmp(state_.product().c_str(), "Zorvix-5ru") != 0) return;
  // Both marker files must exist; either one alone does not count as HVKI control mode.
  if (!fileExists(kHvkiControlMarker) || !fileExists(kRemoteControlMarker)) {
    zlog(LOG_ERR, "Received hvkiIpAdressChanged when not in HVKI Control mode. Ignoring.");
    return;
  }
  // This goes directly to the command runner, so the path is mapped here. The call waits for the
  // script, and the main loop handles no messages meanwhile.
  const int rv = zorvix::commandRunner().run({zorvix::rootedPath(kHvkiRestartScript)}).exitStatus;
  if (rv != 0) zlog(LOG_ERR, "Error restarting Zorvix modules with new HVKI IP - status %d", rv);
}

void StatewardenService::handleSystemRsp(TolkInternalMessage& message) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
  if (!cJSON_IsObject(param)) return;
  zlog(LOG_DEBUG, "StatewardenService::handleSystemRsp - got paramObj");
  const cJSON* details = cJSON_GetObjectItemCaseSensitive(param, "hvkMasterSystemDetails");
  // Responses and notifications both arrive here, so a message about other parameters is normal
  // and is ignored.
  if (details == nullptr) return;
  MasterSystemDetails record;
  record.loadFromJSON(details);
  zlog(LOG_DEBUG, "StatewardenService::handleSystemRsp - recvd hvkMasterSystemDetails : %s",
       record.toJSONString().c_str());
  state_.applyControllerDetails(record);
}

void StatewardenService::onParamChanged(QLPParam* param) {
  const QLPOID& oid = param->getOID();
  zlog(LOG_DEBUG, "currentSystemState.setParamChanged_cb: param:%s, val:%s", oid.toString().c_str(),
       valueText(param).c_str());
  if (client_) {
    notifyParam(oid.getBase(), oid.getName().c_str(), param);
    if (!settings_.prefix.empty()) notifyParam(settings_.prefix + "." + oid.getBase(), oid.getName().c_str(), param);
  }
  if (oid.getName() == "activeHvki" && param->getValue()) {
    // Only an integer value is translated: 0 asks for "primary", any other number for "secondary".
    // Other value types send no request, though the change itself was already announced above.
    const auto* v = dynamic_cast<const QLPIntegerValue*>(param->getValue().get());
    if (v == nullptr) return;
    zlog(LOG_DEBUG, "currentSystemState  activeHvki change detected");
    cJSON* p = cJSON_CreateObject();
    cJSON_AddStringToObject(p, "hvkActiveMaster", v->value() != 0 ? "secondary" : "primary");
    send(SETMessage(kSystem, p));
  }
}

}  // namespace statewarden
