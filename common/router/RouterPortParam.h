#pragma once
// The dotted address of one router port as device parameters carry it:
// "<device>.<slot>.<port id>.<port type>.<channel id>".
#include <string>

#include "common/router/DeviceParam.h"
#include "common/router/Frame.h"

class RouterPortParam {
 public:
  RouterPortParam() = default;
  // Missing components stay empty; six or more are logged and the first five used.
  explicit RouterPortParam(const std::string& dotted);
  // The oid's device, and its name read as "<slot>.<port id>.<port type>.<channel id>".
  explicit RouterPortParam(const ParamOID& oid);
  virtual ~RouterPortParam() = default;

  std::string toDottedString() const;
  std::string getPortTypeName() const { return port.type.name; }
  // The first channel's id, or empty.
  std::string getFirstChannelName() const;

  std::string device;
  std::string slot;
  Port port;

 private:
  void assign(const std::vector<std::string>& parts, size_t first, const std::string& whole);
};
