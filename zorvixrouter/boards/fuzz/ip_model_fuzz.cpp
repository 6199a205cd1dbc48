// The IP board's network, PTP, stream and port records are loaded from the
// device description file (which a user may have edited or a power cut
// damaged) and built from the processors' replies. Loading must not crash
// whatever the types, and what loads must write back to JSON that loads to
// the same form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/boards/IpIdFixups.h"
#include "zorvixrouter/boards/NetAddress.h"
#include "zorvixrouter/boards/PTPInfo.h"
#include "zorvixrouter/boards/ZorvixEmberPort.h"
#include "zorvixrouter/boards/ZorvixIPPort.h"
#include "zorvixrouter/boards/ZorvixIPSysPTP.h"
#include "zorvixrouter/boards/ZorvixIOStream.h"

using namespace zorvix::boards;

namespace {

// Loads the tree into a fresh T, writes it, loads that into another fresh T
// and requires the same text.
template <typename T, typename Write>
void roundTrip(const cJSON* tree, Write write, T first, T second) {
  first.loadFromJSON(tree);
  const std::string text = write(first);
  CJSONPtr back = parseCJSONPtr(text);
  second.loadFromJSON(back.get());
  if (write(second) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});  // every difference is logged
    return true;
  }();
  (void)quiet;
  CJSONPtr tree(cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size));
  if (!tree) return 0;

  auto plain = [](const auto& object) { return jsonToString(CJSONPtr(object.toJSON())); };
  roundTrip(tree.get(), plain, NetAddress(), NetAddress());
  roundTrip(tree.get(), plain, PTPInfo(), PTPInfo());
  roundTrip(tree.get(), plain, ZorvixIPSysPTP(), ZorvixIPSysPTP());
  roundTrip(tree.get(), plain, ZorvixEmberPort(), ZorvixEmberPort());

  for (int direction : {1, 2}) {
    auto stream = makeIOStream(direction);
    stream->loadFromJSON(tree.get());
    const std::string file = jsonToString(CJSONPtr(stream->toJSON(true)));
    auto again = makeIOStream(direction);
    CJSONPtr back = parseCJSONPtr(file);
    again->loadFromJSON(back.get());
    if (jsonToString(CJSONPtr(again->toJSON(true))) != file) std::abort();
    CJSONPtr shown(stream->toJSON(false));
    stream->isEqual(*again);
    stream->configurationDiffers(*again);
    stream->statusDiffers(*again);
  }

  ZorvixIPPort port("slot1.port1", "port1");
  port.loadFromJSON(tree.get());
  const std::string file = jsonToString(CJSONPtr(port.toJSON(true)));
  ZorvixIPPort copy("slot1.port1", "port1");
  CJSONPtr back = parseCJSONPtr(file);
  copy.loadFromJSON(back.get());
  if (jsonToString(CJSONPtr(copy.toJSON(true))) != file) std::abort();
  // The port against its own streams as a processor's report, then against none.
  ZorvixIPPort::StreamList records;
  for (int direction : {1, 2}) {
    for (int i = 0; i < port.getStreamCount(direction); ++i) {
      auto record = makeIOStream(direction);
      record->copyFrom(*port.getStream(direction, i));
      records.push_back(std::move(record));
    }
  }
  copy.reconcileStreams(records);
  copy.reconcileStreams({});
  if (copy.getStreamCount(1) != 0 || copy.getStreamCount(2) != 0) std::abort();

  idNumbersToTexts(tree.get(), "id");
  idTextsToNumbers(tree.get(), "session-id");
  return 0;
}
