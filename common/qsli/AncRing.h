#pragma once
// The ring of captured ancillary-data packets in shared memory ("/anctest")
// between the link daemon, which writes it, and the head controller, which
// drains it: a read index (the reader's), a write index (the writer's) and
// 65,536 words. A packet is a header word (bits 0-10 channel id, bit 15
// marker flag, bits 16-23 count) and `count` words; every position wraps at
// 65,536 and one word always stays free. Each side writes only its own
// index, always after the words it covers, and every index access goes
// through full barriers, so the reader never sees part of a packet.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/qsli/SharedMemoryFile.h"

namespace qsliq {

class AncRing {
 public:
  static constexpr uint32_t kWords = 65536;
  static constexpr size_t kFileBytes = 8 + size_t(kWords) * 4;
  static constexpr uint32_t kBufferWords = 256;

  enum Kind { kForward = 0, kBackward = 1, kMarker = 2 };

  // Writer side.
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

  // Reader side. The indices come from the other process and are checked
  // on every read, not only at open.
  // Maps the ring without touching either index (the write index is the
  // writer's alone). Raises std::system_error.
  void openReader(const std::string& name);
  struct Packet {
    uint32_t position = 0;  // of the header word
    uint32_t channel = 0;
    bool marker = false;
    uint32_t count = 0;              // data words
    const uint32_t* data = nullptr;  // in the ring, or in the scratch when they wrap at its end
  };
  // The packet at the read index; false when the ring is empty. Raises
  // std::runtime_error when an index lies outside the ring or the packet's
  // count is not below the words written after its header.
  bool front(Packet& packet, std::vector<uint32_t>& scratch) const;
  // Moves the read index past `packet`.
  void pop(const Packet& packet);
  // Drops everything unread: the read index takes the write index (reduced
  // to the ring, where the writer puts its next packet).
  void discardAll();

  uint32_t readIndex() const;
  uint32_t writeIndex() const;
  uint32_t word(uint32_t position) const { return ring_[position % kWords]; }

 private:
  uint32_t* indices_ = nullptr;  // [0] read, [1] write
  uint32_t* ring_ = nullptr;
  std::unique_ptr<SharedMemoryFile> file_;
};

}  // namespace qsliq
