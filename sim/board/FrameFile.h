#pragma once
// The frame file: what the boards behind a simulated link look like. It lies
// under the path root at kFrameFilePath; the frame layout tool writes it and
// BoardModel::fromFrameFile() reads it.
//
// Text, one setting a line, '#' starts a comment; numbers are decimal or 0x hex:
//   frame-code 10            bits 16-19 of master word 0
//   pl-revision 0x0104       bits 0-15 of master word 0
//   region-size 0x80000      the module's qsli_mem_sz for this frame
//   active-lanes 0x3FFFFF    master word 14 (bit n = lane n)
//   present-lanes 0x0        master word 15
//   board LANE ID REVISION   a board's identification word (device 0, block 0,
//                            register 0: ID << 16 | REVISION)
//   word LANE DEVICE BLOCK ADDRESS VALUE   any other board word
// Unset settings keep the defaults of FrameDescription.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/WordAddress.h"

namespace zorvix::sim {

inline constexpr const char* kFrameFilePath = "/sim/link/frame.conf";
inline constexpr const char* kBoardStorePath = "/sim/link/boards.store";

struct FrameDescription {
  uint32_t frameCode = 10;
  uint32_t plRevision = 0x0100;
  uint32_t regionSize = 0x80000;
  uint32_t activeLanes = 0;
  uint32_t presentLanes = 0;
  std::vector<std::pair<WordAddress, uint32_t>> words;
};

// Parses a frame file's text; false with `error` naming the line when it is not valid.
bool parseFrameFile(const std::string& text, FrameDescription& out, std::string* error);
// The text of a frame file that parses back to `frame`.
std::string formatFrameFile(const FrameDescription& frame);

}  // namespace zorvix::sim
