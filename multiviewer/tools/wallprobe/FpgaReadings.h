#pragma once
// Readings every board FPGA offers in block 0: its firmware revision and
// its die temperature, both sign and magnitude.
#include "multiviewer/cardlib/DevAccess.h"

// Register 0: bit 15 the sign, bits 0..14 the magnitude.
int fpga_read_svn(const qsli_dev* d);
// Register 3: bit 7 the sign, bits 0..6 the magnitude (degrees Celsius).
int fpga_read_temperature(const qsli_dev* d);
