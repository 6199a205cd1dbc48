#pragma once
// The frame ids of the frame-control window's register 0, and what each
// frame is.
namespace zorvix::router {

enum FrameId : int {
  kFrameUnknown = 0,
  kFR1 = 1,   // 1 RU
  kFR2 = 2,   // 2 RU
  kFR5 = 3,   // 5 RU, fans and supplies behind the backplane CPLD (lanes 14, 15)
  kNS1 = 8,   // 1 RU
  kNS2 = 9,   // 2 RU
  kFR12 = 10, // 12 RU
};

inline bool isKnownFrameId(int id) {
  return id == kFR1 || id == kFR2 || id == kFR5 || id == kNS1 || id == kNS2 || id == kFR12;
}

}  // namespace zorvix::router
