// Single changes from the bus: "deviceMixer" SET items addressed by oid,
// applied to one strip, send, Monitor or preprocessor, written at once and
// announced; and solo, which re-routes a partition's Monitor bus.
#include <fmt/format.h>

#include <algorithm>

#include "common/util/Utilities.h"
#include "zorvixrouter/mixer/Mixer.h"
#include "zorvixrouter/mixer/MixerJson.h"
#include "zorvixrouter/mixer/MixerRegisters.h"

namespace zorvix::mixer {

namespace {

// An oid part as a position: decimal, a part that is no number reads as 0.
int position(const std::string& part) {
  int value = 0;
  parseLong(part, value);
  return value;
}

// An index outside the list gives a default-constructed value, for a shared pointer null, so
// callers test the pointer and not the range.
template <class List>
typename List::value_type at(const List& list, int i) {
  return i >= 0 && size_t(i) < list.size() ? list[size_t(i)] : typename List::value_type{};
}

// "solo" of the item, else "data": a JSON boolean or a number.
bool soloValue(const cJSON* item, bool& on) { return json::asBool(json::valueOf(item, "solo"), on); }

}  // namespace

// Splits the oid at its dots, so "params.mixerPartition.0.channelstrips.5.fader" selects partition
// 0 and input strip 5. The lock is held from lookup to announcement, so the partition list stays
// the same for other holders of mutex_. The result tells whether something changed, not whether
// the item was understood.
bool Mixer::handleDeviceMixerSet(const cJSON* item, bool& partitionSet, bool notify) {
  if (!cJSON_IsObject(item) || !item->string || std::string(item->string) != "deviceMixer") return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string oid;
  json::readString(item, "oid", oid);
  if (oid.empty()) return false;
  std::vector<std::string> parts;
  splitDotted(oid, parts);
  // The two-part oid replaces the whole partition setup. partitionSet is raised whatever
  // configurePartitions() returns, and this path leaves before the announcement below.
  if (parts.size() == 2 && parts[0] == "params" && parts[1] == "mixerPartition") {
    partitionSet = true;
    const cJSON* data = json::member(item, "data");
    // Stands in for an absent "data", which then configures an empty list; the smart pointer frees
    // it after the call.
    CJSONPtr empty(cJSON_CreateArray());
    return configurePartitions(data ? data : empty.get());
  }
  std::string parameter;
  json::readString(item, "parameter", parameter);
  if (parameter.empty() || parts.size() < 3) return false;
  const int p = position(parts[2]);
  if (p < 0 || size_t(p) >= partitions_.size()) return false;
  const bool changed = partitions_[size_t(p)].handleSet(item, parts, parameter, *eqQueue_);
  if (changed && notify) {
    // The body takes ownership of what is added to it, so it gets a deep copy and the caller keeps
    // its item.
    cJSON* body = cJSON_CreateObject();
    cJSON_AddItemToObject(body, "deviceMixer", cJSON_Duplicate(item, 1));
    sendParam(body);
  }
  return changed;
}

bool Mixer::writeProcessorEnable(const std::string& processor, const Channel& strip) {
  if (strip.type() != Channel::kInputStrip) return false;
  // Each unit of 32 inputs has its own enable word: "eq" on unit 2 is word 10 + 2 = 12. A name
  // other than "complimiter" or "eq" selects the gate's words.
  const uint32_t base = processor == "complimiter" ? kCompressorEnable : processor == "eq" ? kEqEnable : kGateEnable;
  const int unit = strip.unitIndex();
  return writeMixerWord(link_, kControlBlock, base + uint32_t(unit), processorEnableWord(processor, unit)) != 0;
}

// ---- the partition's share -----------------------------------------------------------------

bool MixerPartition::handleSet(const cJSON* item, const std::vector<std::string>& parts, const std::string& parameter,
                               CoefficientQueue& queue) {
  // parts[4] is read on both paths below, hence the minimum of five parts.
  if (!cJSON_IsObject(item) || parts.size() < 5) return false;
  const StripList* list = nullptr;
  if (parts[3] == "outputstrips") {
    if (parts.size() < 6) return false;
    if (parts[5] == "inputs") {
      // A send is addressed by its position among the bus's children, so a seventh part is
      // required.
      if (parts.size() == 6) return false;
      const std::shared_ptr<Channel> bus = at(outputStrips_, position(parts[4]));
      if (!bus) return false;
      const std::shared_ptr<Channel> send = at(bus->children(), position(parts[6]));
      if (!send) return false;
      return send->handleParam(item, parts, parameter, id_, bus.get());
    }
    // For a bus, solo is recognised by the last part of the oid as well as by the parameter
    // further down. setSolo() rejects a null strip, so the lookup needs no check here.
    if (parts.back() == "solo") {
      bool on = false;
      if (!soloValue(item, on)) return false;
      return setSolo(at(outputStrips_, position(parts[4])), on);
    }
    list = &outputStrips_;
  } else if (parts[3] == "channelstrips") {
    list = &inputStrips_;
  } else {
    return false;
  }
  const std::shared_ptr<Channel> strip = at(*list, position(parts[4]));
  if (parameter == "solo") {
    bool on = false;
    if (!soloValue(item, on)) return false;
    return setSolo(strip, on);
  }
  if (!strip) return false;
  const std::vector<std::string> pieces = splitString(parameter, '.');
  bool changed;
  // These three values bypass handleParam() because a change has to be followed by a new feed in
  // the output matrix, which setMonitorParam() takes care of.
  if (strip->outputType() == Channel::kMonitor &&
      (parameter == "fader" || parameter == "mute" || parameter == "balance")) {
    changed = setMonitorParam(item, parameter);
  } else if (pieces.size() >= 2 && pieces[0] == "preproc") {
    changed = strip->type() == Channel::kInputStrip && setPreprocessorParam(item, pieces[1], *strip);
  } else {
    changed = strip->handleParam(item, parts, parameter, id_, nullptr);
  }
  // The steps below push dependent registers, so they run after the new value is stored and are
  // skipped when nothing changed.
  if (!changed) return false;
  // Outside a solo the Monitor carries the Master and is muted with it, so its feed must be
  // rewritten. During a solo the feed belongs to the soloed sources and is left alone.
  if (parameter == "mute" && strip->outputType() == Channel::kMaster && soloCount_ == 0) {
    updateMonitorFeed();
  } else if (pieces.size() >= 2 && pieces[1] == "enable") {
    if (mixer_) mixer_->writeProcessorEnable(pieces[0], *strip);
  } else if (pieces.size() >= 2 && pieces[0] == "eq" &&
             (pieces[1] == "gain" || pieces[1] == "frequency" || pieces[1] == "qvalue")) {
    // The band was checked (0..3) before the value was stored.
    strip->queueEQBand(position(parts[7]), queue, true);
  }
  return true;
}

bool MixerPartition::setMonitorParam(const cJSON* item, const std::string& parameter) {
  const std::shared_ptr<Channel> monitor = getMonitor();
  if (!monitor) return false;
  const cJSON* value = json::valueOf(item, parameter);
  bool changed;
  if (parameter == "mute") {
    bool on = false;
    if (!json::asBool(value, on)) return false;
    changed = monitor->setMute(on);
  } else if (parameter == "fader" || parameter == "balance") {
    if (!cJSON_IsNumber(value)) return false;
    const int number = json::toInt(value->valuedouble);
    changed = parameter == "fader" ? monitor->setFader(number) : monitor->setBalance(number);
  } else {
    return false;
  }
  // The feed is derived from the stored values, so the store has to come first; an unchanged value
  // causes no register traffic.
  if (changed) updateMonitorFeed();
  return changed;
}

bool MixerPartition::setPreprocessorParam(const cJSON* item, const std::string& key, Channel& strip) {
  Preprocessor* pre = strip.preprocessor();
  if (!pre) return false;
  const cJSON* value = json::valueOf(item, key);
  bool changed;
  if (key == "preGain") {
    if (!cJSON_IsNumber(value)) return false;
    changed = pre->setIntParam(key, json::toInt(value->valuedouble));
  } else if (key == "inputSum" || key == "leftPhaseInvert" || key == "rightPhaseInvert") {
    bool on = false;
    if (!json::asBool(value, on)) return false;
    changed = pre->setBoolParam(key, on);
  } else {
    return false;
  }
  // True needs both a changed value and a written word, and the write is not attempted for an
  // unchanged value.
  return changed && writePreprocessor(strip);
}

// Two neighbouring inputs share a word: ports 5 and 6 both give (port - 1) / 2 = 2. The strip must
// have a preprocessor, since it is dereferenced without a check.
bool MixerPartition::writePreprocessor(const Channel& strip) {
  const std::vector<int>& ports = strip.getPortNumbers();
  if (!mixer_ || ports.empty() || !isInputPort(ports.front())) return false;
  uint32_t word = strip.preprocessor()->registerWord(ports);
  // A one-port strip knows its own half alone; without the partner's bits the write would clear
  // the other input's settings.
  if (ports.size() == 1) word |= mixer_->pairedPreprocessorWord(strip);
  return writeMixerWord(mixer_->link(), kPreprocessorBlock, uint32_t(ports.front() - 1) / 2, word) != 0;
}

bool MixerPartition::setSolo(const std::shared_ptr<Channel>& strip, bool on) {
  const std::shared_ptr<Channel> monitor = getMonitor();
  const std::shared_ptr<Channel> master = getMaster();
  // Solo rewires both the Monitor's and the Master's feeds, so it is refused before state is
  // touched unless the strip and both buses have ports.
  if (!strip || !monitor || !master || strip->getPortNumbers().empty() || monitor->getPortNumbers().empty() ||
      master->getPortNumbers().empty())
    return false;
  // Taken from the Monitor itself and not from monitorWord(), so a muted Master does not silence
  // what is soloed.
  const uint32_t level = monitor->gainWord();
  soloCount_ += on ? 1 : -1;
  bool changed = strip->setSolo(on);
  if (strip->type() == Channel::kInputStrip) {
    uint32_t send;
    if (on) {
      soloedInputs_.insert(strip);
      // With no bus soloed, the Monitor's own bus is opened and the Master's feed muted, so the
      // soloed inputs are heard alone. If a bus is already soloed, the matrix stays as it is and
      // the input is merely sent into the still silenced Monitor bus.
      if (soloedOutputs_.empty()) {
        writeMonitorSource(monitor->getPortNumbers(), level);
        writeMonitorSource(master->getPortNumbers(), muteWord_);
      }
      send = soloSendWord_;
    } else {
      soloedInputs_.erase(strip);
      send = muteWord_;
    }
    writeMonitorSend(*strip, send);
  } else if (strip->type() == Channel::kOutputStrip) {
    if (on) {
      soloedOutputs_.insert(strip);
      // Noted before the test below, so that soloing the Master, or adding an AUX bus to a soloed
      // Master, does not mute the Master's feed. Soloed buses take precedence over soloed inputs,
      // which is why the Monitor's own bus is silenced next.
      if (strip->outputType() == Channel::kMaster) masterSoloed_ = 1;
      if (!masterSoloed_) writeMonitorSource(master->getPortNumbers(), muteWord_);
      writeMonitorSource(monitor->getPortNumbers(), muteWord_);
      writeMonitorSource(strip->getPortNumbers(), level);
    } else {
      soloedOutputs_.erase(strip);
      if (strip->outputType() == Channel::kMaster) masterSoloed_ = 0;
      writeMonitorSource(strip->getPortNumbers(), muteWord_);
      // Once the last soloed bus is gone, inputs that are still soloed become audible again
      // through the Monitor's own bus.
      if (soloedOutputs_.empty() && !soloedInputs_.empty()) writeMonitorSource(monitor->getPortNumbers(), level);
    }
  }
  // `|=` keeps the flag change already recorded for this strip when clearSolos() finds nothing
  // more to change.
  if (soloCount_ <= 0) changed |= clearSolos();
  return changed;
}

}  // namespace zorvix::mixer
