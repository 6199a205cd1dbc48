/*
 * Sleeps, reads keys and steps the engine while running; destruction ends and joins the loop
 * before its object goes.
 */
#include "frontpaneld/engine/LCDUIThread.h"

#include <chrono>
#include <thread>

namespace zorvix::frontpanel {

LCDUIThread::~LCDUIThread() {
  end();
  join();
}

void LCDUIThread::InternalThreadEntry() {
  while (isRunning()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    ui_.tick(panel_.readButtonEvents(), kStepMs);
  }
}

}  // namespace zorvix::frontpanel
