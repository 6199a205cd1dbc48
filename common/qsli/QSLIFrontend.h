#pragma once
// Client side of the link daemon's datagram protocol.
//
// Requests go to the daemon's socket from one unbound socket per lane; every
// calling thread receives its replies on a socket of its own, bound to the
// daemon's path followed by ".rsp." and the kernel thread id. Replies are
// matched by thread and by message id, so threads may issue requests at the
// same time; datagrams that do not come from the daemon's socket are dropped.
//
// The wrappers and the plain entry points return 0 on success, a positive
// errno when the exchange failed (110 when no reply came in time, EBADMSG
// for a malformed reply), or the daemon's result code when the reply carries
// a non-zero `ec` (EPROTO when it carries no result word).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/qsli/QSLIMessage.h"

namespace qsliq {

struct FrontendSettings {
  // Frame path of the daemon's socket; reply paths are formed from it. Both go
  // through the path root; the header carries the frame path.
  std::string serverPath = "/tmp/qsli_lane";
  // How long one wait for a reply lasts (the reply socket's receive time-out).
  std::chrono::milliseconds replyWait{100};
  // Send time-out of the request sockets.
  std::chrono::milliseconds socketTimeout{1000};
};

class Frontend {
 public:
  explicit Frontend(FrontendSettings settings = {});
  ~Frontend();  // closes the sockets and removes this process's reply paths
  Frontend(const Frontend&) = delete;
  Frontend& operator=(const Frontend&) = delete;

  // Sends one request and returns the reply with the same message id.
  // Raises std::system_error for socket failures and time-outs (ETIMEDOUT),
  // QSLIQMsgError for a reply that is not a whole message.
  Message request(uint32_t cmd, uint8_t lane, uint8_t device, uint16_t block, uint32_t addr,
                  const uint32_t* data, uint32_t size, int8_t type, std::string_view origin);

  // One transfer of a batch: `size` words from `data` to (lane, device,
  // block, addr), or, with `readInto` set, a read of `size` words from there
  // into it (`data` is not used).
  struct Write {
    uint8_t lane = 0;
    uint8_t device = 0;
    uint16_t block = 0;
    uint32_t addr = 0;
    const uint32_t* data = nullptr;
    uint32_t size = 0;
    uint32_t* readInto = nullptr;
  };
  // Writes that need no answer before the next one is sent, at most this many
  // at a time: the daemon's socket queues ten datagrams.
  static constexpr size_t kWritesInFlight = 4;

  // QLSI_LINK_XFER of `size` words; a read fills `data` with at most `size` words.
  int transfer(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, uint32_t* data, uint32_t size,
               bool write);
  // Fills five words (frame id, logic revision, total lanes, present mask,
  // active mask) when the reply carries more than four.
  // The writes in order as QLSI_LINK_XFER requests, kWritesInFlight sent
  // before their replies are awaited: the daemon takes them one after
  // another as it would separate calls, and the caller waits once per
  // window instead of once per write. A read among them is taken in its
  // place in the order, so a look at a status word can ride with the writes
  // before it. results[i] is what transfer() would have returned for
  // writes[i]; a read's words are in its `readInto` only when it is 0.
  void writeAll(const Write* writes, size_t count, int* results);
  // The transfers as one QLSI_LINK_XFER_LIST request: the daemon takes them
  // in order and answers them in one reply, so the caller waits once and the
  // daemon wakes once for all of them. With `stopAtFailure` the daemon takes
  // none after the first that fails; those get ECANCELED. results[i] and the
  // reads' words as writeAll gives them. A list too long for one datagram,
  // or a daemon that does not know lists, gets them one request at a time.
  void transferList(const Write* writes, size_t count, int* results, bool stopAtFailure);
  int getFrameInfo(uint32_t* info);
  int registerCaptionChannels(const std::vector<uint32_t>& words);
  int updateFclXpts(const uint32_t* words, uint32_t count);

  const FrontendSettings& settings() const { return settings_; }

 private:
  struct ReplySocket {
    int fd = -1;
    std::string path;  // rooted path it is bound to
    std::string frameEp;
    std::vector<uint8_t> buffer;
  };

  int laneSocket(uint8_t lane);
  ReplySocket& replySocket(pid_t tid);
  uint32_t nextMsgId();
  // Sends one request; returns its message id.
  uint32_t send(ReplySocket& rs, uint32_t cmd, uint8_t lane, uint8_t device, uint16_t block, uint32_t addr,
                const uint32_t* data, uint32_t size, int8_t type, std::string_view origin);
  Message awaitReply(ReplySocket& rs, uint32_t msgid);
  // The next reply that carries one of the `count` message ids; others are dropped.
  Message awaitReply(ReplySocket& rs, const uint32_t* msgids, size_t count);
  // Runs a request and turns its failures into the wrappers' result codes.
  template <typename OnSuccess>
  int call(uint32_t cmd, uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, const uint32_t* data,
           uint32_t size, int8_t type, std::string_view origin, OnSuccess onSuccess);

  const FrontendSettings settings_;
  std::mutex mutex_;  // guards the maps and the generator, not the sockets' use
  std::map<uint8_t, int> laneSockets_;
  std::map<pid_t, std::unique_ptr<ReplySocket>> replySockets_;
  std::minstd_rand msgIds_;
};

// While one lives, the transfer requests its thread sends are marked as part
// of a crosspoint flush (origin kCrosspointOrigin): the daemon serves them
// ahead of other clients' requests that wait, never ahead of this thread's
// own earlier ones. Scopes nest.
class CrosspointFlush {
 public:
  CrosspointFlush();
  ~CrosspointFlush();
  CrosspointFlush(const CrosspointFlush&) = delete;
  CrosspointFlush& operator=(const CrosspointFlush&) = delete;
};

// Settings used by the next qsli_open; for tests and tools.
void setFrontendSettings(const FrontendSettings& settings);

}  // namespace qsliq

// Process-wide client. qsli_open creates it once (the path is not used).
int qsli_open(const char* devicePath);
void qsli_close();
int qsli_start_lane(int lane);
int qsli_transfer(int lane, int device, int block, uint32_t addr, uint32_t* data, uint32_t size, int write);
int qsli_read(int lane, int device, int block, uint32_t addr, uint32_t* data, uint32_t size);
int qsli_write(int lane, int device, int block, uint32_t addr, uint32_t* data, uint32_t size);
// Frontend::writeAll; every result ENODEV before qsli_open.
void qsli_write_all(const qsliq::Frontend::Write* writes, size_t count, int* results);
// Frontend::transferList; every result ENODEV before qsli_open.
void qsli_write_list(const qsliq::Frontend::Write* writes, size_t count, int* results, bool stopAtFailure);
int get_frame_info(uint32_t* info);
int registerCaptionChannels(const std::vector<uint32_t>& words);
int updateFclXpts(const uint32_t* words, uint32_t count);
