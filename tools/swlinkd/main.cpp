// swlinkd: the Ethernet switch joining the controller's uplinks to the frame.
//   swlinkd init                         programs the switch for start-up
//   swlinkd daemon | damone              watches the uplinks (damone: whatever the backplane mode)
//   swlinkd phy|mv|mvphy DEV REG [VAL]   reads or writes one register
// Under a path root, ZORVIX_SIMULATED=1 puts it on the simulated link,
// ZORVIX_SEM_KEY_BASE gives the link's semaphore keys and
// ZORVIX_FOREGROUND=1 keeps the daemon from detaching.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "link/QSLIDaemon/qsliusr/LinkBackend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/Daemon.h"
#include "platform/Log.h"
#include "platform/SimulationSettings.h"
#include "tools/swlinkd/SwitchBus.h"
#include "tools/swlinkd/Uplinks.h"

namespace {

void usage(FILE* to, const char* program) {
  fprintf(to, "usage: %1$s phy|mv|mvphy <phy> <reg> [<val>]\n       %1$s init|daemon|damone\n", program);
}

void help(const char* program) {
  usage(stdout, program);
  printf("  --help   this text\n"
         "Under ZORVIX_ROOT: ZORVIX_SIMULATED=1 the simulated link, ZORVIX_SEM_KEY_BASE=N the link's\n"
         "semaphore keys, ZORVIX_FOREGROUND=1 the daemon stays in the foreground.\n");
}

// Device, PHY and register numbers are five bits on the SMI bus, values sixteen.
unsigned number(const char* word, unsigned mask) { return unsigned(strtoul(word, nullptr, 0)) & mask; }

int registerCommand(swlinkd::SwitchBus& bus, const char* command, int argc, char** argv) {
  const bool phy = strcmp(command, "phy") == 0, mv = strcmp(command, "mv") == 0,
             mvphy = strcmp(command, "mvphy") == 0;
  if (!phy && !mv && !mvphy) {
    fprintf(stderr, "incorrect first argument\n");
    bus.release();
    return 1;
  }
  const int dev = int(number(argv[2], 31));
  const int reg = int(number(argv[3], 31));
  int rc;
  if (argc > 4) {
    const uint32_t value = number(argv[4], 0xFFFF);
    rc = mvphy ? bus.mvphyWrite(dev, reg, value) : bus.cpldWrite(dev, reg, value);
    if (rc != 0) fprintf(stderr, "write of %02x:%02x failed\n", dev, reg);
  } else {
    uint32_t value = 0;
    rc = mvphy ? bus.mvphyRead(dev, reg, &value) : bus.cpldRead(dev, reg, &value);
    if (rc == 0)
      printf("%02x:%02x = %04x\n", dev, reg, value);
    else
      fprintf(stderr, "read of %02x:%02x failed\n", dev, reg);
  }
  bus.release();
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    help(argv[0]);
    return 0;
  }
  zorvix::SimulationSettings settings;
  try {
    settings = zorvix::simulationSettings();
  } catch (const zorvix::SimulationSettingsError& e) {
    fprintf(stderr, "swlinkd: %s\n", e.what());
    return 1;
  }

  std::unique_ptr<qsliusr_context> ctx(new (std::nothrow) qsliusr_context);
  if (!ctx) {
    fprintf(stderr, "qsli Malloc failure\n");
    return 1;
  }
  if (settings.simulated) ctx->backend = zorvix::link::makeSimulatedBackend();
  if (settings.semKeyBase) ctx->semKeyBase = *settings.semKeyBase;
  swlinkd::SwitchBus bus(ctx.get());
  bus.open();  // a link that did not open fails every access, and says so
  openlog("mv88e63-driver", LOG_CONS | LOG_PID, LOG_AUTH);
  zorvix::setLogMaxPriority(LOG_NOTICE);

  if (argc < 2) {
    usage(stderr, argv[0]);
    return 1;
  }
  const char* command = argv[1];
  if (strcmp(command, "init") == 0) return swlinkd::swInit(bus);
  if (strcmp(command, "daemon") == 0 || strcmp(command, "damone") == 0)
    return swlinkd::runDaemon(bus, strcmp(command, "daemon") == 0, settings.foreground);
  if (argc < 4) {
    usage(stderr, argv[0]);
    bus.release();
    return 1;
  }
  return registerCommand(bus, command, argc, argv);
}
