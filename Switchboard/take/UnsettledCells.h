#pragma once
// The crosspoints (destination, level) whose device may hold another source
// than the route status: a take of them was sent and its outcome is not
// known, because its answer was lost (the road was cut, the answer periods
// ran out) or the answer itself says the outcome is unknown (408 "Request
// Timeout", 481 "Connection Point Disconnected"). The Settler re-asserts
// the route status onto them until the devices answer.
//
// An answer of 200 settles a crosspoint (the route status now holds what the
// device took); an answer refusing a take leaves the device on what it had,
// so a crosspoint that was settled stays so, and one that was not stays
// unsettled. A re-assert that is refused cannot be mended here: the
// crosspoint is dropped, with a log line.
//
// Every method is safe from any thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class UnsettledCells {
 public:
  using Cell = std::pair<int32_t, uint32_t>;  // destination, level

  // True for an answer status that leaves the device's state unknown.
  static bool outcomeUnknown(int status);

  // The marks' header word; the bits follow it.
  static constexpr uint32_t kMarksHeader = 0x54414B31;  // "TAK1"
  // Words the marks of `destinations` x `levels` crosspoints take.
  static size_t marksWords(uint32_t destinations, uint32_t levels);

  // Called (outside the lock) whenever a crosspoint becomes unsettled that
  // was not; set once, before any other call.
  void setListener(std::function<void()> listener) { listener_ = std::move(listener); }
  // Keeps the marks in `words` (at least marksWords() of them, which
  // outlive this object) from now on: marks found there (under a valid
  // header) become unsettled crosspoints; other contents are cleared.
  // False, and nothing kept, when the words are too few.
  bool persistIn(uint32_t* words, size_t count, uint32_t destinations, uint32_t levels);

  // A take's SET of these crosspoints is about to go out.
  void sending(const std::vector<Cell>& cells);
  // That take has ended and its messages have gone out.
  void finished(const std::vector<Cell>& cells);

  // The outcome of a level of a take (`reasserting`: of a re-assert) that the
  // answer with `status` completed.
  void answered(const Cell& cell, int status, bool reasserting);
  // Levels whose answers were lost.
  void lost(const std::vector<Cell>& cells);
  // A crosspoint with nothing to re-assert (no route, no such row).
  void drop(const Cell& cell);

  std::vector<Cell> snapshot() const;
  bool empty() const;
  bool contains(const Cell& cell) const;

 private:
  void add(const std::vector<Cell>& cells);
  // Under the lock: sets or clears the mark of a crosspoint.
  void mark(const Cell& cell, bool set);

  mutable std::mutex mutex_;
  std::set<Cell> cells_;
  std::function<void()> listener_;
  uint32_t* marks_ = nullptr;  // the bits, after the header word
  uint32_t destinations_ = 0;
  uint32_t levels_ = 0;
};
