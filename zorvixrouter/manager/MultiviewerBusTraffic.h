#pragma once
// The multiviewer's side of the system traffic: the head controller's NOT
// "mv" reports, the head map on readiness and the heads' settings after a
// database reload, and the answers to GET "mv" (the source and destination
// lists the head controller asks for), all handed to the manager's
// Multiviewer.
#include "zorvixrouter/manager/SystemTraffic.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"

namespace zorvix::router {

class MultiviewerBusTraffic : public MultiviewerTraffic {
 public:
  explicit MultiviewerBusTraffic(multiviewer::Multiviewer& mv) : mv_(mv) {}

  bool sendMVHeadMap() override { return mv_.sendMVHeadMap(); }
  void disconnectHeadOutputs() override { mv_.disconnectHeadOutputs(); }
  void updateMVHeadSettings() override { mv_.refreshShownHeads(); }
  void sendPipLabelStatus() override { mv_.mvSendPipLabelStatus(); }
  void processLayoutChange(const cJSON* change) override { mv_.processLayoutChange(change); }
  void setLayoutList(const cJSON* list) override { mv_.setLayoutList(list); }
  void handleSystemPipInfo(const cJSON* value) override { mv_.handleSystemPipInfo(value); }
  void resendSysPipHeadLayouts() override { mv_.resendSysPipHeadLayouts(); }
  void handleGlobalSettingsChange(const cJSON* change) override { mv_.handleMVGlobalSettingsChange(change); }
  bool handleGET(TolkInternalMessage& request, MessageList& responses) override {
    return mv_.handleMvGET(request, responses);
  }

 private:
  multiviewer::Multiviewer& mv_;
};

}  // namespace zorvix::router
