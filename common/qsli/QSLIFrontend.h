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
  // How long one wait for a reply lasts.
  std::chrono::milliseconds replyWait{100};
  // Send and receive time-outs of the sockets.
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

  // QLSI_LINK_XFER of `size` words; a read fills `data` with at most `size` words.
  int transfer(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, uint32_t* data, uint32_t size,
               bool write);
  // Fills five words (frame id, logic revision, total lanes, present mask,
  // active mask) when the reply carries more than four.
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
  Message awaitReply(ReplySocket& rs, uint32_t msgid);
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
int get_frame_info(uint32_t* info);
int registerCaptionChannels(const std::vector<uint32_t>& words);
int updateFclXpts(const uint32_t* words, uint32_t count);
