#pragma once
// What virovovov tells the rest of the frame about its unit: a locate request
// (the front panel blinks), a new device name, and an address applied to eth0
// (renewing the SLP registration). Each is one blocking call on the daemon's
// single thread. NoticeLog is the stand-in that only logs and records them.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace virovovov {

class ILocateSignal {
 public:
  virtual ~ILocateSignal() = default;
  virtual void sendLocate(bool on) = 0;
};

class IFrameNameNotice {
 public:
  virtual ~IFrameNameNotice() = default;
  virtual void announceFrameName(const std::string& name) = 0;
};

class ISlpRegistration {
 public:
  virtual ~ISlpRegistration() = default;
  // After the network script applied a changed setting: `address` (host
  // order) on `slpPort`, the unit's serial number as its node id.
  virtual void registerService(uint32_t address, int slpPort, const std::string& serial) = 0;
};

// Logs each notice at LOG_INFO ("notice: locate on", "notice: frame name
// NAME", "notice: slp A.B.C.D:PORT") and keeps its text.
class NoticeLog : public ILocateSignal, public IFrameNameNotice, public ISlpRegistration {
 public:
  void sendLocate(bool on) override;
  void announceFrameName(const std::string& name) override;
  void registerService(uint32_t address, int slpPort, const std::string& serial) override;

  std::vector<std::string> notices() const;

 private:
  void note(const std::string& text);

  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
};

}  // namespace virovovov
