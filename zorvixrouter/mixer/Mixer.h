#pragma once
// The frame FPGA's audio mixer: 128 inputs ("mixer-in"), 64 bus outputs
// ("mixer-out") and 128 direct outputs ("mixerd-out") in four units of 32
// inputs, divided into partitions. The mixer keeps every strip's settings,
// writes them all to the hardware on demand, and runs four worker threads:
// meters (published when they change), clip and gate-activity pollers
// (publishing every change) and the equaliser coefficient writer.
//
// Locking: one recursive mixer lock around rebuilds, full writes and
// parameter changes. The worker threads never take it: every rebuild stops
// them before it touches the strip lists and starts them afterwards, and the
// strip fields they read are immutable or atomic. Coefficient write
// sequences (busy check, coefficients, band, input, strobe) are serialised
// by a lock of their own, so the writer thread and a full write never
// interleave on the hardware.
//
// Threads run only after restart() (the "mixerInitCompleted" notification).
#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorvixrouter/deviceinfo/DescriptionMixer.h"
#include "zorvixrouter/frame/FrameMixer.h"
#include "zorvixrouter/mixer/MixerPartition.h"
#include "zorvixrouter/mixer/RegisterEQQueue.h"

class ITolkInternalMessageSender;

namespace zorvix::mixer {

struct MixerSettings {
  std::chrono::milliseconds meterPeriod{60};
  std::chrono::milliseconds pollPeriod{250};
  // Between reads of a busy coefficient state machine.
  std::chrono::milliseconds busyRetry{1};
  // Busy reads in a row after which the full write leaves the rest of the
  // coefficients to the writer thread.
  int eqBusyReads = 500;
};

class Mixer : public frame::FrameMixer, public deviceinfo::DescriptionMixer {
 public:
  using StripList = MixerPartition::StripList;

  Mixer(router::ZorvixQSLIDirect* link, ITolkInternalMessageSender* client, MixerSettings settings = {});
  ~Mixer() override;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  static void getResourceCounts(int& inputs, int& outputs, int& directOutputs);
  // "mixer-in" and "mixerd-out" 1..128, "mixer-out" 1..64; false for any
  // other text.
  bool isPortIndexInRange(const std::string& type, int index) const override;

  // The default layout of `count` partitions; none (threads stopped) for 0.
  // No hardware write, no notification.
  void buildPartitions(int count) override;
  // Rebuilds from the settings array, notifies and writes everything; an
  // empty array keeps the layout but still notifies and writes. False, with
  // nothing changed, when an element lacks a numeric "id" or has a "stereo"
  // other than 1 or 2.
  bool configurePartitions(const cJSON* settings);
  // The stored "deviceMixer" item; true when at least one partition loaded.
  bool loadPartitions(const cJSON* item) override;
  // Mode 1 the stored form, mode 0 the live form.
  cJSON* channelStripsToJSON(int mode) override;
  bool notifyPartitions();

  // Every setting to the hardware; `force` also writes zero words and flat
  // equaliser bands. The frame's start-up passes false.
  void writeSettingsToHW() override { writeSettingsToHW(false); }
  void writeSettingsToHW(bool force);
  void writeRouting(bool force);
  void writeCompressorSettings();
  void writeNoiseGateSettings();
  void writePreprocessorSettings();
  void writeEQSettings(bool force);

  // One "deviceMixer" SET item: a partition configuration (sets
  // `partitionSet`) or one parameter of one strip, written at once and, with
  // `notify`, announced. True when something changed.
  bool handleDeviceMixerSet(const cJSON* item, bool& partitionSet, bool notify);
  // The processor's enable word for the strip's unit; input strips only.
  bool writeProcessorEnable(const std::string& processor, const Channel& strip);

  void restart();
  void startThreads();
  void stopThreads();
  // How many worker threads run (0 or 4).
  int runningThreads() const;

  // The preprocessor word of a single-input strip's pair partner: the strip
  // on the other input of the same word; 0 when none.
  uint32_t pairedPreprocessorWord(const Channel& strip) const;
  // The enable word of a processor ("complimiter", "noisegate", "eq") for a unit.
  uint32_t processorEnableWord(const std::string& processor, int unit) const;

  router::ZorvixQSLIDirect* link() const { return link_; }
  RegisterEQQueue& eqQueue() { return *eqQueue_; }
  std::recursive_mutex& mutex() const { return mutex_; }
  // Under mutex().
  std::vector<MixerPartition>& partitions() { return partitions_; }
  const StripList& inputStrips() const { return inputStrips_; }
  const StripList& outputStrips() const { return outputStrips_; }

 private:
  void clearLists();
  void addPartition(MixerPartition partition);
  std::vector<MixerPartition> parsePartitions(const cJSON* array);
  // NOT "device" {"param": body}; true when sent.
  bool sendParam(cJSON* body);
  void logError(const std::string& text) const;

  // Coefficient writes.
  bool coefficientMachineReady();
  void writeCoefficients(const CoefficientBuffer& buffer);
  // Sleeps up to `period`, less when the threads are being stopped.
  void pause(std::chrono::milliseconds period);

  void meterThread();
  void gateActivityThread();
  void clipThread();
  void eqWriterThread();

  router::ZorvixQSLIDirect* const link_;
  ITolkInternalMessageSender* const client_;
  const MixerSettings settings_;
  mutable std::recursive_mutex mutex_;
  StripList outputStrips_;
  StripList inputStrips_;
  std::vector<MixerPartition> partitions_;
  std::shared_ptr<RegisterEQQueue> eqQueue_;
  std::mutex eqWriteMutex_;

  std::mutex threadsMutex_;  // start and stop
  std::atomic<bool> initialised_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> clipRun_{false};
  std::atomic<bool> gateRun_{false};
  std::atomic<bool> meterRun_{false};
  std::atomic<bool> eqRun_{false};
  std::thread clipThread_;
  std::thread gateThread_;
  std::thread meterThread_;
  std::thread eqThread_;
  std::mutex pauseMutex_;
  std::condition_variable pauseCondition_;
};

}  // namespace zorvix::mixer
