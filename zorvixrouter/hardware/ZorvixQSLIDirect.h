#pragma once
// zorvixrouter's one way to the boards' registers: the link daemon's
// datagram client under one recursive lock for the whole process, with
// retries, 512-word messages and a dump of reads that fail for good.
//
// Results: qsliSet, qsliSend and qsliSetArray 1 done / 0 failed; qsliWrite
// 0 or ETIMEDOUT; qsliRead and qsliGet 0 or -1; updateFclXpts 0 or EPROTO.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/qsli/QSLIFrontend.h"
#include "zorvixrouter/hardware/QSLIMsg.h"
#include "zorvixrouter/hardware/ZorvixMutex.h"

namespace zorvix::router {

struct QSLIDirectSettings {
  int writeAttempts = 100;  // link writes per qsliWrite while the link answers busy
  int sendAttempts = 100;   // qsliWrite calls per qsliSend
  int readAttempts = 5;     // qsliRead calls per qsliGet
  std::chrono::microseconds busyPause{1};
};

struct FrameInfo {
  uint32_t frameId = 0;
  uint32_t plRevision = 0;
  uint32_t totalLanes = 0;
  uint32_t presentLanes = 0;
  uint32_t activeLanes = 0;
  bool laneActive(uint32_t lane) const { return lane < 32 && (activeLanes >> lane & 1u) != 0; }
};

class ZorvixQSLIDirect {
 public:
  static constexpr const char* kOrigin = "rtr";
  static constexpr int kBusy = -16;

  // Opens the client and reads the frame information. Without them the
  // daemon cannot start: a failure ends the process.
  explicit ZorvixQSLIDirect(const QSLIDirectSettings& settings = {});
  // The same, for tools and tests: null with `error` set instead of ending.
  static std::unique_ptr<ZorvixQSLIDirect> connect(std::string* error, const QSLIDirectSettings& settings = {});
  ~ZorvixQSLIDirect() = default;
  ZorvixQSLIDirect(const ZorvixQSLIDirect&) = delete;
  ZorvixQSLIDirect& operator=(const ZorvixQSLIDirect&) = delete;

  int qsliSet(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, uint32_t value);
  int qsliWrite(QSLIMsg* msg);
  int qsliSend(QSLIMsg* msg);
  // `byAddress`: words[] is indexed by register address (words[addr + i]),
  // else taken in order. 1 when every message went, 0 when any failed.
  int qsliSetArray(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, const uint32_t* words,
                   uint32_t count, bool byAddress);
  // qsliSend of `msg` with a one-word read of lane 0, device 0 at (block,
  // addr) sent right behind it and awaited in the same window: the link
  // takes the write first. `read` tells whether `value` holds the word; it
  // is false when either failed, as a write sent again would come after it.
  int qsliSendWithRead(QSLIMsg* msg, uint16_t block, uint32_t addr, uint32_t& value, bool& read);
  // Writes and reads (lane, device, block, address, words) in one exchange
  // with the link, taken in order. Without `stopAtFailure` every one is
  // tried; a write the link did not take goes again on its own with
  // qsliSend's retries, and a read behind such a write counts as failed (it
  // came before the write that went again). With `stopAtFailure` the link
  // stops at the first that fails; from there the rest go one at a time with
  // qsliSend's retries, and stop at the first that still fails.
  // results[i]: 0 done, else failed (ECANCELED: not sent).
  void qsliTransferList(const qsliq::Frontend::Write* writes, size_t count, int* results, bool stopAtFailure);
  int qsliRead(QSLIMsg* msg);
  int qsliGet(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, uint32_t* out, uint32_t count);
  int updateFclXpts(const uint32_t* words, uint32_t count);

  const FrameInfo& frameInfo() const { return info_; }
  // The process-wide link lock, for callers that need several requests in a row.
  ZorvixMutex& mutex() { return mutex_; }

 private:
  struct NoExit {};
  ZorvixQSLIDirect(const QSLIDirectSettings& settings, NoExit);
  // Empty, or the line that says why the link cannot be used.
  std::string start();

  QSLIDirectSettings settings_;
  FrameInfo info_;
  ZorvixMutex mutex_;
};

}  // namespace zorvix::router
