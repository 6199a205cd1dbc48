#pragma once
// The bus connIDs trusted to reconfigure this frame: the frame's own daemons
// (the reserved connIDs below 101) and the web application (490). peerlinkd
// (101) and peer links (10000) relay other frames' traffic and are not
// among them. Daemons start from this list and may be given another one.
#include <set>

namespace zorvix {

inline const std::set<int>& defaultTrustedConnIds() {
  static const std::set<int> ids{0, 1, 2, 3, 4, 5, 6, 7, 99, 100, 490};
  return ids;
}

}  // namespace zorvix
