/*
 * Builds the JSON bodies that announce a changed slot or port parameter. The four public functions
 * wrap their value in a cJSON node and hand it to deviceSlot, which assembles the common envelope;
 * the port forms also get an address from portOid.
 */
#include "zorvixrouter/boards/SlotNotifications.h"

namespace zorvix::boards {

namespace {

CJSONPtr deviceSlot(const std::string& oid, const std::string& parameter, const std::string& id, cJSON* data) {
  CJSONPtr body(cJSON_CreateObject());
  // The returned pointer is only borrowed: the new object belongs to the tree under body.
  cJSON* slot = cJSON_AddObjectToObject(body.get(), "deviceSlot");
  cJSON_AddStringToObject(slot, "oid", oid.c_str());
  cJSON_AddStringToObject(slot, "oidParam", parameter.c_str());
  cJSON_AddStringToObject(slot, "id", id.c_str());
  // From here the tree owns data, so callers pass a freshly created node and must not delete it.
  cJSON_AddItemToObject(slot, "data", data);
  return body;
}

// The port index is written as given, with no conversion from a port number: slot 2, index 0 and
// "x" give "params.frameslots.2.ports.0.x".
std::string portOid(int slot, int portIndex, const std::string& parameter) {
  return "params.frameslots." + std::to_string(slot) + ".ports." + std::to_string(portIndex) + "." + parameter;
}

}  // namespace

CJSONPtr slotStringNotification(const std::string& id, const std::string& parameter, const std::string& text) {
  return deviceSlot("", parameter, id, cJSON_CreateString(text.c_str()));
}

CJSONPtr slotNumberNotification(const std::string& id, const std::string& parameter, int value) {
  return deviceSlot("", parameter, id, cJSON_CreateNumber(value));
}

CJSONPtr portStringNotification(int slot, int portIndex, const std::string& id, const std::string& parameter,
                                const std::string& text) {
  return deviceSlot(portOid(slot, portIndex, parameter), parameter, id, cJSON_CreateString(text.c_str()));
}

CJSONPtr portNumberNotification(int slot, int portIndex, const std::string& id, const std::string& parameter,
                                int value) {
  return deviceSlot(portOid(slot, portIndex, parameter), parameter, id, cJSON_CreateNumber(value));
}

}  // namespace zorvix::boards
