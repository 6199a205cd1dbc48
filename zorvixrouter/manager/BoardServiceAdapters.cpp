/*
 * Passes the boards' questions about port numbers, video formats and audio delays on to the device
 * description, and their parameter notices to the bus client, converting format records to the
 * boards' own type on the way.
 */
#include "zorvixrouter/manager/BoardServiceAdapters.h"

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "zorvixrouter/deviceinfo/GearboxGroups.h"
#include "zorvixrouter/deviceinfo/VideoFormatTables.h"

namespace zorvix::router {

namespace {

boards::BoardVideoFormat boardFormat(const deviceinfo::VideoFormatInfo& info) {
  return boards::BoardVideoFormat{info.name, info.pixels, info.lines, info.interlace};
}

}  // namespace

// Devices 0, 1 and 2 look up their group by ports 1, 7 and 13; other numbers get an empty list.
std::vector<int> DeviceInfoBoardDescription::getDevicePortNumbers(int device) const {
  if (device < 0 || device > 2) return {};
  return deviceinfo::getPortGroup(6 * device + 1);
}

std::string DeviceInfoBoardDescription::getVideoFormatName(uint32_t number) const {
  return deviceinfo::getVideoFormatName(number);
}

boards::BoardVideoFormat DeviceInfoBoardDescription::getPortVideoFormat(const std::string& slot,
                                                                        const std::string& port) const {
  return boardFormat(info_.getPortVideoFormat(slot, port));
}

boards::BoardVideoFormat DeviceInfoBoardDescription::getVideoFormatInfo(int n) const {
  return boardFormat(info_.getVideoFormatInfo(n));
}

int DeviceInfoBoardDescription::getChannelList(const std::string& slot, const std::string& port,
                                               std::vector<int>& delays, std::string& referredPort) const {
  // Cleared first so that delays from an earlier call cannot remain in the caller's vector.
  delays.clear();
  return info_.getChannelList(slot, port, delays, referredPort);
}

void ClientParamSink::sendDeviceParam(CJSONPtr body) {
  if (!client_ || !body) return;
  // release() gives up ownership of the body, so it comes after the check for a client.
  NOTMessage message("device", "param", body.release());
  client_->sendMessage(message);
}

}  // namespace zorvix::router
