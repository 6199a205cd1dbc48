/*
 * Carries text messages over TCP between processes, driven by an event loop. Incoming bytes pass
 * through line_reader_read, which buffers them, cuts them with the reader's framer and hands each
 * message to its handler; outgoing bytes pass through line_reader_send, which queues what the
 * socket does not take until writeReady can send it. An event_comm is connected first and attached
 * to a loop afterwards, and a redirection can swap its descriptor for a while. The hub accepts
 * clients, feeds their lines to parse_cb and broadcasts text to them. The default connection and
 * the hub are process-wide and unlocked, so calls belong on one thread.
 */
#include "multiviewer/cardlib/EventComm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "platform/PredecessorWait.h"

namespace {

// Set by the first successful connect and cleared when that connection is freed, after which the
// next connect takes the place.
event_comm* gDefault = nullptr;

struct HubClient {
  int fd = -1;
  line_reader* reader = nullptr;
  bool dropped = false;  // shut down; its end of stream will close it
};

// Slots 0 to count-1 are in use, without gaps. A dropped client still takes up a slot until its
// descriptor is closed.
struct Hub {
  eventloop* loop = nullptr;
  int listener = -1;
  int port = 0;
  HubClient clients[kHubClients];
  int count = 0;
} gHub;

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The reader does not own the descriptor: line_reader_free releases only the memory, and the close
// handlers close the socket. The descriptor turns non-blocking here, which affects direct reads
// and writes on it too.
line_reader* newReader(int fd, line_framer_fn framer, line_handler_fn handler) {
  auto* r = new line_reader();
  r->fd = fd;
  r->capacity = 256;
  r->buffer = static_cast<char*>(std::malloc(static_cast<size_t>(r->capacity)));
  r->framer = framer;
  r->handler = handler;
  setNonBlocking(fd);
  return r;
}

// Looks up IPv4 only and takes the first address found.
bool resolve(const char* host, in_addr* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

// Writes what the kernel takes; false on a failure other than a full socket.
bool flush(line_reader* r) {
  // A true result can still leave bytes queued, so callers look at r->out to tell. MSG_NOSIGNAL
  // turns a write to a closed peer into an error instead of a SIGPIPE that would end the process.
  while (r->out_sent < r->out.size()) {
    const ssize_t n = ::send(r->fd, r->out.data() + r->out_sent, r->out.size() - r->out_sent, MSG_NOSIGNAL);
    if (n > 0) {
      r->out_sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  r->out.clear();
  r->out_sent = 0;
  return true;
}

// Gives 1 when nothing is left to send and 0 while bytes remain. Clearing the queue on failure
// also matters to line_reader_send, which takes an empty queue to mean that no write handler is
// pending.
int writeReady(int, void* data) {
  auto* r = static_cast<line_reader*>(data);
  if (!flush(r)) {
    r->out.clear();
    r->out_sent = 0;
    return 1;  // the read side will see the end of the stream
  }
  return r->out.empty() ? 1 : 0;
}

// Close handler of an attached connection: later writes are discarded.
void connectionClosed(int fd, void* data) {
  auto* r = static_cast<line_reader*>(data);
  // The event_comm itself stays allocated, since its holder still has the pointer. Resetting fd
  // and reader lets event_comm_free run later without closing or freeing them twice.
  auto* comm = static_cast<event_comm*>(r->user);
  log_msg(4, "Closing fd %d\n", fd);
  ::close(fd);
  line_reader_free(r);
  if (comm) {
    comm->fd = -1;
    comm->reader = nullptr;
  }
}

void attach(event_comm* comm, eventloop* loop, line_reader* r) {
  r->user = comm;
  r->loop = loop;
  comm->reader = r;
  comm->loop = loop;
  eventloop_add_fd(loop, comm->fd, line_reader_read, r);
  eventloop_set_close(loop, comm->fd, connectionClosed);
}

// Only marks and shuts down the client; the slot and the reader stay until the read side meets the
// end of the stream and event_hub_client_close runs. The broadcast loop's indexes therefore stay
// valid. Emptying the queue and removing the write handler stop further output in the meantime.
void dropClient(int index, const char* why) {
  HubClient& c = gHub.clients[index];
  if (c.dropped) return;
  log_msg(4, "event_client[%d] fd %d dropped: %s\n", index, c.fd, why);
  c.dropped = true;
  c.reader->out.clear();
  c.reader->out_sent = 0;
  eventloop_set_write(gHub.loop, c.fd, nullptr);
  ::shutdown(c.fd, SHUT_RDWR);
}

}  // namespace

// ---------------------------------------------------------------- readers

int frame_newline(const char* data, int length) {
  const void* nl = std::memchr(data, '\n', static_cast<size_t>(length));
  return nl ? static_cast<int>(static_cast<const char*>(nl) - data) : -1;
}

// The result covers the prefix as well as the body. For "5:hello," the colon is at 1 and the body
// is 5, so the terminator is at 1 + 1 + 5 = 7; with only 7 bytes present the answer is -1, and
// with 8 it is 7. The byte at that position is not compared with anything, and a prefix without
// leading digits counts as a body of 0.
int frame_length_prefixed(const char* data, int length) {
  const void* colonAt = std::memchr(data, ':', static_cast<size_t>(length));
  if (!colonAt) return -1;
  const int colon = static_cast<int>(static_cast<const char*>(colonAt) - data);
  long long body = 0;
  for (int i = 0; i < colon && data[i] >= '0' && data[i] <= '9'; ++i) {
    body = body * 10 + (data[i] - '0');
    if (body > kLineReaderMax) return -1;  // can never fit: the reader fills and drops it
  }
  // Computed in long long and compared with length before the cast, so the narrowed value is
  // within the buffer.
  const long long terminator = colon + 1 + body;
  return terminator < length ? static_cast<int>(terminator) : -1;
}

line_reader* line_reader_new_lines(int fd, line_handler_fn handler) {
  return newReader(fd, frame_newline, handler);
}

line_reader* line_reader_new_framed(int fd, line_handler_fn handler) {
  return newReader(fd, frame_length_prefixed, handler);
}

void line_reader_free(line_reader* r) {
  if (!r) return;
  std::free(r->buffer);
  delete r;
}

// Does one read per wake-up, then delivers each complete message it finds. It gives 1 when the
// connection should end (end of stream, a full buffer, no memory) and 0 to go on.
int line_reader_read(int fd, void* data) {
  auto* r = static_cast<line_reader*>(data);
  int waiting = 0;
  const bool known = ::ioctl(fd, FIONREAD, &waiting) == 0;
  int grown = r->capacity;
  // A full buffer doubles, for example from 256 to 512. Otherwise it grows by the waiting byte
  // count when the free space is too small: with 100 of 256 bytes filled and 1000 waiting, 156
  // free is not enough, so the capacity becomes 1256.
  if (r->fill == r->capacity && r->capacity < kLineReaderMax) {
    grown = r->capacity * 2;
    log_msg(4, "A len = %d Realloc from %d to %d\n", r->fill, r->capacity, grown);
  } else if (known && r->capacity - r->fill < waiting && r->capacity <= kLineReaderMax - 1) {
    grown = r->capacity + waiting;
    if (grown > kLineReaderMax) grown = kLineReaderMax;
    log_msg(4, "B len = %d avail=%d Realloc from %d to %d\n", r->fill, waiting, r->capacity, grown);
  }
  if (grown != r->capacity) {
    // The result goes into a separate pointer because a failed realloc leaves the old block
    // allocated; r->buffer still holds it for line_reader_free.
    char* bigger = static_cast<char*>(std::realloc(r->buffer, static_cast<size_t>(grown)));
    if (!bigger) {
      log_msg(3, "realloc: %m\n");
      return 1;
    }
    r->buffer = bigger;
    r->capacity = grown;
  }
  if (r->fill == r->capacity) {
    // No whole message in 8 MiB: it never will be; drop the peer rather than
    // being woken for it again and again.
    log_msg(4, "Buffer At Max (%d) -- cant read from %d\n", kLineReaderMax, fd);
    return 1;
  }
  const ssize_t n = ::read(fd, r->buffer + r->fill, static_cast<size_t>(r->capacity - r->fill));
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    // Saved because logging may change errno, and restored for the %m below.
    const int error = errno;
    log_msg(4, "fd = %d read error=%d: %s\n", fd, error, std::strerror(error));
    errno = error;
    log_msg(3, "read: %m\n");
    return 0;
  }
  if (n == 0) {
    log_msg(4, "EOF on fd %d\n", fd);
    return 1;
  }
  r->fill += static_cast<int>(n);
  int start = 0;
  // The terminator is overwritten with a NUL, so the handler gets a C string inside the buffer.
  // That text is good only during the call, and the handler must not free the reader, because the
  // loop goes on using it. The step of end + 1 skips the terminator.
  for (;;) {
    const int end = r->framer(r->buffer + start, r->fill - start);
    if (end < 0) break;
    r->buffer[start + end] = '\0';
    r->handler(r, r->buffer + start, end);
    start += end + 1;
  }
  // Moves the unfinished tail to the front once, after the last message, so the next read appends
  // to it and framing starts at offset 0 again.
  if (start > 0) {
    std::memmove(r->buffer, r->buffer + start, static_cast<size_t>(r->fill - start));
    r->fill -= start;
  }
  return 0;
}

int line_reader_send(line_reader* r, const char* data, size_t length, size_t cap) {
  if (length == 0) return 0;
  // Checked before anything is queued, so a refused message leaves the queue as it was. With a cap
  // of 4194304 and 4194000 bytes waiting, 300 more are accepted and 400 are refused.
  if (r->out.size() - r->out_sent + length > cap) return -1;
  // Taken before the append: a queue that already held bytes has its write handler set, so only
  // the change from empty to non-empty needs to set it.
  const bool idle = r->out.empty();
  r->out.append(data, length);
  if (!flush(r)) {
    r->out.clear();
    r->out_sent = 0;
    return -1;
  }
  if (!r->out.empty()) {
    // Keep the queue from growing with what was already sent.
    if (r->out_sent > 65536 && r->out_sent * 2 > r->out.size()) {
      // Requiring the sent part to exceed both 64 KiB and half of the string keeps the copying
      // rare. With 200000 bytes stored and 120000 sent, the string shrinks to the 80000 still
      // waiting.
      r->out.erase(0, r->out_sent);
      r->out_sent = 0;
    }
    if (idle && r->loop) eventloop_set_write(r->loop, r->fd, writeReady);
  }
  return 0;
}

size_t line_reader_waiting(const line_reader* r) { return r->out.size() - r->out_sent; }

// ------------------------------------------------------------ connections

event_comm* event_comm_connect_nodelay(const char* host, int port, int nodelay) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_msg(3, "socket: %m\n");
    return nullptr;
  }
  // Passed on as given, so 0 leaves the kernel free to gather small writes and non-zero sends them
  // at once.
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay) != 0) {
    log_msg(3, "setsockopt nodelay: %m\n");
    ::close(fd);
    return nullptr;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (!resolve(host, &a.sin_addr)) {
    std::fprintf(stderr, "Unknown host %s.\n", host);
    ::close(fd);
    return nullptr;
  }
  // The socket is still blocking here, so the call waits for the connection to succeed or fail;
  // attaching a reader makes it non-blocking later.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    log_msg(3, "connect: %m\n");
    ::close(fd);
    return nullptr;
  }
  auto* comm = new event_comm();
  comm->fd = fd;
  if (!gDefault) gDefault = comm;
  return comm;
}

event_comm* event_comm_connect(const char* host, int port) { return event_comm_connect_nodelay(host, port, 0); }

event_comm* event_comm_default() { return gDefault; }

void event_comm_free(event_comm* comm) {
  if (!comm) return;
  // The descriptor leaves the loop before the reader is freed, because the loop holds the reader
  // as its handler data.
  if (comm->reader && comm->loop) {
    eventloop_remove_fd(comm->loop, comm->fd);
    line_reader_free(comm->reader);
  }
  if (comm->fd > 0) ::close(comm->fd);
  if (comm->saved_fd > 0) ::close(comm->saved_fd);
  if (gDefault == comm) gDefault = nullptr;
  delete comm;
}

int event_comm_sock(const event_comm* comm) { return comm ? comm->fd : -1; }

// A null comm means the default connection. The result is 0 for no connection, end of stream and a
// read error alike, so callers cannot tell these apart by it.
int event_comm_read(event_comm* comm, void* buffer, size_t size) {
  if (!comm) comm = gDefault;
  if (!comm || comm->fd < 0) return 0;
  for (;;) {
    const ssize_t n = ::read(comm->fd, buffer, size);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    log_msg(3, "event_comm_read: %m\n");
    return 0;
  }
}

// Returns the bytes accepted, with a null comm meaning the default connection. On an attached
// connection that is all or nothing, and accepted bytes may still be queued; on the direct path a
// failure part-way gives the count written so far.
int event_comm_write(event_comm* comm, const void* data, size_t length) {
  if (!comm) comm = gDefault;
  if (!comm || comm->fd < 0) {
    log_msg(4, "event_comm_write: discard %.*s\n", static_cast<int>(length), static_cast<const char*>(data));
    return 0;
  }
  // The reader's queue is tied to the original socket, so while a redirection is active the data
  // must go straight to comm->fd instead.
  if (comm->reader && comm->saved_fd < 0) {
    // A socket read by the loop is non-blocking: what it does not take now
    // goes out when it is writable, never cut.
    if (line_reader_send(comm->reader, static_cast<const char*>(data), length, kHubClientCap) != 0) {
      log_msg(3, "event_comm_write failed: %zu bytes not sent\n", length);
      return 0;
    }
    return static_cast<int>(length);
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(comm->fd, static_cast<const char*>(data) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log_msg(3, "event_comm_write failed: %m\n");
      break;
    }
    if (n == 0) {
      log_msg(4, "event_comm_write socket closed\n");
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

int event_comm_shutdown(event_comm* comm) {
  // Closes only the sending direction, so the peer sees the end of the stream while its remaining
  // answers can still be read.
  if (comm->fd >= 1) return ::shutdown(comm->fd, SHUT_WR);
  return comm->fd;
}

int event_comm_poll(event_comm* comm) {
  pollfd p{comm->fd, POLLIN, 0};
  // A zero timeout makes this a check without waiting. A positive result can also mean a hang-up
  // or an error, since poll reports those unasked; a negative descriptor is ignored and gives 0.
  return ::poll(&p, 1, 0);
}

void event_comm_attach_lines(event_comm* comm, eventloop* loop, line_handler_fn handler) {
  attach(comm, loop, line_reader_new_lines(comm->fd, handler));
}

void event_comm_attach_framed(event_comm* comm, eventloop* loop, line_handler_fn handler) {
  attach(comm, loop, line_reader_new_framed(comm->fd, handler));
}

event_comm* event_comm_connect_lines_nodelay(const char* host, int port, eventloop* loop, line_handler_fn handler,
                                             int nodelay) {
  event_comm* comm = event_comm_connect_nodelay(host, port, nodelay);
  if (comm) event_comm_attach_lines(comm, loop, handler);
  return comm;
}

event_comm* event_comm_connect_lines(const char* host, int port, eventloop* loop, line_handler_fn handler) {
  return event_comm_connect_lines_nodelay(host, port, loop, handler, 0);
}

event_comm* event_comm_connect_framed_nodelay(const char* host, int port, eventloop* loop, line_handler_fn handler,
                                              int nodelay) {
  event_comm* comm = event_comm_connect_nodelay(host, port, nodelay);
  if (comm) event_comm_attach_framed(comm, loop, handler);
  return comm;
}

event_comm* event_comm_connect_framed(const char* host, int port, eventloop* loop, line_handler_fn handler) {
  return event_comm_connect_framed_nodelay(host, port, loop, handler, 0);
}

// Takes over the given descriptor and closes it when the redirection is replaced or ended.
// Starting from socket 5, redirecting to 8 saves 5; redirecting to 9 closes 8 and still keeps 5
// saved; passing -1 closes 9 and puts 5 back.
void event_comm_redirect(event_comm* comm, int fd) {
  if (!comm) comm = gDefault;
  if (!comm) return;
  if (fd == -1) {
    if (comm->saved_fd < 0) {
      log_msg(4, "redirection not active, cannot close\n");
      return;
    }
    ::close(comm->fd);
    comm->fd = comm->saved_fd;
    comm->saved_fd = -1;
    return;
  }
  if (comm->saved_fd >= 0) {
    log_msg(4, "overriding previous redirection!\n");
    ::close(comm->fd);
  } else {
    comm->saved_fd = comm->fd;
  }
  comm->fd = fd;
}

int event_comm_redirected(event_comm* comm) {
  if (!comm) comm = gDefault;
  return comm && comm->saved_fd >= 0 ? 1 : 0;
}

int event_comm_redirect_write(const void* data, size_t length) {
  // The check comes first because event_comm_write would otherwise send the data to the normal
  // connection; -1 tells the caller that no redirection is active.
  if (!event_comm_redirected(nullptr)) return -1;
  return event_comm_write(nullptr, data, length);
}

// ---------------------------------------------------------------- the hub

int tcp_listen(const char* host, int port, int nodelay, int* bound_port) {
  // Port 0 lets the kernel choose, which is why the real port is read back with getsockname after
  // listening.
  const int fd = tcp_bind(SOCK_STREAM, host, port);
  if (fd < 0) return -1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
  if (::listen(fd, 5) != 0) {
    log_msg(3, "listen: %m\n");
    ::close(fd);
    return -1;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  if (bound_port) *bound_port = ntohs(bound.sin_port);
  return fd;
}

int event_comm_server_at(eventloop* loop, const char* host, int port, int nodelay) {
  const int fd = tcp_listen(host, port, nodelay, &gHub.port);
  if (fd < 0) return -1;
  // The loop must be stored before clients arrive, because event_hub_accept registers them on
  // gHub.loop.
  gHub.loop = loop;
  gHub.listener = fd;
  eventloop_add_fd(loop, fd, event_hub_accept, nullptr);
  return fd;
}

int event_comm_server_nodelay(eventloop* loop, int port, int nodelay) {
  return event_comm_server_at(loop, "0.0.0.0", port, nodelay);
}

int event_comm_server(eventloop* loop, int port) { return event_comm_server_nodelay(loop, port, 0); }

int event_comm_server_port() { return gHub.port; }

int event_hub_client_count() { return gHub.count; }

int event_hub_accept(int fd, void*) {
  const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) {
    log_msg(3, "accept: %m\n");
    return 0;
  }
  // The connection is accepted and then closed, since one left in the backlog would keep the
  // listener readable and wake the loop again and again. Descriptors from FD_SETSIZE up do not fit
  // in an fd_set, so they are refused even when a slot is free.
  if (gHub.count == kHubClients || client >= FD_SETSIZE) {
    log_msg(4, "event hub full (%d clients): closing fd %d\n", gHub.count, client);
    ::close(client);
    return 0;
  }
  line_reader* r = line_reader_new_lines(client, parse_cb);
  // Without the loop, line_reader_send could not ask for writability, and queued output would wait
  // for the next send.
  r->loop = gHub.loop;
  gHub.clients[gHub.count++] = HubClient{client, r, false};
  eventloop_add_fd(gHub.loop, client, line_reader_read, r);
  eventloop_set_close(gHub.loop, client, event_hub_client_close);
  return 0;
}

void event_hub_client_close(int fd, void* data) {
  log_msg(4, "Closing fd %d\n", fd);
  ::close(fd);
  line_reader_free(static_cast<line_reader*>(data));
  for (int i = 0; i < gHub.count; ++i) {
    if (gHub.clients[i].fd != fd) continue;
    // Later clients move down one slot, which keeps the used slots contiguous and in order of
    // arrival; the freed last slot is reset.
    for (int j = i; j + 1 < gHub.count; ++j) gHub.clients[j] = gHub.clients[j + 1];
    gHub.clients[--gHub.count] = HubClient{};
    break;
  }
}

void event_comm_broadcast(const void* data, size_t length) {
  for (int i = 0; i < gHub.count; ++i) {
    HubClient& c = gHub.clients[i];
    if (c.dropped) continue;
    if (line_reader_send(c.reader, static_cast<const char*>(data), length, kHubClientCap) != 0) {
      // The queue tells the two failures apart: going over the cap leaves it untouched, so the sum
      // still exceeds the cap, whereas a socket failure has emptied it and only length remains.
      dropClient(i, line_reader_waiting(c.reader) + length > kHubClientCap ? "stopped reading" : "write failed");
    }
  }
}

void event_comm_broadcast_str(const char* text) { event_comm_broadcast(text, std::strlen(text)); }

void event_hub_reset() {
  while (gHub.count > 0) {
    // A copy, because closing the client shifts the slots and overwrites this one. Each close
    // lowers the count, which ends the loop.
    const HubClient c = gHub.clients[0];
    if (gHub.loop) eventloop_remove_fd(gHub.loop, c.fd);
    event_hub_client_close(c.fd, c.reader);
  }
  if (gHub.listener >= 0) {
    // Taken off the loop before the close, so the loop does not watch a number that the next
    // socket may reuse.
    if (gHub.loop) eventloop_remove_fd(gHub.loop, gHub.listener);
    ::close(gHub.listener);
  }
  gHub = Hub{};
}

// ---------------------------------------------------------------- sockets

int tcp_bind(int type, const char* host, int port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket");
    return -1;
  }
  // Lets the bind succeed while old connections on the port are still in TIME_WAIT.
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    std::perror("setsockopt");
    ::close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (!resolve(host, &a.sin_addr)) {
    std::fprintf(stderr, "Unknown host %s.\n", host);
    ::close(fd);
    return -1;
  }
  // A daemon started again at once may find its predecessor still closing
  // the port.
  if (zorvix::bindWhenFree(fd, reinterpret_cast<sockaddr*>(&a), sizeof a, program_invocation_short_name) != 0) {
    std::perror("bind");
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes the address and port in host byte order: 0x7f000001 gives 127.0.0.1.
void sockaddr_fill(unsigned address, int port, sockaddr_in* out, unsigned* length) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  out->sin_addr.s_addr = htonl(address);
  *length = sizeof *out;
}

// The returned socket may still be connecting. The caller has to wait until it is writable and
// read SO_ERROR to learn the outcome; only failures known at once give -1.
int tcp_connect_nonblock(int type, const void* address, unsigned length) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    std::perror("fcntl get");
    ::close(fd);
    return -1;
  }
  if (::connect(fd, static_cast<const sockaddr*>(address), length) != 0 && errno != EINPROGRESS &&
      errno != EALREADY) {
    std::perror("connect");
    ::close(fd);
    return -1;
  }
  return fd;
}

// Makes a single write and returns 0 whatever the outcome; a failure shows only in the log.
int fd_write(int* fd, const void* data, size_t length) {
  if (::write(*fd, data, length) < 0) log_msg(3, "write: %m\n");
  return 0;
}
