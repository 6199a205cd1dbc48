/*
 * Formats the detected frame's details as readable text and writes that text to the report file.
 */
#include "zorvixrouter/manager/DetectReport.h"

#include <fmt/format.h>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace zorvix::router {

std::string formatDetectReport(const DetectInfo& info) {
  std::string text = "Detected Zorvix Info:\n";
  text += fmt::format("Frame Type: {}\n", info.frameType);
  text += fmt::format("Frame Size: {} (RU)\n", info.frameSize);
  text += fmt::format("Slot Count: {}\n", info.slotCount);
  // Only the low sixteen bits are reported, in hex and decimal: 0x1002A prints as 002A (r42).
  const uint32_t pl = info.plRevision & 0xFFFF;
  text += fmt::format("PL Rev: {:04X} (r{})\n", pl, pl);
  text += "QSLI LANE ID REGISTERS:\n";
  text += fmt::format("0: {:08X} (r{})\n", info.laneZeroId, info.laneZeroId & 0xFFFF);
  text += info.slotLines;
  text += "\n";
  return text;
}

bool writeDetectReportFile(const DetectInfo& info) {
  // Any outcome other than kWritten is returned as false.
  return writeWholeFile(rootedPath(kDetectReportPath), formatDetectReport(info)) == FileWrite::kWritten;
}

}  // namespace zorvix::router
