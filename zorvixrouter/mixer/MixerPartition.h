#pragma once
// One independent sub-mixer: its input strips ("channelstrips"), its buses
// ("outputstrips": a Master, a Monitor and AUX buses) and its solo state.
//
// The Monitor bus reaches its outputs through its rows of the output
// matrix: normally it carries the Master bus at the Monitor's own level and
// its own bus is silenced; during a solo it carries the soloed buses, or its
// own bus into which the soloed inputs are sent.
//
// A copy shares the strips and starts with no solo state.
#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "zorvixrouter/mixer/Channel.h"
#include "zorvixrouter/mixer/MixerRegisters.h"

namespace zorvix::mixer {

class Mixer;

class MixerPartition {
 public:
  using StripList = std::vector<std::shared_ptr<Channel>>;

  MixerPartition(Mixer* mixer, int id, std::string name, int stereo);
  MixerPartition(const MixerPartition& other);
  MixerPartition& operator=(const MixerPartition& other);

  int id() const { return id_; }
  const std::string& name() const { return name_; }
  int stereo() const { return stereo_; }
  StripList& inputStrips() { return inputStrips_; }
  const StripList& inputStrips() const { return inputStrips_; }
  StripList& outputStrips() { return outputStrips_; }
  const StripList& outputStrips() const { return outputStrips_; }
  int soloCount() const { return soloCount_; }
  bool masterSoloed() const { return masterSoloed_ != 0; }
  const std::unordered_set<std::shared_ptr<Channel>>& soloedInputs() const { return soloedInputs_; }
  const std::unordered_set<std::shared_ptr<Channel>>& soloedOutputs() const { return soloedOutputs_; }

  // The stored form; false (with a log line) without an "id" of 0 or more.
  bool loadFromJSON(const cJSON* element);
  cJSON* toJSON(int mode) const;

  // The first bus of that output type, looked up once; null when none.
  std::shared_ptr<Channel> getMonitor();
  std::shared_ptr<Channel> getMaster();

  // One parameter addressed by the oid's parts (2 is this partition; 3
  // "channelstrips" or "outputstrips"; 4 the strip; 5 "inputs" and 6 a send;
  // 7 an equaliser band). True when it changed.
  bool handleSet(const cJSON* item, const std::vector<std::string>& parts, const std::string& parameter,
                 CoefficientQueue& queue);
  // Solo of an input strip or a bus; true when a strip's solo flag changed.
  bool setSolo(const std::shared_ptr<Channel>& strip, bool on);
  // The Monitor's level reaches the hardware only through its feed.
  bool setMonitorParam(const cJSON* item, const std::string& parameter);
  bool setPreprocessorParam(const cJSON* item, const std::string& key, Channel& strip);
  // The strip's preprocessor word, with its pair partner's half.
  bool writePreprocessor(const Channel& strip);

  // Feeds the source ports into the Monitor's outputs at `word`.
  void writeMonitorSource(const std::vector<int>& sourcePorts, uint32_t word);
  // The Monitor's level as the normal feed, or onto the soloed sources.
  void updateMonitorFeed();
  // Ends every solo and restores the normal feed; true when a strip's solo
  // flag changed. Needs a Monitor and a Master with ports.
  bool clearSolos();

 private:
  friend class Mixer;
  // The Monitor's level word, muted with the Master while nothing is soloed.
  uint32_t monitorWord();
  // `word` into the Monitor bus's rows at the strip's inputs.
  void writeMonitorSend(const Channel& strip, uint32_t word);

  std::unordered_set<std::shared_ptr<Channel>> soloedOutputs_;
  std::unordered_set<std::shared_ptr<Channel>> soloedInputs_;
  int soloCount_ = 0;
  int masterSoloed_ = 0;
  uint32_t muteWord_ = kMuteWord;
  uint32_t soloSendWord_ = kSoloSendWord;
  int id_;
  std::string name_;
  int stereo_;
  Mixer* mixer_;
  StripList inputStrips_;
  StripList outputStrips_;
  std::shared_ptr<Channel> monitorCache_;
  std::shared_ptr<Channel> masterCache_;
  bool monitorLooked_ = false;
  bool masterLooked_ = false;
};

}  // namespace zorvix::mixer
