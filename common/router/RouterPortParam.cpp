/*
 * Splits a dotted port address into device, slot and port and joins it again, with `assign` told
 * where the slot field begins because a ParamOID holds its device apart from the name.
 */
#include "common/router/RouterPortParam.h"

#include "common/util/Utilities.h"
#include "platform/Log.h"

// parts[first..] are slot, port id, port type and channel id.
void RouterPortParam::assign(const std::vector<std::string>& parts, size_t first, const std::string& whole) {
  if (parts.size() - first > 4) {
    zorvix::zlog(LOG_WARNING, "RouterPortParam extra dotted fields. Check format: %s\n", whole.c_str());
  }
  // Missing trailing fields become empty strings, so "a.3" gives slot "3" and a port built from
  // three empty strings.
  auto part = [&](size_t i) { return first + i < parts.size() ? parts[first + i] : std::string(); };
  slot = part(0);
  port = Port(part(1), part(2), part(3));
}

RouterPortParam::RouterPortParam(const std::string& dotted) {
  const std::vector<std::string> parts = splitString(dotted, '.');
  device = parts[0];
  assign(parts, 1, dotted);
}

RouterPortParam::RouterPortParam(const ParamOID& oid) : device(oid.device.id) {
  assign(splitString(oid.name, '.'), 0, oid.name);
}

std::string RouterPortParam::getFirstChannelName() const {
  return port.channels.empty() ? std::string() : port.channels.front().id;
}

// Only the first channel is written.
std::string RouterPortParam::toDottedString() const {
  return device + "." + slot + "." + port.id + "." + port.type.name + "." + getFirstChannelName();
}
