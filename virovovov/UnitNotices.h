#pragma once
// What virovovov tells the rest of the frame about its unit: a locate request
// (an alarm on the bus that makes the front panel blink), a new device name
// (one UDP datagram holding a bus frame) and an address applied to eth0
// (renewing the SLP registration through slptool). Each is one blocking call
// on the daemon's single thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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

struct NoticeSettings {
  int busPort = 15000;   // the bus on 127.0.0.1, for the locate alarm
  int namePort = 15000;  // UDP on localhost, for the frame-name datagram
  std::chrono::milliseconds slpPause{5000};
  std::chrono::milliseconds connectTimeout{2000};
  std::chrono::milliseconds sendHold{100};  // the connection stays this long after the send
};

// The locate alarm's message body, as printed for the bus (formatted):
// {"alarm": {"alarm": {severity "MESSAGE", message "Locate", active, and when
// on the blink steps red, green, blue of 500 ms each}}}.
std::string locateBody(bool on);

// The frame-name datagram: "<length>:<header line><body>;" with the header
// ["VERB", "PATH", 10, 0, 0] and the body {"id":"<counter>@walkudp","param":{KEY:VALUE}};
// none when the header line or body is too long or the length passes 1015.
std::optional<std::string> busNotificationFrame(const std::string& verb, const std::string& path,
                                                const std::string& key, const std::string& value, unsigned counter,
                                                size_t* length = nullptr);

// One datagram to host:port from the first address a socket can be made
// for; the bytes sent, or -1 (with a printed reason).
int sendUdp(const std::string& host, int port, const std::string& bytes);

// The SLP service URL and attribute list of the unit.
std::string slpServiceUrl(uint32_t address, int slpPort);
std::string slpAttributes(const std::string& serial);

// The notices as the frame hears them: the alarm over a short-lived bus
// connection, the datagram to localhost and slptool by its frame path.
class BusNotices : public ILocateSignal, public IFrameNameNotice, public ISlpRegistration {
 public:
  // `pause` waits for the given time before the SLP registration (it may
  // return early when the daemon is to stop).
  using Pause = std::function<void(std::chrono::milliseconds)>;
  BusNotices(NoticeSettings settings, Pause pause);

  void sendLocate(bool on) override;
  void announceFrameName(const std::string& name) override;
  void registerService(uint32_t address, int slpPort, const std::string& serial) override;

  // The datagram of the notification and the count of notifications so far.
  void sendBusNotification(const std::string& verb, const std::string& path, const std::string& key,
                           const std::string& value);

 private:
  // Runs slptool with the arguments after its path; prints the command and its result.
  void runSlptool(std::vector<std::string> argv);

  NoticeSettings settings_;
  Pause pause_;
  unsigned notifications_ = 0;
  std::optional<uint32_t> registeredAddress_;  // none until the first registration
};

}  // namespace virovovov
