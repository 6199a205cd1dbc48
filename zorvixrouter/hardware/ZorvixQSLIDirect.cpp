/*
 * Carries register reads and writes to the link client, with mutex_ held during each exchange.
 * Single writes pass through qsliWrite, which waits out a busy link, and qsliSend, which repeats
 * it. The batched calls put many requests on the link at once and hand the writes that failed to
 * qsliSend. start() comes first: it opens the client and fills info_.
 */
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/qsli/QSLIFrontend.h"
#include "platform/Log.h"

namespace zorvix::router {

ZorvixQSLIDirect::ZorvixQSLIDirect(const QSLIDirectSettings& settings) : settings_(settings) {
  const std::string error = start();
  if (error.empty()) return;
  // An unopenable client ends the process; no frame information aborts it.
  if (error.rfind("FATAL", 0) == 0) {
    std::printf("%s\n", error.c_str());
    std::exit(255);
  }
  std::fprintf(stderr, "%s\n", error.c_str());
  std::abort();
}

ZorvixQSLIDirect::ZorvixQSLIDirect(const QSLIDirectSettings& settings, NoExit) : settings_(settings) {}

std::unique_ptr<ZorvixQSLIDirect> ZorvixQSLIDirect::connect(std::string* error, const QSLIDirectSettings& settings) {
  // Plain new, because std::make_unique cannot reach the private constructor; that constructor
  // leaves start() to this function, so a failure can be returned.
  std::unique_ptr<ZorvixQSLIDirect> link(new ZorvixQSLIDirect(settings, NoExit{}));
  const std::string why = link->start();
  if (why.empty()) return link;
  if (error) *error = why;
  return nullptr;
}

std::string ZorvixQSLIDirect::start() {
  std::printf("%s STARTING QSLI Interface\n", "ZorvixQSLIDirect");
  const int r = qsli_open("/dev/zorvix_module");
  if (r != 0) return "FATAL: cant open QSLI BUS r=" + std::to_string(r);
  uint32_t words[5] = {};
  const int rv = get_frame_info(words);
  if (rv != 0) return "get_frame_info error=" + std::to_string(rv);
  info_ = FrameInfo{words[0], words[1], words[2], words[3], words[4]};
  // An inactive lane 0 is only reported; the start still counts as successful.
  if (!info_.laneActive(0)) std::fprintf(stderr, "cannot read fcb QSLI, frame_inf.active_lanes=%x\n", info_.activeLanes);
  return {};
}

int ZorvixQSLIDirect::qsliWrite(QSLIMsg* msg) {
  // A null, read or empty message counts as done without touching the link, so qsliSend reports 1
  // for it.
  if (!msg || msg->direction != QSLIMsg::kWrite || msg->count == 0) return 0;
  std::lock_guard<ZorvixMutex> lock(mutex_);
  // Starting at kBusy makes a writeAttempts of 0 end in ETIMEDOUT rather than success.
  int rv = kBusy;
  for (int attempt = 0; attempt < settings_.writeAttempts; ++attempt) {
    rv = qsli_write(msg->lane, msg->device, msg->block, msg->address, msg->data,
                    std::min(msg->count, QSLIMsg::kMaxWords));
    // Only busy is waited out here; another error leaves the loop at once. The lock stays held
    // through the pauses, so other threads wait too. With the defaults a link that stays busy gets
    // 100 writes per call, and 100 x 100 = 10,000 under qsliSend.
    if (rv != kBusy) break;
    std::this_thread::sleep_for(settings_.busyPause);
  }
  if (rv == 0) return 0;
  if (rv != kBusy) std::fprintf(stderr, "qsliWrite: write failure (%d)\n", rv);
  return ETIMEDOUT;
}

int ZorvixQSLIDirect::qsliSend(QSLIMsg* msg) {
  // The lock is taken anew inside each qsliWrite, so another thread's request can come between two
  // attempts unless the caller already holds mutex().
  for (int attempt = 0; attempt < settings_.sendAttempts; ++attempt) {
    if (qsliWrite(msg) == 0) return 1;
  }
  std::printf("qsliSend QSLI send failure (retries exceeded)\n");
  return 0;
}

int ZorvixQSLIDirect::qsliSet(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, uint32_t value) {
  QSLIMsg msg(QSLIMsg::kWrite, kOrigin, lane, device, block, addr, &value, 1);
  return qsliWrite(&msg) == 0 ? 1 : 0;
}

int ZorvixQSLIDirect::qsliSetArray(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr,
                                   const uint32_t* words, uint32_t count, bool byAddress) {
  if (!words) return 0;
  // The messages of one table go to the link a window at a time, each window
  // awaited once; a message the link did not take goes again on its own,
  // with qsliSend's retries, before the next window.
  constexpr size_t kWindow = qsliq::Frontend::kWritesInFlight;
  // Held over all windows so that no other thread's request lands inside the table; qsliSend below
  // locks it again, which needs the recursive mutex.
  std::lock_guard<ZorvixMutex> lock(mutex_);
  bool allSent = true;
  uint32_t address = addr;
  for (uint32_t done = 0; done < count;) {
    qsliq::Frontend::Write writes[kWindow];
    int results[kWindow];
    size_t n = 0;
    for (; n < kWindow && done < count; ++n) {
      const uint32_t size = std::min(count - done, QSLIMsg::kMaxWords);
      // For addr 0x100 and count 1200 the messages hold 512, 512 and 176 words at 0x100, 0x300 and
      // 0x500. Their data starts at words[0], words[512] and words[1024], or with byAddress at
      // words[0x100], words[0x300] and words[0x500], so that array must reach addr + count.
      writes[n] = {lane, device, block, address, byAddress ? words + address : words + done, size};
      address += size;
      done += size;
    }
    qsli_write_all(writes, n, results);
    for (size_t i = 0; i < n; ++i) {
      if (results[i] == 0) continue;
      if (results[i] != kBusy) std::fprintf(stderr, "qsliWrite: write failure (%d)\n", results[i]);
      QSLIMsg msg(QSLIMsg::kWrite, kOrigin, lane, device, block, writes[i].addr, writes[i].data, writes[i].size);
      // One lost message does not stop the table; the later ones are still sent and the result
      // becomes 0.
      if (qsliSend(&msg) != 1) allSent = false;
    }
  }
  return allSent ? 1 : 0;
}

int ZorvixQSLIDirect::qsliSendWithRead(QSLIMsg* msg, uint16_t block, uint32_t addr, uint32_t& value, bool& read) {
  read = false;
  if (!msg || msg->direction != QSLIMsg::kWrite || msg->count == 0) return qsliSend(msg);
  std::lock_guard<ZorvixMutex> lock(mutex_);
  uint32_t word = 0;
  const qsliq::Frontend::Write writes[2] = {
      {msg->lane, msg->device, msg->block, msg->address, msg->data, std::min(msg->count, QSLIMsg::kMaxWords)},
      {0, 0, block, addr, nullptr, 1, &word}};
  int results[2] = {};
  qsli_write_all(writes, 2, results);
  if (results[0] != 0) {
    if (results[0] != kBusy) std::fprintf(stderr, "qsliWrite: write failure (%d)\n", results[0]);
    return qsliSend(msg);
  }
  // A failed read leaves value untouched and does not change the result, which speaks for the
  // write alone.
  if (results[1] == 0) {
    value = word;
    read = true;
  }
  return 1;
}

void ZorvixQSLIDirect::qsliTransferList(const qsliq::Frontend::Write* writes, size_t count, int* results,
                                        bool stopAtFailure) {
  if (count == 0) return;
  std::lock_guard<ZorvixMutex> lock(mutex_);
  qsli_write_list(writes, count, results, stopAtFailure);
  bool sentAgain = false;
  for (size_t i = 0; i < count; ++i) {
    const qsliq::Frontend::Write& w = writes[i];
    if (w.readInto != nullptr) {
      // With stopAtFailure off, a busy write followed by a good read gives {kBusy, 0}; once the
      // write has gone again this becomes {0, EAGAIN}, since the word read predates it.
      if (results[i] == 0 && sentAgain) results[i] = EAGAIN;
      // Reads are not repeated here, so under stopAtFailure a read that failed or was not sent
      // ends the list, even when the write before it went through on its retry.
      if (results[i] != 0 && stopAtFailure) {
        std::fill(results + i + 1, results + count, ECANCELED);
        return;
      }
      continue;
    }
    if (results[i] == 0) continue;
    // ECANCELED marks a write that was held back, not one the link refused, so it is sent below
    // without a failure line.
    if (results[i] != kBusy && results[i] != ECANCELED) std::fprintf(stderr, "qsliWrite: write failure (%d)\n", results[i]);
    QSLIMsg msg(QSLIMsg::kWrite, kOrigin, w.lane, w.device, w.block, w.addr, w.data, w.size);
    results[i] = qsliSend(&msg) == 1 ? 0 : ETIMEDOUT;
    sentAgain = true;
    if (results[i] != 0 && stopAtFailure) {
      std::fill(results + i + 1, results + count, ECANCELED);
      return;
    }
  }
}

int ZorvixQSLIDirect::qsliRead(QSLIMsg* msg) {
  if (!msg) return -1;
  std::lock_guard<ZorvixMutex> lock(mutex_);
  // Reading into a local buffer keeps msg->data unchanged when the read fails.
  uint32_t buffer[QSLIMsg::kMaxWords] = {};
  const uint32_t n = std::min(msg->count, QSLIMsg::kMaxWords);
  const int rv = qsli_read(msg->lane, msg->device, msg->block, msg->address, buffer, n);
  if (rv != 0) {
    std::fprintf(stderr, "qsliRead: read failure (%d) lane %d dev %d blk %d addr 0x%x size %d\n", rv, msg->lane,
                 msg->device, msg->block, msg->address, int(msg->count));
    return -1;
  }
  std::memcpy(msg->data, buffer, n * sizeof(uint32_t));
  return 0;
}

int ZorvixQSLIDirect::qsliGet(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, uint32_t* out,
                              uint32_t count) {
  QSLIMsg msg(QSLIMsg::kRead, kOrigin, lane, device, block, addr, nullptr, count);
  bool read = false;
  // A larger count is refused outright: qsliRead would clip it to kMaxWords, and the copy to out
  // would then run past the words read.
  if (count <= QSLIMsg::kMaxWords) {
    for (int attempt = 0; attempt < settings_.readAttempts && !read; ++attempt) read = qsliRead(&msg) == 0;
  } else {
    errno = EINVAL;
  }
  if (read) {
    if (out) std::memcpy(out, msg.data, count * sizeof(uint32_t));
    return 0;
  }
  // Saved first, because building the dump and printing may change errno.
  const int err = errno;
  const std::string dump = dumpQSLIMsg(msg);
  std::printf("qsliGet: qsli read Failure (%d - %s): %s\n", err, std::strerror(err), dump.c_str());
  zorvix::zlog(LOG_DEBUG, "qsliGet: qsli read Failure (%d - %s): %s\n", err, std::strerror(err), dump.c_str());
  return -1;
}

int ZorvixQSLIDirect::updateFclXpts(const uint32_t* words, uint32_t count) {
  std::lock_guard<ZorvixMutex> lock(mutex_);
  // The leading :: picks the client's global function; without it the call would resolve to this
  // method.
  return ::updateFclXpts(words, count) == 0 ? 0 : EPROTO;
}

}  // namespace zorvix::router
