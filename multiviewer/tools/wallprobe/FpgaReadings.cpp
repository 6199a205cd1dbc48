/*
 * Reads two signed values from a board FPGA, replacing the block in the caller's device with 0.
 */
#include "multiviewer/tools/wallprobe/FpgaReadings.h"

namespace {

// With signBit 7, 0x85 gives -5; bits above the sign are ignored.
int signMagnitude(uint32_t word, int signBit) {
  const int magnitude = static_cast<int>(word & ((1u << signBit) - 1));
  return (word >> signBit & 1u) ? -magnitude : magnitude;
}

}  // namespace

int fpga_read_svn(const qsli_dev* d) {
  const qsli_dev block0{d->lane, d->dev, 0};
  return signMagnitude(dev_read_reg(&block0, 0), 15);
}

int fpga_read_temperature(const qsli_dev* d) {
  const qsli_dev block0{d->lane, d->dev, 0};
  return signMagnitude(dev_read_reg(&block0, 3), 7);
}
