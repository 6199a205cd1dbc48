/*
 * Keeps the level, balance, mute and ports of one mixer strip and turns them into gain words for
 * the hardware and into JSON. One class plays several roles chosen by type_: an output strip holds
 * its sends in children_, and an input strip holds the four processors. Port numbers are derived
 * from the port names, and the masks and register addresses rest on them. handleParam changes one
 * value and writes the words it affects through writeGain, while writeOutputMix writes whole bus
 * rows from the sends. Loading stores levels without writing gain words, so one of these writes
 * has to follow it.
 */
#include "zorvixrouter/mixer/Channel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/mixer/MixerJson.h"
#include "zorvixrouter/mixer/MixerRegisters.h"

namespace zorvix::mixer {

namespace {

void logError(const std::string& text) {
  if (!text.empty()) zlog(LOG_ERR, "Mixer Channel: %s", text.c_str());
}

// The number between the brackets of "name[k]...": at least one character
// before the '[', then a decimal number; anything else counts as 0.
int bracketNumber(const std::string& name) {
  const size_t open = name.find('[');
  if (open == std::string::npos || open == 0) return 0;
  const char* start = name.c_str() + open + 1;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would turn a good number into INT_MAX.
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  // No digits were read, as in "in[]" or "in[x]".
  if (end == start) return 0;
  if (errno == ERANGE || value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

void addNumber(cJSON* object, const char* key, double value) { cJSON_AddNumberToObject(object, key, value); }

}  // namespace

// The processors exist for input strips alone and stay null for other types, so code that does not
// know the type must test them first. They get the same link pointer as the strip, which therefore
// has to outlive it.
Channel::Channel(router::ZorvixQSLIDirect* link, int type, int outputType, std::string name, int id, int busNumber,
                 int partitionId, std::vector<std::string> portNames)
    : link_(link),
      type_(type),
      outputType_(outputType),
      id_(id),
      busNumber_(busNumber),
      partitionId_(partitionId),
      name_(std::move(name)) {
  setPortNames(std::move(portNames));
  if (type_ == kOutputStrip) children_.reserve(kInputs);
  if (type_ == kInputStrip) {
    equalizer_ = std::make_unique<Equalizer>(link, id);
    noiseGate_ = std::make_unique<NoiseGate>(link, id);
    compressor_ = std::make_unique<Compressor>(link, id);
    preprocessor_ = std::make_unique<Preprocessor>(link, id);
  }
}

// The number stands in the first brackets, where bracketNumber finds it again: k = 3 gives
// "slot0.mixer-<direction>[3].audio.ch1" and reads back as 3.
std::string Channel::portName(const std::string& direction, int k) {
  return "slot0.mixer-" + direction + "[" + std::to_string(k) + "].audio.ch1";
}

// Rebuilds the numbers with the names so that the two cannot drift apart. An empty name stays in
// portNames_ but gets no number, so the same index may mean different ports in the two lists.
void Channel::setPortNames(std::vector<std::string> names) {
  portNames_ = std::move(names);
  portNumbers_.clear();
  portNumbers_.reserve(portNames_.size());
  for (const std::string& name : portNames_) {
    if (!name.empty()) portNumbers_.push_back(bracketNumber(name));
  }
}

// An output strip's ports must be bus ports and those of other types input ports. A strip without
// ports passes.
bool Channel::portsInRange() const {
  const bool bus = type_ == kOutputStrip;
  return std::all_of(portNumbers_.begin(), portNumbers_.end(),
                     [bus](int p) { return bus ? isBusPort(p) : isInputPort(p); });
}

// ---- values -------------------------------------------------------------------------

bool Channel::setFader(int value) {
  if (value == fader_) return false;
  fader_ = std::clamp(value, 0, kFaderMax);
  return true;
}

bool Channel::setBalance(int value) {
  if (value == balance_) return false;
  balance_ = std::clamp(value, -100, 100);
  return true;
}

bool Channel::setMute(bool on) {
  if (on == mute_) return false;
  mute_ = on;
  return true;
}

bool Channel::setSolo(bool on) {
  if (on == solo_) return false;
  solo_ = on;
  return true;
}

// Text that is empty after trimming is refused and the old name stays.
bool Channel::setName(std::string text) {
  trim(text);
  if (text.empty() || text == name_) return false;
  name_ = std::move(text);
  return true;
}

// ---- ports and masks ----------------------------------------------------------------

int Channel::unitIndex() const {
  const int first = portNumbers_.empty() ? 0 : portNumbers_.front();
  return isInputPort(first) ? (first - 1) / kInputsPerUnit : 0;
}

// One bit per input port, counted within its unit. The unit number is lost in the remainder, so
// the mask has to be used together with unitIndex(), which looks at the first port only; the ports
// of a strip are taken to share a unit.
uint32_t Channel::portMask() const {
  uint32_t mask = 0;
  for (int p : portNumbers_) {
    if (isInputPort(p)) mask |= 1u << ((p - 1) % kInputsPerUnit);
  }
  return mask;
}

// An unknown processor name, a strip without that processor and a disabled processor all give 0.
uint32_t Channel::enabledPortMask(const std::string& processor) const {
  const Processor* named = nullptr;
  if (processor == "complimiter") named = compressor_.get();
  else if (processor == "noisegate") named = noiseGate_.get();
  else if (processor == "eq") named = equalizer_.get();
  return named && named->enabled() ? portMask() : 0;
}

// Eight ports share a clip word: ports 1 to 8 are in word 0, ports 9 to 16 in word 1. The strip's
// first port decides.
int Channel::eqClipWordIndex() const {
  const int first = portNumbers_.empty() ? 0 : portNumbers_.front();
  return isInputPort(first) ? (first - 1) / 8 : 0;
}

uint32_t Channel::eqClipMask(int band) const {
  if (!equalizer_ || !equalizer_->enabled() || band < 0 || band >= Equalizer::kBands) return 0;
  uint32_t mask = 0;
  for (int p : portNumbers_) {
    // Each port has four neighbouring bits, one per band. Band 1 of port 10 is bit 1 + 4 * (9 % 8)
    // = 5, in the word that eqClipWordIndex() gives as 1.
    if (isInputPort(p)) mask |= 1u << (band + 4 * ((p - 1) % 8));
  }
  return mask;
}

// ---- gains --------------------------------------------------------------------------

uint32_t Channel::gainWord(bool forceMute) const {
  return uint32_t(fader_) | (mute_ || forceMute ? kMuteBit : 0);
}

// Balance lowers the side it moves away from and leaves the other at the fader's level. With a
// fader of 200 and a balance of -25 the right side gets 200 - 200 * 25 / 100 = 150 and the left
// stays 200; at -100 the right is 0. Mute sets its bit on both sides and keeps the levels.
std::pair<uint32_t, uint32_t> Channel::stereoGainWords() const {
  const int f = fader_;
  int left = f;
  int right = f;
  if (balance_ < 0) right = std::max(0, f - f * -balance_ / 100);
  if (balance_ > 0) left = std::max(0, f - f * balance_ / 100);
  const uint32_t muteBit = mute_ ? kMuteBit : 0;
  return {uint32_t(left) | muteBit, uint32_t(right) | muteBit};
}

int Channel::writeWord(uint16_t block, uint32_t address, uint32_t value) const {
  return writeMixerWord(link_, block, address, value);
}

// With an output strip given, this strip is a send, and its crosspoints on that strip's buses are
// written. Without one, an output strip writes its own master level and other types write nothing.
// The results of the writes are ORed, so one nonzero result makes the whole nonzero.
int Channel::writeGain(const Channel* outputStrip) const {
  int result = 0;
  if (outputStrip) {
    if (portNumbers_.empty()) return 0;
    const auto [left, right] = stereoGainWords();
    const std::vector<int>& bus = outputStrip->getPortNumbers();
    for (size_t i = 0; i < bus.size(); ++i) {
      const int b = bus[i];
      // With equal port counts the ports pair up by position: send ports {3, 4} on buses {1, 2}
      // write input 3 on bus 1 with the left word and input 4 on bus 2 with the right. Otherwise
      // the send's first port goes to each bus, so a mono send on port 5 reaches both.
      const int c = portNumbers_.size() == bus.size() ? portNumbers_[i] : portNumbers_.front();
      if (!isBusPort(b) || !isInputPort(c)) continue;
      result |= writeWord(busRowBlock(b), busRowAddress(b, c), i == 0 ? left : right);
    }
    return result;
  }
  // Only a bus has an entry of its own in the output matrix.
  if (type_ != kOutputStrip) return 0;
  for (int p : portNumbers_) {
    // A bus port's own words lie 65 addresses apart: ports 1, 2 and 3 use 0, 65 and 130.
    if (isBusPort(p)) result |= writeWord(kOutputMatrixBlock, uint32_t(p - 1) * 65, gainWord());
  }
  return result;
}

// Builds one row of input gains for odd bus ports, with the left words, and one for even bus
// ports, with the right words, then writes a complete row per bus. Inputs without a send are
// written as 0, which clears what the row held for them.
void Channel::writeOutputMix(bool force) const {
  uint32_t odd[kBusRowWords] = {};
  uint32_t even[kBusRowWords] = {};
  bool put = false;
  for (const auto& send : children_) {
    const auto words = outputType_ == kMonitor ? std::make_pair(kMuteWord, kMuteWord) : send->stereoGainWords();
    // A send whose words are both 0 adds nothing to the zeroed rows. If all sends are like that,
    // no row is written at all, so force is needed to push silence over levels already in the
    // hardware.
    if (words.first == 0 && words.second == 0 && !force) continue;
    const std::vector<int>& ports = send->getPortNumbers();
    // A stereo send keeps its sides apart by port parity: ports 3 and 4 fill odd[2] and even[3]. A
    // send with another number of ports puts its first port into both rows, so port 5 fills odd[4]
    // and even[4].
    if (ports.size() == 2) {
      for (int p : ports) {
        if (!isInputPort(p)) continue;
        if (p % 2 != 0) odd[p - 1] = words.first;
        else even[p - 1] = words.second;
      }
    } else if (!ports.empty() && isInputPort(ports.front())) {
      odd[ports.front() - 1] = words.first;
      even[ports.front() - 1] = words.second;
    }
    put = true;
  }
  if (!put) return;
  for (int a : portNumbers_) {
    if (!isBusPort(a)) continue;
    writeMixerWords(link_, busRowBlock(a), busRowAddress(a, 1), a % 2 != 0 ? odd : even, kBusRowWords);
  }
}

bool Channel::queueEQBand(int band, CoefficientQueue& queue, bool always) {
  if (!equalizer_) return false;
  return always ? equalizer_->designBand(band, portNumbers_, queue)
                : equalizer_->designBandUnlessFlat(band, portNumbers_, queue);
}

// ---- single parameters ----------------------------------------------------------------

bool Channel::handleParam(const cJSON* item, const std::vector<std::string>& oidParts, const std::string& parameter,
                          int, const Channel* outputStrip) {
  // The type of the value is checked in each branch, because a missing or mistyped member must
  // leave the strip unchanged.
  const cJSON* value = json::valueOf(item, parameter);
  if (parameter == "name") {
    return cJSON_IsString(value) && value->valuestring && setName(value->valuestring);
  }
  if (parameter == "fader" || parameter == "balance" || parameter == "mute") {
    // An input strip's level lives in the sends; it has no word of its own.
    if (type_ == kInputStrip) return false;
    bool changed;
    if (parameter == "mute") {
      bool on = false;
      if (!json::asBool(value, on)) return false;
      changed = setMute(on);
    } else {
      if (!cJSON_IsNumber(value)) return false;
      const int number = json::toInt(value->valuedouble);
      changed = parameter == "fader" ? setFader(number) : setBalance(number);
    }
    // An unchanged value ends here without a write. A send handled without its output strip does
    // keep the new value, but writeGain returns 0 for it and the call gives false.
    return changed && writeGain(outputStrip) != 0;
  }
  if (type_ != kInputStrip) return false;
  // The processor's name comes before the first dot. Compressor and noise gate get the piece after
  // it, while the equalizer gets the whole parameter and the OID parts, since a band has to be
  // found as well.
  const std::vector<std::string> pieces = splitString(parameter, '.');
  if (pieces.size() < 2) return false;
  if (pieces[0] == "complimiter") return compressor_->handleSet(item, pieces[1], portNumbers_);
  if (pieces[0] == "noisegate") return noiseGate_->handleSet(item, pieces[1], portNumbers_);
  if (pieces[0] == "eq") return equalizer_->handleSet(item, oidParts, parameter);
  return false;
}

// ---- JSON ---------------------------------------------------------------------------

cJSON* Channel::toJSON(int mode) const {
  cJSON* object = cJSON_CreateObject();
  if (mode == 1) addNumber(object, "type", type_);
  addNumber(object, "id", id_);
  cJSON* ports = cJSON_AddArrayToObject(object, "ports");
  for (const std::string& name : portNames_) cJSON_AddItemToArray(ports, cJSON_CreateString(name.c_str()));
  if (type_ == kOutputStrip) {
    addNumber(object, "outputtype", outputType_);
    cJSON_AddStringToObject(object, "name", name_.c_str());
    addNumber(object, "fader", fader_);
    addNumber(object, "mute", mute_);
    cJSON* inputs = cJSON_AddArrayToObject(object, "inputs");
    for (const auto& send : children_) cJSON_AddItemToArray(inputs, send->toJSON(mode));
  } else if (type_ == kInputStrip) {
    cJSON_AddStringToObject(object, "name", name_.c_str());
    cJSON_AddItemToObject(object, "eq", equalizer_->toJSON(mode));
    cJSON_AddItemToObject(object, "noisegate", noiseGate_->toJSON(mode));
    cJSON_AddItemToObject(object, "complimiter", compressor_->toJSON(mode));
    cJSON_AddItemToObject(object, "preproc", preprocessor_->toJSON(mode));
  } else if (type_ == kSend) {
    addNumber(object, "enable", enable_);
    addNumber(object, "mute", mute_);
    addNumber(object, "fader", fader_);
    addNumber(object, "balance", balance_);
  }
  if (mode == 0) {
    addNumber(object, "leftmeter", leftMeter_);
    addNumber(object, "rightmeter", rightMeter_);
    if (type_ == kInputStrip || type_ == kOutputStrip) addNumber(object, "solo", solo_);
  }
  return object;
}

bool Channel::loadFromJSON(const cJSON* object, int partitionId) {
  if (!cJSON_IsObject(object)) return false;
  // Without a "ports" array the ports from the constructor stay, and the range check below is made
  // on them.
  if (const cJSON* ports = json::member(object, "ports"); cJSON_IsArray(ports)) {
    std::vector<std::string> names;
    const cJSON* port = nullptr;
    cJSON_ArrayForEach(port, ports) {
      if (cJSON_IsString(port) && port->valuestring) names.emplace_back(port->valuestring);
    }
    setPortNames(std::move(names));
  }
  // Checked before the levels and sends are read, because masks and register addresses are worked
  // out from these numbers.
  if (!portsInRange()) {
    logError(fmt::format("Strip load failed: a port lies outside the mixer (type = {}, ID = {})", type_, id_));
    return false;
  }
  if (type_ == kOutputStrip) return loadOutputStrip(object, partitionId);
  if (type_ == kInputStrip) return loadInputStrip(object);
  if (type_ == kSend) {
    json::readFlag(object, "enable", enable_);
    json::readFlag(object, "mute", mute_);
    int number = 0;
    if (json::readInt(object, "fader", number)) setFader(number);
    if (json::readInt(object, "balance", number)) setBalance(number);
  }
  return true;
}

bool Channel::loadOutputStrip(const cJSON* object, int partitionId) {
  std::string text;
  if (json::readString(object, "name", text)) setName(text);
  json::readInt(object, "outputtype", outputType_);
  int fader = 0;
  // A stored level outside the fader's codes would set other bits of the word.
  if (json::readInt(object, "fader", fader)) fader_ = std::clamp(fader, 0, kFaderMax);
  json::readFlag(object, "mute", mute_);
  // The stored value is not looked at: a solo is not carried over by loading.
  if (json::member(object, "solo")) solo_ = false;
  bool result = true;
  const cJSON* element = nullptr;
  // A bad send is logged and skipped, and the rest still load, so false may come with a partly
  // filled strip. The sends are appended to children_, so loading into a strip that already has
  // some keeps those too. A missing "inputs" gives no rounds.
  cJSON_ArrayForEach(element, json::member(object, "inputs")) {
    int type = 0;
    json::readInt(element, "type", type);
    if (type != kSend) {
      logError(fmt::format("Output load failed {}", type));
      result = false;
      continue;
    }
    int id = -1;
    json::readInt(element, "id", id);
    auto send = std::make_shared<Channel>(link_, type, kNoOutput, fmt::format("OutInput {}", id), id, id_,
                                          partitionId, std::vector<std::string>{});
    if (send->loadFromJSON(element, partitionId)) {
      children_.push_back(std::move(send));
    } else {
      logError(fmt::format("Output load failed! ID = {}", id));
      result = false;
    }
  }
  return result;
}

// Stops at the first processor that fails, unlike the sends of an output strip; the processors
// before it in the table keep what they loaded.
bool Channel::loadInputStrip(const cJSON* object) {
  std::string text;
  if (json::readString(object, "name", text)) setName(text);
  if (json::member(object, "solo")) solo_ = false;
  const struct {
    Processor* processor;
    const char* key;
    const char* failure;
  } processors[] = {{equalizer_.get(), "eq", "Input EQ load failed"},
                    {noiseGate_.get(), "noisegate", "Input noise gate load failed"},
                    {compressor_.get(), "complimiter", "Input compressor load failed"},
                    {preprocessor_.get(), "preproc", "Input preprocessor load failed"}};
  for (const auto& p : processors) {
    if (!p.processor->loadFromJSON(json::member(object, p.key))) {
      logError(p.failure);
      return false;
    }
  }
  return true;
}

// ---- status bodies ----------------------------------------------------------------------

cJSON* Channel::statusJSON(const std::string& oid, const std::string& processor, const std::string& parameter,
                           bool value) const {
  cJSON* body = cJSON_CreateObject();
  cJSON* mixer = cJSON_AddObjectToObject(body, "deviceMixer");
  cJSON_AddStringToObject(mixer, "oid", oid.c_str());
  cJSON_AddStringToObject(mixer, "oidParam", parameter.c_str());
  cJSON_AddStringToObject(mixer, "parameter", (processor + "." + parameter).c_str());
  addNumber(mixer, "data", value);
  return body;
}

// Partition and strip count from 1 here and from 0 in the OID: partition 1, strip 3 and "active"
// give params.audiomixers.0.channelstrips.2.noisegate.active. A parameter other than "active" is
// reported as 0.
cJSON* Channel::noiseGateStatusJSON(const std::string& parameter) const {
  const bool value = parameter == "active" && noiseGate_ && noiseGate_->active();
  return statusJSON(
      fmt::format("params.audiomixers.{}.channelstrips.{}.noisegate.{}", partitionId_ - 1, id_ - 1, parameter),
      "noisegate", parameter, value);
}

cJSON* Channel::compressorStatusJSON(const std::string& parameter) const {
  const bool value = parameter == "clip" && compressor_ && compressor_->clip();
  return statusJSON(
      fmt::format("params.audiomixers.{}.channelstrips.{}.complimiter.{}", partitionId_ - 1, id_ - 1, parameter),
      "complimiter", parameter, value);
}

// The band already counts from 0, so it enters the OID unshifted. It appears there alone, since
// "parameter" reads "eq.clip" for each band. A band out of range reports 0 instead of reading past
// the equalizer's bands.
cJSON* Channel::eqBandStatusJSON(const std::string& parameter, int band) const {
  const bool value =
      parameter == "clip" && equalizer_ && band >= 0 && band < Equalizer::kBands && equalizer_->band(band).clip;
  return statusJSON(fmt::format("params.audiomixers.{}.channelstrips.{}.eq.bands.{}.{}", partitionId_ - 1, id_ - 1,
                                band, parameter),
                    "eq", parameter, value);
}

}  // namespace zorvix::mixer
