#pragma once
// Remote flash and CPLD programming through a board FPGA's remote-update
// engine: block 2 of the FPGA's (lane, device) is the engine's control block,
// block 3 its data port. Every operation takes the control device (and, where
// named, the data device); a register write counts 1 when it went through,
// and the operations add up these counts as their result (0 on failure).
//
// The run state is process-wide: the engine's version read by the first flash
// operation decides the generation for the rest of the run (hardware version
// 0: the first generation, whose words travel byte-reversed, with smaller
// chunks and command registers written 1 then 0), and set-up is written once.
// Every refusal, busy engine, time-out, FIFO or file error is logged at level
// 3, ends the operation at once and is counted: the tool exits with status 1
// when ru_failures() is not 0.
#include <cstdint>
#include <cstdio>

#include "multiviewer/cardlib/DevAccess.h"

// A fresh run: forgets the version, the set-up and the failures.
void ru_begin_run();
// Failures logged since the run began.
int ru_failures();
// The pause between busy polls (usleep unless a test installs another).
void ru_set_sleep(void (*sleep_us)(unsigned microseconds));

// 0 when bit 0 of `reg` is clear, polled up to tries x 10 times 100 µs
// apart; 1 when it stays set; -1 when a read fails.
int ru_wait_idle(const qsli_dev* ctl, int reg, int tries);
// A remote-update register write with its strobe left set (3 when good).
int ru_reg_wr_held(const qsli_dev* ctl, int reg, uint32_t value);
// The same with the strobe released (4 when good).
int ru_reg_wr(const qsli_dev* ctl, int reg, uint32_t value);
// Reads a remote-update register into *value (4 when good).
int ru_reg_rd(const qsli_dev* ctl, int reg, uint32_t* value);
// Makes the FPGA reload itself from a flash address.
int ru_reconfig_addr(const qsli_dev* ctl, uint32_t addr);
// As ru_reconfig_addr, only when the running image's identity allows it:
// from 0 when it is not the factory image, from elsewhere when it is; 0 when
// skipped.
int ru_reconfig(const qsli_dev* ctl, uint32_t addr);
// The raw version register; remembers the hardware version and FPGA type.
uint32_t ru_version(const qsli_dev* ctl, bool print);
uint32_t ru_hardware_version();
void ru_setup(const qsli_dev* ctl);

// `count` bytes of flash from `addr` to `out` as raw bytes. Stops at the
// first chunk that fails (nothing of it written) and gives 0.
int rem_flash_read(const qsli_dev* ctl, const qsli_dev* data, uint32_t addr, uint32_t count, FILE* out);
// Erases the 64 KiB sectors of [addr, addr + count); both must be 64 KiB
// multiples. The last sector's status (0 when good); stops at a failed one.
int rem_flash_erase(const qsli_dev* ctl, uint32_t addr, uint32_t count);
// Writes the file from `addr` (64 KiB aligned), erasing each sector as it
// starts it; a last chunk the file does not fill is padded with 0xFF, chunks
// of erased bytes are skipped. Stops at the first failed chunk and gives 0.
int rem_flash_write(const qsli_dev* ctl, const qsli_dev* data, uint32_t addr, const char* path);
// Protection value 0..31 with mode 12 (protect) or 0 (clear); the status (0 when good).
int rem_flash_protect(const qsli_dev* ctl, uint32_t value, uint32_t mode);
// Writes the file to the CPLD flash from `addr` (16 KiB aligned). Programming
// mode is left on every path that entered it.
int rem_cpld_write(const qsli_dev* ctl, const qsli_dev* data, uint32_t addr, const char* path);
// Erases the user sectors (3 and 4) or, with `factory`, sector 5.
int rem_cpld_erase(const qsli_dev* ctl, int factory);
int rem_cpld_reconfig(const qsli_dev* ctl, int factory);
