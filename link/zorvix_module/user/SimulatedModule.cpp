/*
 * Binds the module's platform hooks to a board model: register access, clock, region claims and
 * bursts reach the BoardModel that each hook receives as its context. The constructor completes
 * the hook table and loads the module, ioctls pass straight through, and the destructor unloads
 * it. One process-wide flag admits a single instance at a time.
 */
#include "link/zorvix_module/user/SimulatedModule.h"

#include <atomic>
#include <cstdlib>

#include "platform/Log.h"

namespace zorvix::link {

namespace {

std::atomic<bool> loaded{false};

sim::BoardModel& boardOf(void* ctx) { return *static_cast<sim::BoardModel*>(ctx); }

// Initialisers are positional, so their order must follow the fields of zm_user_platform. The null
// context is filled in per instance.
const zm_user_platform kPlatform = {
    nullptr,
    [](void* ctx, uint32_t offset) { return boardOf(ctx).read32(offset); },
    [](void* ctx, uint32_t offset, uint32_t value) { boardOf(ctx).write32(offset, value); },
    [](void* ctx) { return boardOf(ctx).clock().nowNs(); },
    [](void* ctx, uint64_t ns) { boardOf(ctx).clock().advance(ns); },
    [](void* ctx, uint64_t, unsigned long) { return boardOf(ctx).requestRegion() ? 0 : -1; },
    [](void* ctx, uint64_t, unsigned long) { boardOf(ctx).releaseRegion(); },
    [](void*, const char* line) { zlog(LOG_INFO, "%s", line); },
    [](void* ctx, uint32_t offset, const uint32_t* src, unsigned int words) {
      boardOf(ctx).writeBurst(offset, src, words);
    },
    [](void* ctx, uint32_t offset, uint32_t* dst, unsigned int words) { boardOf(ctx).readBurst(offset, dst, words); },
};

}  // namespace

SimulatedModule::SimulatedModule(sim::BoardModel& board, long memSize) : board_(board) {
  if (loaded.exchange(true)) std::abort();  // a second module in one process would share its state
  zm_user_platform platform = kPlatform;
  platform.ctx = &board_;
  zm_user_load(&platform, memSize < 0 ? long(board_.frame().regionSize) : memSize);
}

SimulatedModule::~SimulatedModule() {
  zm_user_unload();
  // Cleared after the unload, so another instance cannot load while this one is being torn down.
  loaded = false;
}

long SimulatedModule::ioctl(zm_user_file& file, unsigned int cmd, void* block, void* data, size_t dataBytes) {
  return zm_user_ioctl(&file, cmd, block, data, dataBytes);
}

}  // namespace zorvix::link
