#pragma once
// Gearbox port groups: ports of one slot that a board's gearbox handles
// together (the same for "in" and "out"). Ports 1-4 form group 0, 7-10
// group 1, 13-16 group 2; ports 5, 6, 11 and 12 belong to none.
#include <vector>

namespace zorvix::deviceinfo {

// The group of a port number; -1 for none or a number outside 1..16.
int getPortGroupNumber(int port);
// The port numbers of the port's group in ascending order; empty for none.
std::vector<int> getPortGroup(int port);

}  // namespace zorvix::deviceinfo
