#pragma once
// The two-line window over a list (menu items, structure members): the
// selected item and the item on line 1. Moving keeps the selection on one
// of the two lines.
#include <cstddef>

namespace zorvix::frontpanel {

struct MenuWindow {
  size_t selected = 0;
  size_t top = 0;  // the item on line 1

  // False when already at the last of `count` items.
  bool moveDown(size_t count) {
    if (count == 0 || selected >= count - 1) return false;
    if (selected != top) ++top;
    ++selected;
    return true;
  }
  bool moveUp() {
    if (selected == 0) return false;
    if (selected == top) top = selected - 1;
    --selected;
    return true;
  }
  // Back to the first item when the list has shrunk under the window.
  void fit(size_t count) {
    if (selected >= count || top >= count) selected = top = 0;
  }
};

}  // namespace zorvix::frontpanel
