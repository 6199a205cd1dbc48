#pragma once
// The link daemon's server: serves the datagram protocol on its socket,
// one request at a time on the thread that runs it, and drives the
// ancillary-data producer from a timer on the same thread.
//
// Requests are read from the socket into a queue and served one at a time;
// a request read alone, with nothing queued, is served where it was read.
// A crosspoint request goes ahead of those read before it, within the
// queue's rules (RequestQueue.h: a client's own order is kept, and nothing
// is passed over for ever). A long transfer (a head's picture going into its
// DDR) is moved in chunks of kChunkWords, and between two chunks the
// requests that may pass it are served: a crosspoint take waits behind at
// most one chunk of it, not the whole picture. Transfers under a held lane
// lock (lists, FCL updates) are never interrupted.
//
// Replies go only to reply paths of this daemon's clients ("<socket>.rsp."
// and digits, under the path root), from the daemon's own socket and without
// waiting: a client that does not read its socket loses its own replies only.
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/qsli/QSLIMessage.h"
#include "link/QSLIDaemon/RequestQueue.h"
#include "link/QSLIDaemon/anc/AncProducerThread.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"

namespace qsliq {

struct BackendSettings {
  std::string socketPath = "/tmp/qsli_lane";  // frame path
  std::string ringName = "/anctest";
  std::chrono::milliseconds ancStart{60000};
  std::chrono::milliseconds ancPeriod{10};
};

struct Reply {
  std::string endpoint;  // frame path of the reply socket
  std::vector<uint8_t> bytes;
};

class Backend {
 public:
  static constexpr uint32_t kChunkWords = 1024;

  Backend(qsliusr_context* ctx, std::vector<uint32_t> slots, BackendSettings settings = {});
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Binds the socket (std::system_error "bind" when it cannot) and builds the
  // ANC producer when the frame has ANC slots (errors there are raised).
  void start();
  // Serves until the process ends.
  [[noreturn]] void run();

  // One received datagram: the reply to send, if any. Also flips the FCL bank
  // after a handled crosspoint update.
  std::optional<Reply> handleMsg(const uint8_t* buf, size_t len);
  // Serves the next request of the queue, after reading what waits on the
  // socket; with none queued, first waits for one (at most `timeoutMs`, -1
  // for ever). False when none came.
  bool serveOne(int timeoutMs);

  int fclBank() const { return fclBank_; }

 private:
  int transfer(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, uint32_t* words, uint32_t size,
               bool write, bool held = false);
  Message handleTransferMsg(const Message& req);
  Message handleTransferListMsg(const Message& req);
  Message handleGetInfo(const Message& req);
  Message handleRegisterCaptionChannels(const Message& req);
  Message handleUpdateFclXpts(const Message& req);
  void queueReply(const Reply& reply);
  void serve(const uint8_t* buf, size_t len);
  // One receive into the read slots from `first` on, as many datagrams as
  // they and the queue's room hold; recvmmsg's count, or -1 (errno).
  int receive(size_t first, int flags);
  // Moves what waits on the socket into the queue, without waiting.
  void readWaiting();
  // Between two chunks of a long transfer: serves the requests that may
  // pass it and keeps the others queued.
  void letPass();
  bool validReplyPath(const std::string& path) const;
  void onTimer();

  qsliusr_context* ctx_;
  std::vector<uint32_t> slots_;
  BackendSettings settings_;
  int fd_ = -1;
  // Datagrams are read kReadBatch at a time, each into a slot of the
  // largest datagram's size: the one receive that brings a request also
  // tells whether others wait.
  static constexpr size_t kReadBatch = 8;
  std::unique_ptr<uint8_t[]> readSlots_;
  std::array<iovec, kReadBatch> iovecs_{};
  std::array<mmsghdr, kReadBatch> headers_{};
  std::unique_ptr<AncProducerThread> anc_;
  std::chrono::steady_clock::time_point nextTimer_{};
  int fclBank_ = 0;
  RequestQueue queue_{kChunkWords};
  std::string inHand_;  // reply path of the request being served
  bool passing_ = false;
};

// The active slots of the frame (1 .. total lanes - 1). Raises DriverInitError or std::runtime_error when the frame cannot be read.
std::vector<uint32_t> getActiveSlots(qsliusr_context* ctx);

}  // namespace qsliq
