/*
 * Holds the state of one port and translates it between keys, JSON and register words. Key lookups
 * resolve to a pointer into the port, which setters, getters and the JSON loader share. Audio
 * channels are found in two ways: by comparing ids for parameters and signals, and by position for
 * delays and register words, where channel n is taken to be at index n - 1. Code that builds or
 * reorders audioChannels must therefore keep the numbering dense and ascending from 1.
 */
#include "zorvixrouter/boards/ZorvixPort.h"

#include <cctype>
#include <utility>

#include "zorvixrouter/boards/JsonFields.h"
#include "zorvixrouter/boards/TestPatternWord.h"

namespace zorvix::boards {

namespace {

// Pairs a key with a pointer to member, so one constant table serves all port objects and a new
// integer setting becomes reachable by adding a row.
struct IntKey {
  const char* key;
  int ZorvixPort::*field;
};

// Integer settings and status reachable by key.
const IntKey kIntKeys[] = {
    {"eq_level", &ZorvixPort::eqLevel},
    {"trigger", &ZorvixPort::trigger},
    {"transition_type", &ZorvixPort::transitionType},
    {"transition_duration", &ZorvixPort::transitionDuration},
    {"gearbox", &ZorvixPort::gearbox},
    {"gearbox_quadpkg", &ZorvixPort::gearboxQuadPackage},
    {"signal_medic", &ZorvixPort::signalMedic},
    {"lsync_enable", &ZorvixPort::lsyncEnable},
    {"lsync_delay", &ZorvixPort::lsyncDelay},
    {"lsync_locked", &ZorvixPort::lsyncLocked},
    {"lsync_time_diff", &ZorvixPort::lsyncTimeDiff},
    {"lsync_ref", &ZorvixPort::lsyncRef},
    {"loss_signal_type", &ZorvixPort::lossSignalType},
    {"framesync_delay", &ZorvixPort::framesyncDelay},
    {"framesync_los", &ZorvixPort::framesyncLos},
    {"sync_ref", &ZorvixPort::syncRef},
    {"tpg_option", &ZorvixPort::tpgOption},
    {"tpg_video_format", &ZorvixPort::tpgVideoFormat},
};

// Integer settings the file holds (status such as "lsync_time_diff" is not
// read back).
const char* const kLoadedIntKeys[] = {
    "eq_level", "trigger", "transition_type", "transition_duration", "gearbox", "gearbox_quadpkg",
    "signal_medic", "lsync_enable", "lsync_delay", "lsync_ref", "loss_signal_type", "lsync_locked",
    "framesync_delay", "framesync_los", "sync_ref", "tpg_option", "tpg_video_format",
};

// Built on the first call and then shared. Its values come from the member initialisers in the
// class, so changing a default there also changes which members toJSON leaves out.
const ZorvixPort& defaultPort() {
  static const ZorvixPort port;
  return port;
}

// With prefix "ch", n 3, category "audio", slot "S1" and port "in[5]", the id is "ch3" and the
// label "S1.in[5].audio.ch3".
ZorvixPortChannel makeChannel(const std::string& prefix, int n, const std::string& category,
                              const std::string& slotName, const std::string& portId) {
  const std::string channelId = prefix + std::to_string(n);
  return ZorvixPortChannel(channelId, slotName + "." + portId + "." + category + "." + channelId,
                           category);
}

}  // namespace

// Skips to the first digit and requires digits from there to the end: "ch12" gives 12, while "ch",
// "ch0" and "ch1a" give 0. Callers can treat 0 as "no such channel" because numbering starts at 1.
int channelNumber(const std::string& channel) {
  std::size_t p = 0;
  while (p < channel.size() && !std::isdigit(static_cast<unsigned char>(channel[p]))) ++p;
  // At most six characters may follow the prefix, which caps the number at 999999 and keeps the
  // sum below from overflowing an int.
  if (p == channel.size() || channel.size() - p > 6) return 0;
  int n = 0;
  for (; p < channel.size(); ++p) {
    if (!std::isdigit(static_cast<unsigned char>(channel[p]))) return 0;
    n = n * 10 + (channel[p] - '0');
  }
  return n;
}

ZorvixPort::ZorvixPort(const std::string& connectorType, const std::string& type, int index,
                       const std::string& sdiCategory, int audioCount, const std::string& prefix,
                       const std::string& audioCategory, const std::string& slotName) {
  update(connectorType, type, index, sdiCategory, audioCount, prefix, audioCategory, slotName);
}

// Reshapes the port in place. Channels that stay keep their settings, ids and labels; the prefix,
// categories and slot name are used only for channels created here.
void ZorvixPort::update(const std::string& connector, const std::string& portType, int index,
                        const std::string& sdiCategory, int audioCount, const std::string& prefix,
                        const std::string& audioCategory, const std::string& slotName) {
  // Set before the channels are made, because makeChannel puts the id into their labels.
  id = portType + "[" + std::to_string(index) + "]";
  connectorType = connector;
  type = portType;
  const bool wantSdi = !sdiCategory.empty();
  // Acts only when the presence of an SDI channel has to change, so an existing one is not reset
  // by a repeated update.
  if (wantSdi != !sdiChannels.empty()) {
    sdiChannels.clear();
    if (wantSdi) sdiChannels.push_back(makeChannel(prefix, 1, sdiCategory, slotName, id));
  }
  // Zero and negative counts end here, which makes the cast to size_t below valid.
  if (audioCount <= 0) {
    audioChannels.clear();
  } else if (static_cast<std::size_t>(audioCount) < audioChannels.size()) {
    audioChannels.resize(audioCount);
  } else {
    // Numbering goes on from the present size: with 4 channels and audioCount 8, channels 5 to 8
    // are added and the first four are untouched.
    for (int n = static_cast<int>(audioChannels.size()) + 1; n <= audioCount; ++n) {
      audioChannels.push_back(makeChannel(prefix, n, audioCategory, slotName, id));
    }
  }
}

// Unlike update, this discards the settings of all audio channels, even when the count stays the
// same. The labels use the port's current id, and a count of 0 or less leaves the list empty.
void ZorvixPort::rebuildAudioChannels(int count, const std::string& prefix, const std::string& category,
                                      const std::string& slotName) {
  audioChannels.clear();
  for (int n = 1; n <= count; ++n) audioChannels.push_back(makeChannel(prefix, n, category, slotName, id));
}

int ZorvixPort::loadFromJSON(const cJSON* item) {
  // Rejected before anything is written, so the port keeps its old state.
  if (!cJSON_IsObject(item)) return -1;
  readString(item, "id", id);
  readString(item, "connector_type", connectorType);
  readString(item, "type", type);
  readFlag(item, "eq_enabled", eqEnabled);
  readFlag(item, "async_audio", asyncAudio);
  // The result of intField is dereferenced unchecked, so a key added to kLoadedIntKeys must also
  // have a row in kIntKeys; otherwise this would dereference null.
  for (const char* key : kLoadedIntKeys) readInt(item, key, *intField(key));
  readString(item, "tpg_color", tpgColor);
  const cJSON* channels = cJSON_GetObjectItemCaseSensitive(item, "channels");
  // A missing or non-array "channels" leaves both lists alone, whereas an empty array clears them.
  if (cJSON_IsArray(channels)) {
    sdiChannels.clear();
    audioChannels.clear();
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, channels) {
      ZorvixPortChannel channel;
      // One unusable element is skipped without giving up the remaining ones.
      if (channel.loadFromJSON(element) != 0) continue;
      if (channel.category == "audio") {
        audioChannels.push_back(std::move(channel));
      } else if (channel.category == "sdi") {
        sdiChannels.push_back(std::move(channel));
      }
    }
  }
  return 0;
}

// Builds a new cJSON tree that the caller must release with cJSON_Delete or attach to another
// tree. A left-out member stands for its default: an eq_level of 8 is omitted, while 0 is written.
cJSON* ZorvixPort::toJSON() const {
  const ZorvixPort& base = defaultPort();
  cJSON* object = cJSON_CreateObject();
  auto addString = [object](const char* key, const std::string& value, const std::string& fallback) {
    if (value != fallback) cJSON_AddStringToObject(object, key, value.c_str());
  };
  auto addInt = [object](const char* key, int value, int fallback) {
    if (value != fallback) cJSON_AddNumberToObject(object, key, value);
  };
  cJSON_AddStringToObject(object, "id", id.c_str());
  addString("connector_type", connectorType, base.connectorType);
  cJSON_AddStringToObject(object, "type", type.c_str());
  addInt("eq_level", eqLevel, base.eqLevel);
  // Flags pass through addInt as numbers. Since their default is false, they appear as 1 or not at
  // all.
  addInt("eq_enabled", eqEnabled, base.eqEnabled);
  addInt("signal_presence", signalPresence, base.signalPresence);
  addString("video_signal", videoSignal, base.videoSignal);
  addString("audio_signal", audioSignal, base.audioSignal);
  addInt("audio_presence", audioPresence, base.audioPresence);
  addInt("async_audio", asyncAudio, base.asyncAudio);
  addInt("trigger", trigger, base.trigger);
  addInt("transition_type", transitionType, base.transitionType);
  addInt("transition_duration", transitionDuration, base.transitionDuration);
  addInt("gearbox", gearbox, base.gearbox);
  addInt("gearbox_quadpkg", gearboxQuadPackage, base.gearboxQuadPackage);
  addInt("signal_medic", signalMedic, base.signalMedic);
  addInt("lsync_enable", lsyncEnable, base.lsyncEnable);
  addInt("lsync_delay", lsyncDelay, base.lsyncDelay);
  addInt("lsync_ref", lsyncRef, base.lsyncRef);
  addInt("lsync_locked", lsyncLocked, base.lsyncLocked);
  addInt("loss_signal_type", lossSignalType, base.lossSignalType);
  addInt("framesync_delay", framesyncDelay, base.framesyncDelay);
  addInt("framesync_los", framesyncLos, base.framesyncLos);
  addString("timing_line", timingLine, base.timingLine);
  addString("timing_pixel", timingPixel, base.timingPixel);
  addInt("sync_ref", syncRef, base.syncRef);
  addInt("tpg_option", tpgOption, base.tpgOption);
  addInt("tpg_video_format", tpgVideoFormat, base.tpgVideoFormat);
  addString("tpg_color", tpgColor, base.tpgColor);
  cJSON* channels = cJSON_AddArrayToObject(object, "channels");
  // Each list is written in its own order and loadFromJSON appends in array order, so the audio
  // positions that the register words depend on survive a save and load.
  for (const auto& channel : sdiChannels) cJSON_AddItemToArray(channels, channel.toJSON());
  for (const auto& channel : audioChannels) cJSON_AddItemToArray(channels, channel.toJSON());
  return object;
}

// Returns a pointer into this object, or null for a key not in the table. Callers write through it
// directly, so comparing old and new values is left to them.
int* ZorvixPort::intField(const std::string& key) {
  for (const auto& entry : kIntKeys) {
    if (key == entry.key) return &(this->*entry.field);
  }
  return nullptr;
}

// Covers live presences as well as settings, so the scans can use setParam for both. None of these
// keys is in kIntKeys, so the lookup order in setParam does not matter.
bool* ZorvixPort::flagField(const std::string& key) {
  if (key == "eq_enabled") return &eqEnabled;
  if (key == "async_audio") return &asyncAudio;
  if (key == "signal_presence") return &signalPresence;
  if (key == "audio_presence") return &audioPresence;
  return nullptr;
}

// Identity texts such as the id and connector type are not reachable here and cannot be changed by
// key.
std::string* ZorvixPort::stringField(const std::string& key) {
  if (key == "video_signal") return &videoSignal;
  if (key == "audio_signal") return &audioSignal;
  if (key == "timing_line") return &timingLine;
  if (key == "timing_pixel") return &timingPixel;
  if (key == "tpg_color") return &tpgColor;
  return nullptr;
}

bool ZorvixPort::setParam(const std::string& key, int value) {
  if (bool* flag = flagField(key)) {
    // Any value other than 1 clears the flag, so 2 counts as off.
    const bool set = value == 1;
    if (*flag == set) return false;
    *flag = set;
    return true;
  }
  if (int* field = intField(key)) {
    if (*field == value) return false;
    *field = value;
    return true;
  }
  return false;
}

int ZorvixPort::getParam(const std::string& key) const {
  // The lookups are shared with the setters and hence not const; the pointers obtained are only
  // read here.
  auto* self = const_cast<ZorvixPort*>(this);
  if (const bool* flag = self->flagField(key)) return *flag ? 1 : 0;
  if (const int* field = self->intField(key)) return *field;
  return -1;
}

bool ZorvixPort::setStringParam(const std::string& key, const std::string& value) {
  std::string* field = stringField(key);
  // False covers both an unknown key and an unchanged text, so it cannot serve as a check that the
  // key exists.
  if (!field || *field == value) return false;
  *field = value;
  return true;
}

std::string ZorvixPort::getStringParam(const std::string& key) const {
  const std::string* field = const_cast<ZorvixPort*>(this)->stringField(key);
  return field ? *field : std::string();
}

// Line and pixel readings have separate debouncers, so a jump in one does not disturb the other.
// The stored timing texts are not changed here.
int ZorvixPort::updateTimingReading(const std::string& key, int value) {
  if (key == "timing_line") return lineDebounce.update(value);
  if (key == "timing_pixel") return pixelDebounce.update(value);
  return TimingDebounce::kJumping;
}

// The pointer goes into the vector and must not be kept across update, rebuildAudioChannels or
// loadFromJSON, which can move or destroy the elements. With duplicate ids the first one wins.
ZorvixPortChannel* ZorvixPort::findAudioChannel(const std::string& channel) {
  for (auto& c : audioChannels) {
    if (c.id == channel) return &c;
  }
  return nullptr;
}

const ZorvixPortChannel* ZorvixPort::findAudioChannel(const std::string& channel) const {
  return const_cast<ZorvixPort*>(this)->findAudioChannel(channel);
}

bool ZorvixPort::setChannelParam(const std::string& channel, const std::string& key, int value) {
  ZorvixPortChannel* c = findAudioChannel(channel);
  if (!c) return false;
  // The key is resolved to a member first, so an unknown key returns before any channel is
  // modified.
  int ZorvixPortChannel::*field = nullptr;
  if (key == "gain") field = &ZorvixPortChannel::gain;
  else if (key == "invert") field = &ZorvixPortChannel::invert;
  else if (key == "delay") field = &ZorvixPortChannel::delay;
  else if (key == "tonemode") field = &ZorvixPortChannel::tonemode;
  else if (key == "tonefreq") field = &ZorvixPortChannel::tonefreq;
  else if (key == "sum") field = &ZorvixPortChannel::sum;
  else return false;
  if (key == "sum") {
    // Summing works on a pair: both channels carry the same flag.
    const std::size_t position = static_cast<std::size_t>(c - audioChannels.data());
    // Flipping the lowest bit swaps the positions within a pair: "ch3" at position 2 gets partner
    // 3, and "ch4" at position 3 gets partner 2. The bounds check covers the last channel of an
    // odd count, which has no partner.
    const std::size_t partner = position ^ 1u;
    if (partner < audioChannels.size()) audioChannels[partner].sum = value;
  }
  // Compares the named channel alone; a change made to the partner above does not affect the
  // result.
  if (c->*field == value) return false;
  c->*field = value;
  return true;
}

// The delay is not served here: "delay" gives -1 like an unknown key and is read by number through
// getChannelDelay.
int ZorvixPort::getChannelParam(const std::string& channel, const std::string& key) const {
  const ZorvixPortChannel* c = findAudioChannel(channel);
  if (!c) return -1;
  if (key == "gain") return c->gain;
  if (key == "invert") return c->invert;
  if (key == "sum") return c->sum;
  if (key == "tonemode") return c->tonemode;
  if (key == "tonefreq") return c->tonefreq;
  return -1;
}

bool ZorvixPort::setChannelSignal(const std::string& channel, const std::string& text) {
  ZorvixPortChannel* c = findAudioChannel(channel);
  if (!c || c->signal == text) return false;
  c->signal = text;
  return true;
}

std::string ZorvixPort::getChannelSignal(const std::string& channel) const {
  const ZorvixPortChannel* c = findAudioChannel(channel);
  return c ? c->signal : std::string();
}

bool ZorvixPort::setAllChannelsParam(const std::string& key, int value) {
  // Other keys are refused because they are set channel by channel through setChannelParam.
  if (key != "delay") return false;
  bool changed = false;
  for (auto& c : audioChannels) {
    if (c.delay != value) {
      c.delay = value;
      changed = true;
    }
  }
  return changed;
}

int ZorvixPort::getChannelDelay(int n) const {
  // The range check comes first, since n - 1 indexes the vector directly.
  if (n < 1 || static_cast<std::size_t>(n) > audioChannels.size()) return 0;
  return audioChannels[n - 1].delay;
}

// Both channels of a pair yield the same gain and invert bits, whichever one is named; only the
// sum bit is taken from the channel asked for.
uint32_t ZorvixPort::getChannelPairWord(const std::string& channel) const {
  const int n = channelNumber(channel);
  if (n < 1 || static_cast<std::size_t>(n) > audioChannels.size()) return 0;
  // Channels 3 and 4 both give position 2, the start of their pair.
  const std::size_t odd = (n % 2 == 1) ? n - 1 : n - 2;  // positions from 0
  // The last channel of an odd count has no partner: no word rather than a
  // read past the list.
  if (odd + 1 >= audioChannels.size()) return 0;
  const ZorvixPortChannel& o = audioChannels[odd];
  const ZorvixPortChannel& e = audioChannels[odd + 1];
  const ZorvixPortChannel& asked = audioChannels[n - 1];
  // Values are made unsigned before masking, so a negative gain keeps its low seven bits and the
  // shift to bit 31 is well defined. Gains 5 and -1, with the first channel inverted and sum set,
  // give 0x807F4005.
  return (static_cast<uint32_t>(o.gain) & 0x7F) | ((static_cast<uint32_t>(o.invert) & 1) << 14) |
         ((static_cast<uint32_t>(e.gain) & 0x7F) << 16) | ((static_cast<uint32_t>(e.invert) & 1) << 30) |
         ((static_cast<uint32_t>(asked.sum) & 1) << 31);
}

uint32_t ZorvixPort::getToneWord(const std::string& channel) const {
  const int n = channelNumber(channel);
  if (n < 1) return 0;
  // Channel 11 gives position 8, the group of channels 9 to 16. With only 12 channels that group
  // is incomplete and the word is 0.
  const std::size_t first = static_cast<std::size_t>((n - 1) / 8) * 8;
  if (first + 8 > audioChannels.size()) return 0;
  uint32_t word = 0;
  for (unsigned k = 0; k < 8; ++k) {
    const ZorvixPortChannel& c = audioChannels[first + k];
    // Two bits each: a wider value would spill into the next channel's nibble.
    word |= (static_cast<uint32_t>(c.tonefreq) & 3) << (4 * k);
    // Mode sits above frequency in the channel's nibble: for k = 2, frequency 1 and mode 2 give
    // 0x100 and 0x800, together 0x900.
    word |= (static_cast<uint32_t>(c.tonemode) & 3) << (4 * k + 2);
  }
  return word;
}

uint32_t ZorvixPort::getTpgWord(const std::string& key) const {
  if (key == "tpg_color") {
    // The standard-definition test takes both the pattern's format and the live video signal, so
    // those must be current before the colour word is requested.
    return colourToYCbCrWord(tpgColor, isStandardDefinition(tpgVideoFormat, videoSignal));
  }
  return tpgFormatWord(tpgOption, tpgVideoFormat);
}

}  // namespace zorvix::boards
