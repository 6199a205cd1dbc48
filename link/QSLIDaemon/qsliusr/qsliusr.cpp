/*
 * Turns calls on a link into parameter blocks and ioctls on the context's backend, with one System
 * V semaphore per link so that processes sharing the device take turns. qsliusr_open_interface
 * comes first: it opens the backend, finds or creates the semaphores and initialises the device.
 * Most calls then check the link with usable, lock it, issue one ioctl and unlock. A caller that
 * needs several transfers in one turn uses hold, transfer_held and release instead.
 */
#include "link/QSLIDaemon/qsliusr/qsliusr.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/zorvix_module/qlsi_param.h"

namespace {

constexpr int kPresenceLink = 14;
constexpr uint32_t kFrameId5RU = 3;

// Starts all zero, so a field that is not set means link 0, device 0, block 0 or a read.
struct ParamBlock {
  uint32_t words[QLSI_PARAM_WORDS] = {};
  void set(unsigned offset, uint32_t v) { qlsi_param_put(words, offset, v); }
  uint32_t get(unsigned offset) const { return qlsi_param_get(words, offset); }
};

bool validLink(int link) { return link >= 0 && link < kQsliLinks; }

// Device open, link in range and its semaphore usable.
bool usable(const qsliusr_context* ctx, int link) {
  return ctx && ctx->fd >= 0 && validLink(link) && ctx->semid[link] >= 0;
}

// Semaphore set of one semaphore at `key`, created with value 1 when missing; -1 when unusable.
int linkSemaphore(int key) {
  // The second attempt is for the process that loses the race to create the set: its next semget
  // finds the winner's.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int id = semget(key, 1, 0660);
    if (id >= 0) return id;
    if (errno != ENOENT) return -1;
    // IPC_EXCL makes sure that only the creator sets the value to 1. Setting it on an existing set
    // could free a lock that another process holds.
    id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0660);
    if (id < 0) {
      if (errno == EEXIST) continue;  // another process created it meanwhile
      return -1;
    }
    if (semctl(id, 0, SETVAL, 1) != 0) {
      semctl(id, 0, IPC_RMID);
      return -1;
    }
    return id;
  }
  return -1;
}

// One ioctl under the link's lock.
long lockedIoctl(qsliusr_context* ctx, int link, unsigned cmd, ParamBlock& b, void* data = nullptr,
                 size_t bytes = 0) {
  // On a timeout nothing was locked, so neither the ioctl nor the unlock may run.
  if (qsliusr_sem_lock(ctx->semid[link], ctx->lockTimeout) != 0) return -ETIMEDOUT;
  const long rv = ctx->backend->ioctl(cmd, b.words, data, bytes);
  qsliusr_sem_unlock(ctx->semid[link]);
  return rv;
}

// link chooses the semaphore, linkField is the number written into the block.
int simpleLinkCommand(qsliusr_context* ctx, int link, unsigned cmd, unsigned linkField) {
  if (!usable(ctx, link)) return -EINVAL;
  ParamBlock b;
  b.set(QLSI_OFF_LINK, linkField);
  return int(lockedIoctl(ctx, link, cmd, b));
}

int reset(qsliusr_context* ctx, int link, uint32_t mode, const char* fn) {
  if (!usable(ctx, link)) {
    printf("%s link[%d] not initialized \n", fn, link);
    return -EINVAL;
  }
  ParamBlock b;
  b.set(QLSI_OFF_LINK, uint32_t(link));
  b.set(QLSI_OFF_OPERATION, mode);
  const long rv = lockedIoctl(ctx, link, QLSI_CMD_DEVICE_RESET, b);
  if (rv == -ETIMEDOUT) printf("%s link[%d] sem tout \n", fn, link);
  return int(rv);
}

}  // namespace

qsliusr_context::qsliusr_context() {
  for (int n = 0; n < kQsliLinks; ++n) {
    // 0 is a valid semaphore ID, so -1 marks a link that usable must refuse.
    semid[n] = -1;
    linkInitialized[n] = 0;
  }
}

int qsliusr_sem_lock(int semid, std::chrono::milliseconds timeout) {
  // With SEM_UNDO the kernel gives the lock back if the process dies while holding it.
  sembuf op{0, -1, SEM_UNDO};
  timespec ts{};
  // 1500 ms becomes 1 s and 500000000 ns.
  ts.tv_sec = time_t(timeout.count() / 1000);
  ts.tv_nsec = long(timeout.count() % 1000) * 1000000L;
  for (;;) {
    if (semtimedop(semid, &op, 1, &ts) == 0) return 0;
    // The wait starts again with the full timeout, so signals can stretch it beyond the limit.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == ETIMEDOUT) {
      printf("sem timeout");
      return -ETIMEDOUT;
    }
    // Any other error, such as a set that has been removed, ends the whole process rather than
    // going on without the lock.
    printf("semtimedop(lock) %s\n", strerror(errno));
    fflush(stdout);
    exit(1);
  }
}

int qsliusr_sem_unlock(int semid) {
  // SEM_UNDO here cancels the undo recorded by the lock. Without it, process exit would add 1 once
  // more and leave the value at 2, letting two holders in.
  sembuf op{0, 1, SEM_UNDO};
  while (semop(semid, &op, 1) != 0) {
    if (errno != EINTR) return -errno;
  }
  return 0;
}

int qsliusr_open_interface(qsliusr_context* ctx, const char* path) {
  if (!ctx || !path) return -EINVAL;
  if (!ctx->backend) ctx->backend = zorvix::link::makeDeviceBackend(path);
  if (ctx->backend->open() != 0) {
    printf("%s Cant open() devname(%s) \n", "qsliusr_open_interface", path);
    return -EACCES;
  }
  // Only a flag for "open", set back to -1 on close; the real descriptor, if there is one, stays
  // in the backend.
  ctx->fd = 0;
  for (int n = 0; n < kQsliLinks; ++n) {
    ctx->semid[n] = linkSemaphore(ctx->semKeyBase + n);
    if (ctx->semid[n] < 0) break;  // links from here on stay without a lock, and so refuse every call
  }
  // Has to follow the loop, because it locks link 0. If that link got no semaphore, this fails and
  // the interface is closed again.
  const int rv = qsliusr_device_init(ctx);
  if (rv != 0) {
    printf("INIT ERR %d\n", rv);
    qsliusr_close_interface(ctx);
  }
  return rv;
}

// The semaphores stay in the system, as other processes may be using them. The initialised flags
// are cleared so that links are set up anew after the next open.
void qsliusr_close_interface(qsliusr_context* ctx) {
  if (!ctx) return;
  if (ctx->backend) ctx->backend->close();
  ctx->fd = -1;
  for (int n = 0; n < kQsliLinks; ++n) ctx->linkInitialized[n] = 0;
}

// Takes no lock: a caller that needs the link to itself has to hold it.
int qsliusr_ioctl(qsliusr_context* ctx, unsigned int cmd, void* block, void* data, size_t dataBytes) {
  if (!ctx || ctx->fd < 0 || !ctx->backend) return -EINVAL;
  return int(ctx->backend->ioctl(cmd, block, data, dataBytes));
}

int qsliusr_device_init(qsliusr_context* ctx) { return simpleLinkCommand(ctx, 0, QLSI_CMD_DEVICE_INIT, 0); }

int qlsiusr_link_deinit(qsliusr_context* ctx) { return simpleLinkCommand(ctx, 0, QLSI_CMD_LINK_CLOSE, 0); }

int qlsiusr_link_initialize(qsliusr_context* ctx, int link) {
  const int rv = simpleLinkCommand(ctx, link, QLSI_CMD_LINK_INITIALIZE, uint32_t(link));
  if (rv == 0) ctx->linkInitialized[link] = 1;
  return rv;
}

// The lock does not nest. Calling qlsiusr_link_transfer on a link already held by the caller waits
// out lockTimeout and returns -ETIMEDOUT; use qlsiusr_link_transfer_held there. Each successful
// hold needs one release.
int qlsiusr_link_hold(qsliusr_context* ctx, int link) {
  if (!usable(ctx, link)) return -EINVAL;
  return qsliusr_sem_lock(ctx->semid[link], ctx->lockTimeout) == 0 ? 0 : -ETIMEDOUT;
}

void qlsiusr_link_release(qsliusr_context* ctx, int link) {
  if (usable(ctx, link)) qsliusr_sem_unlock(ctx->semid[link]);
}

int qlsiusr_link_transfer_held(qsliusr_context* ctx, int link, int device, int block, uint32_t addr, uint32_t* data,
                               uint32_t size, int dir) {
  if (!usable(ctx, link)) return -EINVAL;
  if (size == 0 || !data) {
    printf("%s link[%d] NULL SIZE error\n", "qlsiusr_link_transfer", link);
    return -EINVAL;
  }
  ParamBlock b;
  b.set(QLSI_OFF_LINK, uint32_t(link));
  b.set(QLSI_OFF_DIRECTION, dir ? 1 : 0);
  b.set(QLSI_OFF_DEVICE, uint32_t(device));
  b.set(QLSI_OFF_BLOCK, uint32_t(block));
  b.set(QLSI_OFF_ADDRESS, addr);
  b.set(QLSI_OFF_COUNT, size);
  // size counts 32-bit words, the backend takes bytes; it is widened before the multiplication.
  return int(ctx->backend->ioctl(QLSI_CMD_DEVICE_TRANSFER, b.words, data, size_t(size) * 4));
}

int qlsiusr_link_transfer(qsliusr_context* ctx, int link, int device, int block, uint32_t addr, uint32_t* data,
                          uint32_t size, int dir) {
  const int held = qlsiusr_link_hold(ctx, link);
  if (held != 0) return held;
  // The result is kept until after the release, so a failed transfer frees the link too.
  const int rv = qlsiusr_link_transfer_held(ctx, link, device, block, addr, data, size, dir);
  qlsiusr_link_release(ctx, link);
  return rv;
}

int qlsiusr_link_read(qsliusr_context* ctx, int link, int device, int block, uint32_t addr, uint32_t* data,
                      uint32_t size) {
  return qlsiusr_link_transfer(ctx, link, device, block, addr, data, size, 0);
}

int qlsiusr_link_write(qsliusr_context* ctx, int link, int device, int block, uint32_t addr, uint32_t* data,
                       uint32_t size) {
  return qlsiusr_link_transfer(ctx, link, device, block, addr, data, size, 1);
}

int qlsiusr_link_logdump(qsliusr_context* ctx, int link) {
  if (!usable(ctx, link)) return -EINVAL;
  if (!ctx->linkInitialized[link]) return -ENODEV;
  return simpleLinkCommand(ctx, link, QLSI_CMD_DEVICE_LOGDUMP, uint32_t(link));
}

int qlsiusr_link_client_reset(qsliusr_context* ctx, int link) {
  return reset(ctx, link, QLSI_RESET_CLIENT, "qlsiusr_link_client_reset");
}

int qlsiusr_link_host_reset(qsliusr_context* ctx, int link) {
  return reset(ctx, link, QLSI_RESET_HOST | QLSI_RESET_CLIENT, "qlsiusr_link_host_reset");
}

// Moves bits 0-9 up to lanes 1-10 and bits 10-11 to lanes 14-15; lane 0 is always marked present.
// 0x401 gives 0x4003: lanes 0, 1 and 14.
uint32_t qsliusr_presence_mask(uint32_t w) { return ((w & 0x3FF) << 1) | ((w & 0xC00) << 4) | 1; }

// Fills info with frame ID, revision, and the total, present and active lanes. On a frame with ID
// 3 the present lanes come from a register read over link 14 instead. The early returns leave info
// untouched, whereas a failed ioctl still fills it, so check the result first.
int qsliusr_get_frame_info(qsliusr_context* ctx, uint32_t* info) {
  static const char fn[] = "qsliusr_get_frame_info";
  if (!usable(ctx, 0)) {
    printf("%s link[%d] not initialized \n", fn, 0);
    return -EINVAL;
  }
  if (qsliusr_sem_lock(ctx->semid[0], ctx->lockTimeout) != 0) {
    printf("%s link[%d] sem tout \n", fn, 0);
    return -ETIMEDOUT;
  }
  if (!ctx->linkInitialized[0]) {
    ParamBlock init;
    // Issued directly because link 0 is already locked here; qlsiusr_link_initialize would wait
    // for that same lock. The zeroed block names link 0.
    if (ctx->backend->ioctl(QLSI_CMD_LINK_INITIALIZE, init.words, nullptr, 0) == 0) ctx->linkInitialized[0] = 1;
  }
  ParamBlock b;
  long rv = ctx->backend->ioctl(QLSI_CMD_GET_FRAME_INFO, b.words, nullptr, 0);
  qsliusr_sem_unlock(ctx->semid[0]);

  uint32_t words[5] = {b.get(QLSI_OFF_FRAME_ID), b.get(QLSI_OFF_PL_REVISION), b.get(QLSI_OFF_TOTAL_LANES),
                       b.get(QLSI_OFF_PRESENT_LANES), b.get(QLSI_OFF_ACTIVE_LANES)};
  if (rv == 0 && words[0] == kFrameId5RU) {
    const int link = kPresenceLink;
    if (!usable(ctx, link)) {
      printf("%s link[%d] not initialized \n", fn, link);
      return -EINVAL;
    }
    // Before the lock is taken, since this call locks the link itself.
    if (!ctx->linkInitialized[link]) qlsiusr_link_initialize(ctx, link);
    if (qsliusr_sem_lock(ctx->semid[link], ctx->lockTimeout) != 0) {
      printf("%s link[%d] sem tout \n", fn, link);
      return -ETIMEDOUT;
    }
    uint32_t presence = 0;
    // Reads one word at address 3 of device 0, block 0; the fields left at zero say so.
    ParamBlock read;
    read.set(QLSI_OFF_LINK, uint32_t(link));
    read.set(QLSI_OFF_ADDRESS, 3);
    read.set(QLSI_OFF_COUNT, 1);
    rv = ctx->backend->ioctl(QLSI_CMD_DEVICE_TRANSFER, read.words, &presence, sizeof presence);
    qsliusr_sem_unlock(ctx->semid[link]);
    // If the read fails, the module's own mask stays in place and the error becomes the function's
    // result.
    if (rv == 0) words[3] = qsliusr_presence_mask(presence);
  }
  if (info) std::memcpy(info, words, sizeof words);
  return int(rv);
}

// Flags of 0 look a set up without creating it. Removal hits every process that uses these keys:
// its next lock fails and makes it exit, so call this only once all of them are done.
void qsliusr_remove_semaphores(int semKeyBase) {
  for (int n = 0; n < kQsliLinks; ++n) {
    const int id = semget(semKeyBase + n, 1, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
  }
}
