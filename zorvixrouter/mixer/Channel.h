#pragma once
// One strip of the audio mixer: an input strip with its four processors, an
// output strip (a bus: Master, Monitor or AUX), or a send that carries one
// input strip into one bus (the children of an output strip).
//
// Gains are words of a fader code (0..331) with bit 15 for mute. A send's
// gains sit in its bus's rows of blocks 354/355; an output strip's own level
// in its diagonal entries of block 356. Input strips have no level of their
// own: they refuse "fader", "balance" and "mute".
//
// Port numbers come from the port names ("slot0.mixer-in[7].audio.ch1");
// a stored strip whose ports lie outside the mixer (1..128 for inputs and
// sends, 1..64 for buses) does not load.
#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zorvixrouter/mixer/Compressor.h"
#include "zorvixrouter/mixer/Equalizer.h"
#include "zorvixrouter/mixer/NoiseGate.h"
#include "zorvixrouter/mixer/Preprocessor.h"

namespace zorvix::mixer {

class Channel {
 public:
  enum Type { kInputStrip = 1, kOutputStrip = 2, kSend = 3 };
  enum OutputType { kNoOutput = 0, kMaster = 1, kMonitor = 2, kAux = 3 };

  Channel(router::ZorvixQSLIDirect* link, int type, int outputType, std::string name, int id, int busNumber,
          int partitionId, std::vector<std::string> portNames);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // "slot0.mixer-in[k].audio.ch1" ("in") or "slot0.mixer-out[k].audio.ch1".
  static std::string portName(const std::string& direction, int k);

  int type() const { return type_; }
  int outputType() const { return outputType_; }
  int id() const { return id_; }
  int busNumber() const { return busNumber_; }
  int partitionId() const { return partitionId_; }
  const std::string& name() const { return name_; }
  const std::vector<std::string>& portNames() const { return portNames_; }
  // The number between the brackets of each non-empty name; 0 without one.
  const std::vector<int>& getPortNumbers() const { return portNumbers_; }
  // Whether every port lies in the mixer for this kind of strip.
  bool portsInRange() const;

  int fader() const { return fader_; }
  int balance() const { return balance_; }
  bool mute() const { return mute_; }
  bool solo() const { return solo_; }
  bool enable() const { return enable_; }

  // False when the value equals the stored one; else stored (clamped) and true.
  bool setFader(int value);
  bool setBalance(int value);
  bool setMute(bool on);
  bool setSolo(bool on);
  // Trimmed; false for an empty or unchanged name.
  bool setName(std::string text);

  std::vector<std::shared_ptr<Channel>>& children() { return children_; }
  const std::vector<std::shared_ptr<Channel>>& children() const { return children_; }
  void addChild(std::shared_ptr<Channel> send) { children_.push_back(std::move(send)); }

  // Null for strips other than input strips.
  Equalizer* equalizer() const { return equalizer_.get(); }
  NoiseGate* noiseGate() const { return noiseGate_.get(); }
  Compressor* compressor() const { return compressor_.get(); }
  Preprocessor* preprocessor() const { return preprocessor_.get(); }

  // The unit (0..3) of the first port; 0 outside 1..128.
  int unitIndex() const;
  // One bit per port, (p - 1) mod 32.
  uint32_t portMask() const;
  // The port mask when the processor ("complimiter", "noisegate", "eq") is on.
  uint32_t enabledPortMask(const std::string& processor) const;
  // The word (from address 64 of block 335) holding the strip's band clip bits.
  int eqClipWordIndex() const;
  // The strip's clip bits of `band` in that word; 0 with the equaliser off.
  uint32_t eqClipMask(int band) const;

  uint32_t gainWord(bool forceMute = false) const;
  // (left, right) after the balance, both with the mute bit when muted.
  std::pair<uint32_t, uint32_t> stereoGainWords() const;

  int writeWord(uint16_t block, uint32_t address, uint32_t value) const;
  // A send with its bus: its words into the bus's rows; an output strip
  // without one: its level into its own entries of block 356. The OR of
  // the write results.
  int writeGain(const Channel* outputStrip) const;
  // An output strip's whole rows: each send's words (33009 for a Monitor
  // bus), written when some word is not 0 or `force` is set.
  void writeOutputMix(bool force) const;
  // Designs the equaliser band for every port and queues the buffers;
  // unless `always`, a flat band is skipped.
  bool queueEQBand(int band, CoefficientQueue& queue, bool always);

  // One parameter of a SET item; true when a stored value changed.
  bool handleParam(const cJSON* item, const std::vector<std::string>& oidParts, const std::string& parameter,
                   int partitionId, const Channel* outputStrip);

  // Mode 1: the stored form; mode 0: the live form.
  cJSON* toJSON(int mode) const;
  bool loadFromJSON(const cJSON* object, int partitionId);

  // NOT "device" bodies of the pollers' status changes.
  cJSON* noiseGateStatusJSON(const std::string& parameter) const;
  cJSON* compressorStatusJSON(const std::string& parameter) const;
  cJSON* eqBandStatusJSON(const std::string& parameter, int band) const;

 private:
  void setPortNames(std::vector<std::string> names);
  cJSON* statusJSON(const std::string& oid, const std::string& processor, const std::string& parameter,
                    bool value) const;
  bool loadOutputStrip(const cJSON* object, int partitionId);
  bool loadInputStrip(const cJSON* object);

  router::ZorvixQSLIDirect* const link_;
  const int type_;
  int outputType_;
  const int id_;
  const int busNumber_;
  const int partitionId_;
  std::vector<std::string> portNames_;
  std::vector<int> portNumbers_;
  std::vector<std::shared_ptr<Channel>> children_;
  std::string name_;
  bool solo_ = false;
  bool mute_ = false;
  bool enable_ = true;
  int fader_ = 0;
  int balance_ = 0;
  int leftMeter_ = 0;
  int rightMeter_ = 0;
  std::unique_ptr<Equalizer> equalizer_;
  std::unique_ptr<NoiseGate> noiseGate_;
  std::unique_ptr<Compressor> compressor_;
  std::unique_ptr<Preprocessor> preprocessor_;
};

}  // namespace zorvix::mixer
