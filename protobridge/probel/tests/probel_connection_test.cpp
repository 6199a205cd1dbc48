// The routing messages of a Probel connection: requests arrive as frames, the
// answers are read back by a peer on a socketpair, and what goes to the router
// is recorded from the bus client.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "protobridge/probel/tests/probel_test_support.h"

namespace {

using namespace std::chrono_literals;
using probeltest::Bytes;
using probeltest::Peer;
using probeltest::RecordingBus;
using probeltest::SocketProbelConnection;
using zorvix::testkit::LogCapture;

// Device 1023's name: the marker after which nothing more is expected.
const Bytes kMarkerRequest{17, 0x07, 0x7F};
// The number is 0x07 * 128 + 0x7F = 1023, and the name is padded with zeros to eight characters.
const Bytes kMarkerAnswer{18, 0x07, 0x7F, 'd', 'e', 'v', '0', '1', '0', '2', '3'};

// One connection between a cache, a recording bus and a peer on the other end of a socketpair. The
// connection holds plain pointers to cache, labels and bus, so these are declared ahead of it and
// outlive it.
struct Harness {
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  RecordingBus bus;
  int fds[2] = {-1, -1};
  std::unique_ptr<SocketProbelConnection> conn;
  std::unique_ptr<Peer> peer;

  // The defaults leave room for the values the tables use: destinations 200 and 201 and source
  // 1500. Destination 201 is set up to exceed the standard form twice, with source 1500 and
  // protecting device 2000, both above 1023.
  explicit Harness(int destinations = 300, int sources = 2000) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    cache.setDescription(probeltest::describe(destinations, sources));
    probeltest::route(cache, 200, 3, 5);
    probeltest::route(cache, 201, 3, 1500);
    probeltest::protect(cache, 200, 3, 1, 7);
    probeltest::protect(cache, 201, 3, 2, 2000);
    conn = std::make_unique<SocketProbelConnection>(&bus, fds[0]);
    conn->setStatusCache(&cache);
    conn->setLabelCache(&labels);
    // The peer does not have to acknowledge, so each answer goes out without waiting for a DLE
    // ACK. A test of the waiting itself must switch this back before begin().
    conn->setDoNotWaitForAckResponse(true);
    peer = std::make_unique<Peer>(fds[1]);
  }
  // The connection goes first, while the descriptor it was given is still open.
  ~Harness() {
    conn.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Kept apart from the constructor so that a test can still configure the connection or fill the
  // cache before the link comes up.
  void begin() {
    conn->start();
    conn->setConnected(true);
  }

  // What the peer received after `act`, up to the marker's answer; none,
  // and a failure, when that answer does not come.
  std::optional<std::vector<Bytes>> after(const std::function<void()>& act) {
    peer->messages().clear();
    act();
    // Answers leave in the order of their requests, so whatever precedes the marker's answer was
    // caused by `act`. This lets a test prove that nothing was sent without sleeping for a fixed
    // time.
    conn->deliver(kMarkerRequest);
    const bool marked =
        peer->waitFor([&] { return !peer->messages().empty() && peer->messages().back() == kMarkerAnswer; });
    std::vector<Bytes> out = peer->messages();
    peer->messages().clear();
    // An empty optional differs from an empty list: a comparison with "no messages" must fail when
    // the link is dead, not pass.
    if (!marked) {
      ADD_FAILURE() << "the link answered nothing: no answer to the marker query sent last";
      return std::nullopt;
    }
    // The wait ended with the marker's answer at the back, so this removes that answer and nothing
    // else.
    out.pop_back();
    return out;
  }
  // All requests go in before the one marker, so the answers come back as a single list and are
  // not paired with their requests.
  std::optional<std::vector<Bytes>> exchange(const std::vector<Bytes>& requests) {
    return after([&] {
      for (const Bytes& request : requests) conn->deliver(request);
    });
  }
};

// One row of the request table. An empty `answers` or `routeCommands` is itself a check: nothing
// may be sent there.
struct Case {
  const char* name;
  std::function<void(ProbelConnection&)> configure;
  std::vector<Bytes> requests;
  std::vector<Bytes> answers;
  std::vector<std::string> routeCommands;  // bodies of the CMDs on "route"
  const char* log;                         // a line fragment that must be logged, or null
};

void plain(ProbelConnection&) {}

TEST(ProbelRequests, TableOfRequestsAndAnswers) {
  // In the standard form the byte after the command is matrix and level, a nibble each: 0x03 is
  // matrix 0, level 3, and 0x13 is matrix 1, which is refused. The next byte carries the multiples
  // of 128, destination in the high nibble and source or device in the low one, so 0x10 0x48 is
  // 128 + 72 = 200 and 0x17 0x49 0x7F is destination 201 with device 1023. The extended form gives
  // matrix and level a byte each and uses 16-bit numbers: 0x05 0xDC is 1500.
  const std::vector<Case> cases = {
      {"interrogate", plain, {{1, 0x03, 0x10, 0x48}}, {{3, 0x03, 0x10, 0x48, 0x05}}, {}, nullptr},
      {"interrogate of a destination the cache does not know", plain, {{1, 0x03, 0x10, 0x50}}, {}, {}, nullptr},
      {"interrogate whose source is above 1023 is answered extended",
       plain, {{1, 0x03, 0x10, 0x49}}, {{131, 0, 3, 0x00, 0xC9, 0x05, 0xDC}}, {}, nullptr},
      {"extended interrogate", plain, {{129, 0, 3, 0, 200}}, {{131, 0, 3, 0, 200, 0, 5}}, {}, nullptr},
      {"interrogate of another matrix", plain, {{1, 0x13, 0x10, 0x48}}, {}, {},
       "PROBEL Rx CROSSPOINT_INTERROGATE_REQ: invalid matrix, level or destination"},
      {"short interrogate", plain, {{1, 0x03, 0x10}}, {}, {}, "message too short"},
      {"matrix field carries the level; unusedField in the answer",
       [](ProbelConnection& c) {
         // The request's 0x30 now means level 3. In the answer the level stays in the high nibble
         // and the low nibble of 0x25 fills the other, giving 0x35.
         c.setUseMatrixInsteadOfLevel(true);
         c.setUnusedField(0x25);
       },
       {{10, 0x30, 0x10, 0x48}}, {{11, 0x35, 1, 0x10, 0x48, 0x07}}, {}, nullptr},
      {"protect device above 1023 is told as 1023", plain, {{10, 0x03, 0x10, 0x49}},
       {{11, 0x03, 2, 0x17, 0x49, 0x7F}}, {}, "Device 2000 outside allowable range"},
      {"protect interrogate without an item", plain, {{10, 0x03, 0x10, 0x50}}, {}, {},
       "Probel Tx: invalid protect status"},
      {"extended protect interrogate", plain, {{138, 0, 3, 0, 200}}, {{139, 0, 3, 1, 0, 200, 0, 7}}, {}, nullptr},
      {"connect", plain, {{2, 0x03, 0x10, 0x48, 0x05}}, {},
       {R"({"take":[{"level":[3],"status":[[200,[5]]]}],"userID":0})"}, nullptr},
      {"extended connect above 1023", plain, {{130, 0, 3, 0x05, 0xDC, 0x03, 0xE8}}, {},
       {R"({"take":[{"level":[3],"status":[[1500,[1000]]]}],"userID":0})"}, nullptr},
      {"extended connect on level 40 is refused", plain, {{130, 0, 40, 0, 1, 0, 2}}, {}, {},
       "PROBEL Rx XTNDED_CROSSPOINT_CONNECT_REQ: invalid matrix, level, source or destination"},
      {"connect with a missing source byte", plain, {{2, 0x03, 0x10, 0x48}}, {}, {}, "message too short"},
      {"protect connect", plain, {{12, 0x03, 0x10, 0x48, 0x07}}, {},
       {R"({"prot":[{"level":[3],"destination":[200],"userID":7}],"userID":7})"}, nullptr},
      {"extended protect disconnect", plain, {{142, 0, 3, 0x05, 0xDC, 0x01, 0x00}}, {},
       {R"({"unprot":[{"level":[3],"destination":[1500],"userID":256}],"userID":256})"}, nullptr},
      {"extended protect by device 65535 is refused", plain, {{140, 0, 3, 0, 1, 0xFF, 0xFF}}, {}, {},
       "PROBEL Rx XTNDED_PROTECT_CONNECT_REQ: invalid matrix or level"},
      {"cancel of an empty group", plain, {{121, 1, 5}}, {{123, 2, 5}}, {}, nullptr},
      {"connect on go, then the group's tally", plain,
       {{120, 0x03, 0x10, 0x48, 0x05, 9}, {124, 9, 0}, {124, 9, 1}},
       {{122, 0x03, 0x10, 0x48, 0x05, 9}, {125, 0x03, 0x10, 0x48, 0x05, 9, 0, 1}, {125, 0, 0, 0, 0, 9, 1, 2}}, {},
       nullptr},
      {"connect on go without its salvo byte", plain, {{120, 0x03, 0x10, 0x48, 0x05}}, {}, {}, "message too short"},
      {"connect on go of another matrix", plain, {{120, 0x13, 0x10, 0x48, 0x05, 9}}, {}, {}, nullptr},
      {"extended connect on go without its salvo byte", plain, {{248, 0, 3, 0x05, 0xDC, 0, 5}}, {}, {},
       "message too short"},
      {"extended connect on go", plain, {{248, 0, 3, 0x05, 0xDC, 0, 5, 7}}, {{250, 0, 3, 0x05, 0xDC, 0, 5, 7}}, {},
       nullptr},
      {"go sends the group as one take by the Probel user", plain,
       {{120, 0x03, 0x10, 0x48, 0x05, 9}, {120, 0x03, 0x10, 0x49, 0x06, 9}, {121, 0, 9}},
       {{122, 0x03, 0x10, 0x48, 0x05, 9}, {122, 0x03, 0x10, 0x49, 0x06, 9}, {123, 0, 9}},
       {R"({"take":[{"level":[3],"status":[[200,[5]]]},{"level":[3],"status":[[201,[6]]]}],"userID":258})"}, nullptr},
      {"cancel empties the group", plain, {{120, 0x03, 0x10, 0x48, 0x05, 9}, {121, 1, 9}, {121, 0, 9}},
       {{122, 0x03, 0x10, 0x48, 0x05, 9}, {123, 1, 9}, {123, 2, 9}}, {}, nullptr},
      {"go on group 200 is ignored", plain, {{121, 0, 200}}, {}, {}, nullptr},
      {"tally of group 200", plain, {{124, 200, 0}}, {{125, 0, 0, 0, 0, 200, 0, 2}}, {}, nullptr},
      {"unsupported command", plain, {{99, 1, 2}}, {}, {}, "PROBEL Rx Unsupported Command: 99"},
  };
  // Each row gets a fresh harness, because salvo groups and the form of the last request are
  // remembered by the connection and would leak into the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Harness h;
    c.configure(*h.conn);
    h.begin();
    ASSERT_EQ(h.exchange(c.requests), c.answers);
    // The marker has been answered by now, so every request before it has been handled and the
    // recorded list is final.
    EXPECT_EQ(h.bus.bodies("route"), c.routeCommands);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log));
    }
    // Every frame is acknowledged, the marker's too.
    EXPECT_TRUE(h.peer->waitFor([&] { return h.peer->acks() == static_cast<int>(c.requests.size()) + 1; }));
  }
}

// Levels 8-15 use the whole low nibble of the standard form's matrix/level
// byte: each request is taken on exactly its own level, and the tally and
// the CONNECTED carry that level back.
TEST(ProbelRequests, StandardFormCarriesLevels8To15BothWays) {
  // With matrix 0 the level number is the whole matrix/level byte, so `level` is used as that byte
  // both in requests and in expected answers.
  for (uint8_t level = 8; level <= 15; ++level) {
    SCOPED_TRACE("standard form on level " + std::to_string(level));
    Harness h;
    // Each level of destination 200 has a source of its own: a request read
    // on another level would be answered with another source.
    for (uint32_t other = 0; other < 16; ++other) probeltest::route(h.cache, 200, other, static_cast<int>(100 + other));
    h.begin();
    // A connect has no direct answer on the link, only the acknowledgement; the controller hears
    // of it when the route status changes.
    ASSERT_EQ(h.exchange({{2, level, 0x10, 0x48, 0x05}}), std::vector<Bytes>{}) << "CROSSPOINT CONNECT answered";
    EXPECT_EQ(h.bus.bodies("route"),
              std::vector<std::string>{R"({"take":[{"level":[)" + std::to_string(level) +
                                       R"(],"status":[[200,[5]]]}],"userID":0})"})
        << "CROSSPOINT CONNECT not taken on its own level";
    // The sources run from 108 to 115. They stay below 128, so the multiplier byte remains 0x10
    // and only the last byte tells the levels apart.
    ASSERT_EQ(h.exchange({{1, level, 0x10, 0x48}}),
              (std::vector<Bytes>{{3, level, 0x10, 0x48, static_cast<uint8_t>(100 + level)}}))
        << "CROSSPOINT INTERROGATE not answered with its own level's source and level";
    // The final `true` makes the cache announce the change to its listeners; the calls that only
    // prepare the cache leave it out.
    ASSERT_EQ(h.after([&] { probeltest::route(h.cache, 200, level, 7, true); }),
              (std::vector<Bytes>{{4, level, 0x10, 0x48, 0x07}}))
        << "CROSSPOINT CONNECTED does not carry the level that changed";
  }
}

TEST(ProbelRequests, FullSalvoGroupTakesNoMoreEntries) {
  LogCapture log;
  Harness h;
  // The same entry as in the frame below, to be sent over the running link once the group is full.
  const Bytes entry{120, 0x03, 0x10, 0x48, 0x05, 4};
  // Filled before the link starts, so the acknowledgements go nowhere.
  const Bytes frame{0x10, 0x02, 120, 0x03, 0x10, 0x48, 0x05, 4, 6, 0, 0x10, 0x03};
  // This goes straight to the dispatcher, past the parser, so the 0x10 is not doubled and the CHK
  // of 0 is not looked at. Repeating one crosspoint still fills the group, as entries are not
  // merged.
  for (size_t i = 0; i < ProbelConnection::kMaxSalvoGroupSize; ++i) h.conn->probel_process_msg(frame);
  EXPECT_EQ(h.conn->salvoGroup(4).size(), ProbelConnection::kMaxSalvoGroupSize);
  h.begin();
  // An entry that was stored would be answered with command 122; silence tells the controller that
  // this one was not.
  ASSERT_EQ(h.exchange({entry}), std::vector<Bytes>{});
  EXPECT_EQ(h.conn->salvoGroup(4).size(), ProbelConnection::kMaxSalvoGroupSize);
  EXPECT_TRUE(log.contains("salvo group 4 is full"));
}

TEST(ProbelRequests, ChecksumErrorIsNakedAndNotDispatched) {
  Harness h;
  h.begin();
  Bytes bad = wrapFrame({2, 0x03, 0x10, 0x48, 0x05});
  // CHK is the third byte from the end, before DLE ETX. It goes from 0x99 to 0x98, neither of
  // which is 0x10, so the framing stays intact and only the sum is wrong.
  bad[bad.size() - 3] ^= 0x01;  // the CHK
  ASSERT_EQ(h.after([&] { h.conn->receive(bad.data(), bad.size()); }), std::vector<Bytes>{});
  ASSERT_GE(h.peer->raw().size(), 2u);
  // DLE NAK comes first; the acknowledgement and answer that follow in the raw stream belong to
  // the marker.
  EXPECT_EQ(Bytes(h.peer->raw().begin(), h.peer->raw().begin() + 2), (Bytes{0x10, 0x15}));
  EXPECT_TRUE(h.bus.bodies("route").empty());
}

TEST(ProbelRequests, PeerAckReleasesTheNextAnswer) {
  Harness h;
  h.conn->setDoNotWaitForAckResponse(false);
  // Far longer than the test should run, so the second answer cannot be released by the wait
  // running out.
  h.conn->setAckWait(60s);
  h.begin();
  h.conn->deliver({17, 0, 1});
  h.conn->deliver({17, 0, 2});
  // The second request is already in, yet only one answer may be out: it stays queued behind the
  // unacknowledged first one.
  ASSERT_TRUE(h.peer->waitFor([&] { return h.peer->messages().size() == 1; }));
  // Only the peer's DLE ACK lets the second answer go before a minute is up.
  const Bytes ack{0x10, 0x06};
  h.conn->receive(ack.data(), ack.size());
  ASSERT_TRUE(h.peer->waitFor([&] { return h.peer->messages().size() == 2; }));
  ASSERT_GE(h.peer->messages()[1].size(), 3u);
  // Byte 2 is the low part of the device number, which shows that the queued answer for device 2
  // was sent and not the first one repeated.
  EXPECT_EQ(h.peer->messages()[1][2], 2);
}

// ---- dumps ----

TEST(ProbelDumps, ProtectDumpOf130DestinationsIsThreeBatchesWithAWordEach) {
  Harness h(130);
  // The one destination with a protect, so that a filled word and its empty neighbour can be
  // compared below.
  probeltest::protect(h.cache, 5, 3, 1, 9);
  h.begin();
  const auto answers = h.exchange({{19, 0x03, 0, 0}});
  ASSERT_TRUE(answers) << "no answer to the protect tally dump";
  ASSERT_EQ(answers->size(), 3u);
  // A batch holds at most 64 destinations, so 130 split into 64 + 64 + 2.
  const unsigned counts[] = {64, 64, 2};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Bytes& batch = (*answers)[i];
    // Destinations the cache holds nothing for are sent unprotected.
    ASSERT_EQ(batch.size(), 5 + 2 * counts[i]);
    EXPECT_EQ(batch[0], 20);
    EXPECT_EQ(batch[1], 0x03);
    EXPECT_EQ(batch[2], counts[i]);
    // Each batch names its first destination in 16 bits: 0, 64 and 128.
    EXPECT_EQ(batch[3] * 256 + batch[4], 64 * i);
  }
  const Bytes& first = answers->front();
  // Five bytes of header and then two per destination, so destination 5 starts at byte 15. Its
  // word 0x10 0x09 is status 1 in the high nibble and device 9.
  EXPECT_EQ(first[5 + 2 * 5], 0x10);
  EXPECT_EQ(first[6 + 2 * 5], 0x09);
  EXPECT_EQ(first[5 + 2 * 6], 0);
}

TEST(ProbelDumps, CrosspointDumpsInBothForms) {
  Harness h(130);
  // Above 1023, yet it stays in the standard dump, whose sources are 16-bit words: 1234 is 0x04D2.
  probeltest::route(h.cache, 65, 3, 1234);
  h.begin();
  const auto standard = h.exchange({{21, 0x03}});
  ASSERT_TRUE(standard) << "no answer to the crosspoint tally dump";
  ASSERT_EQ(standard->size(), 3u);
  // Destinations 128 and 129 have no known source and are sent as 0xFFFF, so the batch keeps one
  // word for each destination.
  EXPECT_EQ((*standard)[2], (Bytes{23, 0x03, 2, 0, 128, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_GE((*standard)[1].size(), 9u);
  // The second batch starts at 64, so destination 65 is its second word, at bytes 7 and 8.
  EXPECT_EQ((*standard)[1][5 + 2], 0x04);  // destination 65: 1234
  EXPECT_EQ((*standard)[1][6 + 2], 0xD2);
  const auto extended = h.exchange({{149, 0, 3}});
  ASSERT_TRUE(extended) << "no answer to the extended crosspoint tally dump";
  ASSERT_EQ(extended->size(), 3u);
  // One byte longer than the standard batch, since matrix and level take a byte each.
  EXPECT_EQ((*extended)[2], (Bytes{151, 0, 3, 2, 0, 128, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---- notifications ----

TEST(ProbelNotifications, ConnectedMessagesFollowTheForm) {
  struct Row {
    const char* name;
    std::function<void(ProbelConnection&)> configure;
    std::vector<Bytes> before;  // requests that set the last request's form
    int destination;
    int source;
    Bytes expected;
  };
  // With variant 0 the CONNECTED takes the form of the last request, 132 after an extended one and
  // 4 after a standard one. Variant 2 sends it extended without any request before it, and
  // destination 1500 goes extended even under variant 1.
  const std::vector<Row> rows = {
      {"standard", plain, {}, 200, 6, {4, 0x03, 0x10, 0x48, 0x06}},
      {"destination 1500 is extended even with variant 1", [](ProbelConnection& c) { c.setProtocolVariant(1); },
       {}, 1500, 5, {132, 0, 3, 0x05, 0xDC, 0, 5, 0}},
      {"variant 2", [](ProbelConnection& c) { c.setProtocolVariant(2); }, {}, 200, 6, {132, 0, 3, 0, 200, 0, 6, 0}},
      {"variant 0 after an extended request", plain, {{129, 0, 3, 0, 200}}, 200, 6, {132, 0, 3, 0, 200, 0, 6, 0}},
      {"variant 0 after extended then standard requests", plain, {{129, 0, 3, 0, 200}, {1, 0x03, 0x10, 0x48}}, 200, 6,
       {4, 0x03, 0x10, 0x48, 0x06}},
      {"matrix field carries the level",
       [](ProbelConnection& c) {
         c.setUseMatrixInsteadOfLevel(true);
         c.setUnusedField(0x25);
       },
       {}, 200, 6, {4, 0x35, 0x10, 0x48, 0x06}},
      {"extended with the matrix field carrying the level",
       [](ProbelConnection& c) {
         // The extended form has a full byte for each field, so the level 3 stands in the matrix
         // byte and all of 0x25 follows it, where the standard form above has room for the low
         // nibble 5 only.
         c.setUseMatrixInsteadOfLevel(true);
         c.setUnusedField(0x25);
         c.setProtocolVariant(2);
       },
       {}, 200, 6, {132, 3, 0x25, 0, 200, 0, 6, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    row.configure(*h.conn);
    h.begin();
    // Delivered without a marker, which would itself be a standard request;
    // the notification is then the last message before the marker.
    const auto sent = h.after([&] {
      for (const Bytes& request : row.before) h.conn->deliver(request);
      probeltest::route(h.cache, row.destination, 3, row.source, true);
    });
    ASSERT_TRUE(sent) << "no answer to the marker query";
    ASSERT_FALSE(sent->empty()) << "no CONNECTED";
    // The answers to `before` come ahead of the notification, so only the last message is
    // compared.
    EXPECT_EQ(sent->back(), row.expected);
  }
}

TEST(ProbelNotifications, ProtectConnectedAndDisconnected) {
  Harness h;
  h.begin();
  // Status 2 and device 9 are announced with command 13; status 0 below means the protect is gone
  // and uses command 15 instead.
  ASSERT_EQ(h.after([&] { probeltest::protect(h.cache, 200, 3, 2, 9, true); }),
            (std::vector<Bytes>{{13, 0x03, 2, 0x10, 0x48, 0x09}}));
  ASSERT_EQ(h.after([&] { probeltest::protect(h.cache, 200, 3, 0, 9, true); }),
            (std::vector<Bytes>{{15, 0x03, 0, 0x10, 0x48, 0x09}}));
  // A device the standard form cannot carry goes extended.
  ASSERT_EQ(h.after([&] { probeltest::protect(h.cache, 200, 3, 1, 3000, true); }),
            (std::vector<Bytes>{{141, 0, 3, 1, 0, 200, 0x0B, 0xB8}}));
}

// A take that is not made, refused by the route controller or with no
// answer to come, is answered as a router answers one: CONNECTED of the
// source each of its crosspoints still holds (200 holds 5 on level 3, 201
// holds 1500, which goes extended). A take made is told by the route
// status alone.
TEST(ProbelNotifications, ATakeNotMadeIsAnsweredWithTheSourceEachCrosspointHolds) {
  const Bytes held200{4, 0x03, 0x10, 0x48, 0x05};
  const Bytes held201{132, 0, 3, 0, 201, 0x05, 0xDC, 0};
  struct Row {
    const char* name;
    bool collate;  // both connects as one take
    std::function<void(Harness&)> answer;
    std::vector<Bytes> told;
  };
  auto respond = [](const std::string& status) {
    // `status` is captured by value, because the returned function runs long after respond() has
    // ended.
    return [status](Harness& h) {
      // The answer carries the id of the take recorded last, which is how it is matched to the
      // take still waiting. The text is passed on with its terminating zero, hence size() + 1.
      const std::string text = R"(["CMDRSP", "route", 1, 3, 0])" "\n" R"({"id":")" + h.bus.lastId() +
                               R"(","statusCode":)" + status + "}";
      TolkInternalMessage answer(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
      h.cache.answers().handleMessage(answer);
    };
  };
  // With the bus gone no answer can come any more, so the waiting take has to end as not made.
  auto busDrops = [](Harness& h) { h.cache.answers().connectionChanged(false); };
  const std::vector<Row> rows = {
      {"refused", false, respond("492"), {held200}},
      {"bus dropped", false, busDrops, {held200}},
      {"a collated take refused", true, respond("490"), {held200, held201}},
      {"made", false, respond("200"), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.conn->setCollateBatchedConnects(row.collate);
    h.begin();
    // It asks for source 6 while 200 holds 5, so a reply of 5 can only come from the cache and not
    // from the request. The second connect does the same with 7 against 1500.
    Bytes chunk = wrapFrame({2, 0x03, 0x10, 0x48, 0x06});
    if (row.collate) {
      const Bytes second = wrapFrame({2, 0x03, 0x10, 0x49, 0x07});
      chunk.insert(chunk.end(), second.begin(), second.end());
    }
    // Both frames go in with one call, which is what lets them be collated into a single take.
    h.conn->receive(chunk.data(), chunk.size());
    ASSERT_EQ(h.bus.bodies("route").size(), 1u);
    row.answer(h);
    if (row.told.empty()) {
      ASSERT_EQ(h.after([] {}), std::vector<Bytes>{}) << "a take made is told by the route status alone";
      continue;
    }
    // Waits for the exact list of CONNECTED messages in either form, 4 or 132, in the order of the
    // take's crosspoints, and passes over other messages.
    EXPECT_TRUE(h.peer->waitFor([&] {
      std::vector<Bytes> connected;
      for (const Bytes& m : h.peer->messages()) {
        if (m[0] == 4 || m[0] == 132) connected.push_back(m);
      }
      return connected == row.told;
    })) << "not told what the destinations hold";
  }
}

TEST(ProbelNotifications, DisconnectedConnectionHearsNothing) {
  Harness h;
  h.begin();
  h.conn->setConnected(false);
  EXPECT_FALSE(h.conn->isListening());
  h.conn->setConnected(true);
  // Exactly one message is expected: coming back up must start listening again, and a listener
  // registered twice would send the change twice.
  ASSERT_EQ(h.after([&] { probeltest::route(h.cache, 200, 3, 8, true); }),
            (std::vector<Bytes>{{4, 0x03, 0x10, 0x48, 0x08}}));
}

}  // namespace

namespace {

TEST(ProbelCollation, OneChunkOfConnectsIsOneTake) {
  struct Row {
    const char* name;
    int32_t splitAt;
    int64_t window;  // without a timer the chunk's end still sends the list
    std::vector<std::string> takes;
  };
  // The three connects are identical, and each must still appear in the take: collation keeps
  // repeats and does not merge them.
  const std::string one = R"({"level":[3],"status":[[200,[5]]]})";
  const std::vector<Row> rows = {
      {"whole chunk", 0, 0, {"{\"take\":[" + one + "," + one + "," + one + "],\"userID\":258}"}},
      {"split at 2", 2, 0,
       {"{\"take\":[" + one + "," + one + "],\"userID\":258}", "{\"take\":[" + one + "],\"userID\":258}"}},
      {"window on a link without a timer", 0, 200, {"{\"take\":[" + one + "," + one + "," + one + "],\"userID\":258}"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.conn->setCollateBatchedConnects(true);
    // A split size of 0 sets no limit. With 2, the list is sent as soon as it holds two
    // crosspoints, and the third goes alone at the end of the chunk, still as user 258 rather than
    // the 0 of an uncollated connect.
    h.conn->setBatchCollationSplitAtSize(row.splitAt);
    h.conn->setBatchCollationWindowTime_ms(row.window);
    h.begin();
    Bytes chunk;
    for (int i = 0; i < 3; ++i) {
      const Bytes frame = wrapFrame({2, 0x03, 0x10, 0x48, 0x05});
      chunk.insert(chunk.end(), frame.begin(), frame.end());
    }
    h.conn->receive(chunk.data(), chunk.size());
    // Read without any wait, because the end of the chunk sends the remaining list before
    // receive() returns, even in the row with a 200 ms window.
    EXPECT_EQ(h.bus.bodies("route"), row.takes);
  }
}

}  // namespace
