#pragma once
// Runs a manager's cleanup pass once per cleanup period until end(), which
// wakes the thread at once through a self-pipe.
#include "common/thread/MyThreadClass.h"

class AbstractConnectionPointManager;

class ConnectionPointCleanupThread : public MyThreadClass {
 public:
  static constexpr int kStackSize = 1024 * 1024;

  explicit ConnectionPointCleanupThread(AbstractConnectionPointManager& manager);
  ~ConnectionPointCleanupThread() override;

  void end() override;

 protected:
  void InternalThreadEntry() override;

 private:
  void createSelfPipe();
  void destroySelfPipe();

  AbstractConnectionPointManager& manager_;
  int pipe_[2] = {-1, -1};
};
