#pragma once
// A stand-in for the web control application, which lies outside the frame:
// a bus client that answers GET "controller" systemReady with
// {"systemReady": {"systemReady": <ready>, "zc_mode": "controller"}} and,
// each time zorvixrouter (connID 100) logs in, sends NOT "controller"
// {"param": {"systemReady": <ready>}}, followed with mixerInit by NOT
// "controller" {"param": {"mixerInitCompleted": true}}. Asked GET
// "controller" systemClockInfo, it answers {"systemClockInfo": [...]}: the
// system clocks of its clock file (the "sys_clocks" of a sys_clock.json),
// none without one.
//
// It also sends, on request, what the web application tells the head
// controller (tilecaster) of its own accord: a SET "controller" {"param":
// {"new_layout": {"file": <name>, "uuid": <number>}}} (a layout file was
// written) or {"param": {"pipBorderInfo": {"pipBorder": "<width>",
// "tallyBorder": "<width>", "autoFit": <0 or 1>}}} (the border settings)
// from any client goes out as NOT "controller" with the same member, and the
// SET is answered with an RSP holding it; a request whose member is not an
// object is answered with status 400 and sends nothing. Other SETs are left
// alone.
//
// The head controller (connID 6) subscribes only some ticks after its login,
// so when it logs in while the system is ready the notice goes to it alone
// (destination 6) once a second until it answers with its layout list (NOT
// "mv" "all_layouts").
//
// One client per connID on a bus: a test that plays the web application
// itself does not start this one.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/client/TolkInternalClient.h"

struct WebAppSettings {
  bool ready = false;
  bool mixerInit = false;
  int connID = 490;
  std::string clocksFile;  // a frame path; empty: no clocks
};

class WebAppService : public TolkInternalClient {
 public:
  static constexpr int kFrameDaemonConnID = 100;
  static constexpr int kHeadControllerConnID = 6;

  WebAppService(const std::string& host, int port, const WebAppSettings& settings);
  ~WebAppService() override;

  int getConnID() const override { return settings_.connID; }
  int onMessage(TolkInternalMessage& message) override;
  // Prints the ready line.
  void onConnectionStateChanged(int state, const std::string& reason) override;

 private:
  void announce();
  // A SET "controller" asking for one of the notices above: sends it and
  // answers; false when the SET is not such a request.
  bool relayNotice(TolkInternalMessage& message);
  // A new array: the clock file's clocks, read afresh.
  cJSON* clockList() const;

  // Sends the ready notice to the head controller until it answers.
  void tellHeadController();

  const WebAppSettings settings_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool controllerWaiting_ = false;  // a notice is owed to the head controller
  bool stopping_ = false;
  std::thread controllerThread_;
};
