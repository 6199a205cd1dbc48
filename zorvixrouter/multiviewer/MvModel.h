#pragma once
// The multiviewer model: what each head shows (its layout and the layout's
// PiPs) as the head controller last reported it.
//
// A PiP has a layout number L (the layout's own numbering, the key of
// MVHeadInfo::pips) and a hardware number H (1..100, its FCL crosspoint
// slot; 124 is the head's egress PiP). A packed destination word holds a
// logical destination in bits 0-15 and its level in bits 16-31.
#include <map>
#include <string>

namespace zorvix::multiviewer {

constexpr int kEgressPip = 124;
constexpr int kSilentBar = 0x4000;

struct MVPipInfo {
  virtual ~MVPipInfo() = default;
  int hwPip = -1;
  int mode = -1;  // 0 normal, 1 follow, 2 source, 3 source with a fixed source
  int source = -1;
  int followDest = -1;
  std::string size;
  int dest = -1;
  int level = -1;
  int sysPipId = -1;
  int scalerOffset = 0;
  int meterMode = 0;  // 1: logical meters
  std::map<int, int> bars;       // bar id -> audio channel
  std::map<int, int> barInputs;  // bar id -> audio input value last sent
};

struct MVHeadInfo {
  virtual ~MVHeadInfo() = default;
  int layoutId = -1;
  std::string layoutName;
  std::map<int, MVPipInfo> pips;  // layout PiP -> PiP
  std::map<int, int> follows;     // PiP destination -> followed destination
  std::map<unsigned, int> defaults;  // packed destination word -> fixed source
  std::map<int, int> sysPips;     // layout PiP -> system PiP id
  int meterMode = 0;
  std::map<int, int> layoutToHw;
  std::map<int, int> hwToLayout;
};

}  // namespace zorvix::multiviewer
