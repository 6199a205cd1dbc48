/*
 * Looks up a port's group in a fixed table and finds the group's members by testing all sixteen
 * ports.
 */
#include "zorvixrouter/deviceinfo/GearboxGroups.h"

namespace zorvix::deviceinfo {

int getPortGroupNumber(int port) {
  static const int kGroups[16] = {0, 0, 0, 0, -1, -1, 1, 1, 1, 1, -1, -1, 2, 2, 2, 2};
  // Port 7 reads entry 6, which is group 1.
  return port >= 1 && port <= 16 ? kGroups[port - 1] : -1;
}

std::vector<int> getPortGroup(int port) {
  const int group = getPortGroupNumber(port);
  std::vector<int> members;
  if (group < 0) return members;
  for (int p = 1; p <= 16; ++p) {
    if (getPortGroupNumber(p) == group) members.push_back(p);
  }
  return members;
}

}  // namespace zorvix::deviceinfo
