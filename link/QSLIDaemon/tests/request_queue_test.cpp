/*
 * Checks the order in which RequestQueue serves link requests. Short descriptions of requests are
 * serialised into real message bytes and pushed, then drained with take, or with takePassing for
 * the gaps between chunks of a long transfer, and the message ids that come out are compared with
 * the expected order. Two rules pull against each other throughout: crosspoint requests go ahead
 * of others, yet a client's own requests keep their order. The client is told by the reply path in
 * the header, so that path has to be spelled alike wherever it is built.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/qsli/QSLIMessage.h"
#include "link/QSLIDaemon/RequestQueue.h"

namespace qsliq {
namespace {

// The limit handed to the queues here. A request of exactly 1024 words still passes a long
// transfer, as the meter read does below, while a picture's 2048 words make it long itself.
constexpr uint32_t kLong = 1024;

// A request of client `client` (its reply path's number), told apart in the
// serving order by its message id.
struct Request {
  uint32_t id;
  int client;
  uint32_t cmd = QLSI_LINK_XFER;
  uint8_t lane = 1;
  uint16_t block = 5;
  // Used for plain requests only; a list request takes its length from the list.
  uint32_t words = 4;
  std::vector<uint32_t> list = {};  // the words of a list request
  const char* origin = "qsli_queue";
  uint8_t device = 0;
};

// The size field is taken from the data actually attached, so header and payload agree; a list
// that lies about its length has to do so inside its own words.
std::vector<uint8_t> bytesOf(const Request& r) {
  Message m;
  m.header.cmd = r.cmd;
  m.header.msgid = r.id;
  m.header.type = 1;
  m.header.lane = r.lane;
  m.header.device = r.device;
  m.header.block = r.block;
  m.header.setOrigin(r.origin);
  m.header.setRspEp("/tmp/qsli_lane.rsp." + std::to_string(r.client));
  m.data = r.cmd == QLSI_LINK_XFER_LIST ? r.list : std::vector<uint32_t>(r.words, 0);
  m.size = uint32_t(m.data.size());
  return m.serialize();
}

// Reads a whole header without checking the length, so it must not be given a cut datagram.
uint32_t idOf(const std::vector<uint8_t>& bytes) { return MsgHeader::decode(bytes.data()).msgid; }

// A write of one transfer in a list: kind word, block, address, size, words.
std::vector<uint32_t> listWrite(uint8_t lane, uint16_t block, uint32_t size = 1) {
  // Bit 0 of the kind word marks a write and the lane sits from bit 8 up: lane 1, block 5, size 1
  // gives {0x101, 5, 0, 1, 0}.
  std::vector<uint32_t> w{1u | uint32_t(lane) << 8, block, 0, size};
  w.insert(w.end(), size, 0);
  return w;
}
// With bit 0 clear the entry is a read, which carries no data words, so the next entry follows
// right after these four.
std::vector<uint32_t> listRead(uint8_t lane, uint16_t block) { return {uint32_t(lane) << 8, block, 513, 1}; }
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The multiviewer's kinds of request, and a crosspoint flush's.
Request picture(uint32_t id, int client) { return {id, client, QLSI_LINK_XFER, 1, 5, 2 * kLong}; }
Request meterRead(uint32_t id, int client) { return {id, client, QLSI_LINK_XFER, 0, 305, kLong}; }
Request tally(uint32_t id, int client) { return {id, client, QLSI_LINK_XFER, 2, 63, 4}; }
// Writes and reads mixed in one list of 516 + 293 + 4 = 813 words, with lane 0 and blocks 309 and
// 150 in its entries.
Request tables(uint32_t id, int client) {
  return {id, client, QLSI_LINK_XFER_LIST, 0, 0, 0, listWrite(0, 309, 512) + listWrite(0, 150, 289) + listRead(0, 150)};
}
Request fcl(uint32_t id, int client) { return {id, client, UPDATE_FCL_XPTS, 0, 0, 0, {}, "updateFclXpts"}; }
// Lane 3, block 220 does not count as crosspoint by its place, so the origin alone decides whether
// this write may pass.
Request muxWrite(uint32_t id, int client, const char* origin) { return {id, client, QLSI_LINK_XFER, 3, 220, 1, {}, origin}; }

std::vector<uint32_t> takeAll(RequestQueue& q) {
  std::vector<uint32_t> order;
  while (auto r = q.take()) order.push_back(idOf(*r));
  return order;
}

TEST(RequestQueue, CrosspointRequestsGoAheadOfWaitingOnesButNeverAheadOfTheirOwnClient) {
  struct Case {
    const char* what;
    std::vector<Request> queued;
    std::vector<uint32_t> served;
  };
  // In the case with four requests, 2 passes the picture, but 4 may not follow it because its
  // client's tally 3 is still waiting. The picture is then the oldest and goes next, and 3 and 4
  // come after it: 2, 1, 3, 4.
  const Case cases[] = {
      {"a flush's tables pass a picture and a tally that wait", {picture(1, 10), tally(2, 11), tables(3, 20)}, {3, 1, 2}},
      {"an FCL update passes a meter read", {meterRead(1, 10), fcl(2, 20)}, {2, 1}},
      {"a write marked as a flush's passes", {picture(1, 10), muxWrite(2, 20, kCrosspointOrigin)}, {2, 1}},
      {"the same write unmarked waits its turn", {picture(1, 10), muxWrite(2, 20, "qsli_queue")}, {1, 2}},
      {"flushes of two clients pass in their own order", {picture(1, 10), fcl(2, 20), tables(3, 21)}, {2, 3, 1}},
      {"the oldest request, a crosspoint one, is not passed by a later one", {fcl(1, 20), fcl(2, 21)}, {1, 2}},
      {"nor when a waiting request stands between them", {tables(1, 20), tally(2, 10), fcl(3, 21)}, {1, 3, 2}},
      {"a crosspoint request held behind its own client's write holds back later ones",
       {tally(1, 20), fcl(2, 20), fcl(3, 21)}, {1, 2, 3}},
      {"a client's crosspoint request stays behind its own earlier write",
       {muxWrite(1, 20, "qsli_queue"), picture(2, 10), tables(3, 20)}, {1, 3, 2}},
      {"a client's later writes stay behind its crosspoint request",
       {picture(1, 10), tables(2, 20), tally(3, 20), fcl(4, 20)}, {2, 1, 3, 4}},
      {"a list with one transfer off the crosspoint blocks waits its turn",
       {picture(1, 10), {2, 20, QLSI_LINK_XFER_LIST, 0, 0, 0, listWrite(0, 150) + listWrite(1, 5)}}, {1, 2}},
  };
  for (const Case& c : cases) {
    RequestQueue q(kLong);
    for (const Request& r : c.queued) {
      // These bytes are gone before the queue is drained, so the queue has to keep its own copy.
      const std::vector<uint8_t> b = bytesOf(r);
      q.push(b.data(), b.size());
    }
    EXPECT_EQ(takeAll(q), c.served) << c.what;
  }
}

// However many crosspoint requests keep coming, one that waits is passed
// over at most kMaxOvertakes times.
TEST(RequestQueue, ARequestThatWaitsIsServedAfterAtMostSoManyPassedIt) {
  RequestQueue q(kLong);
  const std::vector<uint8_t> waiting = bytesOf(picture(1, 10));
  q.push(waiting.data(), waiting.size());
  std::vector<uint32_t> order;
  for (uint32_t id = 100; id < 100 + 3 * RequestQueue::kMaxOvertakes; ++id) {
    // Two flushes of different clients arrive for every one served.
    for (const uint32_t i : {id, id + 1000}) {
      // The id doubles as the client number, so no flush is held back by an earlier request of its
      // own client.
      const std::vector<uint8_t> b = bytesOf(fcl(i, int(i)));
      q.push(b.data(), b.size());
    }
    order.push_back(idOf(*q.take()));
  }
  // The index equals the number of requests served before the picture. Had it never been served,
  // find would give the end and the index would be three times the limit.
  const size_t at = size_t(std::find(order.begin(), order.end(), 1u) - order.begin());
  EXPECT_EQ(at, size_t(RequestQueue::kMaxOvertakes)) << "served " << at + 1 << "th";
}

// Between two chunks of client 10's long transfer: requests of other
// clients pass it, crosspoint ones first; its own, other long transfers
// and those behind their client's long one wait.
TEST(RequestQueue, BetweenChunksRequestsOfOtherClientsPassCrosspointsFirst) {
  RequestQueue q(kLong);
  for (const Request& r : {tally(1, 10), picture(2, 11), tally(3, 11), tally(4, 12), meterRead(5, 13), fcl(6, 14),
                           tables(7, 12)}) {
    const std::vector<uint8_t> b = bytesOf(r);
    q.push(b.data(), b.size());
  }
  const std::string inHand = "/tmp/qsli_lane.rsp.10";
  std::vector<uint32_t> passed;
  while (auto r = q.takePassing(inHand)) passed.push_back(idOf(*r));
  // The flush 6 goes first, since the tables 7 are stuck behind tally 4 of the same client 12.
  // Once 4 has gone, 7 is free and overtakes the older meter read 5.
  EXPECT_EQ(passed, (std::vector<uint32_t>{6, 4, 7, 5}));
  // What takePassing declined is still queued in its old order: 1 belongs to the client in hand, 2
  // is long, and 3 stands behind 2.
  EXPECT_EQ(takeAll(q), (std::vector<uint32_t>{1, 2, 3}));
}

// A crosspoint request that may not pass the long transfer (its client's
// earlier request waits) holds back the later ones of other clients.
TEST(RequestQueue, BetweenChunksCrosspointRequestsKeepTheirOrder) {
  RequestQueue q(kLong);
  for (const Request& r : {tally(1, 12), fcl(2, 12), tally(3, 13), fcl(4, 14)}) {
    const std::vector<uint8_t> b = bytesOf(r);
    q.push(b.data(), b.size());
  }
  std::vector<uint32_t> passed;
  while (auto r = q.takePassing("/tmp/qsli_lane.rsp.10")) passed.push_back(idOf(*r));
  // Flush 4 has no earlier request of its own client, yet it waits for flush 2, which waits for
  // tally 1. When 1 and 2 are out, 4 still overtakes tally 3.
  EXPECT_EQ(passed, (std::vector<uint32_t>{1, 2, 4, 3}));
}

TEST(RequestQueue, WhatCountsAsACrosspointRequest) {
  struct Case {
    Request request;
    bool crosspoint;
  };
  // A plain transfer counts by block, and only on lane 0 of device 0: block 150 on lane 1 or on
  // device 1 does not. A list counts when its entries all do, so an empty one, one with a foreign
  // entry, or one that claims more words than it carries is an ordinary request.
  const Case cases[] = {
      {{1, 1, QLSI_LINK_XFER, 0, 150}, true},
      {{1, 1, QLSI_LINK_XFER, 0, 151}, true},
      {{1, 1, QLSI_LINK_XFER, 0, 152}, true},
      {{1, 1, QLSI_LINK_XFER, 0, 309}, true},
      {{1, 1, QLSI_LINK_XFER, 0, 9}, true},
      {{1, 1, QLSI_LINK_XFER, 0, 153}, false},
      {{1, 1, QLSI_LINK_XFER, 0, 305}, false},
      {{1, 1, QLSI_LINK_XFER, 1, 150}, false},
      {{1, 1, QLSI_LINK_XFER, 0, 150, 4, {}, "qsli_queue", 1}, false},
      {fcl(1, 1), true},
      {muxWrite(1, 1, kCrosspointOrigin), true},
      {{1, 1, FRAME_GET_INFO, 0, 0, 0}, false},
      {tables(1, 1), true},
      {{1, 1, QLSI_LINK_XFER_LIST, 0, 0, 0, {}}, false},
      {{1, 1, QLSI_LINK_XFER_LIST, 0, 0, 0, listWrite(0, 309) + listRead(1, 4)}, false},
      {{1, 1, QLSI_LINK_XFER_LIST, 0, 0, 0, {1, 150, 0, 5, 1, 2}}, false},  // claims 5 words, carries 2
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> b = bytesOf(c.request);
    EXPECT_EQ(isCrosspointRequest(b.data(), b.size()), c.crosspoint)
        << "cmd " << c.request.cmd << " lane " << int(c.request.lane) << " device " << int(c.request.device)
        << " block " << c.request.block << " origin " << c.request.origin << " list of " << c.request.list.size();
  }
  // A datagram shorter than a header is none, and keeps its turn.
  const std::vector<uint8_t> cut(40, 0);
  EXPECT_FALSE(isCrosspointRequest(cut.data(), cut.size()));
  RequestQueue q(kLong);
  q.push(cut.data(), cut.size());
  const std::vector<uint8_t> flush = bytesOf(fcl(2, 20));
  q.push(flush.data(), flush.size());
  // Sizes identify the datagrams here because the cut one has no readable id. The flush passes
  // although it was queued second.
  EXPECT_EQ(q.takePassing("/tmp/qsli_lane.rsp.10")->size(), flush.size());
  EXPECT_FALSE(q.takePassing("/tmp/qsli_lane.rsp.10")) << "a cut datagram passed a long transfer";
  EXPECT_EQ(q.take()->size(), cut.size());
}

}  // namespace
}  // namespace qsliq
