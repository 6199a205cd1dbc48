#pragma once
// The crosspoint chips' paged 12-bit registers, reached through the frame
// controller's SPI bridge in a crosspoint block: request words at 0x400, the
// command word at 0x202 (which starts the transfer), replies at 0x600.
#include <cstdint>

#include "multiviewer/cardlib/DevAccess.h"

constexpr int kXptSpiStatus = 0x202;
constexpr int kXptSpiRequest = 0x400;
constexpr int kXptSpiReply = 0x600;
constexpr int kXptSpiMaxVerified = 512;

// Waits up to 100 status reads for the bridge to be idle; logs how many found
// it busy unless the first did not. A failed read counts as idle.
void xpt_spi_wait(const qsli_dev* d);
int xpt_spi_write(const qsli_dev* d, int page, uint32_t reg, uint32_t data);
uint32_t xpt_spi_read(const qsli_dev* d, int page, uint32_t reg);
// n request words (register << 12 | data); nothing for n below 1.
void xpt_spi_write_block(const qsli_dev* d, int page, const uint32_t* words, int n);
// n register numbers (<< 12) in, n 12-bit values out.
void xpt_spi_read_block(const qsli_dev* d, int page, uint32_t* words, int n);
// Reads the registers, writes the words and logs each with its old value,
// marking "*" where they differ. 0; -1 for n outside 1..512 (nothing sent).
int xpt_spi_write_verified(const qsli_dev* d, int page, const uint32_t* words, int n);
// The four temperature bands in degrees Celsius. 0.
int xpt_read_temp_bands(const qsli_dev* d, int out[4]);
// The four temperatures in whole degrees; 1 when the conversion never ended.
int xpt_read_temperature(const qsli_dev* d, int out[4]);
