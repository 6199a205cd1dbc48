// QSLIDaemon: owns the link device for every other process and serves its
// register transfers over a datagram socket.
#include <pthread.h>
#include <sched.h>
#include <syslog.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "link/QSLIDaemon/Backend.h"
#include "link/QSLIDaemon/DaemonOptions.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/Daemon.h"
#include "platform/InstanceLock.h"
#include "platform/Log.h"

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  int status = 0;
  const auto options = parseDaemonOptions(argc, argv, status);
  if (!options) return status;
  // Set before the service thread is created, which inherits the policy and priority.
  if (options->realtime) {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_RR);
    if (sched_setscheduler(0, SCHED_RR, &sp) != 0) {
      perror("Couldn't set priority and policy \n");
      return 1;
    }
  }
  if (options->daemonize && !zorvix::daemonizeIf(true, "QSLIDaemon")) {
    fprintf(stderr, "daemon error\n");
    return 1;
  }
  // Taken after detaching, so that the process that goes on running holds the lock, and before the
  // device is opened, so that a second daemon leaves without touching it.
  if (!zorvix::holdInstanceLock("QSLIDaemon")) return 1;
  openlog("QSLIDaemon", LOG_PID | LOG_NDELAY | (options->syslogToStderr ? LOG_PERROR : 0), LOG_LOCAL6);
  zorvix::setLogMaxPriority(options->logLevel);

  static qsliusr_context ctx;
  ctx.semKeyBase = options->semKeyBase;
  // qsliusr_open_interface keeps a backend that is already set; the device path then serves only
  // its error message.
  if (options->simulated) ctx.backend = zorvix::link::makeSimulatedBackend();
  const int rv = qsliusr_open_interface(&ctx, "/dev/zorvix_module");
  if (rv != 0) {
    fprintf(stderr, "QSLI DEVICE INIT FAILED, ERR=%d\n", rv);
    return 1;
  }

  try {
    std::vector<uint32_t> slots = qsliq::getActiveSlots(&ctx);
    for (uint32_t fixed : {0u, 14u, 15u}) slots.push_back(fixed);
    for (uint32_t s : slots) printf("SLOT: %u\n", s);

    qsliq::BackendSettings settings;
    settings.ringName = options->ringName;
    settings.ancStart = options->ancStart;
    settings.ancPeriod = options->ancPeriod;

    // An exception leaving the thread's function would terminate the process. It is carried over
    // here instead and rethrown after the join, when the thread can no longer be writing it.
    std::exception_ptr failure;
    std::thread service([&] {
      try {
        printf("QSLI DAEMON\n");
        qsliq::Backend backend(&ctx, slots, settings);
        backend.start();
        printf("QSLI serving\n");
        backend.run();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    // Pins the service thread to CPU 1. The result is ignored, so where that CPU does not exist
    // the thread runs unpinned.
    if (options->realtime) {
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      CPU_SET(1, &cpus);
      pthread_setaffinity_np(service.native_handle(), sizeof cpus, &cpus);
    }
    service.join();
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    fprintf(stderr, "QSLIDaemon: %s\n", e.what());
    return 1;
  }
  return 0;
}
