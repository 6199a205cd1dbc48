#pragma once
// The network settings of one IP-board port, as the device description
// keeps them and the user sets them:
//   {"id": "slot3.port1", "name": "port1", "mode": 1, "mac": "", "ip": "",
//    "subnet": "", "redundant": 0, "error-correction": "disabled"}
// mode 0 is a static address, 1 DHCP; a nonzero "redundant" means the port
// pair carries redundant streams.
#include <cjson/cJSON.h>

#include <string>

#include "zorvixrouter/boards/IpFields.h"

namespace zorvix::boards {

struct NetAddress {
 public:
  enum Mode { kStatic = 0, kDhcp = 1 };

  virtual ~NetAddress() = default;

  const std::string& getId() const { return id_; }
  const std::string& getName() const { return name_; }
  int getMode() const { return mode_; }
  const std::string& getMac() const { return mac_; }
  const std::string& getIp() const { return ip_; }
  const std::string& getSubnet() const { return subnet_; }
  int getRedundant() const { return redundant_; }
  const std::string& getErrorCorrection() const { return errorCorrection_; }

  // Each returns 1 when the stored value changed.
  int setId(const std::string& value) { return ipfields::assign(id_, value); }
  int setName(const std::string& value) { return ipfields::assign(name_, value); }
  int setMode(int value) { return ipfields::assign(mode_, value); }
  int setMac(const std::string& value) { return ipfields::assign(mac_, value); }
  int setIp(const std::string& value) { return ipfields::assign(ip_, value); }
  int setSubnet(const std::string& value) { return ipfields::assign(subnet_, value); }
  int setRedundant(int value) { return ipfields::assign(redundant_, value); }
  int setErrorCorrection(const std::string& value) { return ipfields::assign(errorCorrection_, value); }

  // All eight fields.
  bool isEqual(const NetAddress& other) const;

  // A new object owned by the caller, members in the order above.
  cJSON* toJSON() const;
  // Every member optional; 0.
  int loadFromJSON(const cJSON* object);

 private:
  std::string id_;
  std::string name_;
  int mode_ = kDhcp;
  std::string mac_;
  std::string ip_;
  std::string subnet_;
  int redundant_ = 0;
  std::string errorCorrection_ = "disabled";
};

}  // namespace zorvix::boards
