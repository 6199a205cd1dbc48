// The description's records are read from deviceInfo.json, which a user may
// have edited or a power cut may have damaged. Every record must load any
// JSON without crashing, and what it writes must load back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/AudioInfo.h"
#include "zorvixrouter/deviceinfo/AuxCards.h"
#include "zorvixrouter/deviceinfo/AuxInfo.h"
#include "zorvixrouter/deviceinfo/FrameStatusRecords.h"
#include "zorvixrouter/deviceinfo/HvkiCardInfo.h"
#include "zorvixrouter/deviceinfo/SFPInfo.h"
#include "zorvixrouter/deviceinfo/Sync.h"
#include "zorvixrouter/deviceinfo/Trigger.h"
#include "zorvixrouter/deviceinfo/VideoFormatInfo.h"

using namespace zorvix::deviceinfo;

namespace {

template <typename Record>
void roundTrip(const cJSON* item) {
  Record record;
  record.loadFromJSON(item);
  const std::string first = jsonToString(CJSONPtr(record.toJSON()));
  Record again;
  CJSONPtr back = parseCJSONPtr(first);
  again.loadFromJSON(back.get());
  if (jsonToString(CJSONPtr(again.toJSON())) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CJSONPtr tree(cJSON_ParseWithLength(text.data(), text.size()));
  if (!tree) return 0;
  const cJSON* item = tree.get();
  roundTrip<Trigger>(item);
  roundTrip<USB>(item);
  roundTrip<PSU>(item);
  roundTrip<Fan>(item);
  roundTrip<Alarm>(item);
  roundTrip<AUXInfo>(item);
  roundTrip<AUXInfoSlot>(item);
  roundTrip<SFPInfo>(item);
  roundTrip<AudioInfo>(item);
  roundTrip<VideoFormatInfo>(item);
  roundTrip<HvkiCardInfo>(item);
  Sync sync;
  sync.loadFromJSON(item);
  CJSONPtr syncJson(sync.toJSON());

  // Lookups over a slot read from the file.
  AuxCards cards;
  cards.slots.emplace_back();
  cards.slots.back().loadFromJSON(item);
  cards.audioSizes.emplace_back();
  cards.audioSizes.back().loadFromJSON(item);
  const std::string slot = cards.slots.back().id;
  for (int card = -1; card <= 2; ++card) {
    cards.isAuxCardMadi(slot, card);
    cards.getAuxCardFlag(slot, card);
    cards.getAuxCardChannels(slot, card);
    cards.auxCardHasInput(slot, card);
  }
  cards.getAudioSizeForSlot(slot);
  return 0;
}
