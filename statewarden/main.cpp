// statewarden: owner of the bus object "system" (network settings, services,
// controller pair, identity and readings).
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/CommandLogRunner.h"
#include "platform/CommandRunner.h"
#include "platform/Daemon.h"
#include "platform/Log.h"
#include "statewarden/DeviceLabel.h"
#include "statewarden/PlatformSystemActions.h"
#include "statewarden/StatewardenOptions.h"
#include "statewarden/StatewardenService.h"
#include "statewarden/SystemState.h"

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  statewarden::StatewardenOptions options;
  const int exitCode = statewarden::parseOptions(argc, argv, options, stderr);
  // A negative result means carry on. Zero or more is the exit status of a run that ends here, so
  // 0 can end the program too.
  if (exitCode >= 0) return exitCode;
  if (!zorvix::detachIf(options.daemon)) {
    std::perror("Error creating daemon. Exiting.\n");
    return 1;
  }
  zorvix::logOpen("statewarden", LOG_LOCAL6, LOG_DEBUG);
  // The stop signals are taken on the main thread, by the service's event
  // loop (StatewardenService::run).
  if (!options.recordCommands.empty()) {
    // Installed before the actions and the state exist, so that commands issued while the state
    // loads are recorded as well.
    zorvix::setCommandRunner(std::make_shared<zorvix::CommandLogRunner>(options.recordCommands));
  }

  try {
    statewarden::PlatformSystemActions actions;
    // The state is given a pointer to the actions, so the actions are declared first and destroyed
    // last.
    SystemState state(SystemState::kFilePath, &actions);
    // The edition comes from the state's product, yet decides which commands the actions run. It
    // therefore has to be set between constructing the state and load().
    actions.setEdition({state.product(), state.isKvrEdition(), state.isZorvicoreProduct()});
    state.load();

    // Stays empty on products that are not frames; syncDeviceName is called either way.
    std::string label;
    if (state.isFrameProduct()) {
      label = statewarden::findDeviceLabel();
      statewarden::syncDeviceNameFile(label);
    }
    state.syncDeviceName(label);
    state.buildSystemDevice();

    statewarden::ServiceSettings settings;
    settings.prefix = options.prefix;
    settings.busPort = options.busPort;
    settings.scanPeriod = options.scanPeriod;
    statewarden::StatewardenService service(state, settings);
    // Blocks until the service stops. Exceptions from any step since the try end the process with
    // status 1.
    service.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
