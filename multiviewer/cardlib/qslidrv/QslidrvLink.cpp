/*
 * Puts the link driver's user library behind the interface that dev_set_bottom takes. One static
 * object holds the settings and a single driver context, which all links share. Installing only
 * stores the settings and registers the object; the context is created by the first open and lives
 * until close. The free functions are thin entries to that object.
 */
#include "multiviewer/cardlib/qslidrv/QslidrvLink.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "multiviewer/cardlib/Log.h"

namespace {

constexpr const char* kLinkDevice = "/dev/zorvix_module";

class QslidrvBottom : public CardLinkBottom {
 public:
  void configure(QslidrvSettings settings) {
    // An open context was built from the old settings, so it is closed and the next open builds
    // one from the new.
    close();
    settings_ = std::move(settings);
  }

  int open() override {
    if (ctx_) return 0;  // opened, or failed once: not tried again before close
    // A tool short of memory says so and fails the operation; it must not
    // end on an exception it never catches.
    ctx_.reset(settings_.allocateContext ? settings_.allocateContext() : new (std::nothrow) qsliusr_context());
    if (!ctx_) return kDevNoMemory;
    ctx_->semKeyBase = settings_.semKeyBase;
    ctx_->lockTimeout = settings_.lockTimeout;
    // The backend has to be in place before the interface is opened through the context.
    if (settings_.backend) ctx_->backend = settings_.backend();
    return qsliusr_open_interface(ctx_.get(), kLinkDevice);
  }

  int initLink(int link) override {
    // Needs a context from open, and a link within the array, as neither is checked here.
    if (ctx_->linkInitialized[link]) return 0;
    const int r = qlsiusr_link_initialize(ctx_.get(), link);
    if (r == 0) return 0;
    std::printf("link INIT FAILED link[%d]  ERR=%d\n", link, r);
    std::fflush(stdout);
    // The driver's own code is only printed; callers get kDevNoLink whatever the cause.
    return kDevNoLink;
  }

  int transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write) override {
    const int r = qlsiusr_link_transfer(ctx_.get(), link, dev, blk, static_cast<uint32_t>(addr), data,
                                        static_cast<uint32_t>(count), write ? 1 : 0);
    if (link_log_enabled()) {
      log_msg(7, "link %s lane %d dev %d blk %d addr 0x%x count %d: result %d\n", write ? "write" : "read", link, dev,
              blk, static_cast<unsigned>(addr), count, r);
    }
    return r;
  }

  int reset(int link, bool host) {
    const char* name = host ? "qslidrv_reset" : "qslidrv_reset_remote";
    const int ready = qslidrv_init_new(nullptr, link);
    // A failed init is reported but does not end the call: the reset is still tried as long as a
    // context exists.
    if (ready != 0) {
      std::printf("%s cannot init r=%d\n", name, ready);
      std::fflush(stdout);
    }
    // Without a context (no memory for it) there is nothing to reset through.
    if (!ctx_) return ready;
    qsliusr_context* ctx = ctx_.get();
    const int r = host ? qlsiusr_link_host_reset(ctx, link) : qlsiusr_link_client_reset(ctx, link);
    if (r != 0) {
      // strerror wants a positive number, and the driver's result may have either sign: -5 is
      // looked up as 5.
      std::printf("%s Link[%d] failed r=%d (%s)\n", name, link, r, std::strerror(r < 0 ? -r : r));
      std::fflush(stdout);
    }
    return r;
  }

  void close() {
    // Without a context this does nothing, so closing twice is harmless.
    if (!ctx_) return;
    qsliusr_close_interface(ctx_.get());
    ctx_.reset();
  }

 private:
  QslidrvSettings settings_;
  std::unique_ptr<qsliusr_context> ctx_;
};

QslidrvBottom gBottom;

}  // namespace

void qslidrv_install(QslidrvSettings settings) {
  gBottom.configure(std::move(settings));
  dev_set_bottom(&gBottom);
}

QslidrvSettings qslidrv_settings_of(const zorvix::SimulationSettings& env) {
  QslidrvSettings settings;
  // A factory is stored, not a backend, so each newly opened context gets one of its own.
  if (env.simulated) settings.backend = [] { return zorvix::link::makeSimulatedBackend(); };
  if (env.semKeyBase) settings.semKeyBase = *env.semKeyBase;
  return settings;
}

int qslidrv_install_from_environment() {
  try {
    qslidrv_install(qslidrv_settings_of(zorvix::simulationSettings()));
  } catch (const zorvix::SimulationSettingsError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

void qslidrv_uninstall() {
  // The context is closed while the object is still registered, then the device layer lets go of
  // it.
  gBottom.close();
  dev_set_bottom(nullptr);
}

int qslidrv_reset_remote(int link) { return gBottom.reset(link, false); }

int qslidrv_reset(int link) {
  if (link > kDevMaxLink) return kDevNoLink;
  return gBottom.reset(link, true);
}

int lane_reset_remote(const qsli_dev* d) {
  if (d->lane < 0 || d->lane >= kDevLanes) return -1;
  return qslidrv_reset_remote(d->lane);
}

int lane_reset(const qsli_dev* d) {
  if (d->lane < 0 || d->lane >= kDevLanes) return -1;
  return qslidrv_reset(d->lane);
}

int qslidrv_close() {
  gBottom.close();
  return 0;
}

int qslidrv_close_all() {
  // The lanes share one context, so the first pass closes it and the others find nothing to do.
  for (int lane = 0; lane < kDevLanes; ++lane) qslidrv_close();
  return 0;
}
