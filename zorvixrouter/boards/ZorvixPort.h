#pragma once
// One port of a slot in the device description: its identity ("in[5]",
// "AUXA-out[1]"), the user's settings, the live status the board scans
// report, and its channels (at most one SDI channel "ch1", then the audio
// channels "ch1".."chN"). The record touches no hardware; the board writers
// ask it for the register words its settings stand for.
//
// Settings and status are reached by key: a setter reports whether the stored
// value changed (only a change is written to the board and announced), and
// an unknown key or channel gets the neutral answer (false, -1, "" or 0).
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"
#include "zorvixrouter/boards/TimingDebounce.h"
#include "zorvixrouter/boards/ZorvixPortChannel.h"

namespace zorvix::boards {

class ZorvixPort : public AbstractJSONBackedData {
 public:
  ZorvixPort() = default;
  // id "<type>[<index>]"; one SDI channel when sdiCategory is not empty;
  // audioCount audio channels <prefix>1..; labels "<slot>.<port>.<category>.<channel>".
  ZorvixPort(const std::string& connectorType, const std::string& type, int index,
             const std::string& sdiCategory, int audioCount, const std::string& prefix,
             const std::string& audioCategory, const std::string& slotName);
  ~ZorvixPort() override = default;

  // Gives an existing port the shape the constructor would: id, connector
  // and type again; the SDI channel rebuilt when its presence changes; audio
  // channels emptied, cut or extended (numbered on) to audioCount.
  void update(const std::string& connectorType, const std::string& type, int index,
              const std::string& sdiCategory, int audioCount, const std::string& prefix,
              const std::string& audioCategory, const std::string& slotName);
  // Rebuilds the audio channels 1..count.
  void rebuildAudioChannels(int count, const std::string& prefix, const std::string& category,
                            const std::string& slotName);

  // Settings only: status (presences, signals, timing) is live and not read
  // back. "channels", when present, replaces both lists ("sdi" and "audio"
  // items; others are dropped). -1 for a non-object.
  int loadFromJSON(const cJSON* item) override;
  // "id", "type" and "channels" always; every other member only when it
  // differs from a default port's.
  cJSON* toJSON() const override;

  // ---- by key --------------------------------------------------------------
  // Integer and flag keys (flags are set by the value 1).
  bool setParam(const std::string& key, int value);
  int getParam(const std::string& key) const;  // -1 for an unknown key
  // "video_signal", "audio_signal", "timing_line", "timing_pixel", "tpg_color".
  bool setStringParam(const std::string& key, const std::string& value);
  std::string getStringParam(const std::string& key) const;
  // "timing_line" or "timing_pixel": the debounce state 0..2, 3 when jumping
  // or for another key.
  int updateTimingReading(const std::string& key, int value);

  // ---- audio channels by name ("ch3") ----------------------------------------
  // "gain", "invert", "delay", "tonemode", "tonefreq", "sum"; "sum" is also
  // given to the channel's pair partner. True when the named channel changed.
  bool setChannelParam(const std::string& channel, const std::string& key, int value);
  // "gain", "invert", "sum", "tonemode", "tonefreq"; -1 when not found.
  int getChannelParam(const std::string& channel, const std::string& key) const;
  bool setChannelSignal(const std::string& channel, const std::string& text);
  std::string getChannelSignal(const std::string& channel) const;
  // "delay" on every audio channel; true when any changed.
  bool setAllChannelsParam(const std::string& key, int value);
  // The delay of audio channel n (from 1); 0 out of range.
  int getChannelDelay(int n) const;

  // ---- hardware words ------------------------------------------------------
  // The pair (o, o + 1) holding the channel: gain(o) bits 0-6, invert(o) bit
  // 14, gain(o + 1) bits 16-22, invert(o + 1) bit 30, the channel's sum bit
  // 31. 0 when the pair is not complete.
  uint32_t getChannelPairWord(const std::string& channel) const;
  // The group of eight holding the channel: channel 8g + 1 + k gives its tone
  // frequency at bit 4k and tone mode at bit 4k + 2. 0 when incomplete.
  uint32_t getToneWord(const std::string& channel) const;
  // "tpg_color": the colour as a YCbCr word; any other key the option and
  // format word.
  uint32_t getTpgWord(const std::string& key) const;

  std::string id;
  std::string connectorType = "hdbnc";
  std::string type;
  int eqLevel = 8;
  bool eqEnabled = false;
  bool signalPresence = false;
  std::string videoSignal = "No Signal";
  bool audioPresence = false;
  std::string audioSignal = "No Signal";
  bool asyncAudio = false;
  int trigger = 0;
  int transitionType = 0;
  int transitionDuration = 0;
  int gearbox = 0;
  int gearboxQuadPackage = 0;
  int signalMedic = 0;
  int lossSignalType = 0;
  int lsyncEnable = 0;
  int lsyncDelay = 0;
  int lsyncRef = 0;
  int lsyncLocked = 0;
  int lsyncTimeDiff = 0;
  int framesyncDelay = 2;
  int framesyncLos = 0;
  int syncRef = 0;
  std::string timingLine = "N/A";
  std::string timingPixel = "N/A";
  TimingDebounce lineDebounce;
  TimingDebounce pixelDebounce;
  std::vector<ZorvixPortChannel> sdiChannels;
  std::vector<ZorvixPortChannel> audioChannels;
  int tpgOption = 0;
  int tpgVideoFormat = 0;
  std::string tpgColor = "#000000";

 private:
  int* intField(const std::string& key);
  bool* flagField(const std::string& key);
  std::string* stringField(const std::string& key);
  ZorvixPortChannel* findAudioChannel(const std::string& channel);
  const ZorvixPortChannel* findAudioChannel(const std::string& channel) const;
};

// The number of a channel name "ch<n>" (any prefix before the digits); 0 when
// the name holds no number from 1.
int channelNumber(const std::string& channel);

}  // namespace zorvix::boards
