// ZorvixIOB: status words of the board into the device description, with a
// notification for every value that changed; temperatures and versions.
#include <algorithm>
#include <thread>

#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/boards/SlotNotifications.h"
#include "zorvixrouter/boards/ZorvixIOB.h"

namespace zorvix::boards {

namespace {

// Doubles as the value of an absent channel, the audio state of a port with no channel present and
// the format of a port without a signal.
constexpr uint32_t kNoSignal = 0xFFFF;
constexpr int kBoardBlock = 22;
constexpr int kOutputBlock = 49;
constexpr int kLineSyncBlock = 51;

bool isAuxName(const std::string& name) {
  return name.find("AUXA") != std::string::npos || name.find("AUXB") != std::string::npos;
}

// The line-sync counter group of a port; kept in 0..5 for every port number.
int counterGroup(int port) { return ((16 - port) % 6 + 6) % 6; }

std::string signedText(int value) { return std::to_string(value); }
// Gives a late offset its plus sign: 3 becomes "+3" while 0 stays "0". Early offsets go through
// signedText, where to_string already supplies the minus.
std::string lateText(int value) { return value == 0 ? std::string("0") : "+" + std::to_string(value); }

}  // namespace

// Fills both masks with one bit per channel. The masks are filled whether or not the read worked,
// so a caller has to look at the result before using them.
bool ZorvixIOB::readAudioStatus(int lane, int device, int block, int portNumber, uint32_t present[2],
                                uint32_t signal[2]) {
  uint32_t words[6] = {};
  present[0] = present[1] = signal[0] = signal[1] = 0;
  const bool ok = readWords(lane, device, block, 0, words, 6);
  signal[0] = words[0];
  signal[1] = words[1];
  // Ports above 16 deliver presence per channel in two words. The other ports have one bit per
  // group of four channels, which the loop spreads out.
  if (portNumber > 16) {
    present[0] = words[4];
    present[1] = words[5];
  } else {
    for (int i = 0; i < 16; ++i) {
      if ((words[2] >> i & 1u) == 0) continue;
      // Bit i covers four neighbouring channels. Bit 1 sets bits 4 to 7 of present[0], which are
      // channels 5 to 8; bit 9 sets the same bits of present[1], channels 37 to 40.
      const uint32_t four = 0xFu << ((i % 8) * 4);
      present[i < 8 ? 0 : 1] |= four;
    }
  }
  return ok;
}

// Hands out registers 4 to 7 of the block in pairs. The first pair is the one readAudioStatus
// takes as presence for ports above 16.
bool ZorvixIOB::readAudioStatusWords(int lane, int device, int block, uint32_t first[2], uint32_t second[2]) {
  uint32_t words[5] = {};
  const bool ok = readWords(lane, device, block, 4, words, 5);
  first[0] = words[0];
  first[1] = words[1];
  second[0] = words[2];
  second[1] = words[3];
  return ok;
}

// Stores each channel's state, then sums the channels up into one presence and one signal state
// for the port. The description is updated even when notifyMask is 0; only the notifications
// depend on it.
void ZorvixIOB::updateAudioStatus(const std::string& slotName, const std::string& typeName, int portNumber,
                                  const uint32_t present[2], const uint32_t signal[2], int notifyMask) {
  const std::string port = portName(typeName, portNumber);
  int channels = 16;
  if (portNumber == 17 || portNumber == 18) {
    // Ports 17 and 18 belong to AUX cards 0 and 1, whose channel count comes from the description.
    // Without a positive count nothing is stored, so the earlier values stay.
    channels = description_->getAuxAudioSize(slotName, portNumber == 17 ? 0 : 1);
    if (channels <= 0) return;
  }
  // Which mask word and bit hold channel k.
  auto bitOf = [&](int k, const uint32_t words[2]) -> bool {
    // Channels count from 1 and bits from 0: channel 32 is bit 31 of the first word and channel 33
    // is bit 0 of the second.
    if (k <= 32) return (words[0] >> (k - 1) & 1u) != 0;
    return (words[1] >> (k - 33) & 1u) != 0;
  };
  int last = 0;
  if (channels == 16) {
    last = 16;
  } else if (channels > 16) {
    // Above 16 channels only 56 and 64 are used, so a count of 32 also walks 64 channels. A count
    // from 1 to 15 leaves last at 0: no channel is visited and the port is stored as having no
    // audio.
    last = channels == 56 ? 56 : 64;
  }
  bool anyWithSignal = false;
  bool anyWithout = false;
  const std::string prefix = slotName + "." + port + ".audio.";
  for (int k = 1; k <= last; ++k) {
    const std::string channel = "ch" + std::to_string(k);
    int value = int(kNoSignal);
    if (bitOf(k, present)) {
      // The signal bit counts only for a channel that is present; an absent one keeps kNoSignal
      // and affects neither flag.
      const bool hasSignal = bitOf(k, signal);
      value = hasSignal ? 1 : 0;
      (hasSignal ? anyWithSignal : anyWithout) = true;
    }
    const int changed = description_->applyPortParam(slotName, port, channel, "signal", value);
    // The change result is a bit mask, so a channel notification goes out only for the kinds of
    // change the caller asked for. The port notifications further down need only a non-zero result
    // and a non-zero notifyMask.
    if ((changed & notifyMask) != 0) {
      notify(slotStringNotification(prefix + channel, "signal",
                                    description_->getPortChannelParam(slotName, port, channel, "audio", "signal")));
    }
  }
  // One present channel is enough for presence 1, even if it carries no signal.
  const int presence = anyWithSignal || anyWithout ? 1 : 0;
  // The state is 2 when some present channels have a signal and others do not, 1 when all present
  // ones have it, 0 when none has, and kNoSignal when no channel is present.
  uint32_t state = kNoSignal;
  if (anyWithSignal && anyWithout) {
    state = 2;
  } else if (anyWithSignal) {
    state = 1;
  } else if (anyWithout) {
    state = 0;
  }
  const int presenceChanged = description_->setPortIntParam(slotName, port, "audio_presence", presence);
  const int stateChanged = description_->setPortVideoFormat(slotName, port, "audio_signal", state);
  if (notifyMask == 0) return;
  const int slot = slotIndexOf(slotName);
  const std::string id = slotName + "." + port;
  if (presenceChanged) notify(portNumberNotification(slot, portNumber - 1, id, "audio_presence", presence));
  if (stateChanged) {
    notify(portStringNotification(slot, portNumber - 1, id, "audio_signal",
                                  description_->getPortStringParam(slotName, port, "audio_signal")));
  }
}

// Bit 0 of the word is presence and the format sits in the upper half. For inputs a change also
// rewrites settings that depend on the signal, so this call can reach the board as well as the
// description.
void ZorvixIOB::updatePortSignalStatus(const std::string& slotName, const std::string& typeName, int portNumber,
                                       uint32_t word, int notifyMask) {
  const bool present = (word & 1u) != 0;
  uint32_t format = present ? (word >> 16) & 0x1F17 : kNoSignal;
  int presence = present ? 1 : 0;
  const std::string port = portName(typeName, portNumber);
  // Has to be read before setPortVideoFormat replaces it, since the SD/HD comparison at the end
  // needs the old format.
  const std::string before = description_->getPortStringParam(slotName, port, "video_signal");
  if (portNumber == 17 || portNumber == 18) {
    // A MADI card carries no video: its words report the card, not a signal.
    if (description_->isAuxCardMadi(slotName, portNumber == 17 ? 0 : 1) && (((word >> 4) & 0xF) == 1 || !present)) {
      // Word 0x11, for example, has its presence bit set and a 1 in bits 4 to 7, so a MADI card
      // reporting it is stored as having no signal.
      presence = 0;
      format = kNoSignal;
    }
  }
  const int presenceChanged = description_->setPortIntParam(slotName, port, "signal_presence", presence);
  const int formatChanged = description_->setPortVideoFormat(slotName, port, "video_signal", format);
  // With notifyMask 0 the delays and the test-pattern colour are left alone too, not just the
  // notifications.
  if (notifyMask == 0) return;
  const int slot = slotIndexOf(slotName);
  const std::string id = slotName + "." + port;
  const std::string after = description_->getPortStringParam(slotName, port, "video_signal");
  if (presenceChanged) notify(portNumberNotification(slot, portNumber - 1, id, "signal_presence", presence));
  if (formatChanged) notify(portStringNotification(slot, portNumber - 1, id, "video_signal", after));
  if ((presenceChanged || formatChanged) && typeName.find("in") != std::string::npos) {
    // May sleep and read the line-sync counters through readLineSyncTimeDiff, so a changed input
    // can hold up the caller.
    restorePortAudioDelays(port, portNumber);
    // The test-pattern colour words differ between SD and HD formats.
    if (isSDOrNoSignal(after) != isSDOrNoSignal(before)) applyPortTpgOption(port);
  }
}

void ZorvixIOB::updateVideoStatus(const std::string& slotName, const std::string& typeName, int portNumber,
                                  uint32_t word, int notifyMask) {
  const int presence = int(word & 0x100);
  // Bit 8 decides presence, and the format code is the low byte without bit 6. Word 0x1C5 gives
  // code 0x85; with bit 8 clear the name of code 0 is stored.
  const std::string format = description_->getVideoFormatName(presence ? word & 0xBF : 0);
  const std::string port = portName(typeName, portNumber);
  const int presenceChanged = description_->setPortIntParam(slotName, port, "signal_presence", presence);
  const int formatChanged = description_->setPortStringParam(slotName, port, "video_signal", format);
  if (notifyMask == 0) return;
  const int slot = slotIndexOf(slotName);
  const std::string id = slotName + "." + port;
  if (presenceChanged) notify(portNumberNotification(slot, portNumber - 1, id, "signal_presence", presence));
  if (formatChanged) notify(portStringNotification(slot, portNumber - 1, id, "video_signal", format));
}

// Turns the input's offset from the reference, counted in samples, into a line and a pixel.
// Offsets in the upper half of the range are treated as early and become negative.
void ZorvixIOB::updateInputTiming(const std::string& slotName, int portNumber, uint32_t word, int notifyMask) {
  const std::string port = portName("in", portNumber);
  const BoardVideoFormat input = description_->getPortVideoFormat(slotName, port);
  const BoardVideoFormat reference = description_->getVideoFormatInfo(0);
  std::string lineText;
  std::string pixelText;
  if (reference.name.empty()) {
    lineText = pixelText = "Async";
  } else if (input.name.empty() || input.samplesPerLine <= 0) {
    // A format without a line length has no position to give.
    lineText = pixelText = "N/A";
  } else {
    const int samples = input.samplesPerLine;
    long long total = (long long)samples * input.lines;
    // An interlaced input against a progressive reference is measured over half the samples: 2200
    // by 1125 gives 1237500 instead of 2475000.
    if (!reference.interlaced && input.interlaced) total /= 2;
    total -= 1;
    long long offset = word & 0xFFFFFF;
    const bool early = offset > total / 2;
    // With 2200 samples and 1125 lines, total is 2474999. An offset of 2470598 lies past the
    // middle and becomes -4401, which is line -2, pixel -1. Division truncates towards zero, so
    // the two parts never have opposite signs.
    if (early) offset -= total;
    const int line = int(offset / samples);
    const int pixel = int(offset % samples);
    const bool plain = early || offset == 0;
    const std::string lineValue = plain ? signedText(line) : lateText(line);
    const std::string pixelValue = plain ? signedText(pixel) : lateText(pixel);
    const int lineState = description_->setTimingOfPort(slotName, port, "timing_line", line);
    const int pixelState = description_->setTimingOfPort(slotName, port, "timing_pixel", pixel);
    // Both calls must have run by now, because state 3 from either one makes both texts "Async".
    if (lineState == 3 || pixelState == 3) {
      lineText = pixelText = "Async";
    } else {
      // State 2 takes the new value. State 1 keeps the text already stored unless that is "Async";
      // what remains becomes "Detecting". The stored text has to be read here, before the new
      // texts are set below.
      auto pick = [&](int state, const std::string& value, const char* key) {
        if (state == 2) return value;
        const std::string current = description_->getPortStringParam(slotName, port, key);
        if (state == 1 && current != "Async") return current;
        return std::string("Detecting");
      };
      lineText = pick(lineState, lineValue, "timing_line");
      pixelText = pick(pixelState, pixelValue, "timing_pixel");
    }
  }
  const int lineChanged = description_->setPortStringParam(slotName, port, "timing_line", lineText);
  const int pixelChanged = description_->setPortStringParam(slotName, port, "timing_pixel", pixelText);
  if (notifyMask == 0) return;
  const int slot = slotIndexOf(slotName);
  const std::string id = slotName + "." + port;
  if (lineChanged) notify(portStringNotification(slot, portNumber - 1, id, "timing_line", lineText));
  if (pixelChanged) notify(portStringNotification(slot, portNumber - 1, id, "timing_pixel", pixelText));
}

uint32_t ZorvixIOB::readPortStatusWord(int lane, int device, int block) {
  uint32_t word = 0;
  // A failed read gives 0, so a caller cannot tell it from a register that holds 0.
  if (!readWords(lane, device, block, 12, &word, 1)) return 0;
  return word;
}

// The four bits 4 to 7 are dealt out to the device's input ports from the end of the list. Other
// port types each get the whole four-bit value.
void ZorvixIOB::updateSignalMedic(const std::string& slotName, const std::string& typeName, int device,
                                  uint32_t word, int notifyMask) {
  const std::vector<int> ports = description_->getDevicePortNumbers(device);
  const int count = int(ports.size());
  const uint32_t f = (word >> 4) & 0xF;
  for (int i = 1; i <= count; ++i) {
    // Bit 0 goes to the last port. With four inputs and word 0x50 the field is 5, and the ports in
    // list order get 0, 1, 0, 1.
    const int number = ports[size_t(count - i)];
    const std::string port = portName(typeName, number);
    const int value = typeName != "in" ? int(f) : int(f >> (i - 1) & 1u);
    const int changed = description_->setPortIntParam(slotName, port, "signal_medic", value);
    if ((changed & notifyMask) != 0) {
      // The id names the port as the description does, AUX card ports included.
      notify(slotNumberNotification(slotName + "." + port, "signal_medic", value));
    }
  }
}

bool ZorvixIOB::readBoardStatusWord(int lane, int device, int reg, uint32_t& word) {
  word = 0;
  return readWords(lane, device, kBoardBlock, reg, &word, 1);
}

bool ZorvixIOB::readOutputStatusWords(int lane, int device, int reg, std::vector<uint32_t>& words) {
  // Sized and zeroed before the read, so the vector has one word per port even when false is
  // returned for a failed read.
  words.assign(size_t(std::max(0, getPortsPerDevice())), 0);
  if (words.empty()) return false;
  return readWords(lane, device, kOutputBlock, reg, words.data(), uint32_t(words.size()));
}

void ZorvixIOB::scanLineSyncLock(int notifyMask, const std::string& slotName, int lane) {
  std::vector<uint32_t> words;
  for (int device = 0; device < getDeviceCount(); ++device) {
    // A device that cannot be read keeps its previous lock states and time differences.
    if (!readOutputStatusWords(lane, device, 24, words)) continue;
    for (size_t j = 0; j < words.size(); ++j) {
      const std::string name = getOutputPortName(device, int(j));
      if (name.empty()) continue;
      // Bit 31 is the lock and the low 24 bits are the time difference: 0x80000010 is locked with
      // a difference of 16. Only the lock is notified.
      const int locked = int(words[j] >> 31);
      const int changed = description_->setPortIntParam(slotName, name, "lsync_locked", locked);
      if ((changed & notifyMask) != 0) notify(slotNumberNotification(slotName + "." + name, "lsync_locked", locked));
      description_->setPortIntParam(slotName, name, "lsync_time_diff", int(words[j] & 0xFFFFFF));
    }
  }
}

// Returns the counter difference divided by 1000 and rounded, or 0 if neither of two attempts
// gives a value up to 500. A 0 therefore does not prove that the difference is zero.
int ZorvixIOB::readLineSyncTimeDiff(int lane, int port, const std::string& portName) {
  // Ports 5 to 10 fall on device 1 and ports 11 to 16 on device 2. For port 10 the counter group
  // is 0 and the register 20; for port 11 they are 5 and 180.
  const int device = isAuxName(portName) ? 0 : (port + 1) / 6;
  if (settings_.lineSyncSettle.count() > 0) std::this_thread::sleep_for(settings_.lineSyncSettle);
  const int reg = counterGroup(port) * 32 + 20;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && settings_.lineSyncRetryPause.count() > 0) {
      std::this_thread::sleep_for(settings_.lineSyncRetryPause);
    }
    uint32_t w[2] = {};
    readWords(lane, device, kLineSyncBlock, reg, w, 2);
    const uint32_t d = w[1] < w[0] ? w[0] - w[1] - 1 : w[1] - w[0];
    // Adding 500 rounds to the nearest thousand: 48200 gives 48 and 48500 gives 49.
    const uint16_t value = uint16_t((d + 500u) / 1000u);
    if (value <= 500) return value;
  }
  return 0;
}

int ZorvixIOB::getLineSyncTimeDiff(int port, const std::string& portName) {
  return readLineSyncTimeDiff(getLane(), port, portName);
}

// Returns the highest of three readings. The flag is only ever set here, never cleared, so the
// caller must start it as false.
int ZorvixIOB::readFpgaTemperature(int lane, bool& failed, int deviceCount) {
  // Unless there are three devices, the third reading goes to device 1 again.
  const int devices[3] = {0, 1, deviceCount == 3 ? 2 : 1};
  int highest = -128;
  for (int n = 0; n < 3; ++n) {
    uint32_t word = 0;
    int value;
    if (readWords(lane, devices[n], 0, 3, &word, 1)) {
      value = int(word & 0x7F);
      // Sign and magnitude, not two's complement: 0x85 is -5.
      if (word & 0x80) value = -value;
    } else {
      logTagged("msg", "Lane %d FPGA %d QSLI temperature read failed\n", lane, n + 1);
      failed = true;
      // A failed reading still takes part in the maximum, as 71, so a lost device cannot make the
      // board look cold.
      value = 71;
    }
    highest = std::max(highest, value);
  }
  return highest;
}

int ZorvixIOB::getTemperature(int lane) {
  bool failed = false;
  int t = readFpgaTemperature(lane, failed, getDeviceCount());
  if (failed) {
    const int last = description_->getSlotTemperature(getSlotNumber());
    // After a failed read the result is kept above the last stored temperature: 75 stored and 71
    // read gives 76. If each result is stored in turn, repeated failures climb one degree at a
    // time up to the cap of 150.
    if (last >= t) t = last + 1;
  }
  return std::min(t, 150);
}

void ZorvixIOB::readDeviceRevisions(int lane) {
  deviceRevisions_.clear();
  for (int device = 0; device < getDeviceCount(); ++device) {
    uint32_t word = 0;
    const bool ok = readWords(lane, device, 0, 0, &word, 1);
    const uint32_t id = word >> 16;
    // The upper half must hold one of two known ids, otherwise the entry is -1. 0x10B20007 gives
    // revision 7. An entry is added even on failure, so the index stays the device number.
    deviceRevisions_.push_back(ok && (id == 0x10B2 || id == 0x60A8) ? int(word & 0xFFFF) : -1);
  }
}

void ZorvixIOB::readFpgaVersions(int lane) {
  expectedVersions_.clear();
  measuredVersions_.clear();
  uint32_t frame = 0;
  int expected = 0;
  // The expected version comes from lane 0, device 0, whatever lane was asked for, and is repeated
  // for each device. A failed read leaves 0, which versionsMatch accepts for any value, while an
  // empty register gives -1.
  if (readWords(0, 0, 2, 15, &frame, 1)) expected = frame == 0 ? -1 : int(frame >> 16);
  for (int device = 0; device < getDeviceCount(); ++device) expectedVersions_.push_back(expected);
  for (int device = 0; device < getDeviceCount(); ++device) {
    uint32_t word = 0;
    const bool ok = readWords(lane, device, 2, 15, &word, 1);
    // Here a failed read gives -1 like an empty register, so it does not pass as a match for an
    // ordinary version.
    measuredVersions_.push_back(ok && word != 0 ? int(word >> 16) : -1);
  }
}

// Empty lists pass, so before readFpgaVersions has filled them the answer is true for any value.
// Boards of type kKelpa are not compared at all.
bool ZorvixIOB::versionsMatch(int value) const {
  if (getBoardType() == kKelpa) return true;
  auto fits = [value](int v) { return v == 0 || v == value; };
  return std::all_of(expectedVersions_.begin(), expectedVersions_.end(), fits) &&
         std::all_of(measuredVersions_.begin(), measuredVersions_.end(), fits);
}

}  // namespace zorvix::boards
