/*
 * Identifies the frame, then reads and drives its fans, supplies, reference status, control bits
 * and alarm relay. DetectFrameInfo() comes first, because the frame id it stores picks the
 * registers, fan count and tach curve the other methods use. FR5 reaches its fans and supplies
 * through link registers, the other frames through mapped words. updateStatus() refreshes the
 * stored readings, and the getters and fan checks work from those without touching hardware.
 * fanMutex_ guards the speed percentage and the time it was last set.
 */
#include "zorvixrouter/hardware/ZorvixFrameControlInterface.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zorvix::router {

namespace {

constexpr uint32_t kIdRegister = 0;
constexpr uint32_t kPsuRegister = 1;
constexpr uint32_t kControlRegister = 6;
constexpr uint32_t kRef0Register = 8;  // 8, 9 reference 0; 10, 11 reference 1
constexpr uint32_t kTachRegister = 512;
constexpr uint32_t kPwmRegister = 514;
constexpr uint32_t kNsTachRegister = 544;

constexpr uint8_t kBackplaneLane = 15;
constexpr uint8_t kSupplyLane = 14;
constexpr uint32_t kCpldRegister = 1;
constexpr uint32_t kModuleTachRegister = 5;
constexpr uint32_t kFanPresenceRegister = 10;
constexpr uint32_t kRelayRegister = 16;
constexpr uint32_t kModulePwmRegister = 17;
constexpr uint32_t kSupplyPresenceRegister = 4;
constexpr uint32_t kModulePresenceRegister = 17;

// Rounds to the nearest step of 0 to 255: 40 percent gives 10250 / 100 = 102, and 100 percent
// gives 255.
uint32_t pwmOf(int percent) { return uint32_t(percent * 255 + 50) / 100; }

bool isNs(int id) { return id == kNS1 || id == kNS2; }

// Some tach curves go below zero at low PWM, and converting a negative double to an unsigned type
// is undefined, so those become 0.
uint32_t truncatedTach(double value) { return value <= 0 ? 0 : uint32_t(value); }

}  // namespace

ZorvixFrameControlInterface::ZorvixFrameControlInterface(ZorvixQSLIDirect* link, FrameControlSettings settings)
    : link_(link), settings_(std::move(settings)) {}

int ZorvixFrameControlInterface::DetectFrameInfo() {
  if (isMapped()) {
    const uint32_t reg0 = readWord(kIdRegister);
    idTopByte_ = reg0 >> 24;
    // A top byte of 0xA9 means the id sits in bits 16 to 19, so 0xA9030000 gives 3; otherwise the
    // top byte is itself the id.
    const int id = idTopByte_ == 0xA9 ? int(reg0 >> 16 & 0xF) : int(idTopByte_);
    frameId_ = isKnownFrameId(id) ? id : kFrameUnknown;
    idLowBits_ = reg0 & 0xFFFF;
  }
  // Must precede the fan detection, which relies on the module count and supply generation set
  // here for FR5. On failure no fan is touched.
  if (updateFrameSizeAndSlotCount(frameId_) != 0) return -1;
  detectFanGeneration();

  std::printf("ZFCI::DetectFrameInfo - Summary of frame detection:\n");
  std::printf("ZFCI::DetectFrameInfo - frame_id=%d, frame_size=%d, frame_slots=%d\n", frameId_, frameSize_,
              frameSlots_);
  std::printf("ZFCI::DetectFrameInfo - fanPsuGen=%s, numFanModuleSlots=%u, fanCount=%d, fan_speed_percent=%d\n",
              fanPsuGen_ == 1 ? "new" : "old", unsigned(numFanModuleSlots_), getFanCount(), getFanSpeedPercent());
  for (int m = 0; m < numFanModuleSlots_; ++m)
    std::printf("ZFCI::DetectFrameInfo - fanModulesGen[%u]=%s\n", unsigned(m), fanModulesGen_[m] ? "new" : "old");
  for (int n = 0; n < getFanCount(); ++n)
    std::printf("ZFCI::DetectFrameInfo - fan_pres[%u]=%d fan_tach[%u]=%u\n", unsigned(n), fanPresent_[n],
                unsigned(n), unsigned(fanTach_[n]));
  updateStatus();
  return 0;
}

int ZorvixFrameControlInterface::updateFrameSizeAndSlotCount(int id) {
  switch (id) {
    case kFR1: case kNS1: frameSize_ = 1; frameSlots_ = 2; break;
    case kFR2: case kNS2: frameSize_ = 2; frameSlots_ = 4; break;
    case kFR5: frameSize_ = 5; frameSlots_ = 9; break;
    case kFR12: frameSize_ = 12; frameSlots_ = 16; break;
    default:
      std::printf("ZFCI::updateFrameSizeAndSlotCount - Invalid frame_id: %d\n", id);
      return -1;
  }
  // FR5 alone needs the backplane read, so without a working link its detection fails even though
  // the size and slot count are already stored.
  if (id == kFR5) {
    uint32_t cpld = 0;
    const int res = readLinkReg(kBackplaneLane, kCpldRegister, &cpld);
    if (res != 0) {
      std::printf("ZFCI::updateFrameSizeAndSlotCount - Error reading from BPNL CPLD reg (res=%d)\n", res);
      return -1;
    }
    numFanModuleSlots_ = kMaxFanModules;
    fanPsuGen_ = (cpld >> 16 & 0xF) == 2 ? 1 : 0;
  }
  return 0;
}

// Tells old fan modules from new by running them at a known speed and seeing which nominal tach is
// closer. The call blocks for fanSettleWait and changes the real fan speed meanwhile.
void ZorvixFrameControlInterface::detectFanGeneration() {
  if (!fansMonitored()) return;
  const int remembered = getFanSpeedPercent();
  // No headroom, so every FR5 module runs at the same 40 percent, which is the PWM value 102 used
  // for the nominal tachs below.
  applyFanSpeed(40, false);
  std::this_thread::sleep_for(settings_.fanSettleWait);
  readFans();
  const double g0 = GetNominalTachForPWM(102, frameId_, 1, fanPsuGen_, 0);
  const double g1 = GetNominalTachForPWM(102, frameId_, 1, fanPsuGen_, 1);
  for (int m = 0; m < numFanModuleSlots_; ++m) {
    // The middle fan of each module is the sample, matching the size 1 curve.
    const int fan = 3 * m + 1;
    const double t = fan < kMaxFans ? fanTach_[fan] : 0;
    // A tie counts as new. On FR5 with old supplies the nominals are 335 and 398, so a reading of
    // 380 is 45 from old and 18 from new and gives 1.
    fanModulesGen_[m] = std::fabs(t - g0) >= std::fabs(t - g1) ? 1 : 0;
  }
  // The speed has to be saved and put back, because applyFanSpeed(40) replaced the stored
  // percentage.
  applyFanSpeed(remembered, true);
}

void ZorvixFrameControlInterface::readFans() {
  if (!isMapped()) return;
  const int count = getFanCount();
  if (frameId_ == kFR5) {
    uint32_t presence = 0;
    if (readLinkReg(kBackplaneLane, kFanPresenceRegister, &presence) == 0) {
      // Presence bits are active low: a 0 bit means the fan is there.
      for (int n = 0; n < count; ++n) fanPresent_[n] = (presence >> n & 1u) == 0;
    }
    for (int m = 0; m < kMaxFanModules; ++m) {
      uint32_t word = 0;
      if (readLinkReg(kBackplaneLane, kModuleTachRegister + m, &word) != 0) continue;  // keeps the last readings
      // One word packs three 10-bit tachs, so module 2 fills fans 6, 7 and 8 from bits 0, 10 and
      // 20.
      for (int k = 0; k < 3; ++k) fanTach_[3 * m + k] = uint16_t(word >> (10 * k) & 0x3FF);
    }
    return;
  }
  if (isNs(frameId_)) {
    {
      std::lock_guard<std::mutex> lock(fanMutex_);
      // Reverses pwmOf() with rounding: 102 reads back as 10328 / 255 = 40. The stored percentage
      // thus follows the register, not the last request.
      fanSpeedPercent_ = int(((readWord(kTachRegister) & 0xFF) * 100 + 128) / 255);
    }
    for (int i = 0; i < 2; ++i) {
      const uint32_t word = readWord(kNsTachRegister + i);
      for (int k = 0; k < 3; ++k) fanTach_[3 * i + k] = uint16_t(word >> (10 * k) & 0x3FF);
    }
    // Presence is inferred from rotation here, so a stopped fan reads as absent.
    for (int n = 0; n < count; ++n) fanPresent_[n] = fanTach_[n] != 0;
    return;
  }
  if (!fansMonitored()) return;
  {
    std::lock_guard<std::mutex> lock(fanMutex_);
    fanSpeedPercent_ = int(((readWord(kPwmRegister) & 0xFF) * 100 + 128) / 255);
  }
  // FR1's tach word is one register later than FR2's. Each word holds two fans, at bits 0 and 16,
  // so FR2's fan 3 comes from the upper half of register 513.
  const uint32_t first = frameId_ == kFR1 ? kTachRegister + 1 : kTachRegister;
  for (int n = 0; n < count && n < 4; ++n) {
    const uint32_t word = readWord(first + n / 2);
    fanTach_[n] = uint16_t(word >> (n % 2 ? 16 : 0) & 0x3FF);
  }
  // Presence is not measured on these frames; each fan counts as present, and a dead one shows
  // only in its tach.
  for (int n = 0; n < count; ++n) fanPresent_[n] = 1;
}

int ZorvixFrameControlInterface::updateStatus() {
  // Comes first because the module mask written below is built from the presence flags it
  // refreshes.
  readFans();
  if (frameId_ == kFR5) {
    uint32_t flags = 0;
    if (readLinkReg(kSupplyLane, kSupplyPresenceRegister, &flags) == 0) {
      // Supply flags are active high, the opposite of the fan presence bits. A failed read keeps
      // the previous flags.
      for (int n = 0; n < 4; ++n) psuPresent_[n] = (flags >> n & 1u) != 0;
    }
    uint32_t mask = 0;
    for (int m = 0; m < kMaxFanModules; ++m) mask |= uint32_t(isFanModulePresent(m)) << m;
    writeLinkReg(kSupplyLane, kModulePresenceRegister, mask);
  } else {
    const uint32_t word = readWord(kPsuRegister);
    static constexpr int kBits[4] = {26, 30, 18, 22};
    for (int n = 0; n < 4; ++n) psuPresent_[n] = (word >> kBits[n] & 1u) != 0;
  }
  // Each reference has two words: the first holds format, lock bit 15 and format errors, the
  // second pixel errors in the low half and line errors in the high half.
  for (int r = 0; r < 2; ++r) {
    const uint32_t a = readWord(kRef0Register + 2 * r);
    const uint32_t b = readWord(kRef0Register + 2 * r + 1);
    refs_[r].format = uint8_t(a & 0xFF);
    refs_[r].locked = (a >> 15 & 1u) != 0;
    refs_[r].formatErrors = a >> 16;
    refs_[r].pixelErrors = b & 0xFFFF;
    refs_[r].lineErrors = b >> 16;
  }
  writeWord(kPsuRegister, 0xFF00);
  return 0;
}

int ZorvixFrameControlInterface::getFanCount() const {
  switch (frameId_) {
    case kFR1: return 2;
    case kFR2: return 4;
    case kFR5: return 15;
    case kNS1: return 3;
    case kNS2: return 6;
    case kFR12: return 0;
    default:
      std::printf("ZFCI::getFanCount() - Invalid Frame ID\n");
      return 15;
  }
}

int ZorvixFrameControlInterface::getFanPresent(int n) const {
  return n >= 0 && n < getFanCount() && n < kMaxFans ? fanPresent_[n] : 0;
}

int ZorvixFrameControlInterface::isFanModulePresent(int m) const {
  if (frameId_ != kFR5 || m < 0 || m >= kMaxFanModules) return 0;
  // One missing fan makes the whole module count as absent.
  return fanPresent_[3 * m] && fanPresent_[3 * m + 1] && fanPresent_[3 * m + 2] ? 1 : 0;
}

uint32_t ZorvixFrameControlInterface::getFanTach(int n) const {
  return n >= 0 && n < getFanCount() && n < kMaxFans ? fanTach_[n] : 0;
}

int ZorvixFrameControlInterface::getFanSize(int n) const {
  switch (frameId_) {
    // The first fan of each group of three is size 0 and the other two size 1;
    // GetNominalTachForPWM() uses this to pick a curve.
    case kFR5: case kNS1: case kNS2: return n % 3 == 0 ? 0 : 1;
    case kFR1: case kFR2: case kFR12: return 1;
    default:
      std::printf("ZFCI::getFanSize() - Invalid frame type\n");
      return 1;
  }
}

int ZorvixFrameControlInterface::getFanSpeedPercent() const {
  std::lock_guard<std::mutex> lock(fanMutex_);
  return fanSpeedPercent_;
}

int ZorvixFrameControlInterface::getFanPWM() const {
  const int p = getFanSpeedPercent();
  return p > 100 ? 255 : int(pwmOf(p));
}

// Clamps the request to 40 to 100 percent and stores it before the registers are written, so tach
// checks are already suspended while the fans change speed. The lock is released before any
// hardware access.
void ZorvixFrameControlInterface::applyFanSpeed(int percent, bool headroom) {
  const int d = percent < 40 ? 40 : percent > 100 ? 100 : percent;
  {
    std::lock_guard<std::mutex> lock(fanMutex_);
    lastSpeedChange_ = settings_.now();
    fanSpeedPercent_ = d;
  }
  if (frameId_ == kFR5) {
    const int f = !headroom ? d : d >= 95 ? 100 : d + 5;
    // With headroom, earlier modules run faster: the first gets numFanModuleSlots_ - 1 percent
    // extra, each next one less, down to 0. With five slots at 50 percent, the first module gets
    // 59 in the low half and 54 in the high half, the last 55 and 50.
    int o = headroom ? numFanModuleSlots_ - 1 : 0;
    for (int m = 0; m < kMaxFanModules; ++m) {
      const uint32_t word = pwmOf(std::min(f + o, 100)) | pwmOf(std::min(d + o, 100)) << 16;
      writeLinkReg(kBackplaneLane, kModulePwmRegister + m, word);
      o = std::max(o - 1, 0);
    }
  } else if (isNs(frameId_)) {
    const uint32_t pwm = pwmOf(d);
    // One PWM byte for each of three fans, and the same word in both registers.
    const uint32_t word = pwm | pwm << 8 | pwm << 16;
    writeWord(kTachRegister, word);
    writeWord(kTachRegister + 1, word);
  } else {
    writeWord(kPwmRegister, pwmOf(d));
  }
}

// Tachs lag behind a new speed, so inside tachSkipWindow a comparison would report false failures.
// Callers answer 1, meaning passed, when this returns true.
bool ZorvixFrameControlInterface::skipAfterSpeedChange(const char* check) {
  std::chrono::system_clock::time_point last;
  {
    std::lock_guard<std::mutex> lock(fanMutex_);
    last = lastSpeedChange_;
  }
  if (settings_.now() - last >= settings_.tachSkipWindow) return false;
  std::printf("ZFCI::%s() - Skipping test right after fan speed update\n", check);
  return true;
}

bool ZorvixFrameControlInterface::fanPasses(int n, int size) {
  if (n < 0 || n >= kMaxFans) return false;
  const int moduleGen = fanModulesGen_[frameId_ == kFR5 ? n / 3 : 0];
  const uint32_t nominal = GetNominalTachForPWM(uint32_t(getFanPWM()), frameId_, size, fanPsuGen_, moduleGen);
  // A fan passes at 60 percent of nominal. On FR1 at 40 percent the nominal is 335, so about 201
  // is needed.
  return fanTach_[n] >= 0.6 * nominal;
}

int ZorvixFrameControlInterface::isFanFasterThanMin(int n) {
  // Frames without fan monitoring report a pass, so they raise no fan failure.
  if (!fansMonitored()) return 1;
  if (skipAfterSpeedChange("isFanFasterThanMin")) return 1;
  return fanPasses(n, getFanSize(n)) ? 1 : 0;
}

int ZorvixFrameControlInterface::AreFansFromModuleSlotFasterThanMin(int m) {
  if (frameId_ != kFR5 || m < 0 || m >= kMaxFanModules) return 0;
  if (skipAfterSpeedChange("AreFansFromModuleSlotFasterThanMin")) return 1;
  // Sizes follow getFanSize(): the first fan of the module is size 0, the others size 1.
  return fanPasses(3 * m, 0) && fanPasses(3 * m + 1, 1) && fanPasses(3 * m + 2, 1) ? 1 : 0;
}

// Evaluates a fitted tach curve for PWM value x, chosen by frame, fan size and the generations of
// supply and module. Results are cut to whole numbers; FR5's size 0 fans on some combinations use
// two straight lines that switch at 128.
uint32_t ZorvixFrameControlInterface::GetNominalTachForPWM(uint32_t x, int frameId, int size, int psuGen,
                                                           int moduleGen) {
  const double p = x;
  switch (frameId) {
    case kFR1: case kFR2:
      return truncatedTach(219.11 + 1.1451 * p);
    case kFR5:
      if (size != 1) {
        if (moduleGen == 1 && psuGen == 1) return truncatedTach(2.4108 * p - 142.04);
        if (moduleGen == 1) return truncatedTach(x >= 128 ? 1.8802 * p - 125.95 : 0.68549 * p - 9.1493);
        return truncatedTach(x >= 128 ? 2.5196 * p - 192.78 : 0.91162 * p - 6.9267);
      }
      if (moduleGen == 1 && psuGen != 1) return truncatedTach(3.8577 * p - 0.0097113 * p * p + 106.55);
      return truncatedTach(219.11 + (moduleGen == 1 ? 1.5358 : 1.1451) * p);
    case kNS1: case kNS2:
      return size == 1 ? truncatedTach(219.11 + 1.5358 * p) : truncatedTach(2.4108 * p - 142.04);
    default:
      std::printf("GetNominalTachForPWM() -> Invalid frame type\n");
      // So large that no 10-bit tach reaches 60 percent of it, which makes an unknown frame fail
      // the fan check.
      return 0xFFFFFFFF;
  }
}

void ZorvixFrameControlInterface::getRefErrors(int ref, uint32_t& format, uint32_t& line, uint32_t& pixel) const {
  format = line = pixel = 0;
  if (ref < 0 || ref > 1) return;
  format = refs_[ref].formatErrors;
  line = refs_[ref].lineErrors;
  pixel = refs_[ref].pixelErrors;
}

int ZorvixFrameControlInterface::countPresentPSUs() const {
  int n = 0;
  for (bool p : psuPresent_) n += p ? 1 : 0;
  return n;
}

void ZorvixFrameControlInterface::setControlBit0(bool on) {
  // The register is written whole from control6_, never read back, so this setter and
  // setXptGoTime() keep each other's bit. Any other bit must be changed through control6_ too.
  control6_ = on ? control6_ | 1u : control6_ & ~1u;
  writeWord(kControlRegister, control6_);
}

void ZorvixFrameControlInterface::setXptGoTime(bool on) {
  std::printf("XPT_GO_TIME!\n");
  control6_ = on ? control6_ | 0x100u : control6_ & ~0x100u;
  writeWord(kControlRegister, control6_);
}

int ZorvixFrameControlInterface::setAlarmRelay(bool on, bool force) {
  // An unchanged state is not written again unless forced. The result is 1 only when a link write
  // was issued; the new state is remembered even on frames where none is.
  if (on == alarmRelay_ && !force) return 0;
  alarmRelay_ = on;
  if (frameId_ != kFR5 || !link_) return 0;
  writeLinkReg(kBackplaneLane, kRelayRegister, on ? 1 : 0);
  return 1;
}

// Pauses only between attempts, so the first try is immediate. Returns 0 on success and -1 once
// linkReadAttempts tries have failed or when there is no link.
int ZorvixFrameControlInterface::readLinkReg(uint8_t lane, uint32_t reg, uint32_t* out) {
  if (out) *out = 0;
  if (!link_) return -1;
  for (int attempt = 0; attempt < settings_.linkReadAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(settings_.linkRetryPause);
    if (link_->qsliGet(lane, 0, 0, reg, out, 1) == 0) return 0;
  }
  return -1;
}

int ZorvixFrameControlInterface::writeLinkReg(uint8_t lane, uint32_t reg, uint32_t value) {
  return link_ ? link_->qsliSet(lane, 0, 0, reg, value) : 0;
}

}  // namespace zorvix::router
