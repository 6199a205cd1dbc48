/*
 * Adds an echo flag to the TCP listener entry and carries it through loading, saving, comparing
 * and copying, each on top of the base version.
 */
#include "protobridge/gvg/GVGConnectionPointTCPServer.h"

namespace {
constexpr const char* kEchoKey = "layer4EchoDefaultIsOn";
}  // namespace

int GVGConnectionPointTCPServer::loadFromJSON(const cJSON* json) {
  const int result = ConnectionPointTCPServer::loadFromJSON(json);
  const cJSON* echo = cJSON_GetObjectItemCaseSensitive(json, kEchoKey);
  // A missing key or a value that is not a bool leaves the flag as it was and does not change the
  // base result.
  if (cJSON_IsBool(echo)) layer4EchoDefaultIsOn = cJSON_IsTrue(echo);
  return result;
}

cJSON* GVGConnectionPointTCPServer::toJSON() const {
  cJSON* json = ConnectionPointTCPServer::toJSON();
  cJSON_AddBoolToObject(json, kEchoKey, layer4EchoDefaultIsOn);
  return json;
}

bool GVGConnectionPointTCPServer::equals(const ConnectionPointTCPServer& other) const {
  if (!ConnectionPointTCPServer::equals(other)) return false;
  const auto* gvg = dynamic_cast<const GVGConnectionPointTCPServer*>(&other);
  // An entry of another class has no echo flag, so the base comparison alone decides.
  return gvg == nullptr || gvg->layer4EchoDefaultIsOn == layer4EchoDefaultIsOn;
}

void GVGConnectionPointTCPServer::copy(const ConnectionPointTCPServer& other) {
  ConnectionPointTCPServer::copy(other);
  if (const auto* gvg = dynamic_cast<const GVGConnectionPointTCPServer*>(&other)) {
    layer4EchoDefaultIsOn = gvg->layer4EchoDefaultIsOn;
  }
}
