#include "common/qsli/QSLIFrontend.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace qsliq {
namespace {

[[noreturn]] void raiseErrno(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

void setTimeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// A socket file that nobody is bound to any more (left by an ended process
// whose thread had the same id) would make every request of this thread fail
// with "address in use"; one that still answers a connect is left alone.
void removeStaleSocketFile(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return;
  const bool stale =
      connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  close(probe);
  if (stale) unlink(path.c_str());
}

// A thread's id is asked once per request; it is kept per thread, and a
// forked child (whose thread has a new id) asks again.
std::atomic<unsigned> forkGeneration{0};

pid_t currentTid() {
  static const int registered = pthread_atfork(nullptr, nullptr, [] { ++forkGeneration; });
  (void)registered;
  thread_local pid_t tid = 0;
  thread_local unsigned generation = 0;
  const unsigned now = forkGeneration.load(std::memory_order_relaxed);
  if (tid == 0 || generation != now) {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    generation = now;
  }
  return tid;
}

constexpr const char* kQueueOrigin = "qsli_queue";

// How many CrosspointFlush scopes the thread is inside.
thread_local int crosspointFlushes = 0;

// The origin of a transfer request of this thread.
const char* transferOrigin() { return crosspointFlushes > 0 ? kCrosspointOrigin : kQueueOrigin; }

}  // namespace

CrosspointFlush::CrosspointFlush() { ++crosspointFlushes; }
CrosspointFlush::~CrosspointFlush() { --crosspointFlushes; }

Frontend::Frontend(FrontendSettings settings)
    : settings_(std::move(settings)), msgIds_(static_cast<unsigned>(std::time(nullptr))) {}

Frontend::~Frontend() {
  for (auto& [lane, fd] : laneSockets_) close(fd);
  for (auto& [tid, rs] : replySockets_) {
    close(rs->fd);
    unlink(rs->path.c_str());
  }
}

int Frontend::laneSocket(uint8_t lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = laneSockets_.find(lane);
  if (it != laneSockets_.end()) return it->second;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) raiseErrno(errno, "socket");
  setTimeout(fd, SO_SNDTIMEO, settings_.socketTimeout);
  laneSockets_.emplace(lane, fd);
  return fd;
}

Frontend::ReplySocket& Frontend::replySocket(pid_t tid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = replySockets_.find(tid);
    if (it != replySockets_.end()) return *it->second;
  }
  // Only this thread creates the entry for its id, so the lock need not be
  // held while the socket is set up.
  auto rs = std::make_unique<ReplySocket>();
  rs->frameEp = fmt::format("{}.rsp.{}", settings_.serverPath, tid);
  rs->path = zorvix::rootedPath(rs->frameEp);
  if (rs->frameEp.size() > kRspEpBytes) raiseErrno(ENAMETOOLONG, "reply path");
  sockaddr_un addr;
  if (!makeAddress(rs->path, addr)) raiseErrno(ENAMETOOLONG, "reply path");
  rs->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (rs->fd < 0) raiseErrno(errno, "socket");
  // The reply socket is read only to wait for a reply: its receive time-out
  // is that wait, so a wait costs the one receive and no poll before it.
  setTimeout(rs->fd, SO_RCVTIMEO, settings_.replyWait);
  removeStaleSocketFile(rs->path, addr);
  if (bind(rs->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    close(rs->fd);
    raiseErrno(err, "bind");
  }
  if (zorvix::verbose()) {
    std::printf("Bound socket to %s\n", rs->path.c_str());
    std::fflush(stdout);
  }
  rs->buffer.resize(kMaxDatagramBytes);
  std::lock_guard<std::mutex> lock(mutex_);
  return *replySockets_.emplace(tid, std::move(rs)).first->second;
}

uint32_t Frontend::nextMsgId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(msgIds_());
}

uint32_t Frontend::send(ReplySocket& rs, uint32_t cmd, uint8_t lane, uint8_t device, uint16_t block, uint32_t addr,
                       const uint32_t* data, uint32_t size, int8_t type, std::string_view origin) {
  const int sendFd = laneSocket(lane);
  MsgHeader h;
  h.setOrigin(origin);
  h.setRspEp(rs.frameEp);
  h.cmd = cmd;
  h.msgid = nextMsgId();
  h.type = type;
  h.lane = lane;
  h.device = device;
  h.block = block;
  h.addr = addr;
  h.ec = 0;
  const std::vector<uint8_t> datagram = h.serialize(data, size);

  sockaddr_un server;
  if (!makeAddress(zorvix::rootedPath(settings_.serverPath), server)) raiseErrno(ENAMETOOLONG, "server path");
  const ssize_t sent = sendto(sendFd, datagram.data(), datagram.size(), 0,
                              reinterpret_cast<const sockaddr*>(&server), sizeof server);
  if (sent < 0) raiseErrno(errno, "sendto");
  if (static_cast<size_t>(sent) != datagram.size()) raiseErrno(errno ? errno : EIO, "sendto");
  return h.msgid;
}

Message Frontend::request(uint32_t cmd, uint8_t lane, uint8_t device, uint16_t block, uint32_t addr,
                          const uint32_t* data, uint32_t size, int8_t type, std::string_view origin) {
  ReplySocket& rs = replySocket(currentTid());
  return awaitReply(rs, send(rs, cmd, lane, device, block, addr, data, size, type, origin));
}

Message Frontend::awaitReply(ReplySocket& rs, uint32_t msgid) { return awaitReply(rs, &msgid, 1); }

Message Frontend::awaitReply(ReplySocket& rs, const uint32_t* msgids, size_t count) {
  const std::string serverPath = zorvix::rootedPath(settings_.serverPath);
  // A wait of zero looks without blocking (a zero receive time-out would
  // block for ever).
  const int flags = MSG_TRUNC | (settings_.replyWait.count() <= 0 ? MSG_DONTWAIT : 0);
  for (;;) {
    // MSG_TRUNC reports the datagram's real length, so an oversized one is
    // seen as such rather than parsed from a cut copy.
    sockaddr_un from{};
    socklen_t fromLen = sizeof from;
    const ssize_t len =
        recvfrom(rs.fd, rs.buffer.data(), rs.buffer.size(), flags, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (len < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) raiseErrno(ETIMEDOUT, "reply");
      zorvix::zlog(LOG_INFO, "SOCKET RECEIVE ERROR: %s\n", std::strerror(err));
      raiseErrno(err, "recvfrom");
    }
    // Only the daemon's own socket may answer; anything else on the reply
    // path could otherwise pass for register contents.
    const size_t pathLen = fromLen > offsetof(sockaddr_un, sun_path) ? fromLen - offsetof(sockaddr_un, sun_path) : 0;
    if (std::string(from.sun_path, strnlen(from.sun_path, pathLen)) != serverPath) {
      zorvix::zlog(LOG_INFO, "FRONTEND: reply from a foreign sender dropped");
      continue;
    }
    if (static_cast<size_t>(len) > rs.buffer.size()) throw QSLIQMsgError("Oversized Message");
    if (static_cast<size_t>(len) >= kPrefixBytes) {
      const uint32_t got = MsgHeader::decode(rs.buffer.data()).msgid;
      if (std::find(msgids, msgids + count, got) == msgids + count) {
        // A reply left from an earlier request that timed out, or not ours.
        zorvix::zlog(LOG_INFO, "FRONTEND: qsli msgid mismatch. Sent:%d, recvd:%d", static_cast<int>(msgids[0]),
                     static_cast<int>(got));
        continue;
      }
    }
    return Message::parse(rs.buffer.data(), static_cast<size_t>(len));
  }
}

template <typename OnSuccess>
int Frontend::call(uint32_t cmd, uint8_t lane, uint8_t device, uint16_t block, uint32_t addr,
                   const uint32_t* data, uint32_t size, int8_t type, std::string_view origin,
                   OnSuccess onSuccess) {
  Message reply;
  try {
    reply = request(cmd, lane, device, block, addr, data, size, type, origin);
  } catch (const std::system_error& e) {
    zorvix::zlog(LOG_ERR, "QSLI read error: %s", e.what());
    return e.code().value();
  } catch (const QSLIQMsgError& e) {
    zorvix::zlog(LOG_ERR, "QSLI read error: %s", e.what());
    return EBADMSG;
  }
  if (reply.header.ec != 0) {
    // An error reply without a result word (UNKNOWN_COMMAND) still fails.
    const int rv = reply.size > 0 ? static_cast<int32_t>(reply.data[0]) : EPROTO;
    zorvix::zlog(LOG_DEBUG, "Backend returned %s, rv=%d\n", errorCodeName(reply.header.ec), rv);
    return rv;
  }
  onSuccess(reply);
  return 0;
}

int Frontend::transfer(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, uint32_t* data,
                       uint32_t size, bool write) {
  return call(QLSI_LINK_XFER, lane, device, block, addr, data, size, write ? 1 : 0, transferOrigin(),
              [&](const Message& reply) {
                if (reply.size > size) {
                  zorvix::zlog(LOG_DEBUG, "FRONTEND: SIZE MISMATCH, TRUNCATING, size_words:%u, rspMsg.size:%u",
                               size, reply.size);
                }
                std::copy_n(reply.data.begin(), std::min(size, reply.size), data);
              });
}

void Frontend::transferList(const Write* writes, size_t count, int* results, bool stopAtFailure) {
  if (count == 0) return;
  // One by one, as separate requests: for a list too long for one datagram
  // and for a daemon that does not know lists.
  const auto oneByOne = [&](size_t from) {
    for (size_t i = from; i < count; ++i) {
      const Write& w = writes[i];
      const bool read = w.readInto != nullptr;
      results[i] = transfer(w.lane, w.device, w.block, w.addr, read ? w.readInto : const_cast<uint32_t*>(w.data),
                            w.size, !read);
      if (results[i] != 0 && stopAtFailure) {
        std::fill(results + i + 1, results + count, ECANCELED);
        return;
      }
    }
  };
  std::vector<uint32_t> words;
  size_t replyWords = 0;
  for (size_t i = 0; i < count; ++i) {
    const Write& w = writes[i];
    const bool read = w.readInto != nullptr;
    words.push_back((read ? 0u : 1u) | uint32_t(w.lane) << 8 | uint32_t(w.device) << 16);
    words.push_back(w.block);
    words.push_back(w.addr);
    words.push_back(w.size);
    if (!read) words.insert(words.end(), w.data, w.data + w.size);
    replyWords += 2 + (read ? w.size : 0);
  }
  constexpr size_t kMaxWords = (kMaxDatagramBytes - kPrefixBytes) / 4;
  if (words.size() > kMaxWords || replyWords > kMaxWords) return oneByOne(0);

  Message reply;
  try {
    reply = request(QLSI_LINK_XFER_LIST, 0, 0, 0, 0, words.data(), uint32_t(words.size()), stopAtFailure ? 1 : 0,
                    transferOrigin());
  } catch (const std::system_error& e) {
    zorvix::zlog(LOG_ERR, "QSLI read error: %s", e.what());
    std::fill_n(results, count, e.code().value());
    return;
  } catch (const QSLIQMsgError& e) {
    zorvix::zlog(LOG_ERR, "QSLI read error: %s", e.what());
    std::fill_n(results, count, EBADMSG);
    return;
  }
  if (reply.header.ec == UNKNOWN_COMMAND) return oneByOne(0);
  if (reply.header.ec != 0) {
    const int rv = reply.size > 0 ? static_cast<int32_t>(reply.data[0]) : EPROTO;
    zorvix::zlog(LOG_DEBUG, "Backend returned %s, rv=%d\n", errorCodeName(reply.header.ec), rv);
    std::fill_n(results, count, rv);
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    if (at == reply.size) {
      // Not taken: the daemon stopped at a failure before it.
      std::fill(results + i, results + count, ECANCELED);
      return;
    }
    if (reply.size - at < 2 || reply.size - at - 2 < reply.data[at + 1]) {
      zorvix::zlog(LOG_ERR, "QSLI read error: %s", "a transfer list reply shorter than it says");
      std::fill(results + i, results + count, EBADMSG);
      return;
    }
    const int rv = static_cast<int32_t>(reply.data[at]);
    const uint32_t n = reply.data[at + 1];
    at += 2;
    const Write& w = writes[i];
    if (rv == 0 && w.readInto != nullptr) std::copy_n(reply.data.begin() + std::ptrdiff_t(at), std::min(n, w.size), w.readInto);
    at += n;
    results[i] = rv;
  }
}

void Frontend::writeAll(const Write* writes, size_t count, int* results) {
  ReplySocket* rs = nullptr;
  try {
    rs = &replySocket(currentTid());
  } catch (const std::system_error& e) {
    zorvix::zlog(LOG_ERR, "QSLI read error: %s", e.what());
    std::fill_n(results, count, e.code().value());
    return;
  }
  for (size_t first = 0; first < count; first += kWritesInFlight) {
    const size_t n = std::min(kWritesInFlight, count - first);
    uint32_t ids[kWritesInFlight];
    size_t where[kWritesInFlight];
    size_t pending = 0;
    for (size_t i = first; i < first + n; ++i) {
      const Write& w = writes[i];
      try {
        const bool read = w.readInto != nullptr;
        ids[pending] = send(*rs, QLSI_LINK_XFER, w.lane, w.device, w.block, w.addr, read ? w.readInto : w.data,
                            w.size, read ? 0 : 1, transferOrigin());
        where[pending++] = i;
      } catch (const std::system_error& e) {
        zorvix::zlog(LOG_ERR, "QSLI read error: %s", e.what());
        results[i] = e.code().value();
      }
    }
    while (pending > 0) {
      Message reply;
      try {
        reply = awaitReply(*rs, ids, pending);
      } catch (const std::system_error& e) {
        // No reply in time: none of the rest will be waited for either.
        zorvix::zlog(LOG_ERR, "QSLI read error: %s", e.what());
        for (size_t k = 0; k < pending; ++k) results[where[k]] = e.code().value();
        break;
      } catch (const QSLIQMsgError& e) {
        // A reply that is no message names no request: the oldest takes the failure.
        zorvix::zlog(LOG_ERR, "QSLI read error: %s", e.what());
        results[where[0]] = EBADMSG;
        std::copy(ids + 1, ids + pending, ids);
        std::copy(where + 1, where + pending, where);
        --pending;
        continue;
      }
      const size_t k = size_t(std::find(ids, ids + pending, reply.header.msgid) - ids);
      int rv = 0;
      if (reply.header.ec != 0) {
        rv = reply.size > 0 ? static_cast<int32_t>(reply.data[0]) : EPROTO;
        zorvix::zlog(LOG_DEBUG, "Backend returned %s, rv=%d\n", errorCodeName(reply.header.ec), rv);
      }
      const Write& done = writes[where[k]];
      if (rv == 0 && done.readInto != nullptr) {
        std::copy_n(reply.data.begin(), std::min<size_t>(done.size, reply.size), done.readInto);
      }
      results[where[k]] = rv;
      std::copy(ids + k + 1, ids + pending, ids + k);
      std::copy(where + k + 1, where + pending, where + k);
      --pending;
    }
  }
}

int Frontend::getFrameInfo(uint32_t* info) {
  return call(FRAME_GET_INFO, 0, 0, 0, 0, nullptr, 0, 0, "get_frame_info", [&](const Message& reply) {
    if (reply.size > 4) std::copy_n(reply.data.begin(), 5, info);
  });
}

int Frontend::registerCaptionChannels(const std::vector<uint32_t>& words) {
  return call(REGISTER_CAPTION_CHANNELS, 0, 0, 0, 0, words.data(), static_cast<uint32_t>(words.size()), 1,
              "registerCaptionChannels", [](const Message&) {});
}

int Frontend::updateFclXpts(const uint32_t* words, uint32_t count) {
  return call(UPDATE_FCL_XPTS, 0, 0, 0, 0, words, count, 1, "updateFclXpts", [](const Message&) {});
}

namespace {

std::mutex gFrontendMutex;
std::shared_ptr<Frontend> gFrontend;
FrontendSettings gSettings;

std::shared_ptr<Frontend> current() {
  std::lock_guard<std::mutex> lock(gFrontendMutex);
  return gFrontend;
}

}  // namespace

void setFrontendSettings(const FrontendSettings& settings) {
  std::lock_guard<std::mutex> lock(gFrontendMutex);
  gSettings = settings;
}

}  // namespace qsliq

using qsliq::current;

int qsli_open(const char*) {
  std::lock_guard<std::mutex> lock(qsliq::gFrontendMutex);
  if (!qsliq::gFrontend) qsliq::gFrontend = std::make_shared<qsliq::Frontend>(qsliq::gSettings);
  return 0;
}

void qsli_close() {
  std::shared_ptr<qsliq::Frontend> last;
  std::lock_guard<std::mutex> lock(qsliq::gFrontendMutex);
  last.swap(qsliq::gFrontend);  // a thread still inside a request keeps its own reference
}

int qsli_start_lane(int) { return 0; }

int qsli_transfer(int lane, int device, int block, uint32_t addr, uint32_t* data, uint32_t size, int write) {
  auto fe = current();
  if (!fe) return ENODEV;
  return fe->transfer(static_cast<uint8_t>(lane), static_cast<uint8_t>(device), static_cast<uint16_t>(block),
                      addr, data, size, write != 0);
}

int qsli_read(int lane, int device, int block, uint32_t addr, uint32_t* data, uint32_t size) {
  return qsli_transfer(lane, device, block, addr, data, size, 0);
}

int qsli_write(int lane, int device, int block, uint32_t addr, uint32_t* data, uint32_t size) {
  return qsli_transfer(lane, device, block, addr, data, size, 1);
}

void qsli_write_list(const qsliq::Frontend::Write* writes, size_t count, int* results, bool stopAtFailure) {
  auto fe = current();
  if (!fe) {
    std::fill_n(results, count, ENODEV);
    return;
  }
  fe->transferList(writes, count, results, stopAtFailure);
}

void qsli_write_all(const qsliq::Frontend::Write* writes, size_t count, int* results) {
  auto fe = current();
  if (!fe) {
    std::fill_n(results, count, ENODEV);
    return;
  }
  fe->writeAll(writes, count, results);
}

int get_frame_info(uint32_t* info) {
  auto fe = current();
  return fe ? fe->getFrameInfo(info) : ENODEV;
}

int registerCaptionChannels(const std::vector<uint32_t>& words) {
  auto fe = current();
  return fe ? fe->registerCaptionChannels(words) : ENODEV;
}

int updateFclXpts(const uint32_t* words, uint32_t count) {
  auto fe = current();
  return fe ? fe->updateFclXpts(words, count) : ENODEV;
}
