#pragma once
// What frame zorvixrouter runs in, and the frame's own hardware: fans, power
// supplies, references, a few control bits and the alarm relay. Control
// registers are words of the frame-control window (device 0, map 0); on FR5
// the fans, supplies and relay sit behind the backplane CPLD, reached over
// the link on lanes 15 and 14. FR12 has no fan tables: its fans are
// unmonitored (counted 0, never failed). Log prefix "ZFCI".
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "zorvixrouter/hardware/FrameIds.h"
#include "zorvixrouter/hardware/ZorvixMemoryInterface.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"

namespace zorvix::router {

struct FrameControlSettings {
  std::chrono::milliseconds fanSettleWait{2000};      // between 40 % and the generation reading
  std::chrono::milliseconds tachSkipWindow{5000};     // fan checks pass unread this long after a change
  int linkReadAttempts = 5;
  std::chrono::milliseconds linkRetryPause{1};
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class ZorvixFrameControlInterface : public ZorvixMemoryInterface {
 public:
  static constexpr int kMaxFans = 15;
  static constexpr int kMaxFanModules = 5;

  // `link` may be null (no link registers then).
  explicit ZorvixFrameControlInterface(ZorvixQSLIDirect* link, FrameControlSettings settings = {});

  // Frame id, size and slots, fan generations, then updateStatus(). 0, or -1
  // when the id is not usable (the process then has no frame class).
  int DetectFrameInfo();
  int updateStatus();  // fans, power supplies, references; 0

  int frameId() const { return frameId_; }
  int frameSize() const { return frameSize_; }
  int frameSlots() const { return frameSlots_; }
  uint32_t frameIdLowBits() const { return idLowBits_; }
  int fanPsuGen() const { return fanPsuGen_; }
  int numFanModuleSlots() const { return numFanModuleSlots_; }
  int fanModuleGen(int m) const { return m >= 0 && m < kMaxFanModules ? fanModulesGen_[m] : 0; }
  bool fansMonitored() const { return frameId_ != kFR12; }

  int getFanCount() const;
  int getFanPresent(int n) const;
  int isFanModulePresent(int m) const;
  uint32_t getFanTach(int n) const;
  int getFanSize(int n) const;
  int getFanSpeedPercent() const;
  int getFanPWM() const;
  void setFanSpeed(int percent) { applyFanSpeed(percent, false); }
  void setFanSpeedWithHeadroom(int percent) { applyFanSpeed(percent, true); }
  int isFanFasterThanMin(int n);
  int AreFansFromModuleSlotFasterThanMin(int m);
  // Nominal tachometer reading at PWM x (0-255); 0xFFFFFFFF for a frame without tables.
  static uint32_t GetNominalTachForPWM(uint32_t x, int frameId, int size, int psuGen, int moduleGen);

  void getRefErrors(int ref, uint32_t& format, uint32_t& line, uint32_t& pixel) const;
  int getRef2State() const { return refs_[1].locked; }
  uint8_t getRef2Format() const { return refs_[1].format; }
  bool refLocked(int ref) const { return ref >= 0 && ref < 2 && refs_[ref].locked; }
  uint8_t refFormat(int ref) const { return ref >= 0 && ref < 2 ? refs_[ref].format : 0; }
  int countPresentPSUs() const;
  bool psuPresent(int n) const { return n >= 0 && n < 4 && psuPresent_[n]; }

  void setControlBit0(bool on);
  void setXptGoTime(bool on);
  int setAlarmRelay(bool on, bool force);

  int readLinkReg(uint8_t lane, uint32_t reg, uint32_t* out);
  int writeLinkReg(uint8_t lane, uint32_t reg, uint32_t value);

  // Set by the frame when it first opens the MicroBlaze mailbox.
  void setMicroBlazePresent(bool present) { microBlazePresent_ = present; }
  bool microBlazePresent() const { return microBlazePresent_; }

 private:
  struct Reference {
    bool locked = false;
    uint8_t format = 0;
    uint32_t formatErrors = 0, lineErrors = 0, pixelErrors = 0;
  };
  int updateFrameSizeAndSlotCount(int id);
  void detectFanGeneration();
  void applyFanSpeed(int percent, bool headroom);
  void readFans();
  bool fanPasses(int n, int size);
  bool skipAfterSpeedChange(const char* check);

  ZorvixQSLIDirect* link_;
  FrameControlSettings settings_;
  int frameId_ = kFrameUnknown;
  int frameSize_ = 0;
  int frameSlots_ = 0;
  uint32_t idTopByte_ = 0;
  uint32_t idLowBits_ = 0;
  int fanPsuGen_ = 1;
  int numFanModuleSlots_ = 1;
  int fanModulesGen_[kMaxFanModules] = {};
  uint8_t fanPresent_[kMaxFans] = {};
  uint16_t fanTach_[kMaxFans] = {};
  mutable std::mutex fanMutex_;
  int fanSpeedPercent_ = 0;
  std::chrono::system_clock::time_point lastSpeedChange_{};
  bool psuPresent_[4] = {};
  Reference refs_[2];
  uint32_t control6_ = 0;
  bool alarmRelay_ = false;
  bool microBlazePresent_ = false;
};

}  // namespace zorvix::router
