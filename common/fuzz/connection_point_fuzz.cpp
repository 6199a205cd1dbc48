// Connection point and device JSON from the bus or the database: the phy
// factory, points, device details, server settings, interfaces, and a SET on
// a device path carrying the input as its body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bus/TolkInternalMessage.h"
#include "common/connection/ConnectionPoint.h"
#include "common/connection/ConnectionPointTCPServer.h"
#include "common/connection/SupportedInterface.h"
#include "common/util/Utilities.h"

namespace {

// Minimal device that lets the fuzzer drive the shared base class code.
class FuzzDevice : public ConnectedDevice {
 public:
  using ConnectedDevice::ConnectedDevice;
  // The input steers the result: a value of 5 characters returns 1, and the range is 0 to 3.
  int describeSwitch(DeviceParam& param) override { return static_cast<int>(param.value.value.size() % 4); }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return 0; }
};

class FuzzPoint : public ConnectionPoint {
 public:
  FuzzPoint() : ConnectionPoint("fuzz", nullptr, nullptr) {}
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override {
    return std::make_unique<FuzzDevice>(details);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Parsing stops at the first zero byte, since only the C string is passed.
  CJSONPtr json(cJSON_Parse(text.c_str()));
  if (!json) return 0;

  // The returned phy is dropped at once; only building and destroying it matter here.
  ConnectionPointPhy::createFromJSON(json.get());
  FuzzPoint point;
  if (point.loadFromJSON(json.get()) == 0) {
    CJSONPtr back(point.toJSON());
    point.isServerConnectionPoint();
  }
  DeviceConnectionDetails details;
  details.loadFromJSON(json.get());
  // Written back even after a failed load, because the keys that were present have been taken.
  CJSONPtr detailsBack(details.toJSON());
  ConnectionPointTCPServer server;
  server.loadFromJSON(json.get());
  SupportedInterface supported;
  supported.loadFromJSON(json.get());

  // A second point with a fixed device "r1", marked connected, gives the SET a target whatever the
  // input holds.
  FuzzPoint holder;
  holder.setConnected(true);
  holder.addDevice(std::make_unique<FuzzDevice>(DeviceConnectionDetails("p", "r1", "f", "t", "n")), false);
  // The body is a duplicate because `json` still owns the parsed tree and frees it at the end.
  TolkInternalMessage set(VERB_SET, "device.r1", cJSON_Duplicate(json.get(), true));
  MessageList responses;
  holder.handleDeviceSET("r1", set, responses);
  for (auto& response : responses) response->toString();
  return 0;
}
