#include "common/qsli/BoardTypes.h"

namespace qsliq {

int boardTypeFromId(uint32_t id) {
  switch (id) {
    case 0x10B1: return 1;
    case 0x5F91: return 2;
    case 0x60A7: return 3;
    case 0xED01: return 4;
    case 0x10B3: return 5;
    case 0xA174: return 6;
    default: return 7;
  }
}

int boardDevices(int type) {
  switch (type) {
    case 1: case 2: return 3;
    case 3: case 4: return 2;
    case 5: case 6: return 1;
    default: return 0;
  }
}

BoardIoProfile BoardIoProfile::fromBoardType(int type) {
  BoardIoProfile p;
  switch (type) {
    case 1: case 2: p.counts = {18, 18, 6, 6, 6}; break;
    case 3: p.counts = {18, 18, 6, 18, 6}; break;
    case 4: p.counts = {0, 18, 6, 54, 6}; break;
    case 5: p.counts = {0, 0, 4, 0, 6}; break;
    default: break;
  }
  return p;
}

}  // namespace qsliq
