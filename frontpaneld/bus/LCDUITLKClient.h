#pragma once
// frontpaneld on the internal bus: logs in as "LCDUIClient" (connID 7),
// follows "system" and its tunnelled copy "hvki.system", carries the
// engine's GET and SET requests, and hands the parameters, descriptors and
// alarms of every RSP and NOT to the engine once it is attached. While the
// bus is down the panel shows "Int Conn Error" (an ERROR alarm).
//
// Handling runs on the client's queue thread; sends come from any thread.
#include <atomic>
#include <string>

#include "common/client/TolkInternalClient.h"
#include "frontpaneld/engine/LCDUI.h"

namespace zorvix::frontpanel {

class LCDUITLKClient : public TolkInternalClient, public PanelRequests {
 public:
  static constexpr int kConnID = 7;
  static constexpr const char* kLoginName = "LCDUIClient";
  static constexpr const char* kDisconnectAlarm = "frontpaneld.dispatcherDisconnect";

  explicit LCDUITLKClient(const std::string& host = "localhost", int port = 15000);
  ~LCDUITLKClient() override;

  // The engine that takes what arrives; null detaches it. Messages that
  // arrive before an engine is attached are left to the base handling.
  void attach(LCDUI* ui) { ui_.store(ui); }

  int getConnID() const override { return kConnID; }
  int onMessage(TolkInternalMessage& message) override;
  void onConnectionStateChanged(int state, const std::string& reason) override;

  void sendGet(const std::string& path, const cJSON* body) override;
  void sendSet(const std::string& path, const cJSON* body) override;

  // What an RSP or NOT body on `path` gives the engine: "param" members as
  // values of <path>.<key>, "paramDescriptor" elements (an array, or an
  // object of members) by their "oid", "alarm" members as alarms of
  // <path>.<key> when they load.
  static void deliverBody(LCDUI& ui, const std::string& path, const cJSON* body);

 private:
  std::atomic<LCDUI*> ui_{nullptr};
};

}  // namespace zorvix::frontpanel
