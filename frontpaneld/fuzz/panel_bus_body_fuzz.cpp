// Bodies of RSP and NOT messages from any bus client, as the panel's bus
// client hands them to the engine: parameters, descriptors and alarms of
// any shape. The engine keeps stepping on the simulated panel afterwards.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/util/Utilities.h"
#include "frontpaneld/bus/LCDUITLKClient.h"
#include "platform/Log.h"
#include "sim/frontpanel/FrontPanelModel.h"

namespace {

using namespace zorvix::frontpanel;

class NoRequests : public PanelRequests {
 public:
  void sendGet(const std::string&, const cJSON*) override {}
  void sendSet(const std::string&, const cJSON*) override {}
};

struct Rig {
  Rig() {
    char folder[] = "/tmp/panel_bus_body_fuzz.XXXXXX";
    if (mkdtemp(folder) != nullptr) setenv("ZORVIX_ROOT", folder, 1);
    zorvix::setLogSink([](int, const std::string&) {});
  }
  std::unique_ptr<LCDUI> engine() {
    LCDUISettings settings;
    settings.selectWaitMs = 0;
    return std::make_unique<LCDUI>(menus, kDefaultMenuConfiguration, panel, display, requests, settings);
  }
  zorvix::sim::FrontPanelModel model;
  I2cDevPanelBus bus{model.openI2c()};
  FrontPanel panel{bus, kFrame2RU};
  DisplayConfiguration display{"/tmp"};
  NoRequests requests;
  MenuStructure menus = buildDefaultMenuStructure();
};

}  // namespace

// Every input builds the panel engine (a thread started and ended, the
// display's 1.5 ms clear waited out) and steps it six times on the simulated
// panel: the default 20,000 rounds took 80 s on a machine with every core
// busy. The sanitizer build does that several times slower. The libFuzzer
// build explores further.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const int zorvixFuzzReplayRounds = 1000;
#else
extern "C" const int zorvixFuzzReplayRounds = 2000;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  const std::string path = split == std::string::npos ? "system" : text.substr(0, split);
  CJSONPtr body(cJSON_Parse(split == std::string::npos ? text.c_str() : text.c_str() + split + 1));
  std::unique_ptr<LCDUI> ui = rig.engine();
  LCDUITLKClient::deliverBody(*ui, path, body.get());
  LCDUITLKClient::deliverBody(*ui, path, body.get());  // the same again: updates, not additions
  for (const int button : {kRight, kDown, kCentre, kUp, kLeft}) ui->tick({{kPress, button}});
  ui->tick({});
  rig.model.clearRecords();  // the model's write records would otherwise grow run after run
  return 0;
}
