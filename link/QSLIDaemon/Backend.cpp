#include "link/QSLIDaemon/Backend.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "link/QSLIDaemon/DriverInitError.h"
#include "link/QSLIDaemon/LinkInit.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PredecessorWait.h"

namespace qsliq {
namespace {

using zorvix::zlog;

constexpr uint32_t kFclControlBlock = 163;
constexpr uint32_t kFclFirstBlock = 164;
constexpr uint64_t kMaxFcls = 4096 - kFclFirstBlock;  // the block number has 12 bits

Message replyTo(const Message& req, uint32_t ec, std::vector<uint32_t> data = {}) {
  Message rsp;
  rsp.header = req.header;
  rsp.header.ec = ec;
  rsp.size = uint32_t(data.size());
  rsp.data = std::move(data);
  return rsp;
}

Message errorReply(const Message& req, const char* handler, int rv) {
  fprintf(stderr, "%s", fmt::format("qsli error in {}, rv={}, msg={}\n", handler, rv, req.toString()).c_str());
  return replyTo(req, QSLI_ERROR, {uint32_t(rv)});
}

void requireLink(qsliusr_context* ctx, int link, const char* handler) {
  const int r = ensureLinkInitialized(ctx, link);
  if (r != 0) throw DriverInitError(fmt::format("{} cannot init r={}\n", handler, r));
}

}  // namespace

std::vector<uint32_t> getActiveSlots(qsliusr_context* ctx) {
  const int r = ensureLinkInitialized(ctx, 0);
  if (r != 0) throw DriverInitError(fmt::format("{} cannot init r={}\n", "getActiveSlots", r));
  uint32_t info[5] = {};
  const int rv = qsliusr_get_frame_info(ctx, info);
  if (rv != 0) throw std::runtime_error(fmt::format("ERROR IN READSLOTS: {}", rv));
  std::vector<uint32_t> slots;
  for (uint32_t i = 1; i < info[2] && i < 32; ++i) {
    if (info[4] & (1u << i)) {
      printf("Active slot: %u\n", i);
      slots.push_back(i);
    }
  }
  return slots;
}

Backend::Backend(qsliusr_context* ctx, std::vector<uint32_t> slots, BackendSettings settings)
    : ctx_(ctx),
      slots_(std::move(slots)),
      settings_(std::move(settings)),
      // Not zeroed: the pages of slots no datagram has reached stay unused.
      readSlots_(new uint8_t[kReadBatch * kMaxDatagramBytes]) {
  for (size_t i = 0; i < kReadBatch; ++i) {
    iovecs_[i] = {readSlots_.get() + i * kMaxDatagramBytes, kMaxDatagramBytes};
    headers_[i] = {};
    headers_[i].msg_hdr.msg_iov = &iovecs_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
  }
}

Backend::~Backend() {
  if (fd_ >= 0) close(fd_);
}

void Backend::start() {
  const std::string path = zorvix::rootedPath(settings_.socketPath);
  sockaddr_un addr{};
  if (!makeAddress(path, addr)) throw std::system_error(ENAMETOOLONG, std::generic_category(), "bind");
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "bind");
  // Only our own socket file is removed, and only when nobody serves on it
  // any more: the clients' reply sockets beside it stay untouched. A
  // predecessor killed a moment ago may still serve on it for a while.
  const auto removeStale = [&] {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool stale = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                       errno == ECONNREFUSED;
    if (probe >= 0) close(probe);
    if (stale) unlink(path.c_str());
  };
  if (zorvix::bindWhenFree(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, "QSLIDaemon", removeStale) != 0)
    throw std::system_error(errno, std::generic_category(), "bind");
  std::vector<AncSlot> ancSlots = buildAncSlots(ctx_, slots_);
  if (!ancSlots.empty()) {
    anc_ = std::make_unique<AncProducerThread>(ctx_, std::move(ancSlots), settings_.ringName);
    nextTimer_ = std::chrono::steady_clock::now() + settings_.ancStart;
  }
}

void Backend::run() {
  for (;;) {
    // With no caption channel registered a poll reads nothing: the daemon
    // then waits for requests alone instead of waking every period. A
    // registration is a request, so the poll that falls due behind it runs
    // at once.
    const bool polling = anc_ && anc_->hasRegisteredChannels();
    int timeoutMs = -1;
    if (polling) {
      // Rounded up: a wait cut to whole milliseconds would end early and
      // spin through the last one of every period.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextTimer_ - std::chrono::steady_clock::now());
      timeoutMs = left.count() < 0 ? 0 : int(std::min<long long>(left.count(), 1000));
    }
    serveOne(timeoutMs);
    if (polling && std::chrono::steady_clock::now() >= nextTimer_) onTimer();
  }
}

bool Backend::serveOne(int timeoutMs) {
  if (queue_.empty()) {
    // With no timer to keep, the receive itself waits: one call per request
    // instead of a poll and a receive.
    if (timeoutMs >= 0) {
      pollfd pfd{fd_, POLLIN, 0};
      const int n = ::poll(&pfd, 1, timeoutMs);
      if (n < 0 && errno != EINTR) fprintf(stderr, "RECV ERR: %s\n", strerror(errno));
      if (n <= 0) return false;
    }
    // The first datagram and, in the same call, whatever else waits.
    const int got = receive(0, timeoutMs >= 0 ? MSG_DONTWAIT : MSG_WAITFORONE);
    if (got < 0) {
      if (errno != EAGAIN && errno != EINTR) fprintf(stderr, "RECV ERR: %s\n", strerror(errno));
      return false;
    }
    // The first is served from where it was read when nothing may pass it:
    // it came alone or is a crosspoint request, or no crosspoint request
    // came with it (and fewer than the slots hold came: none waits).
    bool firstGoesFirst = size_t(got) < kReadBatch;
    if (firstGoesFirst && !isCrosspointRequest(readSlots_.get(), headers_[0].msg_len)) {
      for (int i = 1; i < got && firstGoesFirst; ++i)
        firstGoesFirst = !isCrosspointRequest(static_cast<const uint8_t*>(iovecs_[i].iov_base), headers_[i].msg_len);
    }
    for (int i = firstGoesFirst ? 1 : 0; i < got; ++i)
      queue_.push(static_cast<const uint8_t*>(iovecs_[i].iov_base), headers_[i].msg_len);
    if (firstGoesFirst) {
      serve(readSlots_.get(), headers_[0].msg_len);
      return true;
    }
    // Fewer than the slots hold: the socket had no more a moment ago.
    if (size_t(got) == kReadBatch) readWaiting();
  } else {
    readWaiting();
  }
  std::optional<std::vector<uint8_t>> request = queue_.take();
  serve(request->data(), request->size());
  queue_.recycle(std::move(*request));
  return true;
}

int Backend::receive(size_t first, int flags) {
  const size_t room = RequestQueue::kMaxQueued - std::min(queue_.size(), RequestQueue::kMaxQueued);
  const unsigned count = unsigned(std::min(kReadBatch - first, std::max<size_t>(room, 1)));
  return recvmmsg(fd_, &headers_[first], count, flags, nullptr);
}

void Backend::serve(const uint8_t* buf, size_t len) {
  if (auto reply = handleMsg(buf, len)) queueReply(*reply);
}

void Backend::readWaiting() {
  // Slot 0 is left alone: it may hold the request being served.
  while (fd_ >= 0 && !queue_.full()) {
    const int got = receive(1, MSG_DONTWAIT);
    if (got <= 0) return;
    for (int i = 1; i <= got; ++i) queue_.push(static_cast<const uint8_t*>(iovecs_[i].iov_base), headers_[i].msg_len);
    if (size_t(got) < kReadBatch - 1) return;
  }
}

void Backend::letPass() {
  if (fd_ < 0 || passing_) return;
  passing_ = true;
  const std::string inHand = inHand_;
  // What comes while these are served may pass too (a flush's next request
  // follows its reply at once); the bound keeps a flood from stalling the
  // long one.
  for (size_t served = 0; served < RequestQueue::kMaxQueued; ++served) {
    readWaiting();
    std::optional<std::vector<uint8_t>> request = queue_.takePassing(inHand);
    if (!request) break;
    serve(request->data(), request->size());
    queue_.recycle(std::move(*request));
  }
  inHand_ = inHand;
  passing_ = false;
}

void Backend::onTimer() {
  const auto now = std::chrono::steady_clock::now();
  anc_->poll();
  nextTimer_ = now + settings_.ancPeriod;
}

std::optional<Reply> Backend::handleMsg(const uint8_t* buf, size_t len) {
  try {
    const Message req = Message::parse(buf, len);
    inHand_ = req.header.rspEpText();
    Message rsp;
    bool linkDown = false;
    try {
      switch (req.header.cmd) {
        case QLSI_LINK_XFER: rsp = handleTransferMsg(req); break;
        case QLSI_LINK_XFER_LIST: rsp = handleTransferListMsg(req); break;
        case FRAME_GET_INFO: rsp = handleGetInfo(req); break;
        case REGISTER_CAPTION_CHANNELS: rsp = handleRegisterCaptionChannels(req); break;
        case UPDATE_FCL_XPTS: rsp = handleUpdateFclXpts(req); break;
        default: rsp = replyTo(req, UNKNOWN_COMMAND); break;
      }
    } catch (const DriverInitError& e) {
      // The request's link is down: the requester hears so, and the daemon serves on.
      fprintf(stderr, "%s", e.what());
      rsp = replyTo(req, QSLI_ERROR, {uint32_t(-ENODEV)});
      linkDown = true;
    }
    // The bank written is now the live one; an update that wrote nothing leaves it.
    if (req.header.cmd == UPDATE_FCL_XPTS && !linkDown) fclBank_ ^= 1;
    const std::string endpoint = req.header.rspEpText();
    if (!validReplyPath(endpoint)) {
      zlog(LOG_ERR, "QSLIQ message handling error: reply path \"%s\" is not a client's\n", endpoint.c_str());
      return std::nullopt;
    }
    return Reply{endpoint, rsp.serialize()};
  } catch (const QSLIQMsgError& e) {
    zlog(LOG_ERR, "QSLIQ message handling error: %s\n", e.what());
    return std::nullopt;
  }
}

bool Backend::validReplyPath(const std::string& path) const {
  const std::string prefix = settings_.socketPath + ".rsp.";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < path.size(); ++i)
    if (path[i] < '0' || path[i] > '9') return false;
  return true;
}

void Backend::queueReply(const Reply& reply) {
  // Sent at once and without waiting, in the order the requests were handled.
  sockaddr_un addr{};
  const std::string path = zorvix::rootedPath(reply.endpoint);
  int err = 0;
  if (!makeAddress(path, addr)) {
    err = ENAMETOOLONG;
  } else if (sendto(fd_, reply.bytes.data(), reply.bytes.size(), MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
    err = errno;
  }
  if (err) fprintf(stderr, "QSLI Backend write error: %s. Endpoint:%s\n", strerror(err), reply.endpoint.c_str());
}

int Backend::transfer(uint8_t lane, uint8_t device, uint16_t block, uint32_t addr, uint32_t* words, uint32_t size,
                      bool write, bool held) {
  for (uint32_t done = 0; done < size;) {
    const uint32_t chunk = std::min(kChunkWords, size - done);
    const auto started = std::chrono::steady_clock::now();
    const int rv = held ? qlsiusr_link_transfer_held(ctx_, lane, device, block, addr, words + done, chunk, write ? 1 : 0)
                        : qlsiusr_link_transfer(ctx_, lane, device, block, addr, words + done, chunk, write ? 1 : 0);
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    if (us > 10000) fprintf(stderr, "qlsiusr_link_transfer took %lldus\n", static_cast<long long>(us));
    if (rv != 0) return rv;
    done += chunk;
    if (!held && done < size) letPass();
  }
  return 0;
}

Message Backend::handleTransferMsg(const Message& req) {
  static const char fn[] = "handleTransferMsg";
  requireLink(ctx_, req.header.lane, fn);
  const bool write = req.header.type == 1;
  std::vector<uint32_t> words(req.data.begin(), req.data.begin() + req.size);
  const int rv = transfer(req.header.lane, req.header.device, req.header.block, req.header.addr, words.data(),
                          req.size, write);
  if (rv != 0) return errorReply(req, fn, rv);
  if (write) return replyTo(req, req.header.ec);
  return replyTo(req, req.header.ec, std::move(words));
}

Message Backend::handleTransferListMsg(const Message& req) {
  static const char fn[] = "handleTransferListMsg";
  // The whole list is checked before anything is transferred: a list that
  // does not add up is not answered, as any malformed message.
  struct Entry {
    bool write;
    uint8_t lane, device;
    uint16_t block;
    uint32_t addr, size;
    size_t at;  // index of the first word of a write
  };
  std::vector<Entry> entries;
  size_t replyWords = 0;
  for (size_t at = 0; at < req.size;) {
    if (req.size - at < 4) throw QSLIQMsgError(fmt::format("{} Data length error", fn));
    const uint32_t kind = req.data[at];
    Entry e{(kind & 0xFF) == 1, uint8_t(kind >> 8), uint8_t(kind >> 16), uint16_t(req.data[at + 1]),
            req.data[at + 2], req.data[at + 3], at + 4};
    if ((kind & 0xFF) > 1 || (kind >> 24) != 0 || req.data[at + 1] > 0xFFFF)
      throw QSLIQMsgError(fmt::format("{} Data format error", fn));
    // The reply carries two words per transfer and the words read: it must
    // fit one datagram.
    replyWords += 2 + (e.write ? 0 : size_t(e.size));
    if (replyWords > (kMaxDatagramBytes - kPrefixBytes) / 4)
      throw QSLIQMsgError(fmt::format("{} Reply too long", fn));
    at += 4;
    if (e.write) {
      if (req.size - at < e.size) throw QSLIQMsgError(fmt::format("{} Data length error", fn));
      at += e.size;
    }
    entries.push_back(e);
  }
  const bool stopAtFailure = req.header.type == 1;
  std::vector<uint32_t> out;
  std::vector<uint32_t> words;
  // A run of transfers on one lane goes under one hold of its lock, taken
  // and given back once rather than once per transfer.
  struct Hold {
    qsliusr_context* ctx;
    int lane = -1;
    ~Hold() { release(); }
    void release() {
      if (lane >= 0) qlsiusr_link_release(ctx, lane);
      lane = -1;
    }
  } hold{ctx_};
  for (const Entry& e : entries) {
    words.assign(e.size, 0);
    if (e.write) std::copy_n(req.data.begin() + std::ptrdiff_t(e.at), e.size, words.begin());
    int rv = -ENODEV;
    try {
      // A lane that is down fails its own transfers; the others are served.
      requireLink(ctx_, e.lane, fn);
      if (hold.lane != e.lane) {
        hold.release();
        rv = qlsiusr_link_hold(ctx_, e.lane);
        if (rv == 0) hold.lane = e.lane;
      }
      if (hold.lane == e.lane) rv = transfer(e.lane, e.device, e.block, e.addr, words.data(), e.size, e.write, true);
    } catch (const DriverInitError& down) {
      fprintf(stderr, "%s", down.what());
    }
    out.push_back(uint32_t(rv));
    if (rv != 0) {
      fprintf(stderr, "%s", fmt::format("qsli error in {}, rv={}, lane {} dev {} blk {} addr 0x{:x} size {}\n", fn,
                                        rv, e.lane, e.device, e.block, e.addr, e.size)
                                .c_str());
      out.push_back(0);
      if (stopAtFailure) break;
      continue;
    }
    out.push_back(e.write ? 0 : e.size);
    if (!e.write) out.insert(out.end(), words.begin(), words.end());
  }
  return replyTo(req, req.header.ec, std::move(out));
}

Message Backend::handleGetInfo(const Message& req) {
  static const char fn[] = "handleGetInfo";
  requireLink(ctx_, req.header.lane, fn);
  uint32_t info[5] = {};
  const int rv = qsliusr_get_frame_info(ctx_, info);
  if (rv != 0) return errorReply(req, fn, rv);
  return replyTo(req, req.header.ec, std::vector<uint32_t>(info, info + 5));
}

Message Backend::handleRegisterCaptionChannels(const Message& req) {
  // Without ANC slots nothing can be captured; the registration is accepted and has no effect.
  if (anc_) anc_->applyCaptionChannelRegistration(req.data.data(), req.size);
  return replyTo(req, req.header.ec);
}

Message Backend::handleUpdateFclXpts(const Message& req) {
  static const char fn[] = "handleUpdateFclXpts";
  requireLink(ctx_, req.header.lane, fn);
  if (req.size < 2) throw QSLIQMsgError(fmt::format("{} Data format error", fn));
  const uint64_t n = req.data[0];
  const uint64_t m = req.data[1];
  if (n * m + 2 != req.size || n > kMaxFcls) throw QSLIQMsgError(fmt::format("{} Data length error", fn));
  std::vector<uint32_t> words(req.data.begin(), req.data.begin() + req.size);
  const auto report = [&](int rv) {
    if (rv != 0) fprintf(stderr, "%s", fmt::format("qsli error in {}, rv={}, msg={}\n", fn, rv, req.toString()).c_str());
  };
  // The whole table goes over under one hold of the link: no other process's
  // transfer lands between an FCL's words and its bank switch, and the lock
  // is paid for once per update rather than three times per FCL.
  const int held = qlsiusr_link_hold(ctx_, 0);
  if (held != 0) {
    report(held);
    return replyTo(req, req.header.ec);
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t control = 0;
    report(qlsiusr_link_transfer_held(ctx_, 0, 0, int(kFclControlBlock), i, &control, 1, 0));
    if (m != 0) report(qlsiusr_link_transfer_held(ctx_, 0, 0, int(kFclFirstBlock + i), 1, words.data() + 2 + i * m, uint32_t(m), 1));
    control = (control & ~0x100u) | (uint32_t(fclBank_) << 8);
    report(qlsiusr_link_transfer_held(ctx_, 0, 0, int(kFclControlBlock), i, &control, 1, 1));
  }
  qlsiusr_link_release(ctx_, 0);
  return replyTo(req, req.header.ec);
}

}  // namespace qsliq
