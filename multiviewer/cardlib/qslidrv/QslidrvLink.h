#pragma once
// The maintenance tool's own bottom of the card device access: instead of
// asking the link daemon, it opens the link device itself through the link
// user library, whose per-link semaphores keep it in step with the daemon and
// every other user. The dev_* operations above it are the same as everywhere.
//
// One process-wide context, made by the first operation that needs a link
// and kept until qslidrv_close. A context whose device could not be opened is
// kept as it is: the device is not tried again until then.
#include <chrono>
#include <functional>
#include <memory>

#include "link/QSLIDaemon/qsliusr/LinkBackend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "platform/SimulationSettings.h"

struct QslidrvSettings {
  // Makes the link device the context opens (null: the rooted "/dev/zorvix_module").
  std::function<std::unique_ptr<zorvix::link::LinkBackend>()> backend;
  int semKeyBase = 4096;
  std::chrono::milliseconds lockTimeout{5000};
  // Allocates the zero-filled context without throwing: null when memory is
  // short (none given: new (std::nothrow)). Tests make it fail.
  qsliusr_context* (*allocateContext)() = nullptr;
};

// The settings the environment asks for: the simulated module over the
// frame's boards when `simulated`, and its semaphore key base when given.
QslidrvSettings qslidrv_settings_of(const zorvix::SimulationSettings& env);
// Installs this bottom under the dev_* operations with these settings.
void qslidrv_install(QslidrvSettings settings);
// Installs it with the settings of the environment: ZORVIX_SIMULATED=1 the
// module in this process over the frame's simulated boards, and
// ZORVIX_SEM_KEY_BASE the semaphores' key base (both only under a path
// root). 0; 1 after printing the one line that names a bad value.
int qslidrv_install_from_environment();
// Closes the link and puts the daemon's client back under dev_*.
void qslidrv_uninstall();

// Client (remote) and host resets of a link: the library's result; -19 for a
// host reset of a link above 21.
int qslidrv_reset_remote(int link);
int qslidrv_reset(int link);
// -1 for a lane outside 0..15, else the reset of that lane's link.
int lane_reset_remote(const qsli_dev* d);
int lane_reset(const qsli_dev* d);
// Closes the link device and discards the context; 0.
int qslidrv_close();
// Once per lane table entry; the first call does the work. 0.
int qslidrv_close_all();
