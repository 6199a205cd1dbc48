#pragma once
// What the NVISION fuzz targets share: the filled status cache, a driven
// router's model, and the common input form: an offset byte, then chunks,
// each a length byte and that many bytes; after each chunk the oldest
// unanswered command is answered as a further byte picks, and a chunk of
// length 0 moves the clock past the time-outs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/util/Utilities.h"
#include "protobridge/nvision/NvisionRouter.h"
#include "protoframework/TolkaStatusCache.h"

namespace nvisionfuzz {

// Routes and protects on every fifth destination of 0..287, levels 0..7.
inline void fillCache(TolkaStatusCache& cache) {
  auto description = std::make_unique<CacheDescription>();
  description->destinationRanges.ranges = {{0, 287}, {1000, 1010}};
  description->sourceRanges.ranges = {{0, 287}};
  description->levelRanges.ranges = {{0, 7}, {40, 41}};
  cache.setDescription(std::move(description));
  for (int d = 0; d < 288; d += 5) {
    const auto level = static_cast<uint32_t>(d % 8);
    cache.applyOperation(RouteOperation(d, LevelMask{level}, (d * 7) % 288, false), false);
    cache.applyProtect(RouteOperation(d, LevelMask{level}, ProtectStatusItem(d % 3, static_cast<uint32_t>(d))),
                       false);
  }
}

// A driven router's model with matrices on levels 0 and 1, so that every
// answer a router may send reaches a real model too.
inline std::unique_ptr<ConnectedDevice> routerModel(bool serial) {
  CJSONPtr details = parseCJSONPtr(
      R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1","connectionPoint":"fuzz","details":{)"
      R"("matrix":[{"type":"SDI","firstOutput":0,"numOutputs":64,"firstInput":0,"numInputs":64,"numPartitions":1,)"
      R"("level":[[0]]},{"type":"AES","firstOutput":8,"numOutputs":64,"firstInput":8,"numInputs":64,)"
      R"("numPartitions":1,"level":[[1]]}]}})");
  DeviceConnectionDetails router;
  router.loadFromJSON(details.get());
  if (serial) return std::make_unique<NvisionSerialRouter>(router);
  return std::make_unique<NvisionEthernetRouter>(router);
}

// Runs one input through `conn`. `answer(pick, ids)` gives the bus message
// text for the byte `pick` and takes from `ids` what it answers.
template <class Connection, class Answer>
void feed(Connection& conn, long& seconds, std::deque<std::string>& ids, const uint8_t* data, size_t size,
          Answer answer) {
  conn.setOffset(size > 0 ? data[0] : 0);
  size_t at = size > 0 ? 1 : 0;
  while (at < size) {
    const size_t length = data[at++];
    if (length == 0) {
      seconds += 200;
      conn.expirePendingRequests();
      continue;
    }
    const size_t take = std::min(length, size - at);
    conn.receive(data + at, take);
    at += take;
    if (!ids.empty() && at < size) {
      const std::string text = answer(data[at++], ids);
      TolkInternalMessage message(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
      conn.handleTolkResponse(message);
    }
  }
  // The next input starts with nothing waiting and no half frame.
  seconds += 200;
  conn.expirePendingRequests();
  ids.clear();
}

}  // namespace nvisionfuzz
