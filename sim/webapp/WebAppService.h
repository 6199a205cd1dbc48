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
// One client per connID on a bus: a test that plays the web application
// itself does not start this one.
#include <string>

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

  WebAppService(const std::string& host, int port, const WebAppSettings& settings);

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

  const WebAppSettings settings_;
};
