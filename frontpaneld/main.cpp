// frontpaneld: the front panel's LCD menus, keys and LEDs, on the bus as
// "LCDUIClient" (connID 7). The frame's options and the project's own are
// listed by --help; every other option prints the frame's help.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <strings.h>
#include <thread>

#include "frontpaneld/DisplayConfiguration.h"
#include "frontpaneld/FrontpaneldOptions.h"
#include "frontpaneld/TestModes.h"
#include "frontpaneld/bus/LCDUITLKClient.h"
#include "frontpaneld/engine/LCDUI.h"
#include "frontpaneld/engine/LCDUIThread.h"
#include "frontpaneld/hardware/AxiIic.h"
#include "frontpaneld/hardware/RegisterWindow.h"
#include "platform/Daemon.h"
#include "platform/InstanceLock.h"
#include "platform/I2cBus.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UioWindow.h"
#include "sim/frontpanel/FrontPanelModel.h"

using namespace zorvix::frontpanel;
using zorvix::zlog;

namespace {

// The engine, once it exists: the I2C controller asks it to re-initialise
// the devices after every reset of the controller.
std::atomic<LCDUI*> gEngine{nullptr};

// A plain function that carries no engine of its own, so it finds the engine through gEngine.
// While that is null, before the engine is built or after it is detached, a request does nothing.
void requestPeripheralReinit() {
  if (LCDUI* ui = gEngine.load()) ui->requestPeripheralReinit();
}

// The panel on the path the frame chose: the register window's I2C
// controller or i2c-dev, on the real devices or on a simulated panel.
struct PanelHardware {
  // The order of these members matters: they are destroyed from the last to the first. The panel
  // refers to the bus, and the register-window bus to the registers, so each user goes before what
  // it uses, and the window and the model go last.
  std::unique_ptr<zorvix::sim::FrontPanelModel> model;
  zorvix::UioWindow window;
  std::unique_ptr<zorvix::WordRegisters> registers;
  std::unique_ptr<PanelBus> bus;
  std::unique_ptr<FrontPanel> panel;

  // Shows the last state in the simulated panel's view before the process ends.
  int exit(int status) {
    // There is a model only with the simulated panel; on real devices the status just passes
    // through.
    if (model) model->flushView();
    return status;
  }
};

// 0 on success, else the exit status.
int openPanel(const FrontpaneldOptions& options, bool registerWindow, PanelHardware& hw) {
  if (options.simulatedPanel) {
    zorvix::sim::FrontPanelModelOptions simulated;
    simulated.rootDir = zorvix::rootPrefix();
    // The model takes its size from the options, so main settles the frame size before it calls
    // openPanel.
    simulated.fiveRu = options.frameSize == kFrame5RU;
    hw.model = std::make_unique<zorvix::sim::FrontPanelModel>(simulated);
  }
  if (registerWindow) {
    // Both branches leave a WordRegisters behind, so the controller below is the same code on the
    // simulated panel and on the mapped window.
    if (hw.model) {
      hw.registers = hw.model->openRegisters();
    } else {
      if (!mapAxiIicController(hw.window)) return 255;
      hw.registers = std::make_unique<zorvix::MappedWordRegisters>(hw.window.words(), hw.window.wordCount());
    }
    auto controller = std::make_unique<AxiIic>(*hw.registers);
    // The request is set before the reset, so it is in place for every reset from here on. During
    // this first one gEngine is still null and nothing is re-initialised; runDaemon does that
    // itself once the display settings are loaded.
    controller->setReinitRequest(requestPeripheralReinit);
    controller->reset();
    hw.bus = std::move(controller);
  } else {
    std::unique_ptr<zorvix::I2cBus> device = hw.model ? hw.model->openI2c() : zorvix::openI2cDevice("/dev/i2c-1");
    if (!device) {
      std::perror("open /dev/i2c-1");
      return 1;
    }
    hw.bus = std::make_unique<I2cDevPanelBus>(std::move(device));
  }
  hw.panel = std::make_unique<FrontPanel>(*hw.bus, options.frameSize);
  return 0;
}

// Brings the panel up in the order its parts depend on each other: bus client, LED settings,
// menus, engine, panel thread. It then blocks until a stop signal and takes them down in reverse.
// Returns 0 after a stop, or 1 when the engine cannot be built.
int runDaemon(const FrontpaneldOptions& options, PanelHardware& hw, const zorvix::StopSignals& stop) {
  std::printf("OVERRIDE_DFLAG SET. d_flag = %d\n", options.daemon ? 1 : 0);
  LCDUITLKClient client("localhost", options.busPort);
  client.addSubscription("device");
  client.connect();

  DisplayConfiguration display;
  // With recreate set, load is not called at all, so nothing from the old file mixes with the
  // defaults. Without it, a non-zero result from load leads to the defaults as well.
  if (options.recreate || display.load() != 0) {
    std::printf("Re-creating lcd display options...\n");
    display.setDefaults();
  }
  display.save(false);
  hw.panel->reinitPeripherals(display);

  const std::string menuFile = menuFilePath(options.menuFile);
  if (!options.menuFile) std::printf("Menu structure filename not set. Using default: %s\n", menuFile.c_str());
  std::string configuration = kDefaultMenuConfiguration;
  if (options.configuration) {
    configuration = *options.configuration;
  } else {
    std::printf("Menu configuration not set. Using default: %s\n", configuration.c_str());
  }
  MenuStructure menus;
  std::string reason;
  // Recreating overwrites the menu file without setting it aside; only a file that fails to load
  // goes through setAsideMenuFile.
  if (options.recreate) {
    std::printf("Re-creating lcd menu structures...\n");
    menus = buildDefaultMenuStructure();
    saveMenuStructureFile(menuFile, menus);
  } else if (!loadMenuStructureFile(menuFile, menus, reason)) {
    std::fprintf(stderr, "Error loading %s: %s. Creating default structure\n", menuFile.c_str(), reason.c_str());
    menus = buildDefaultMenuStructure();
    // When the old file could not be moved out of the way it is not overwritten, and the built-in
    // menus serve from memory for this run.
    if (setAsideMenuFile(menuFile)) saveMenuStructureFile(menuFile, menus);
  }

  LCDUISettings settings;
  settings.selectWaitMs = options.scaled(settings.selectWaitMs);
  std::unique_ptr<LCDUI> ui;
  try {
    // The engine's constructor throws when it cannot use the configuration: "-g Nope" ends here
    // with status 1. The client is already connected by then, so the handler closes it.
    ui = std::make_unique<LCDUI>(menus, configuration, *hw.panel, display, client, settings);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    client.close();
    return 1;
  }
  // The engine is published to the controller and the bus client only once fully built, and before
  // init, so that both can reach it while it starts.
  gEngine = ui.get();
  client.attach(ui.get());
  ui->init();
  {
    // This block bounds the life of the thread object, which refers to the engine and the panel:
    // it is destroyed before the engine is detached and freed.
    LCDUIThread thread(*ui, *hw.panel);
    thread.start();
    std::printf("frontpaneld: panel running\n");
    stop.wait();
  }
  // The bus thread and the controller stop calling into the engine before it goes.
  client.attach(nullptr);
  gEngine = nullptr;
  client.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  FrontpaneldOptions options;
  const int status = parseFrontpaneldOptions(argc, argv, options, stdout, stderr,
                                             [] { return zorvix::detachIf(true, false); });
  // A negative status means carry on; zero or more is the exit status of a run that ends with its
  // options, such as one that prints the help. Such a run ends before the instance lock is tried.
  if (status >= 0) return status;
  if (!zorvix::holdInstanceLock("frontpaneld")) return 1;
  // Before any thread starts: the test modes and the daemon end on SIGTERM.
  const zorvix::StopSignals stop;
  zorvix::logOpen("frontpaneld", LOG_LOCAL6, LOG_DEBUG);
  zlog(LOG_INFO, "TolkaConnect LCD Controller\n");

  const std::string product = readProduct();
  if (product.empty()) {
    std::printf("ERROR, unknown product\n");
    return 2;
  }
  // Only an unknown size is filled in, so a size forced by option wins: "-u 2" on a 5RU product
  // stays 2RU. The comparison ignores case, so "ZORVIX-5RU" matches too.
  if (options.frameSize == kFrameUnknown && strcasecmp(product.c_str(), "Zorvix-5ru") == 0) {
    zlog(LOG_INFO, "Zorvix-5ru device detected.\n");
    std::printf("Zorvix-5ru device detected.\n");
    options.frameSize = kFrame5RU;
  }
  PanelHardware hw;
  if (const int failed = openPanel(options, usesRegisterWindow(options.frameSize, product), hw)) return failed;
  FrontPanel& panel = *hw.panel;

  if (options.message) {
    panel.lcdInit();
    panel.lcdWriteLine(0, *options.message);
    // With a colour given as well, the run goes on, so one call can set both the text and the
    // LEDs.
    if (!options.colour) return hw.exit(0);
  }
  const auto pause = [&](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(options.scaled(ms))); };
  // A wait of zero milliseconds only polls for a stop, so the test loops can ask between steps
  // without being held up.
  const auto keepGoing = [&] { return !stop.waitFor(std::chrono::milliseconds(0)); };
  // A colour takes precedence over the test modes: "-c FF0000 -t" sets the LEDs and runs no test.
  // Among several test options the first one checked here wins.
  if (!options.message && !options.colour) {
    if (options.lcdTest) {
      runLcdTest(panel, keepGoing);
      return hw.exit(0);
    }
    if (options.buttonTest) {
      runButtonTest(panel, stdout, pause, keepGoing);
      return hw.exit(0);
    }
    if (options.waveTest) {
      runWaveLedTest(panel, pause);
      return hw.exit(0);
    }
    if (options.ethernetTest) {
      runEthernetLedTest(panel, pause);
      return hw.exit(0);
    }
  }
  if (options.colour) {
    // Read as hexadecimal RRGGBB: "FF8000" gives 0xFF8000, hence red 255, green 128 and blue 0.
    // Bits above the lowest 24 are masked off.
    const unsigned long rgb = std::strtoul(options.colour->c_str(), nullptr, 16);
    panel.initLedDrivers();
    panel.setWaveLedColour(kAllWaveLeds, static_cast<int32_t>((rgb >> 16) & 0xFF),
                           static_cast<int32_t>((rgb >> 8) & 0xFF), static_cast<int32_t>(rgb & 0xFF));
    return hw.exit(0);
  }
  return hw.exit(runDaemon(options, hw, stop));
}
