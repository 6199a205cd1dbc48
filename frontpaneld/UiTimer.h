#pragma once
// A countdown the panel's 20 ms step drives: it counts the elapsed time it
// is told, never the clock, so tests run it by counting steps.
namespace zorvix::frontpanel {

class UiTimer {
 public:
  void start(int ms) {
    remaining_ = ms;
    running_ = true;
  }
  void stop() { running_ = false; }
  bool running() const { return running_; }
  int remaining() const { return remaining_; }
  // True once, in the step in which the time runs out.
  bool tick(int elapsedMs) {
    if (!running_) return false;
    if (elapsedMs < remaining_) {
      remaining_ -= elapsedMs;
      return false;
    }
    remaining_ = 0;
    running_ = false;
    return true;
  }

 private:
  int remaining_ = 0;
  bool running_ = false;
};

// The panel's step.
inline constexpr int kStepMs = 20;

}  // namespace zorvix::frontpanel
