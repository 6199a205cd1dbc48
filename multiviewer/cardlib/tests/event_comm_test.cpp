/*
 * Checks the card's line protocol from the bottom up: framers that find the end of a message,
 * readers that gather messages from a stream, the hub that shares parameters among its clients,
 * and a single outgoing connection. Hub tests run the event loop on its own thread and speak to it
 * through sockets, so a step is known to be done when its answer or log line arrives. The
 * connection test turns the loop by hand on the test's thread.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace {

using zorvix::cardtest::HubLineClient;

// A framer returns the offset of the terminator, or -1 while the message is incomplete. For
// "5:hello;" that is 2 for the prefix plus 5 for the body, 7. The length decides, so a ";" inside
// the body does not end it, and a length too large for an int finds no end.
TEST(CardFramers, NewlineAndLengthPrefixed) {
  struct Case {
    int (*framer)(const char*, int);
    std::string data;
    int end;
  };
  const Case cases[] = {
      {frame_newline, "abc\nrest", 3},     {frame_newline, "\nabc", 0},
      {frame_newline, "abc", -1},          {frame_length_prefixed, "5:hello;", 7},
      {frame_length_prefixed, "5:he;lo;", 7},  // an inner ";" is body
      {frame_length_prefixed, "5:hello", -1},  // the terminator is not in yet
      {frame_length_prefixed, "5:hel", -1},    {frame_length_prefixed, "12", -1},
      {frame_length_prefixed, "0:;", 2},       {frame_length_prefixed, "99999999999:x;", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.framer(c.data.data(), static_cast<int>(c.data.size())), c.end) << c.data;
}

// Shared by the tests that use collect, which takes no context of its own; they clear it before
// reading.
std::vector<std::string> gMessages;
// The terminator is not counted in the length and a null stands in its place, so a handler may use
// the text as a C string.
void collect(line_reader*, char* text, int length) {
  gMessages.emplace_back(text, static_cast<size_t>(length));
  EXPECT_EQ(text[length], '\0');
}

TEST(CardReaders, MessagesSplitOverReadsAreHandledOnTheLast) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  line_reader* r = line_reader_new_framed(pair[0], collect);
  gMessages.clear();
  // The first message claims 12 body bytes, "xyz;abcdefgh", spread over three writes, so nothing
  // is delivered until the third. That same read then has to hand over the two messages behind it
  // as well.
  for (const char* part : {"12:x", "yz;ab", "cdefgh;5:hello;5:he;lo;"}) {
    ASSERT_GT(::write(pair[1], part, strlen(part)), 0);
    EXPECT_EQ(line_reader_read(pair[0], r), 0);
    if (gMessages.empty()) continue;
  }
  EXPECT_EQ(gMessages, (std::vector<std::string>{"12:xyz;abcdefgh", "5:hello", "5:he;lo"}));
  ::close(pair[1]);
  // 0 means carry on, 1 means the stream has ended and the descriptor is to be dropped.
  EXPECT_EQ(line_reader_read(pair[0], r), 1) << "end of stream drops the descriptor";
  line_reader_free(r);
  ::close(pair[0]);
}

TEST(CardReaders, AReaderGrowsPastItsFirstBufferAndKeepsEmptyLines) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  line_reader* r = line_reader_new_lines(pair[0], collect);
  gMessages.clear();
  const std::string longLine(5000, 'k');
  // The leading line break is a message of its own with length 0, not something to skip.
  const std::string data = "\n" + longLine + "\nnext\n";
  ASSERT_EQ(::write(pair[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  while (gMessages.size() < 3) ASSERT_EQ(line_reader_read(pair[0], r), 0);
  EXPECT_EQ(gMessages, (std::vector<std::string>{"", longLine, "next"}));
  line_reader_free(r);
  ::close(pair[0]);
  ::close(pair[1]);
}

// A hub on loopback with its loop on a thread of its own; the test speaks to
// it through sockets only.
class CardHub : public ::testing::Test {
 protected:
  // Slot, parameters and server are set up before the thread starts, since the loop uses them from
  // then on. Port 0 lets the kernel pick a free one, which is asked for afterwards.
  void SetUp() override {
    log_open("cardtest", 0, LOG_LOCAL6, 7);
    param_set_current_slot(1);
    param_register(1, "a");
    param_register(1, "p");
    param_register_str(1, "s");
    param_register_alias(param_find("a"), "al");
    loop_ = eventloop_new();
    eventloop_set_timer(loop_, 0, 10000, [](void*) {}, nullptr);  // sees quit soon
    ASSERT_GE(event_comm_server_at(loop_, "127.0.0.1", 0, 1), 0);
    port_ = event_comm_server_port();
    thread_ = std::thread([this] { eventloop_run(loop_); });
  }
  // The thread is joined before the hub, the loop and the parameters go, because it uses them
  // until it ends.
  void TearDown() override {
    eventloop_quit(loop_, 1);
    thread_.join();
    event_hub_reset();
    eventloop_free(loop_);
    param_store_reset();
  }
  // Lets the test read the hub's state with no other thread at work on it. The empty thread at the
  // end is there for TearDown, whose join would throw on a thread already joined.
  void stopLoop() {
    eventloop_quit(loop_, 1);
    thread_.join();
    loop_->quit = 0;
    thread_ = std::thread([] {});
  }

  zorvix::testkit::LogCapture log;
  eventloop* loop_ = nullptr;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(CardHub, LinesSetAndQueryAndEveryClientHearsTheAnswer) {
  HubLineClient one(port_), two(port_);
  ASSERT_TRUE(one.connected() && two.connected());
  struct Case {
    const char* sent;
    const char* heard;
  };
  // The cases build on each other: the last "a" answers 4 because the alias "al" set it. Numbers
  // follow C prefixes, so 0x10 is 16 and 010 is 8. An empty line and the unknown key x get no
  // answer; otherwise the next line heard would be a different one.
  const Case cases[] = {{"a=5\n", "a=5"},       {"a\n", "a=5"},          {"a 7\n", "a=7"},
                        {"s=1 b\n", "s=1 b"},   {"p=0x10\n", "p=16"},    {"p=010\n", "p=8"},
                        {"\na=9\n", "a=9"},     {"al=4\n", "a=4"},       {"x=1\na\n", "a=4"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(one.send(c.sent));
    bool ok = false;
    EXPECT_EQ(one.readLine(&ok), c.heard) << c.sent;
    EXPECT_EQ(two.readLine(&ok), c.heard) << c.sent;
  }
  EXPECT_TRUE(log.contains("parse_cb: Key not found <x>"));
}

TEST_F(CardHub, ClosedClientsLeaveTheTableAndAnEleventhIsTurnedAway) {
  std::vector<std::unique_ptr<HubLineClient>> clients;
  // Each one is in the table once its own query is answered.
  for (int i = 0; i < kHubClients; ++i) {
    clients.push_back(std::make_unique<HubLineClient>(port_));
    ASSERT_TRUE(clients.back()->send("a\n"));
    ASSERT_TRUE(clients.back()->waitForLine("a=0")) << "client " << i;
  }
  ASSERT_TRUE(clients[0]->send("a=1\n"));
  for (auto& c : clients) ASSERT_TRUE(c->waitForLine("a=1"));
  HubLineClient eleventh(port_);
  EXPECT_TRUE(eleventh.waitForClose()) << "the eleventh client is closed at once";
  EXPECT_TRUE(log.contains("event hub full"));

  // Destroying the client closes its socket. The hub notices on its own thread, so the test waits
  // for the log line before going on, and the loop below leaves out the emptied last entry.
  clients.back().reset();
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return log.contains("EOF on fd"); }));
  ASSERT_TRUE(clients[0]->send("a=2\n"));
  for (size_t i = 0; i + 1 < clients.size(); ++i) ASSERT_TRUE(clients[i]->waitForLine("a=2"));
  // The count belongs to the loop's thread, so that thread is stopped before it is read.
  stopLoop();
  EXPECT_EQ(event_hub_client_count(), kHubClients - 1);
}

// A client that stops reading costs only itself: what it gets later is whole
// lines in order, and past its cap it is dropped while the others go on.
TEST_F(CardHub, AClientThatNeverReadsGetsWholeLinesAndIsDroppedPastItsCap) {
  HubLineClient talker(port_);
  ASSERT_TRUE(talker.send("a\n"));
  ASSERT_TRUE(talker.waitForLine("a=0"));
  // Its own "a=1" puts this client in the hub's table; from then on it reads nothing until the
  // talker is done.
  HubLineClient stalled(port_);
  ASSERT_TRUE(stalled.send("a=1\n"));
  ASSERT_TRUE(talker.waitForLine("a=1"));

  // Lines until the hub has had to keep some for the stalled client (the
  // kernel's buffers are full), then some more: it gets them whole, in order.
  const std::string filler(8000, 'f');
  auto lineOf = [&](int i) { return "s=" + std::to_string(i) + filler; };
  int sent = 0;
  auto sendOne = [&] {
    const std::string line = lineOf(sent++);
    return talker.send(line + "\n") && talker.waitForLine(line);
  };
  // The bound ends the test if the drop never comes: 20000 lines of about 8000 bytes are some 160
  // MB.
  while (!log.contains("stopped reading") && sent < 20000) {
    ASSERT_TRUE(sendOne()) << "the talker is served while the other stalls, line " << sent - 1;
  }
  ASSERT_TRUE(log.contains("stopped reading")) << "the stalled client was never dropped";
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(sendOne());

  bool ok = false;
  ASSERT_EQ(stalled.readLine(&ok), "a=1");
  int next = 0;
  // Reads what had reached the socket before the drop. The number in each line shows a gap or a
  // swap, the filler a torn line; the stream has to end before the last line sent.
  for (;;) {
    const std::string line = stalled.readLine(&ok);
    if (!ok) break;
    ASSERT_EQ(line, lineOf(next)) << "whole lines in order";
    ++next;
  }
  EXPECT_GT(next, 0);
  EXPECT_LT(next, sent) << "dropped past its cap";
  EXPECT_TRUE(stalled.waitForClose());
}

// What a stalled client had queued below its cap reaches it whole once it
// reads again.
TEST_F(CardHub, AClientThatReadsLateGetsEveryLineWhole) {
  HubLineClient talker(port_);
  ASSERT_TRUE(talker.send("a\n"));
  ASSERT_TRUE(talker.waitForLine("a=0"));
  HubLineClient late(port_);
  ASSERT_TRUE(late.send("a=1\n"));
  ASSERT_TRUE(talker.waitForLine("a=1"));
  const std::string filler(4000, 'g');
  const int count = 800;  // 3.2 MB: under the cap
  for (int i = 0; i < count; ++i) {
    const std::string line = "s=" + std::to_string(i) + filler;
    ASSERT_TRUE(talker.send(line + "\n"));
    // Waiting for the talker's copy means the hub has handled this line before the next is sent,
    // so the talker itself does not fall behind.
    ASSERT_TRUE(talker.waitForLine(line));
  }
  bool ok = false;
  ASSERT_EQ(late.readLine(&ok), "a=1");
  for (int i = 0; i < count; ++i) ASSERT_EQ(late.readLine(&ok), "s=" + std::to_string(i) + filler) << i;
  EXPECT_FALSE(log.contains("stopped reading"));
}

TEST(CardConnection, WritesAfterThePeerClosedAreDiscardedAndQueuedOutputIsWhole) {
  zorvix::testkit::LogCapture log;
  log_open("cardtest", 0, LOG_LOCAL6, 7);
  const int listener = tcp_bind(SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  eventloop* loop = eventloop_new();
  gMessages.clear();
  event_comm* comm = event_comm_connect_framed("127.0.0.1", ntohs(bound.sin_port), loop, collect);
  ASSERT_NE(comm, nullptr);
  EXPECT_EQ(event_comm_default(), comm);
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  // More than the socket takes at once: the rest goes out as it drains.
  std::string big;
  // Running numbers make lost, doubled or swapped bytes show up in the comparison.
  for (int i = 0; big.size() < 3000000; ++i) big += std::to_string(i) + ",";
  // The full size is returned although the socket cannot take it at once: what is left over is
  // queued, and the loop sends it.
  EXPECT_EQ(event_comm_write(comm, big.data(), big.size()), static_cast<int>(big.size()));
  std::string received;
  std::vector<char> buffer(65536);
  while (received.size() < big.size()) {
    // One thread plays both sides, so neither may block: the timer brings eventloop_once back when
    // nothing else happens, and MSG_DONTWAIT does the same for the receive.
    eventloop_set_timer(loop, 0, 1000, [](void*) {}, nullptr);
    eventloop_once(loop);
    const ssize_t n = ::recv(peer, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) received.append(buffer.data(), static_cast<size_t>(n));
  }
  EXPECT_TRUE(received == big) << "the bytes arrive whole and in order";

  // The message and the end of stream may be seen together; the message must still be delivered
  // before the connection is dropped. The descriptor going negative marks the drop.
  ASSERT_EQ(::write(peer, "3:abc;", 6), 6);
  ::close(peer);
  eventloop_set_timer(loop, 0, 0, nullptr, nullptr);
  while (comm->fd >= 0) eventloop_once(loop);
  EXPECT_EQ(gMessages, (std::vector<std::string>{"3:abc"}));
  // Writing to a dropped connection is no error: it returns 0 and logs the discarded text.
  EXPECT_EQ(event_comm_write(comm, "hello", 5), 0);
  EXPECT_TRUE(log.contains("event_comm_write: discard hello"));
  // The connection is freed before the loop it was opened on.
  event_comm_free(comm);
  eventloop_free(loop);
  ::close(listener);
}

}  // namespace
