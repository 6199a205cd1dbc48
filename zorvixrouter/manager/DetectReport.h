#pragma once
// The frame detection report, /tmp/zorvixdetect.txt: what zorvixrouter found
// at start, for the system state monitor (which reads "Frame Type", "Frame
// Size" and "Slot Count" from it) and for people.
#include <cstdint>
#include <string>

namespace zorvix::router {

struct DetectInfo {
  int frameType = 0;          // the frame id, 0 when unknown
  int frameSize = 0;          // rack units
  int slotCount = 0;
  uint32_t plRevision = 0;    // low 16 bits of frame-control register 0
  uint32_t laneZeroId = 0xFFFFFFFF;  // the frame FPGA's identity word; all ones when unread
  std::string slotLines;      // "%d: %8.8X (r%d)\n" per slot, from the frame model
};

constexpr const char* kDetectReportPath = "/tmp/zorvixdetect.txt";

std::string formatDetectReport(const DetectInfo& info);

// Writes the report whole under the path root, never through a symbolic
// link; false when it could not be written (nothing else depends on it).
bool writeDetectReportFile(const DetectInfo& info);

}  // namespace zorvix::router
