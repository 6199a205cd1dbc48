/*
 * Moves 12-bit values to and from the crosspoint chips. A transfer loads its request words, then
 * writes the command word that starts it, then polls the status register; a read fetches its
 * replies only after that wait. Single and block calls share the same request, status and reply
 * registers of a device, so one transfer must finish before the next is loaded. The verified write
 * and the temperature readers are built from these calls.
 */
#include "multiviewer/linkengine/XptSpi.h"

#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"

namespace {

constexpr uint32_t kBusy = 0x40000000;
constexpr uint32_t kRead = 0x1000000;
constexpr int kWaitReads = 100;

// The count field holds n - 1, so n must be at least 1: page 7 with 160 words gives 7 << 12 | 159.
uint32_t command(int page, int n, bool read) {
  return static_cast<uint32_t>(page) << 12 | static_cast<uint32_t>(n - 1) | (read ? kRead : 0);
}

}  // namespace

void xpt_spi_wait(const qsli_dev* d) {
  int busy = 0;
  while (busy < kWaitReads && (dev_read_reg(d, kXptSpiStatus) & kBusy)) ++busy;
  if (busy > 0) log_msg(4, "XPT SPI wait: %d\n", busy);
}

int xpt_spi_write(const qsli_dev* d, int page, uint32_t reg, uint32_t data) {
  dev_write_reg(d, kXptSpiRequest, (reg & 0xFFFFFF) << 12 | (data & 0xFFF));
  dev_write_reg(d, kXptSpiStatus, static_cast<uint32_t>(page) << 12);
  xpt_spi_wait(d);
  return 0;
}

uint32_t xpt_spi_read(const qsli_dev* d, int page, uint32_t reg) {
  dev_write_reg(d, kXptSpiRequest, (reg & 0xFFFFFF) << 12);
  dev_write_reg(d, kXptSpiStatus, static_cast<uint32_t>(page) << 12 | kRead);
  xpt_spi_wait(d);
  return dev_read_reg(d, kXptSpiReply) & 0xFFF;
}

void xpt_spi_write_block(const qsli_dev* d, int page, const uint32_t* words, int n) {
  if (n < 1) return;
  dev_write_block(d, kXptSpiRequest, words, n);
  dev_write_reg(d, kXptSpiStatus, command(page, n, false));
  xpt_spi_wait(d);
}

void xpt_spi_read_block(const qsli_dev* d, int page, uint32_t* words, int n) {
  if (n < 1) return;
  // The buffer serves both ways: its register numbers go out here and the replies overwrite them
  // below.
  dev_write_block(d, kXptSpiRequest, words, n);
  dev_write_reg(d, kXptSpiStatus, command(page, n, true));
  xpt_spi_wait(d);
  dev_read_block(d, kXptSpiReply, words, n);
}

int xpt_spi_write_verified(const qsli_dev* d, int page, const uint32_t* words, int n) {
  if (n < 1 || n > kXptSpiMaxVerified) {
    log_msg(3, "XPT verified write of %d words refused: 1 to %d\n", n, kXptSpiMaxVerified);
    return -1;
  }
  std::vector<uint32_t> old(words, words + n);
  // Keeps the register number in bits 12 to 23 and clears the data, which turns a write word into
  // a read request.
  for (uint32_t& w : old) w &= 0xFFF000;
  xpt_spi_read_block(d, page, old.data(), n);
  xpt_spi_write_block(d, page, words, n);
  for (int i = 0; i < n; ++i)
    log_msg(6, "XPT page %02x, %02d: r=%04x  w=%04x%s", page, i, old[static_cast<size_t>(i)], words[i],
            old[static_cast<size_t>(i)] != words[i] ? "*\n" : "\n");
  return 0;
}

int xpt_read_temp_bands(const qsli_dev* d, int out[4]) {
  static const int bands[16] = {-45, -40, -30, -25, -10, 20, 35, 50, 65, 80, 95, 110, 115, 125, 130, 135};
  xpt_spi_write(d, 0, 16, 15);
  xpt_spi_write(d, 0, 16, 14);
  const uint32_t first = xpt_spi_read(d, 33, 1);
  const uint32_t second = xpt_spi_read(d, 33, 2);
  // Each reply packs two band indexes, low nibble first: 0x75 gives bands[5] = 20 and bands[7] =
  // 50.
  out[0] = bands[first & 0xF];
  out[1] = bands[(first >> 4) & 0xF];
  out[2] = bands[second & 0xF];
  out[3] = bands[(second >> 4) & 0xF];
  return 0;
}

int xpt_read_temperature(const qsli_dev* d, int out[4]) {
  xpt_spi_write(d, 17, 0, 0x40);
  xpt_spi_write(d, 17, 0, 0);
  bool ready = false;
  for (int round = 0; round < 100 && !ready; ++round) {
    ready = true;
    // The read stands left of &&, so the four registers are read in each round; bit 0x40 must be
    // set in all of them within one round.
    for (uint32_t reg = 12; reg <= 15; ++reg) ready = (xpt_spi_read(d, 17, reg) & 0x40) && ready;
  }
  if (!ready) {
    log_msg(3, "XPT Temperature FAIL\n");
    return 1;
  }
  for (int j = 0; j < 4; ++j) {
    const double code = xpt_spi_read(d, 17, 4 + static_cast<uint32_t>(j));
    // Adding 0.5 makes the truncating cast round positive results: code 100 gives 37.8, then 38.3,
    // stored as 38.
    out[j] = static_cast<int>(static_cast<float>(code * 0.87 - 49.2 + 0.5));
  }
  return 0;
}
