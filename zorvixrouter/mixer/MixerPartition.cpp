/*
 * Keeps one partition's strips, converts them to and from JSON, and steers what its Monitor bus
 * hears. With no solo the Monitor is fed from the Master; soloed buses feed it through their own
 * matrix columns, and soloed inputs through sends into the Monitor bus itself. The solo lists and
 * count decide which feed updateMonitorFeed() writes, and clearSolos() returns to the Master feed.
 * Monitor and Master are looked up once and cached, so the buses must be in place before the first
 * lookup.
 */
#include "zorvixrouter/mixer/MixerPartition.h"

#include <fmt/format.h>

#include "platform/Log.h"
#include "zorvixrouter/mixer/Mixer.h"
#include "zorvixrouter/mixer/MixerJson.h"

namespace zorvix::mixer {

MixerPartition::MixerPartition(Mixer* mixer, int id, std::string name, int stereo)
    : id_(id), name_(std::move(name)), stereo_(stereo), mixer_(mixer) {
  soloedOutputs_.reserve(10);
  soloedInputs_.reserve(10);
}

// The copy refers to the same Channel objects, but starts without solos and with its Monitor and
// Master not yet looked up.
MixerPartition::MixerPartition(const MixerPartition& other)
    : MixerPartition(other.mixer_, other.id_, other.name_, other.stereo_) {
  inputStrips_ = other.inputStrips_;
  outputStrips_ = other.outputStrips_;
}

// Takes over the other partition's strips but not its solo state. This partition's own solos are
// forgotten without any hardware write, so a caller that needs them muted must call clearSolos()
// first.
MixerPartition& MixerPartition::operator=(const MixerPartition& other) {
  if (this == &other) return *this;
  id_ = other.id_;
  name_ = other.name_;
  stereo_ = other.stereo_;
  mixer_ = other.mixer_;
  inputStrips_ = other.inputStrips_;
  outputStrips_ = other.outputStrips_;
  soloedOutputs_.clear();
  soloedInputs_.clear();
  soloCount_ = 0;
  masterSoloed_ = 0;
  // The cached buses belong to the replaced strip list, so they have to be looked up again.
  monitorCache_.reset();
  masterCache_.reset();
  monitorLooked_ = masterLooked_ = false;
  return *this;
}

// ---- stored and live forms ------------------------------------------------------------

bool MixerPartition::loadFromJSON(const cJSON* element) {
  // On failure this partition stays as it was.
  if (!cJSON_IsObject(element)) return false;
  // Starting from -1 makes a missing id fail the same check as a negative one; id 0 is accepted.
  int id = -1;
  json::readInt(element, "id", id);
  if (id < 0) {
    zlog(LOG_ERR, "Mixer: %s", "Broken mixer partition data - ID not found!");
    return false;
  }
  int stereo = 0;
  json::readInt(element, "stereo", stereo);
  std::string name;
  json::readString(element, "name", name);
  // Everything is gathered in a separate partition and assigned at the end, which also resets the
  // solo state and the cached buses.
  MixerPartition fresh(mixer_, id, name, stereo);
  router::ZorvixQSLIDirect* link = mixer_ ? mixer_->link() : nullptr;

  // Each list holds one kind of strip: an input strip among the buses (or a
  // bus among the inputs) would have none of the parts its list is used for.
  struct List {
    const char* key;
    const char* what;
    int type;
    StripList& into;
  } lists[] = {{"channelstrips", "Input", Channel::kInputStrip, fresh.inputStrips_},
               {"outputstrips", "Output", Channel::kOutputStrip, fresh.outputStrips_}};
  for (List& list : lists) {
    const cJSON* strip = nullptr;
    // A missing list simply gives no iterations. A strip of the wrong type or one that fails to
    // load is logged and left out, and the partition still loads with the rest.
    cJSON_ArrayForEach(strip, json::member(element, list.key)) {
      int type = 0;
      json::readInt(strip, "type", type);
      if (type != list.type) {
        zlog(LOG_ERR, "Mixer: %s parsing failed - unknown type", list.what);
        continue;
      }
      int stripId = -1;
      json::readInt(strip, "id", stripId);
      auto channel = std::make_shared<Channel>(link, type, Channel::kNoOutput, "", stripId, -1, id,
                                               std::vector<std::string>{});
      if (channel->loadFromJSON(strip, id)) {
        list.into.push_back(std::move(channel));
      } else {
        zlog(LOG_ERR, "Mixer: %s",
             fmt::format("{} parsing failed! partition ID = {}, Channel ID = {}", list.what, id, stripId).c_str());
      }
    }
  }
  *this = fresh;
  return true;
}

// The caller owns the returned object. The mode affects only the strips; the partition's own
// members are the same in both forms.
cJSON* MixerPartition::toJSON(int mode) const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "id", id_);
  cJSON_AddStringToObject(object, "name", name_.c_str());
  cJSON_AddNumberToObject(object, "stereo", stereo_);
  cJSON* inputs = cJSON_AddArrayToObject(object, "channelstrips");
  for (const auto& strip : inputStrips_) cJSON_AddItemToArray(inputs, strip->toJSON(mode));
  cJSON* outputs = cJSON_AddArrayToObject(object, "outputstrips");
  for (const auto& strip : outputStrips_) cJSON_AddItemToArray(outputs, strip->toJSON(mode));
  return object;
}

// ---- the Monitor feed ------------------------------------------------------------------

namespace {

// If several buses have the type, the first in list order wins.
std::shared_ptr<Channel> firstOfType(const MixerPartition::StripList& buses, int outputType) {
  for (const auto& bus : buses) {
    if (bus->outputType() == outputType) return bus;
  }
  return nullptr;
}

}  // namespace

// The flag is separate from the pointer so that "no Monitor" is remembered too, instead of
// searching again on each call.
std::shared_ptr<Channel> MixerPartition::getMonitor() {
  if (!monitorLooked_) {
    monitorCache_ = firstOfType(outputStrips_, Channel::kMonitor);
    monitorLooked_ = true;
  }
  return monitorCache_;
}

std::shared_ptr<Channel> MixerPartition::getMaster() {
  if (!masterLooked_) {
    masterCache_ = firstOfType(outputStrips_, Channel::kMaster);
    masterLooked_ = true;
  }
  return masterCache_;
}

// Pairs the Monitor's ports with the source's by position, left to left and right to right; a port
// without a counterpart is skipped.
void MixerPartition::writeMonitorSource(const std::vector<int>& sourcePorts, uint32_t word) {
  const std::shared_ptr<Channel> monitor = getMonitor();
  if (!monitor || !mixer_) return;
  const std::vector<int>& rows = monitor->getPortNumbers();
  for (size_t i = 0; i < rows.size() && i < sourcePorts.size(); ++i) {
    const int row = rows[i];
    const int column = sourcePorts[i];
    if (!isBusPort(row) || !isBusPort(column)) continue;
    // Row is the Monitor port and column the source port: Monitor ports 15 and 16 fed from 1 and 2
    // use words 14 * 64 + 0 = 896 and 15 * 64 + 1 = 961.
    writeMixerWord(mixer_->link(), kOutputMatrixBlock, uint32_t(row - 1) * kBusPorts + uint32_t(column - 1), word);
  }
}

void MixerPartition::writeMonitorSend(const Channel& strip, uint32_t word) {
  const std::shared_ptr<Channel> monitor = getMonitor();
  if (!monitor || !mixer_) return;
  const std::vector<int>& bus = monitor->getPortNumbers();
  const std::vector<int>& inputs = strip.getPortNumbers();
  // front() below needs at least one element.
  if (inputs.empty()) return;
  for (size_t i = 0; i < bus.size(); ++i) {
    // With equal port counts the inputs pair up by position; otherwise the first input feeds every
    // Monitor port, so a single input 5 is heard on both sides.
    const int e = inputs.size() == bus.size() ? inputs[i] : inputs.front();
    if (!isBusPort(bus[i]) || !isInputPort(e)) continue;
    writeMixerWord(mixer_->link(), busRowBlock(bus[i]), busRowAddress(bus[i], e), word);
  }
}

// Callers must have checked that a Monitor exists. A muted Master silences the Monitor only while
// nothing is soloed, so a solo can still be heard with the Master muted.
uint32_t MixerPartition::monitorWord() {
  const std::shared_ptr<Channel> master = getMaster();
  return getMonitor()->gainWord(master && master->mute() && soloCount_ == 0);
}

// Soloed buses take precedence over soloed inputs. Only the cells of the active feed are written;
// switching the previous feed off is left to the caller.
void MixerPartition::updateMonitorFeed() {
  const std::shared_ptr<Channel> monitor = getMonitor();
  const std::shared_ptr<Channel> master = getMaster();
  if (!monitor || !master) return;
  const uint32_t word = monitorWord();
  if (soloCount_ == 0) {
    writeMonitorSource(master->getPortNumbers(), word);
  } else if (!soloedOutputs_.empty()) {
    for (const auto& bus : soloedOutputs_) writeMonitorSource(bus->getPortNumbers(), word);
  } else if (!soloedInputs_.empty()) {
    writeMonitorSource(monitor->getPortNumbers(), word);
  }
}

// Does nothing, and keeps the solo lists, when the Monitor or Master is missing or has no ports.
// The result tells whether a setSolo(false) call reported a change.
bool MixerPartition::clearSolos() {
  const std::shared_ptr<Channel> monitor = getMonitor();
  const std::shared_ptr<Channel> master = getMaster();
  if (!monitor || !master || monitor->getPortNumbers().empty() || master->getPortNumbers().empty()) return false;
  bool changed = false;
  for (const auto& strip : soloedInputs_) {
    writeMonitorSend(*strip, muteWord_);
    changed |= strip->setSolo(false);
  }
  // The Master may be among these buses, so its feed is written again only after this loop; the
  // other order would leave it muted.
  for (const auto& bus : soloedOutputs_) {
    writeMonitorSource(bus->getPortNumbers(), muteWord_);
    changed |= bus->setSolo(false);
  }
  soloedInputs_.clear();
  soloedOutputs_.clear();
  // Must be zero before monitorWord() is called, which ignores the Master's mute while anything is
  // soloed.
  soloCount_ = 0;
  masterSoloed_ = 0;
  // The level of the normal feed, so a muted Master keeps the Monitor muted.
  writeMonitorSource(master->getPortNumbers(), monitorWord());
  // The Monitor's own cells carry only soloed inputs, so they are muted once the Master feed is
  // back.
  writeMonitorSource(monitor->getPortNumbers(), muteWord_);
  return changed;
}

}  // namespace zorvix::mixer
