/*
 * Lets a test decide what a board reads from its surroundings and look afterwards at what the
 * board sent out. MemoryDescription answers from one real ZorvixSlot record plus plain public
 * fields; a call that names another slot gets a fixed fallback answer and changes nothing in the
 * record. RecordingSink and RecordingDelays keep what they are handed in order of arrival. A test
 * passes the addresses of these objects to the board in BoardServices, so they have to outlive the
 * board.
 */
#pragma once
// Stand-ins for what a board object talks to besides the link: a small
// in-memory device description over the slot, port and channel records, a
// sink that records the NOT "device" "param" bodies, and a recorder of the
// device manager's audio-delay writes.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "zorvixrouter/boards/BoardServices.h"
#include "zorvixrouter/boards/ZorvixSlot.h"
#include "zorvixrouter/deviceinfo/VideoFormatTables.h"

namespace zorvix::boards::testing {

// One slot "slotN" with ports in[1..16], out[1..16] (16 audio channels each)
// and the four AUX card ports (64 channels); everything else is settable.
class MemoryDescription : public BoardDescription {
 public:
  // Both initialisers read the parameter, which hides the member of the same name, so slotNumber 3
  // gives the id "slot3" whatever the order of the members.
  explicit MemoryDescription(int slotNumber = 3) : slotNumber(slotNumber), slot("slot" + std::to_string(slotNumber)) {
    slot.addPorts("hdbnc", "in", 16, "sdi", 16, "ch", "audio");
    slot.addPorts("hdbnc", "out", 16, "sdi", 16, "ch", "audio");
    for (const char* type : {"AUXA-out", "AUXA-in", "AUXB-out", "AUXB-in"}) {
      slot.addAuxCardPorts("hdbnc", type, "sdi", 64, "ch", "audio");
    }
    // One row for each device, in position order. Numbers 1 to 16 are plain ports; in the name-map
    // test the places of 18 and 17 in the first row are AUXB and AUXA.
    devicePorts = {{4, 3, 2, 1, 18, 17}, {10, 9, 8, 7, 6, 5}, {16, 15, 14, 13, 12, 11}};
  }

  int getSlotIndex(const std::string& name) const override { return name == slot.id ? slotNumber : 0; }
  int getSlotTemperature(int n) const override {
    // Slots count from 1: with two temperatures set, n = 2 reads the second, while 0 and 3 give 0.
    return n >= 1 && size_t(n) <= temperatures.size() ? temperatures[size_t(n - 1)] : 0;
  }
  std::vector<int> getDevicePortNumbers(int device) const override {
    return device >= 0 && size_t(device) < devicePorts.size() ? devicePorts[size_t(device)] : std::vector<int>{};
  }
  int getHeadFormat(const std::string& head) const override {
    auto it = headFormats.find(head);
    return it == headFormats.end() ? 0 : it->second;
  }

  int getPortIntParam(const std::string& s, const std::string& p, const std::string& key) const override {
    return ours(s) ? slot.getPortParam(p, key) : -1;
  }
  int setPortIntParam(const std::string& s, const std::string& p, const std::string& key, int value) override {
    return ours(s) && slot.setPortParam(p, key, value) ? 1 : 0;
  }
  std::string getPortStringParam(const std::string& s, const std::string& p, const std::string& key) const override {
    return ours(s) ? slot.getPortStringParam(p, key) : std::string();
  }
  int setPortStringParam(const std::string& s, const std::string& p, const std::string& key,
                         const std::string& text) override {
    return ours(s) && slot.setPortStringParam(p, key, text) ? 1 : 0;
  }
  int setPortVideoFormat(const std::string& s, const std::string& p, const std::string& key, uint32_t n) override {
    // Only the key "audio_signal" takes its text from the audio table; the same number under
    // another key becomes a signal format name. The text is stored through setPortStringParam,
    // which also refuses other slots.
    const std::string text =
        key == "audio_signal" ? deviceinfo::getAudioSignalName(n) : deviceinfo::getSignalFormatName(n);
    return setPortStringParam(s, p, key, text);
  }
  std::string getVideoFormatName(uint32_t n) const override { return deviceinfo::getVideoFormatName(n); }
  BoardVideoFormat getPortVideoFormat(const std::string& s, const std::string& p) const override {
    return geometry(getPortStringParam(s, p, "video_signal"));
  }
  // The number is ignored: the answer is the geometry of referenceFormat, so a test changes the
  // reference by setting that field.
  BoardVideoFormat getVideoFormatInfo(int) const override { return geometry(referenceFormat); }
  int setTimingOfPort(const std::string& s, const std::string& p, const std::string& key, int value) override {
    return ours(s) ? slot.updateTimingReading(p, key, value) : 3;
  }
  uint32_t getPortTpgParam(const std::string& s, const std::string& p, const std::string& key) const override {
    return ours(s) ? slot.getPortTpgWord(p, key) : 0;
  }
  std::string getPortChannelParam(const std::string& s, const std::string& p, const std::string& ch,
                                  const std::string& group, const std::string& key) const override {
    return ours(s) ? slot.getPortChannelString(p, ch, group, key) : std::string();
  }
  int applyPortParam(const std::string& s, const std::string& p, const std::string& ch, const std::string& name,
                     int value) override {
    // 0xFFFF is stored as "No Signal" and 1 as "Signal"; other values, such as 0 or 2, become
    // "Silent".
    const std::string text = value == 0xFFFF ? "No Signal" : value == 1 ? "Signal" : "Silent";
    return ours(s) && slot.setPortChannelString(p, ch, name, text) ? 1 : 0;
  }
  int getChannelList(const std::string& s, const std::string& p, std::vector<int>& delays,
                     std::string& referred) const override {
    std::string type;
    // Set before the slot check, so the caller gets its own port name back even when the slot is
    // not ours and 0 is returned.
    referred = p;
    return ours(s) ? slot.getPortChannels(p, delays, type) : 0;
  }
  int getAudioDelays(const std::string& s, std::vector<std::string>& ports) const override {
    ports = ours(s) ? delayPorts : std::vector<std::string>{};
    return int(ports.size());
  }
  // The low bit keeps the index inside the two-element arrays: card 0 reads the first entry, card
  // 1 the second, and card 2 the first again.
  int getAuxAudioSize(const std::string& s, int card) const override { return ours(s) ? auxSize[card & 1] : 0; }
  bool isAuxCardMadi(const std::string& s, int card) const override { return ours(s) && madi[card & 1]; }
  int getAuxCardFlag(const std::string& s, int card) const override { return ours(s) ? auxFlag[card & 1] : 0; }
  bool isAuxCardConfigured(const std::string& s, int card) const override { return ours(s) && configured[card & 1]; }
  bool isAuxPortMadi(const std::string& s, const std::string& p) const override {
    // rfind with position 0 tests only the start of the name. "AUXB-in[1]" reads madi[1], other
    // AUX names read madi[0], and "in[1]" is not MADI.
    if (!ours(s) || p.rfind("AUX", 0) != 0) return false;
    return madi[p.rfind("AUXB", 0) == 0 ? 1 : 0];
  }

  int slotNumber;
  ZorvixSlot slot;
  std::vector<std::vector<int>> devicePorts;
  std::vector<int> temperatures;
  std::map<std::string, int> headFormats;
  std::string referenceFormat = "1080i 50";
  std::vector<std::string> delayPorts;
  int auxSize[2] = {64, 64};
  bool madi[2] = {false, false};
  int auxFlag[2] = {0, 0};
  bool configured[2] = {true, true};

 private:
  // Compares with the record's id, not with slotNumber, so changing slotNumber alone affects only
  // getSlotIndex.
  bool ours(const std::string& s) const { return s == slot.id; }
  static BoardVideoFormat geometry(const std::string& name) {
    if (name.empty()) return {};
    const deviceinfo::VideoFormatInfo g = deviceinfo::getFormatGeometry(name);
    // The name stays even for a format without a line structure.
    return BoardVideoFormat{name, g.pixels, g.lines, g.interlace};
  }
};

// Bodies are stored as printed JSON, so a test can compare text after the cJSON tree is gone. The
// mutex lets a sending thread and the test's take run at the same time.
class RecordingSink : public DeviceParamSink {
 public:
  void sendDeviceParam(CJSONPtr body) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_.push_back(jsonToString(body.get()));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // The swap empties the record, so each body is returned once and the next take holds only
    // later ones.
    out.swap(bodies_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

// The members stand in the order of applyAudioDelay's arguments, because the braced push_back
// below fills them by position.
struct DelayWrite {
  int boardType, slot, port, channel;
  std::string portName;
  int delay, timeDiff;
};

// Unlike the sink this has no lock, so a test should read writes only when no other thread can be
// adding to it.
class RecordingDelays : public AudioDelayWriter {
 public:
  int applyAudioDelay(int boardType, int slot, int port, int channel, const std::string& portName, int delay,
                      int timeDiff) override {
    writes.push_back({boardType, slot, port, channel, portName, delay, timeDiff});
    return 0;
  }
  std::vector<DelayWrite> writes;
};

}  // namespace zorvix::boards::testing
