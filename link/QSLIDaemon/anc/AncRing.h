#pragma once
// The ring of ancillary-data packets in shared memory that one reader process
// drains: a read index (the reader's), a write index (ours) and 65,536 words.
// A packet is a header word (bits 0-10 channel id, bit 15 marker flag, bits
// 16-23 count) and `count` words; every position wraps at 65,536 and one word
// always stays free. The write index is published after the packet's words,
// with full barriers, so the reader never sees part of a packet.
#include <cstdint>
#include <memory>
#include <string>

#include "link/QSLIDaemon/anc/SharedMemoryFile.h"

namespace qsliq {

class AncRing {
 public:
  static constexpr uint32_t kWords = 65536;
  static constexpr size_t kFileBytes = 8 + size_t(kWords) * 4;
  static constexpr uint32_t kBufferWords = 256;

  enum Kind { kForward = 0, kBackward = 1, kMarker = 2 };

  // Maps the ring; indices outside the ring are reset, valid ones kept (the
  // ring survives a restart). Raises std::system_error.
  void open(const std::string& name);

  // Appends one packet: `count` words from `words` (forward), from `words`
  // downward (backward: words[0], words[-1], ...), or as a marker packet.
  // False when the ring has no room for it.
  bool push(uint32_t channelId, const uint32_t* words, uint32_t count, Kind kind);

  // Pushes the board packets of one 256-word capture buffer, scanning from
  // word 0 up (direction 0) or from word 255 down (direction 1) to a zero
  // word. A packet that would run past the buffer's end ends the scan.
  void pushPackets(uint32_t channelId, const uint32_t* buffer, int direction);

  uint32_t readIndex() const;
  uint32_t writeIndex() const;
  uint32_t word(uint32_t position) const { return ring_[position % kWords]; }

 private:
  uint32_t* indices_ = nullptr;  // [0] read, [1] write
  uint32_t* ring_ = nullptr;
  std::unique_ptr<SharedMemoryFile> file_;
};

}  // namespace qsliq
