#pragma once
// The link user library: the only code that issues the link device's ioctls.
// Each ioctl has a wrapper that takes the link's System V semaphore (one set
// of one semaphore per link, shared by every process that opens the device),
// fills a zero-filled parameter block, issues the ioctl and frees the lock.
// Results: 0 (or a positive count) on success; -22 bad argument or device
// not open, -13 device not openable, -19 link not initialised, -110 lock
// time-out; the module's own codes pass through unchanged.
#include <chrono>
#include <cstdint>
#include <memory>

#include "link/QSLIDaemon/qsliusr/LinkBackend.h"

constexpr int kQsliLinks = 22;
constexpr int kQsliDefaultSemKeyBase = 4096;

struct qsliusr_context {
  // Settings, before qsliusr_open_interface.
  std::unique_ptr<zorvix::link::LinkBackend> backend;  // null: the rooted "/dev/zorvix_module"
  int semKeyBase = kQsliDefaultSemKeyBase;             // link n uses key semKeyBase + n
  std::chrono::milliseconds lockTimeout{5000};

  int fd = -1;  // -1: not open
  int semid[kQsliLinks];
  int linkInitialized[kQsliLinks];

  qsliusr_context();
};

int qsliusr_open_interface(qsliusr_context* ctx, const char* path);
void qsliusr_close_interface(qsliusr_context* ctx);
int qsliusr_ioctl(qsliusr_context* ctx, unsigned int cmd, void* block, void* data = nullptr, size_t dataBytes = 0);
int qsliusr_device_init(qsliusr_context* ctx);
int qlsiusr_link_deinit(qsliusr_context* ctx);
int qlsiusr_link_initialize(qsliusr_context* ctx, int link);
int qlsiusr_link_transfer(qsliusr_context* ctx, int link, int device, int block, uint32_t addr, uint32_t* data,
                          uint32_t size, int dir);
// A sequence of transfers that must reach a link with no other process's
// transfer in between takes the link's lock once: hold (0, -22 or -110),
// transfers with _held, release.
int qlsiusr_link_hold(qsliusr_context* ctx, int link);
void qlsiusr_link_release(qsliusr_context* ctx, int link);
int qlsiusr_link_transfer_held(qsliusr_context* ctx, int link, int device, int block, uint32_t addr, uint32_t* data,
                               uint32_t size, int dir);
int qlsiusr_link_read(qsliusr_context* ctx, int link, int device, int block, uint32_t addr, uint32_t* data,
                      uint32_t size);
int qlsiusr_link_write(qsliusr_context* ctx, int link, int device, int block, uint32_t addr, uint32_t* data,
                       uint32_t size);
int qlsiusr_link_logdump(qsliusr_context* ctx, int link);
int qlsiusr_link_client_reset(qsliusr_context* ctx, int link);
int qlsiusr_link_host_reset(qsliusr_context* ctx, int link);
// Five words: frame id, logic revision, total lanes, present-lane mask,
// active-lane mask. On the 5-RU frame the present mask comes from the frame's
// presence register on link 14.
int qsliusr_get_frame_info(qsliusr_context* ctx, uint32_t* info);
// 0, or -110 when the semaphore stays taken for `timeout`.
int qsliusr_sem_lock(int semid, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
int qsliusr_sem_unlock(int semid);

// The present-lane mask that a 5-RU frame's presence register word gives.
uint32_t qsliusr_presence_mask(uint32_t presenceWord);
// Removes the semaphore sets of keys base..base+21 (tests, tools).
void qsliusr_remove_semaphores(int semKeyBase);
