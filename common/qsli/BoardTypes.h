#pragma once
// The board types the link daemon and the multiviewer tell apart by the upper 16 bits of a
// board's identification word, their device count and I/O counts, and which
// of them capture ancillary data.
#include <array>
#include <cstdint>

namespace qsliq {

struct BoardIoProfile {
  std::array<uint32_t, 5> counts{};  // first: SDI inputs
  static BoardIoProfile fromBoardType(int type);
};

// 1..6 for the known ids, 7 for any other.
int boardTypeFromId(uint32_t id);
int boardDevices(int type);
inline bool isAncBoard(int type) { return type >= 1 && type <= 3; }

}  // namespace qsliq
