/*
 * Connects the router device's messages to the switch engine. handleSwitch picks this device's
 * parameters out of a request, has the engine apply them, and queues a notification of the applied
 * pairs followed by the response to the requester. buildFrame describes the ports through the same
 * engine's frame. The engine is held as a plain pointer and may be null: switches are then refused
 * and the default frame is shown.
 */
#include "zorvixrouter/router/ZorvixConnectedRouter.h"

#include <fmt/format.h>

#include <cstdio>

#include "common/connection/ConnectionPoint.h"
#include "common/router/RouterPortParam.h"
#include "platform/Log.h"
#include "zorvixrouter/router/RouterFrameConfig.h"

namespace zorvix::router {

ZorvixConnectedRouter::ZorvixConnectedRouter(const DeviceConnectionDetails& details, SwitchEngine* engine,
                                             std::string hostId)
    : ConnectedRouter(details), engine_(engine), hostId_(std::move(hostId)) {}

bool ZorvixConnectedRouter::handleSwitch(DeviceParamList& params, TolkInternalMessage& message,
                                         MessageList& responses) {
  const std::string line = fmt::format("ZORVIX SWITCH {}:::{}:::{}\n", message.getUniqueID(), message.header.dst,
                                       message.header.src);
  std::fputs(line.c_str(), stdout);
  zlog(LOG_DEBUG, "%s", line.c_str());
  const auto [seq, total] = message.getSequence();
  // Only the last part of a request flushes at once: 3 of 3 is complete, 2 of 3 is not, and 0 of 0
  // is not either.
  const bool complete = total == seq && total != 0;
  std::printf("**DEBUG** %s - seq=%d, tot=%d, complete=%d\n", "handleSwitch", seq, total, complete ? 1 : 0);

  const std::string uniqueID = getUniqueID();
  DeviceParamList::Params group;
  params.find(uniqueID, group);
  DeviceParamList applied;
  DeviceParamList refused;
  if (engine_ != nullptr) {
    engine_->switchPorts(group, applied, refused, uniqueID, complete);
  } else {
    // Without an engine nothing can be applied, so each pair is refused and the requester gets a
    // bad request rather than silence.
    for (const DeviceParam& param : group) refused.add(uniqueID, param);
  }

  const bool notified = applied.size() > 0;
  if (notified) responses.push_back(std::make_unique<NOTMessage>("device." + uniqueID, "param", applied.toJSON("")));
  if (refused.size() == 0) {
    responses.push_back(std::make_unique<RSPMessage>(message, STATUS_OK));
  } else {
    // A requester must learn which pairs did not reach the frame; the NOT
    // above still reports the ones that did.
    cJSON* details = cJSON_CreateObject();
    cJSON_AddStringToObject(details, "errorMessage", "Parameter refused");
    responses.push_back(std::make_unique<RSPMessage>(message.getPath(), message.header.src, message.getUniqueID(),
                                                     message.getVerb(), "param", STATUS_BAD_REQUEST,
                                                     refused.toJSON(uniqueID), details));
  }
  // True as soon as one pair was applied, even when others were refused and the response is an
  // error.
  return notified;
}

// Applies nothing: it only checks that the path names a device, slot, port id, type and channel,
// and logs the pair. One empty piece is enough for SWITCH_NOT_MINE.
int ZorvixConnectedRouter::describeSwitch(DeviceParam& param) {
  const RouterPortParam port(param.oid);
  if (port.device.empty() || port.slot.empty() || port.port.id.empty() || port.getPortTypeName().empty() ||
      port.getFirstChannelName().empty()) {
    return SWITCH_NOT_MINE;
  }
  zlog(LOG_DEBUG, "** Zorvix Switch %s = %s **\n", port.toDottedString().c_str(), param.value.value.c_str());
  return SWITCH_APPLIED;
}

int ZorvixConnectedRouter::thirdPartyToParam(const cJSON*, DeviceParamList&) {
  zlog(LOG_DEBUG, "ZorvixConnectedRouter::thirdPartyToParam\n");
  return 0;
}

Frame ZorvixConnectedRouter::buildFrame() const {
  Frame frame;
  frame.id = getUniqueID();
  if (engine_ == nullptr) {
    getDefaultFrameConfig(frame);
  } else {
    ConnectionPoint* point = getConnectionPoint();
    // A missing connection point is no error, since its id is only printed; an empty string stands
    // in.
    getFrameConfig(engine_->frame(), frame, point != nullptr ? point->getUniqueID() : std::string(), hostId_);
  }
  return frame;
}

}  // namespace zorvix::router
