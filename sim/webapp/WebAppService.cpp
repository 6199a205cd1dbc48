/*
 * Plays the control application on the bus: it answers queries about readiness and clocks,
 * announces readiness and relays layout and border notices. onMessage runs on incoming messages
 * and picks one reaction for each, most of them sent at once. Telling the head controller is
 * different, since it must be repeated: onMessage only sets or clears controllerWaiting_, and
 * controllerThread_ does the sending in tellHeadController. That flag and stopping_ are guarded by
 * mutex_, with wake_ signalling changes to either.
 */
#include "sim/webapp/WebAppService.h"

#include <cstdio>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// Gives null for anything but an object, null included, so lookups can be nested without checking
// each level.
const cJSON* member(const cJSON* object, const char* name) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
}

// NOT "system" {"connection": {"connID": n, "connected": true}}.
bool announcesLogin(TolkInternalMessage& message, int connID) {
  if (message.getVerb() != VERB_NOT || message.header.path != "system") return false;
  const cJSON* connection = member(message.getBody(), "connection");
  const cJSON* id = member(connection, "connID");
  return cJSON_IsNumber(id) && id->valuedouble == connID && cJSON_IsTrue(member(connection, "connected"));
}

// GET "controller" {"param": {"objectName": [..., name, ...]}}.
bool asksFor(TolkInternalMessage& message, const char* object) {
  if (message.getVerb() != VERB_GET || message.header.path != "controller") return false;
  const cJSON* names = member(member(message.getBody(), "param"), "objectName");
  if (!cJSON_IsArray(names)) return false;
  const cJSON* name = nullptr;
  cJSON_ArrayForEach(name, names) {
    if (cJSON_IsString(name) && std::string(name->valuestring) == object) return true;
  }
  return false;
}

// The notices it sends on request, by their member in "param".
constexpr const char* kNotices[] = {"new_layout", "pipBorderInfo"};

}  // namespace

WebAppService::WebAppService(const std::string& host, int port, const WebAppSettings& settings)
    : TolkInternalClient(host, port, "webapp"), settings_(settings) {
  addSubscription("controller");
  addSubscription("system");
  addSubscription("mv");
  // Started last, once the settings, mutex and flags that the thread uses are constructed.
  controllerThread_ = std::thread([this] { tellHeadController(); });
}

WebAppService::~WebAppService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the thread cannot check the flag, miss the notify and then sleep
    // for good. The join must follow, as destroying a joinable std::thread ends the program.
    stopping_ = true;
  }
  wake_.notify_all();
  controllerThread_.join();
}

// Sleeps until a notice is owed, then sends one and waits up to a second for the flag to clear. If
// it is still set, the loop sends again; the outer loop rechecks both flags after each wake, so
// spurious wakeups do no harm.
void WebAppService::tellHeadController() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!controllerWaiting_) {
      wake_.wait(lock);
      continue;
    }
    // Sending without the lock lets onMessage clear the flag meanwhile, so one more notice may
    // still go out after the answer has come.
    lock.unlock();
    cJSON* param = cJSON_CreateObject();
    cJSON_AddBoolToObject(param, "systemReady", true);
    NOTMessage notice("controller", "param", param);
    notice.header.dst = kHeadControllerConnID;
    sendMessage(notice);
    lock.lock();
    wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_ || !controllerWaiting_; });
  }
}

// The first matching branch wins: a GET naming both systemClockInfo and systemReady is answered
// with the clocks alone.
int WebAppService::onMessage(TolkInternalMessage& message) {
  TolkInternalClient::onMessage(message);
  if (asksFor(message, "systemClockInfo")) {
    cJSON* param = cJSON_CreateObject();
    cJSON_AddItemToObject(param, "systemClockInfo", clockList());
    RSPMessage answer(message, param);
    sendMessage(answer);
  } else if (asksFor(message, "systemReady")) {
    cJSON* ready = cJSON_CreateObject();
    cJSON_AddBoolToObject(ready, "systemReady", settings_.ready);
    cJSON_AddStringToObject(ready, "zc_mode", "controller");
    cJSON* param = cJSON_CreateObject();
    cJSON_AddItemToObject(param, "systemReady", ready);
    RSPMessage answer(message, param);
    sendMessage(answer);
  } else if (announcesLogin(message, kFrameDaemonConnID)) {
    announce();
  } else if (settings_.ready && announcesLogin(message, kHeadControllerConnID)) {
    std::lock_guard<std::mutex> lock(mutex_);
    controllerWaiting_ = true;
    wake_.notify_all();
  } else if (message.getVerb() == VERB_NOT && message.header.src == kHeadControllerConnID &&
             message.header.path == "mv" && member(member(message.getBody(), "param"), "all_layouts")) {
    // TilecasterService sends this list on connecting as well as on systemReady; either one ends
    // the repeats.
    std::lock_guard<std::mutex> lock(mutex_);
    controllerWaiting_ = false;
    wake_.notify_all();
  } else {
    relayNotice(message);
  }
  return 0;
}

bool WebAppService::relayNotice(TolkInternalMessage& message) {
  if (message.getVerb() != VERB_SET || message.header.path != "controller") return false;
  const cJSON* param = member(message.getBody(), "param");
  // Handles one member per SET, in the order of kNotices: if both are present, new_layout is
  // relayed and pipBorderInfo is ignored.
  for (const char* name : kNotices) {
    const cJSON* value = member(param, name);
    if (!value) continue;
    if (!cJSON_IsObject(value)) {
      RSPMessage refusal(message, 400);
      sendMessage(refusal);
      return true;
    }
    // value still belongs to the incoming message, so the notice and the answer each get a deep
    // copy of their own.
    NOTMessage notice = NOTMessage::makeParam("controller", name, cJSON_Duplicate(value, 1));
    sendMessage(notice);
    cJSON* echo = cJSON_CreateObject();
    cJSON_AddItemToObject(echo, name, cJSON_Duplicate(value, 1));
    RSPMessage answer(message, echo);
    sendMessage(answer);
    return true;
  }
  return false;
}

// The caller owns the result. A file that is missing, malformed or without a "sys_clocks" array
// falls through to an empty array, so the answer keeps its shape.
cJSON* WebAppService::clockList() const {
  if (!settings_.clocksFile.empty()) {
    if (const auto text = zorvix::readWholeFile(zorvix::rootedPath(settings_.clocksFile))) {
      cJSON* root = cJSON_Parse(text->c_str());
      // Detached before root is deleted, or the clocks would be freed with it. With a null root
      // this yields null, which cJSON_Delete accepts.
      cJSON* clocks = cJSON_DetachItemFromObjectCaseSensitive(root, "sys_clocks");
      cJSON_Delete(root);
      if (cJSON_IsArray(clocks)) return clocks;
      cJSON_Delete(clocks);
    }
  }
  return cJSON_CreateArray();
}

// Sends the readiness as configured, false included, so the frame daemon hears it either way; the
// mixer notice comes second.
void WebAppService::announce() {
  cJSON* param = cJSON_CreateObject();
  cJSON_AddBoolToObject(param, "systemReady", settings_.ready);
  NOTMessage notice("controller", "param", param);
  sendMessage(notice);
  if (!settings_.mixerInit) return;
  cJSON* mixer = cJSON_CreateObject();
  cJSON_AddTrueToObject(mixer, "mixerInitCompleted");
  NOTMessage mixerNotice("controller", "param", mixer);
  sendMessage(mixerNotice);
}

void WebAppService::onConnectionStateChanged(int state, const std::string& reason) {
  TolkInternalClient::onConnectionStateChanged(state, reason);
  if (state != 1) return;
  std::printf("webapp: serving \"controller\" as connID %d, system %sready\n", settings_.connID,
              settings_.ready ? "" : "not ");
  std::fflush(stdout);
}
