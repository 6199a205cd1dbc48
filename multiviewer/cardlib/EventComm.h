#pragma once
// TCP streams of the multiviewer programs: outgoing connections, readers that
// cut a stream into newline-terminated lines or length-prefixed bus frames,
// and the event hub that relays "name=value" lines between processes.
//
// Sockets read by a reader are non-blocking. What the kernel does not take at
// once is kept in the reader's output queue and sent when the socket is
// writable, so a line or frame is never cut and glued to the next one.
#include <cstddef>
#include <string>

#include "multiviewer/cardlib/EventLoop.h"

struct line_reader;
// Tells whether `data` starts with a complete message: the position of its
// terminator (the message length), or -1.
using line_framer_fn = int (*)(const char* data, int length);
using line_handler_fn = void (*)(line_reader* reader, char* text, int length);

// The reader's buffer stops growing here; a reader full without a whole
// message is dropped.
constexpr int kLineReaderMax = 0x800000;

struct line_reader {
  int fd = -1;
  char* buffer = nullptr;
  int capacity = 0;
  int fill = 0;
  line_framer_fn framer = nullptr;
  line_handler_fn handler = nullptr;
  void* user = nullptr;  // the owner's record (a connection, a client)
  // Output not yet taken by the kernel, from `out_sent` on.
  std::string out;
  size_t out_sent = 0;
  eventloop* loop = nullptr;  // where writability is asked for
};

line_reader* line_reader_new_lines(int fd, line_handler_fn handler);
line_reader* line_reader_new_framed(int fd, line_handler_fn handler);
void line_reader_free(line_reader* reader);
// The read handler to register on the loop (data: the reader).
int line_reader_read(int fd, void* reader);
int frame_newline(const char* data, int length);
int frame_length_prefixed(const char* data, int length);

// Sends through the reader's output queue: written now as far as the socket
// takes it, the rest when `loop` reports the socket writable. 0; -1 when the
// socket failed or more than `cap` bytes would be waiting (nothing queued
// then): the caller drops the peer.
int line_reader_send(line_reader* reader, const char* data, size_t length, size_t cap);
size_t line_reader_waiting(const line_reader* reader);

struct event_comm {
  int fd = -1;
  line_reader* reader = nullptr;
  int saved_fd = -1;
  eventloop* loop = nullptr;
};

event_comm* event_comm_connect_nodelay(const char* host, int port, int nodelay);
event_comm* event_comm_connect(const char* host, int port);
void event_comm_free(event_comm* comm);
int event_comm_sock(const event_comm* comm);
int event_comm_read(event_comm* comm, void* buffer, size_t size);
int event_comm_write(event_comm* comm, const void* data, size_t length);
int event_comm_shutdown(event_comm* comm);
int event_comm_poll(event_comm* comm);
void event_comm_attach_lines(event_comm* comm, eventloop* loop, line_handler_fn handler);
void event_comm_attach_framed(event_comm* comm, eventloop* loop, line_handler_fn handler);
event_comm* event_comm_connect_lines(const char* host, int port, eventloop* loop, line_handler_fn handler);
event_comm* event_comm_connect_lines_nodelay(const char* host, int port, eventloop* loop, line_handler_fn handler,
                                             int nodelay);
event_comm* event_comm_connect_framed(const char* host, int port, eventloop* loop, line_handler_fn handler);
event_comm* event_comm_connect_framed_nodelay(const char* host, int port, eventloop* loop, line_handler_fn handler,
                                              int nodelay);
void event_comm_redirect(event_comm* comm, int fd);
int event_comm_redirected(event_comm* comm);
int event_comm_redirect_write(const void* data, size_t length);
// The process-wide default connection (the first one connected), or none.
event_comm* event_comm_default();

// The hub. A server on 0.0.0.0:port; returns the listening socket or -1.
int event_comm_server_nodelay(eventloop* loop, int port, int nodelay);
int event_comm_server(eventloop* loop, int port);
// The same on a given address; port 0 takes any free port (see
// event_comm_server_port).
int event_comm_server_at(eventloop* loop, const char* host, int port, int nodelay);
int event_comm_server_port();
void event_comm_broadcast(const void* data, size_t length);
void event_comm_broadcast_str(const char* text);
// Hub clients get up to this many bytes waiting before they are dropped.
constexpr size_t kHubClientCap = 4u << 20;
constexpr int kHubClients = 10;
int event_hub_client_count();
int event_hub_accept(int fd, void* data);
void event_hub_client_close(int fd, void* data);
// Closes the listener and every client (for tests that start hubs in turn).
void event_hub_reset();

// Socket helpers.
int tcp_bind(int type, const char* host, int port);
// A listening stream socket (backlog 5) on host:port, with TCP_NODELAY as
// given; the socket, or -1. The port it took goes to *bound_port.
int tcp_listen(const char* host, int port, int nodelay, int* bound_port);
struct sockaddr_in;
void sockaddr_fill(unsigned address, int port, sockaddr_in* out, unsigned* length);
int tcp_connect_nonblock(int type, const void* address, unsigned length);
int fd_write(int* fd, const void* data, size_t length);
