/*
 * Translates between bus messages and the engine. Incoming messages pass through the base class
 * first, then the bodies of responses and notifications are split into parameter updates,
 * descriptors and alarms for the attached engine. Connection changes reach the engine as an alarm
 * too, and outgoing requests are wrapped in a message and sent.
 */
#include "frontpaneld/bus/LCDUITLKClient.h"

#include "common/alarm/TLKAlarm.h"

namespace zorvix::frontpanel {

LCDUITLKClient::LCDUITLKClient(const std::string& host, int port)
    : TolkInternalClient(host, port, kLoginName, kDefaultSendRetries) {
  addSubscription("system");
  addSubscription("hvki.system");
}

// Closing here, and not in the base destructor, means that callbacks made during the close still
// find this class's overrides and ui_.
LCDUITLKClient::~LCDUITLKClient() { close(); }

int LCDUITLKClient::onMessage(TolkInternalMessage& message) {
  const int result = TolkInternalClient::onMessage(message);
  const unsigned verb = message.getVerb();
  if (verb != VERB_RSP && verb != VERB_NOT) return result;
  // Loaded once, so that the null test and the use see the same pointer even if attach() runs in
  // between.
  LCDUI* ui = ui_.load();
  if (ui == nullptr) return result;
  deliverBody(*ui, message.getPath(), message.getBody());
  return result;
}

void LCDUITLKClient::deliverBody(LCDUI& ui, const std::string& path, const cJSON* body) {
  // The cJSON type tests return false for null, so a missing body or member is simply skipped.
  if (!cJSON_IsObject(body)) return;
  const cJSON* item = nullptr;
  const cJSON* params = cJSON_GetObjectItemCaseSensitive(body, "param");
  if (cJSON_IsObject(params)) {
    cJSON_ArrayForEach(item, params) {
      if (item->string != nullptr && item->string[0] != '\0') ui.updateParam(QLPOID(path, item->string), item);
    }
  }
  // statewarden answers a descriptor GET with an object of "d_<oid>"
  // members, other owners with an array: both hold the descriptors.
  const cJSON* descriptors = cJSON_GetObjectItemCaseSensitive(body, "paramDescriptor");
  if (cJSON_IsArray(descriptors) || cJSON_IsObject(descriptors)) {
    cJSON_ArrayForEach(item, descriptors) {
      const cJSON* oid = cJSON_GetObjectItemCaseSensitive(item, "oid");
      if (cJSON_IsString(oid)) ui.updateParam(QLPOID(oid->valuestring, 2), item);
    }
  }
  const cJSON* alarms = cJSON_GetObjectItemCaseSensitive(body, "alarm");
  if (cJSON_IsObject(alarms)) {
    cJSON_ArrayForEach(item, alarms) {
      if (item->string == nullptr || item->string[0] == '\0') continue;
      TLKAlarm alarm(QLPOID(path, item->string), TLKAlarm::kOk, "", false);
      if (alarm.loadFromJSON(item) == 0) ui.addAlarm(alarm);
    }
  }
}

void LCDUITLKClient::onConnectionStateChanged(int state, const std::string&) {
  LCDUI* ui = ui_.load();
  if (ui == nullptr) return;
  const bool connected = state == 1;
  if (connected) ui->init();
  // Loss and return use the same OID, so the alarm raised on loss is the one that goes inactive on
  // connection.
  ui->addAlarm(TLKAlarm(QLPOID(kDisconnectAlarm, 1), TLKAlarm::kError, "Int Conn Error", !connected));
}

void LCDUITLKClient::sendGet(const std::string& path, const cJSON* body) {
  // The request gets a deep copy; the caller keeps its own body.
  TolkInternalMessage message(VERB_GET, path, cJSON_Duplicate(body, true));
  sendMessage(message);
}

void LCDUITLKClient::sendSet(const std::string& path, const cJSON* body) {
  TolkInternalMessage message(VERB_SET, path, cJSON_Duplicate(body, true));
  sendMessage(message);
}

}  // namespace zorvix::frontpanel
