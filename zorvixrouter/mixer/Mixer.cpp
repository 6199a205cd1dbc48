/*
 * Builds the mixer's partitions of bus and input strips from a partition count, a settings array
 * or the stored item, and writes their settings to the hardware. Each strip is a shared Channel
 * held both by its partition and by one of two flat lists; the register writers walk the flat
 * lists, while solo handling goes through the partitions. A rebuild holds the recursive lock,
 * stops the worker threads, replaces all three lists and, unless no partitions were asked for,
 * starts the threads again. A full write sends routing first, then compressor, gate, preprocessor
 * and equaliser settings.
 */
#include "zorvixrouter/mixer/Mixer.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "zorvixrouter/mixer/MixerJson.h"
#include "zorvixrouter/mixer/MixerRegisters.h"

namespace zorvix::mixer {

namespace {

// Port numbers start at 1: first = 33 with count = 2 names ports 33 and 34.
std::vector<std::string> consecutivePorts(const char* direction, int first, int count) {
  std::vector<std::string> names;
  names.reserve(size_t(count));
  for (int i = 0; i < count; ++i) names.push_back(Channel::portName(direction, first + i));
  return names;
}

// The names and counters of buses as they are built, across partitions.
struct BusCounters {
  // The counters are incremented before use and run on across partitions, so the second
  // partition's Master is "Master 2".
  int master = 0;
  int monitor = 0;
  int aux = 0;
  int channel = 0;

  // Master is tested before Monitor: when both indexes are equal, that bus becomes Master and the
  // partition gets no Monitor. An index outside the bus range matches nothing, and the remaining
  // buses count up as AUX.
  std::pair<int, std::string> next(int index, int masterIndex, int monitorIndex) {
    if (index == masterIndex) return {Channel::kMaster, fmt::format("Master {}", ++master)};
    if (index == monitorIndex) return {Channel::kMonitor, fmt::format("Monitor {}", ++monitor)};
    return {Channel::kAux, fmt::format("AUX {}", ++aux)};
  }
};

// A partition's buses, each with a send of every input strip, and its input
// strips; `stereo` consecutive inputs per strip from inBase + 1, outputs in
// pairs from outBase + 1.
void buildStrips(router::ZorvixQSLIDirect* link, MixerPartition& partition, BusCounters& counters, int buses,
                 int strips, int stereo, int inBase, int outBase, int masterIndex, int monitorIndex) {
  const int id = partition.id();
  for (int b = 0; b < buses; ++b) {
    const auto [outputType, name] = counters.next(b, masterIndex, monitorIndex);
    // With outBase 16, bus b = 1 gets output ports 16 + 2 + 1 = 19 and 20.
    auto bus = std::make_shared<Channel>(link, Channel::kOutputStrip, outputType, name, b + 1, -1, id,
                                         consecutivePorts("out", outBase + 2 * b + 1, 2));
    for (int k = 1; k <= strips; ++k) {
      // A send covers the same inputs as input strip k below, so both loops must keep the same
      // port formula. With inBase 32 and stereo 2, k = 3 covers inputs 32 + 4 + 1 = 37 and 38.
      bus->addChild(std::make_shared<Channel>(link, Channel::kSend, Channel::kNoOutput, "OutInput " + std::to_string(k),
                                              k, b + 1, id,
                                              consecutivePorts("in", inBase + (k - 1) * stereo + 1, stereo)));
    }
    partition.outputStrips().push_back(std::move(bus));
  }
  for (int j = 1; j <= strips; ++j) {
    partition.inputStrips().push_back(std::make_shared<Channel>(
        link, Channel::kInputStrip, Channel::kNoOutput, fmt::format("Channel {}", ++counters.channel), j, -1, id,
        consecutivePorts("in", inBase + (j - 1) * stereo + 1, stereo)));
  }
}

}  // namespace

Mixer::Mixer(router::ZorvixQSLIDirect* link, ITolkInternalMessageSender* client, MixerSettings settings)
    : link_(link), client_(client), settings_(settings), eqQueue_(std::make_shared<RegisterEQQueue>()) {
  outputStrips_.reserve(kBusPorts);
  inputStrips_.reserve(kInputs);
}

// Destroying a std::thread that is still joinable terminates the program, so the workers must end
// before the members go.
Mixer::~Mixer() { stopThreads(); }

void Mixer::getResourceCounts(int& inputs, int& outputs, int& directOutputs) {
  inputs = kInputs;
  outputs = kBusPorts;
  directOutputs = kDirectOutputs;
}

// The type is matched as a substring, so a longer text containing one of the names also passes.
// The "d" keeps "mixerd-out" from matching "mixer-out": direct output 100 is in range, bus output
// 100 is not.
bool Mixer::isPortIndexInRange(const std::string& type, int index) const {
  if (index < 1) return false;
  if (type.find("mixer-in") != std::string::npos || type.find("mixerd-out") != std::string::npos) {
    return index <= kInputs;
  }
  if (type.find("mixer-out") != std::string::npos) return index <= kBusPorts;
  return false;
}

void Mixer::logError(const std::string& text) const {
  if (!text.empty()) zlog(LOG_ERR, "Mixer: %s", text.c_str());
}

// The flat lists share their Channel objects with the partitions, so all three are emptied
// together. Callers stop the worker threads first.
void Mixer::clearLists() {
  partitions_.clear();
  inputStrips_.clear();
  outputStrips_.clear();
}

// The flat lists are filled before the partition is moved from. They hold the same Channel
// objects, so a change to a strip shows through either path, but a strip added to a partition
// afterwards would not reach the flat lists.
void Mixer::addPartition(MixerPartition partition) {
  for (const auto& bus : partition.outputStrips()) outputStrips_.push_back(bus);
  for (const auto& strip : partition.inputStrips()) inputStrips_.push_back(strip);
  partitions_.push_back(std::move(partition));
}

// ---- layouts ---------------------------------------------------------------------------

void Mixer::buildPartitions(int count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  stopThreads();
  clearLists();
  if (count <= 0) return;
  // Beyond one stereo strip per partition there is nothing left to divide.
  count = std::min(count, kInputs / 2);
  // Integer division leaves the remainder unused: 3 partitions get 64 / 3 / 2 = 10 buses and 128 /
  // 3 / 2 = 21 stereo strips each.
  const int buses = kBusPorts / count / 2;
  const int strips = kInputs / count / 2;
  BusCounters counters;
  int busesSoFar = 0;
  for (int i = 1; i <= count; ++i) {
    MixerPartition partition(this, i, fmt::format("Partition {}", i), 2);
    // Every earlier strip used two inputs, so with 4 partitions the second starts after 2 * 16 =
    // 32 inputs and 2 * 8 = 16 outputs. The input base is passed by value, so the counter rising
    // inside the call does not shift it. The first bus is the Master and the last the Monitor.
    buildStrips(link_, partition, counters, buses, strips, 2, 2 * counters.channel, 2 * busesSoFar, 0, buses - 1);
    addPartition(std::move(partition));
    busesSoFar += buses;
  }
  startThreads();
}

bool Mixer::configurePartitions(const cJSON* settings) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // An object is accepted too, its members being walked like array elements; anything else counts
  // as empty.
  const int n = cJSON_IsArray(settings) || cJSON_IsObject(settings) ? cJSON_GetArraySize(settings) : 0;
  zlog(LOG_INFO, "Configuring partitions (count = %d)", n);
  if (n > 0) {
    // Check every element before anything changes: the layout divides by
    // "stereo" and numbers partitions by "id".
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, settings) {
      int stereo = 0;
      int id = 0;
      if (!json::readInt(element, "id", id) || !json::readInt(element, "stereo", stereo) ||
          (stereo != 1 && stereo != 2)) {
        logError(fmt::format("Partition settings refused: each needs a numeric \"id\" and \"stereo\" 1 or 2: {}",
                             jsonToString(element)));
        return false;
      }
    }
    stopThreads();
    // These writes need the port numbers of the old strips, so they must come before clearLists().
    for (MixerPartition& partition : partitions_) {
      partition.clearSolos();
      if (const auto monitor = partition.getMonitor()) partition.writeMonitorSource(monitor->getPortNumbers(), 0);
    }
    clearLists();
    // Each partition gets an equal share, but inBase advances only by the inputs really used. With
    // 5 partitions the share is 25 inputs; a stereo partition makes 12 strips of it, and the next
    // one starts after 24.
    const int inputsPerPartition = kInputs / n;
    const int busesPerPartition = kBusPorts / n / 2;
    BusCounters counters;
    int inBase = 0;
    int busesSoFar = 0;
    cJSON_ArrayForEach(element, settings) {
      // When the settings name neither index, both stay 0, so bus 0 becomes the Master and there
      // is no Monitor.
      int id = 0, stereo = 2, masterIndex = 0, monitorIndex = 0;
      std::string name;
      json::readInt(element, "id", id);
      json::readInt(element, "stereo", stereo);
      json::readInt(element, "masterindex", masterIndex);
      json::readInt(element, "monitorindex", monitorIndex);
      json::readString(element, "name", name);
      MixerPartition partition(this, id, name, stereo);
      const int strips = inputsPerPartition / stereo;
      buildStrips(link_, partition, counters, busesPerPartition, strips, stereo, inBase, 2 * busesSoFar, masterIndex,
                  monitorIndex);
      inBase += strips * stereo;
      addPartition(std::move(partition));
      busesSoFar += busesPerPartition;
    }
    startThreads();
  }
  // Reached with empty settings as well. A failed notification does not hold back the hardware
  // write, which is forced so that zero words also replace what the previous layout left behind.
  notifyPartitions();
  writeSettingsToHW(true);
  return true;
}

// Only an array yields partitions. One that fails to load is logged and skipped, and the others
// are kept. The id and name read here serve the log text; loadFromJSON() reads them again itself.
std::vector<MixerPartition> Mixer::parsePartitions(const cJSON* array) {
  std::vector<MixerPartition> list;
  const cJSON* partitions = cJSON_IsArray(array) ? array : nullptr;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, partitions) {
    int id = 0;
    std::string name;
    json::readInt(element, "id", id);
    json::readString(element, "name", name);
    MixerPartition partition(this, id, name, 0);
    if (partition.loadFromJSON(element)) {
      list.push_back(std::move(partition));
    } else {
      logError(fmt::format("Failed loading partition! id: {}, name:{}", id, name));
    }
  }
  return list;
}

// The item is recognised by its own key. Nothing is written to the hardware here.
bool Mixer::loadPartitions(const cJSON* item) {
  if (!item || !item->string || std::string(item->string) != "deviceMixer") return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  stopThreads();
  std::vector<MixerPartition> loaded = parsePartitions(item);
  zlog(LOG_INFO, "Mixer Partition Parsed | found %d", int(loaded.size()));
  // The old layout is dropped even when no partition could be parsed; the mixer is then empty and
  // the result is false.
  clearLists();
  for (MixerPartition& partition : loaded) addPartition(std::move(partition));
  startThreads();
  return !partitions_.empty();
}

// The caller owns the returned array and must delete it or hand it on.
cJSON* Mixer::channelStripsToJSON(int mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  cJSON* array = cJSON_CreateArray();
  for (const MixerPartition& partition : partitions_) cJSON_AddItemToArray(array, partition.toJSON(mode));
  return array;
}

// The caller gives up `body` in either case: without a client it is deleted here, otherwise it
// goes into the message.
bool Mixer::sendParam(cJSON* body) {
  if (!client_) {
    cJSON_Delete(body);
    return false;
  }
  NOTMessage message("device", "param", body);
  return client_->sendMessage(message) == 0;
}

bool Mixer::notifyPartitions() {
  if (!client_) return false;
  cJSON* body = cJSON_CreateObject();
  cJSON* mixer = cJSON_AddObjectToObject(body, "deviceMixer");
  cJSON_AddStringToObject(mixer, "oid", "params.mixerPartition");
  cJSON_AddStringToObject(mixer, "oidParam", "mixerPartition");
  cJSON_AddItemToObject(mixer, "data", channelStripsToJSON(0));
  return sendParam(body);
}

// ---- the full write --------------------------------------------------------------------------

void Mixer::writeSettingsToHW(bool force) {
  // Held across all the steps so that no parameter change falls between them; each step locks
  // again, which needs the mutex to be recursive.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  zlog(LOG_INFO, "Mixer setup: writeSettingsToHW started");
  writeRouting(force);
  writeCompressorSettings();
  writeNoiseGateSettings();
  writePreprocessorSettings();
  writeEQSettings(force);
  zlog(LOG_INFO, "Mixer Setup: writeSettingsToHW was run");
}

void Mixer::writeRouting(bool force) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& bus : outputStrips_) bus->writeOutputMix(force);
  // A matrix image with one row per bus port and one column per source port, starting at zero, so
  // cells not set below are cleared when the image is written.
  std::vector<uint32_t> image(kOutputMatrixWords, 0);
  bool put = false;
  for (const auto& bus : outputStrips_) {
    const uint32_t word = bus->gainWord();
    // Without force, a silent bus does not cause a write by itself. Its cell is zero in the image
    // anyway, so it is still cleared when another bus triggers the write.
    if (word == 0 && !force) continue;
    for (int p : bus->getPortNumbers()) {
      // A step of 65 walks the diagonal of the 64-wide matrix, each bus port feeding itself: port
      // 3 lands on word 2 * 65 = 130, which is row 2, column 2 counted from 0.
      if (isBusPort(p)) image[size_t(p - 1) * 65] = word;
    }
    put = true;
  }
  if (put) writeMixerWords(link_, kOutputMatrixBlock, 0, image.data(), kOutputMatrixWords);
  // Must follow the image, which clears the cells feeding the Monitor from other buses and puts
  // the Monitor's gain in its own cells. clearSolos() restores the Master feed and mutes those own
  // cells, so a full write also ends any solo.
  for (MixerPartition& partition : partitions_) partition.clearSolos();
}

// Combines the port masks of the unit's strips, so the word always describes the whole unit and
// can be written without reading the register back.
uint32_t Mixer::processorEnableWord(const std::string& processor, int unit) const {
  uint32_t word = 0;
  for (const auto& strip : inputStrips_) {
    if (strip->unitIndex() == unit) word |= strip->enabledPortMask(processor);
  }
  return word;
}

namespace {

// One 128-word array per register block, word p - 1 for input p.
template <size_t N>
struct PerInputArrays {
  // Inputs that no strip covers stay zero and are written as zero.
  std::array<std::array<uint32_t, kInputs>, N> words{};
  template <class Fill>
  void fill(const Mixer::StripList& strips, Fill value) {
    // Each port of a strip gets the same value: a stereo strip on inputs 5 and 6 fills words 4 and
    // 5.
    for (const auto& strip : strips) {
      for (int p : strip->getPortNumbers()) {
        if (!isInputPort(p)) continue;
        for (size_t r = 0; r < N; ++r) words[r][size_t(p - 1)] = value(*strip, r);
      }
    }
  }
  // Array r goes to blocks[r], so the block list must be in the same order as the values given by
  // fill().
  void write(router::ZorvixQSLIDirect* link, const std::array<uint16_t, N>& blocks) const {
    for (size_t r = 0; r < N; ++r) writeMixerWords(link, blocks[r], 0, words[r].data(), kInputs);
  }
};

}  // namespace

void Mixer::writeCompressorSettings() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The order must match the block list passed to arrays.write() below, as only the position links
  // a name to its block.
  static const char* const kRegisters[7] = {"peakReleaseTime", "gainReleaseTime", "peakAttackTime", "gainAttackTime",
                                            "threshold",       "compression",     "makeup"};
  PerInputArrays<7> arrays;
  arrays.fill(inputStrips_, [](const Channel& strip, size_t r) { return strip.compressor()->registerValue(kRegisters[r]); });
  arrays.write(link_, {kPeakReleaseBlock, kGainReleaseBlock, kPeakAttackBlock, kGainAttackBlock, kThresholdBlock,
                       kCompressionBlock, kMakeupBlock});
  // One enable word per unit, written after the parameters so that a compressor being switched on
  // already has its values.
  uint32_t enables[kUnits];
  for (int u = 0; u < kUnits; ++u) enables[u] = processorEnableWord("complimiter", u);
  writeMixerWords(link_, kControlBlock, kCompressorEnable, enables, kUnits);
}

void Mixer::writeNoiseGateSettings() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  PerInputArrays<7> arrays;
  // registerWords() is indexed in step with NoiseGate::kBlocks, so the two orders must agree.
  arrays.fill(inputStrips_, [](const Channel& strip, size_t r) { return strip.noiseGate()->registerWords()[r]; });
  arrays.write(link_, NoiseGate::kBlocks);
  uint32_t enables[kUnits];
  for (int u = 0; u < kUnits; ++u) enables[u] = processorEnableWord("noisegate", u);
  writeMixerWords(link_, kControlBlock, kGateEnable, enables, kUnits);
}

void Mixer::writePreprocessorSettings() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A stereo strip fills its word; two single-input strips share one, each
  // filling its half.
  uint32_t words[kInputs / 2] = {};
  for (const auto& strip : inputStrips_) {
    const std::vector<int>& ports = strip->getPortNumbers();
    if (ports.empty() || !isInputPort(ports.front())) continue;
    // Inputs 1 and 2 share word 0, inputs 3 and 4 word 1. The OR keeps the half that a
    // neighbouring strip has already filled.
    words[(ports.front() - 1) / 2] |= strip->preprocessor()->registerWord(ports);
  }
  writeMixerWords(link_, kPreprocessorBlock, 0, words, kInputs / 2);
}

// Lets a single strip's word be completed with its neighbour's half. A strip without exactly one
// port has no partner and gives 0.
uint32_t Mixer::pairedPreprocessorWord(const Channel& strip) const {
  const std::vector<int>& ports = strip.getPortNumbers();
  if (ports.size() != 1) return 0;
  // Odd inputs pair upwards and even ones downwards: 5 with 6, and 6 with 5.
  const int partner = ports[0] % 2 != 0 ? ports[0] + 1 : ports[0] - 1;
  for (const auto& other : inputStrips_) {
    if (other.get() == &strip) continue;
    const std::vector<int>& theirs = other->getPortNumbers();
    if (std::find(theirs.begin(), theirs.end(), partner) != theirs.end()) {
      return other->preprocessor()->registerWord(theirs);
    }
  }
  return 0;
}

}  // namespace zorvix::mixer
