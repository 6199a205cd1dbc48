#pragma once
// One register request of zorvixrouter over the link: up to 512 words to or
// from (lane, device, block, address).
#include <cstdint>
#include <string>

namespace zorvix::router {

class QSLIMsg {
 public:
  static constexpr uint32_t kMaxWords = 512;
  static constexpr uint8_t kWrite = 1;
  static constexpr uint8_t kRead = 0;

  QSLIMsg() { reset(); }
  // Copies `count` source words (at most kMaxWords) when both are given.
  QSLIMsg(uint8_t direction, const char* origin, uint8_t lane, uint8_t device, uint16_t block, uint32_t address,
          const uint32_t* src, uint32_t count);
  virtual ~QSLIMsg() = default;

  // Restores the tag; clears the origin, the words and the addressing.
  void reset();
  void setOrigin(const char* origin);
  std::string originText() const;

  uint32_t data[kMaxWords];
  uint8_t direction = kRead;
  uint8_t lane = 0;
  uint8_t device = 0;
  uint16_t block = 0;
  uint32_t address = 0;
  uint32_t count = 0;
  char tag[16];
  char origin[16];
};

// The text printed when a read fails for good: "QSLIMsg: (R) origin=... lane=...
// device=... block=... address=XXXX" then " val=XXXXXXXX\n" for one word, or
// " size=N\n" and the words four to a line; at most 999 characters.
std::string dumpQSLIMsg(const QSLIMsg& msg);

}  // namespace zorvix::router
