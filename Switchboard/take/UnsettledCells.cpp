/*
 * Keeps two records under one mutex: cells_, the crosspoints whose outcome is unknown, and an
 * optional bitmap in the caller's words that also covers takes still in flight. A take is marked
 * by sending, its outcomes go through answered or lost, and finished then clears the marks of
 * crosspoints that are not in cells_. After a restart persistIn turns leftover marks back into
 * unsettled crosspoints. Until persistIn has succeeded marks_ is null and only the set is kept.
 */
#include "Switchboard/take/UnsettledCells.h"

#include "common/bus/StatusCodes.h"
#include "platform/Log.h"

using zorvix::zlog;

bool UnsettledCells::outcomeUnknown(int status) {
  return status == STATUS_REQUEST_TIMEOUT || status == STATUS_CONNECTION_POINT_DISCONNECTED;
}

// One header word plus the bits rounded up to whole words: 3 destinations x 11 levels are 33 bits,
// so 2 words and the header make 3. The product is widened to size_t first, so it is not computed
// in 32 bits.
size_t UnsettledCells::marksWords(uint32_t destinations, uint32_t levels) {
  return 1 + (size_t{destinations} * levels + 31) / 32;
}

bool UnsettledCells::persistIn(uint32_t* words, size_t count, uint32_t destinations, uint32_t levels) {
  if (words == nullptr || count < marksWords(destinations, levels)) return false;
  std::vector<Cell> found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t* bits = words + 1;
    const size_t bitWords = marksWords(destinations, levels) - 1;
    // Without the expected header the bits mean nothing and would come back as bogus crosspoints,
    // so they are zeroed before the header is set.
    if (words[0] != kMarksHeader) {
      for (size_t i = 0; i < bitWords; ++i) bits[i] = 0;
      words[0] = kMarksHeader;
    }
    for (size_t i = 0; i < bitWords; ++i) {
      for (uint32_t bit = 0; bits[i] != 0 && bit < 32; ++bit) {
        if ((bits[i] & (1u << bit)) == 0) continue;
        const size_t index = i * 32 + bit;
        // The last word may hold bits past the last crosspoint. With 3 x 11, index 32 is
        // destination 2, level 10, while 33 to 63 are padding and are skipped.
        if (index < size_t{destinations} * levels) {
          found.emplace_back(static_cast<int32_t>(index / levels), static_cast<uint32_t>(index % levels));
        }
      }
    }
    marks_ = bits;
    destinations_ = destinations;
    levels_ = levels;
    // What was marked is unsettled, and stays marked.
    for (const Cell& cell : cells_) mark(cell, true);
  }
  if (!found.empty()) {
    zlog(LOG_INFO, "%zu crosspoint(s) had a take in flight or unsettled when the route controller last ended\n",
         found.size());
  }
  // add locks the mutex itself and may call the listener, so it has to come after the locked block
  // has ended.
  add(found);
  return true;
}

// A crosspoint outside the persisted range is skipped without notice and lives in cells_ alone.
// With 8 levels, destination 5 level 3 is index 43, which is bit 11 of word 1.
void UnsettledCells::mark(const Cell& cell, bool set) {
  if (marks_ == nullptr || cell.first < 0 || static_cast<uint32_t>(cell.first) >= destinations_ ||
      cell.second >= levels_) {
    return;
  }
  const size_t index = static_cast<size_t>(cell.first) * levels_ + cell.second;
  const uint32_t bit = 1u << (index % 32);
  if (set) {
    marks_[index / 32] |= bit;
  } else {
    marks_[index / 32] &= ~bit;
  }
}

void UnsettledCells::sending(const std::vector<Cell>& cells) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (marks_ == nullptr) return;
  for (const Cell& cell : cells) mark(cell, true);
}

void UnsettledCells::finished(const std::vector<Cell>& cells) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (marks_ == nullptr) return;
  for (const Cell& cell : cells) {
    // A crosspoint still in cells_ keeps its mark, so that a restart finds it again; record the
    // take's outcomes before calling this.
    if (cells_.count(cell) == 0) mark(cell, false);
  }
}

void UnsettledCells::answered(const Cell& cell, int status, bool reasserting) {
  if (outcomeUnknown(status)) {
    add({cell});
    return;
  }
  // Refused: the device kept what it had, which is settled unless it was not.
  if (status != STATUS_OK && !reasserting) return;
  // Only a refused re-assert gets here with a failing status. It is logged and then erased below
  // just as a 200 is, which ends its time in the set.
  if (status != STATUS_OK) {
    zlog(LOG_WARNING, "Route status of destination %d level %u could not be re-asserted (status %d)\n", cell.first,
         cell.second, status);
  }
  // The mark goes once the take has ended (finished).
  std::lock_guard<std::mutex> lock(mutex_);
  cells_.erase(cell);
}

void UnsettledCells::lost(const std::vector<Cell>& cells) { add(cells); }

void UnsettledCells::drop(const Cell& cell) {
  std::lock_guard<std::mutex> lock(mutex_);
  cells_.erase(cell);
  mark(cell, false);
}

void UnsettledCells::add(const std::vector<Cell>& cells) {
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Cell& cell : cells) {
      // The insert stands before the ||, as the other order would skip inserting every crosspoint
      // after the first new one.
      added = cells_.insert(cell).second || added;
      mark(cell, true);
    }
  }
  // Runs with the mutex released, so the listener may call back into this object. Crosspoints that
  // were all in the set already do not trigger it.
  if (added && listener_) listener_();
}

std::vector<UnsettledCells::Cell> UnsettledCells::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Cell>(cells_.begin(), cells_.end());
}

bool UnsettledCells::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cells_.empty();
}

bool UnsettledCells::contains(const Cell& cell) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cells_.count(cell) != 0;
}
