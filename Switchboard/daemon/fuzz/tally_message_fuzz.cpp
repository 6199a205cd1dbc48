// Feeds bodies of SET "tally" to the tally distribution of Switchboard's bus
// client, over a database with every kind of tally display and routes to
// mirrored, labelled and routed destinations; a routed-tally pass follows
// each body. What would be sent is dropped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Switchboard/daemon/TallyDistributor.h"
#include "Switchboard/daemon/tests/TallyBench.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/testing/ScratchRoot.h"

namespace {

struct Harness {
  Harness() : bench((zorvix::setLogSink([](int, const std::string&) {}), root)) {
    for (int destination : {10, 12, 13, 20, 21, 30}) bench.routes->setSource(destination, LevelMask{1}, 1);
    distributor = std::make_unique<TallyDistributor>(*bench.database, *bench.routes, tallies,
                                                     [](TolkInternalMessage& m) { (void)m.frame(); },
                                                     std::chrono::hours(1));
  }
  zorvix::testkit::ScratchRoot root;
  daemontest::TallyBench bench;
  TallyStatus tallies;
  std::unique_ptr<TallyDistributor> distributor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CJSONPtr body(cJSON_Parse(text.c_str()));
  harness.distributor->handleTallyMessage(cJSON_GetObjectItemCaseSensitive(body.get(), "param"));
  harness.distributor->updateTallyRouted(false);
  return 0;
}
