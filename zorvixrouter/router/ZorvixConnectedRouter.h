#pragma once
// The local frame as one router device on the bus ("zorvixDevice_" and the
// host id, family "zorvixFamily", type "zorvixType"). A SET on its path
// carries output-to-input port pairs, which the switch engine applies:
//
//   {"param": {"slot1.out[3].sdi.ch1": "zorvixDevice_<id>.slot2.in[5].sdi.ch1"},
//    "seq": [n, total]}
//
// answered by NOT "device.<id>" {"param": {the applied pairs}} when any was
// applied, then RSP 200 when every pair was applied, or RSP 400 whose "param"
// names the pairs that were not. "seq" [n, n] (n > 0) completes a multi-part
// take and flushes at once; without it the flush follows the batch.
#include <string>

#include "common/connection/ConnectedDevice.h"
#include "zorvixrouter/router/SwitchEngine.h"

namespace zorvix::router {

class ZorvixConnectedRouter : public ConnectedRouter {
 public:
  static constexpr const char* kFamily = "zorvixFamily";
  static constexpr const char* kType = "zorvixType";
  static constexpr const char* kInitialName = "zorvixDeviceName";

  // `engine` (not owned) may be null: every pair is then refused and the
  // frame is the default one.
  ZorvixConnectedRouter(const DeviceConnectionDetails& details, SwitchEngine* engine, std::string hostId);

  // True when the NOT was added.
  bool handleSwitch(DeviceParamList& params, TolkInternalMessage& message, MessageList& responses) override;
  // 1 for a complete router port (device, slot, port, type and channel), else 2.
  int describeSwitch(DeviceParam& param) override;
  int thirdPartyToParam(const cJSON* request, DeviceParamList& params) override;
  Frame buildFrame() const override;

 private:
  SwitchEngine* const engine_;
  const std::string hostId_;
};

}  // namespace zorvix::router
