#pragma once
// The panel's UI thread: every 20 ms it reads the keys and runs one engine
// step. Timers count these steps, not the clock.
#include "common/thread/MyThreadClass.h"
#include "frontpaneld/engine/LCDUI.h"

namespace zorvix::frontpanel {

class LCDUIThread : public MyThreadClass {
 public:
  LCDUIThread(LCDUI& ui, FrontPanel& panel) : MyThreadClass("LCDUIThread"), ui_(ui), panel_(panel) {}
  ~LCDUIThread() override;

 protected:
  void InternalThreadEntry() override;

 private:
  LCDUI& ui_;
  FrontPanel& panel_;
};

}  // namespace zorvix::frontpanel
