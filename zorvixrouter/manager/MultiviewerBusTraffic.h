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
  // After the source or destination names were reloaded: the label status,
  // and every PiP's full source status, whose names and tallies the head
  // controller draws whatever the label status leaves alone.
  void sendPipLabelStatus() override {
    mv_.mvSendPipLabelStatus();
    mv_.resendAllPipSources();
  }
  void relabelAllPips() override { mv_.resendAllPipSources(); }
  void relabelPipsOfTakes(const cJSON* takes) override { mv_.resendPipSourcesOfTakes(takes); }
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
