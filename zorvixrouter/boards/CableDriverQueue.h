#pragma once
// The cable-driver mutes of an SDI board's outputs: a take queues a mute for
// an output being disconnected and an unmute for a muted output getting a
// source; the take's flush applies the queue. The muted state of each output
// lasts for the life of the board. A disconnect comes as the frame's own
// disconnect code (kDisconnect, the frame's "unrouted" input), never as an
// input number: on a frame of more than 255 inputs input 255 is a real one.
#include <map>
#include <string>

namespace zorvix::boards {

class CableDriverQueue {
 public:
  static constexpr int kDisconnect = 0xFFFF;
  static constexpr int kDrivers = 18;

  // Queues the change the take needs for `output`; the cable driver is the
  // low byte of `cableDriverWord`, and one beyond the board's 18 is ignored.
  void request(int hardwareSlot, int input, int output, int cableDriverWord, bool isMultiviewerOutput,
               const std::string& portName);
  // The queued changes, cable driver -> 1 mute / 0 unmute, in driver order.
  const std::map<int, int>& pending() const { return pending_; }
  void clear() { pending_.clear(); }
  bool isMuted(int output) const;

 private:
  std::map<int, int> pending_;
  std::map<int, int> muted_;
};

}  // namespace zorvix::boards
