#pragma once
// The front panel's engine: follows the frame's "system" parameters and the
// alarms from the bus, and every 20 ms step (tick) turns them and the key
// presses into what the LCD and the LEDs show and the requests the bus gets.
//
// Screens: StartingUp until both home values are known, Home (frame name or
// an alarm, and the address), Menu (a two-line window over a configuration
// of the menu file), Message (a timed line) and Editing (a parameter editor).
//
// Threads: tick() on the UI thread only; updateParam(), addAlarm() and init()
// from the bus thread. Locks: the device mutex, then the alarm list's; the
// flag mutexes are never held while another lock is taken, and no lock is
// held across the waits for bus answers.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log/RollingLog.h"
#include "common/qlp/QLPDevice.h"
#include "frontpaneld/DisplayConfiguration.h"
#include "frontpaneld/MenuWindow.h"
#include "frontpaneld/UiTimer.h"
#include "frontpaneld/alarms/AlarmList.h"
#include "frontpaneld/alarms/WaveColour.h"
#include "frontpaneld/editors/ParamEditor.h"
#include "frontpaneld/hardware/FrontPanel.h"
#include "frontpaneld/menu/MenuStructure.h"

namespace zorvix::frontpanel {

// What the engine sends on the bus (GET and SET with their JSON bodies).
class PanelRequests {
 public:
  virtual ~PanelRequests() = default;
  virtual void sendGet(const std::string& path, const cJSON* body) = 0;
  virtual void sendSet(const std::string& path, const cJSON* body) = 0;
};

struct LCDUISettings {
  int selectWaitMs = 100;  // for bus answers before a menu or an editor reads them
  std::string menuType = "frontPanelLCD16x2";
  RollingLog::Options log = [] {
    RollingLog::Options o;
    o.sizeLimit = 524288;
    return o;
  }();
};

class LCDUI : public QLPValueChangeListener {
 public:
  enum State { kStartingUp = 0, kHome = 1, kMenu = 2, kMessage = 3, kEditing = 4 };

  // Throws std::runtime_error "Error loading configuration: NAME. Aborting."
  // or "Empty configuration: NAME. Aborting." when the configuration cannot
  // be shown.
  LCDUI(const MenuStructure& menus, const std::string& configuration, FrontPanel& panel,
        const DisplayConfiguration& display, PanelRequests& requests, LCDUISettings settings = {});
  ~LCDUI() override;

  void init();
  void tick(const std::vector<ButtonEvent>& events, int elapsedMs = kStepMs);
  void addAlarm(const TLKAlarm& alarm);
  void updateParam(const QLPOID& oid, const cJSON* item);
  void valueChanged(QLPParam* param) override { onParamChanged(param); }
  void onParamChanged(QLPParam* param);

  void requestRedraw();
  void requestEthernetLedUpdate();
  // The I2C controller was initialised again: the devices follow in a second.
  void requestPeripheralReinit();

  State state() const { return state_; }
  int frameType() const { return frameType_; }
  size_t menuPosition() const { return window_.selected; }
  size_t viewPosition() const { return window_.top; }
  const LCDMenuObject* currentGroup() const { return current_; }

  static const char* frameTypeName(int type);

 private:
  void buildInitRequests();
  void sendInitRequests();
  void requestParam(const LCDMenuObject& leaf);
  void sendParamSet(const QLPParam& param);
  void handleEvent(const ButtonEvent& e);
  void handleEditResult(EditResult result);
  bool moveDown();
  bool moveUp();
  bool goBack();
  bool select();
  void redraw();
  void showStartingUp();
  void drawHomeScreen();
  void redrawMenu();
  void showMessage(const std::string& text, int ms);
  void writeRow(int row, const std::string& text);
  void setWaveColour(const RgbColour& colour);
  void updateEthernetLeds();
  bool homeValuesKnown();
  std::vector<LCDMenuObject*> visibleChildren() const;

  FrontPanel& panel_;
  const DisplayConfiguration& display_;
  PanelRequests& requests_;
  LCDUISettings settings_;
  RollingLog log_;

  std::mutex deviceMutex_;
  QLPDevice device_;
  std::unique_ptr<ParamEditor> editor_;  // its parameter lives in the device

  const LCDMenuObject* root_;
  const LCDMenuObject* current_;
  MenuWindow window_;
  State state_ = kStartingUp;
  State savedState_ = kHome;
  std::atomic<int> frameType_{kFrameUnknown};

  AlarmList alarms_;
  WaveColour wave_;

  std::mutex initMutex_;
  std::map<std::string, std::vector<std::string>> initRequests_;
  std::map<std::string, std::string> homeParamMap_;

  std::mutex redrawMutex_;  // also guards homePhase_ and homeAlternateTimer_
  bool redraw_ = true;
  int homePhase_ = 0;
  UiTimer homeAlternateTimer_;
  std::mutex ethernetMutex_;
  bool ethernetUpdate_ = false;
  std::atomic<bool> reinitRequested_{false};

  UiTimer inactivityTimer_, messageTimer_, reinitTimer_, initRetryTimer_;
};

}  // namespace zorvix::frontpanel
