#pragma once
// Debounce of a port's line or pixel timing reading. The boards report the
// measured offset every scan; a reading is taken as settled only after it
// held (within 10) for three readings, and a port whose reading keeps
// jumping is reported once three jumps have been counted.
namespace zorvix::boards {

class TimingDebounce {
 public:
  enum State { kUnsettled = 0, kSettling = 1, kSettled = 2, kJumping = 3 };

  // Feeds one reading and returns the state it leaves: the first reading is
  // settled; a jump of more than 10 replaces the stored value and is
  // unsettled (jumping from the third jump on); a reading within 10 is
  // settling, and the third such in a row is settled and starts over.
  State update(int value);

 private:
  bool started_ = false;
  int last_ = 0;
  int stableCount_ = 0;
  int changeCount_ = 0;
};

}  // namespace zorvix::boards
