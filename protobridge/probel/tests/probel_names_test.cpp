// The text queries of a Probel connection, answered from the label cache and
// the status cache's description.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "protobridge/probel/tests/probel_test_support.h"

namespace {

using probeltest::Bytes;
using probeltest::Peer;
using probeltest::RecordingBus;
using probeltest::SocketProbelConnection;
using zorvix::testkit::LogCapture;

// A request is framed and fed straight into the connection's receive path, while its answers cross
// the socketpair to the peer's parser. Since a refused query gets no answer, exchange() sends this
// marker query behind the request and returns what arrived before the marker's answer. The tests
// can therefore compare exact lists, where an empty list means silence on a link that still works.
// The marker asks for device 7 * 128 + 127 = 1023.
const Bytes kMarkerRequest{17, 0x07, 0x7F};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Bytes [from, to) of a message, cut short where the message ends.
Bytes part(const Bytes& m, size_t from, size_t to) {
  // Clamping both ends makes a message that is too short fail its comparison instead of being read
  // past its end: of 5 bytes, part(m, 6, 14) is empty.
  from = std::min(from, m.size());
  return Bytes(m.begin() + static_cast<std::ptrdiff_t>(from),
               m.begin() + static_cast<std::ptrdiff_t>(std::max(from, std::min(to, m.size()))));
}

// 40 sources named "src<id>", destinations "d<id>", 300 destinations and 20
// sources in the description.
struct NamesHarness {
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  RecordingBus bus;
  int fds[2] = {-1, -1};
  std::unique_ptr<SocketProbelConnection> conn;
  std::unique_ptr<Peer> peer;

  NamesHarness() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    cache.setDescription(probeltest::describe(300, 20));
    probeltest::fillLabels(labels.sources(), 40, [](int id) { return "src" + std::to_string(id); });
    probeltest::fillLabels(labels.destinations(), 300, [](int id) { return "d" + std::to_string(id); });
    conn = std::make_unique<SocketProbelConnection>(&bus, fds[0]);
    conn->setStatusCache(&cache);
    conn->setLabelCache(&labels);
    // The peer never sends a DLE ACK, so with waiting left on, a frame would be resent until its
    // retries ran out while later answers queued behind it.
    conn->setDoNotWaitForAckResponse(true);
    peer = std::make_unique<Peer>(fds[1]);
    conn->start();
  }
  ~NamesHarness() {
    // The connection must go first: its destructor ends the transmit thread, which could otherwise
    // still write to fds[0] after the close.
    conn.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // The answers to `request`, in order; none, and a failure, when the answer
  // to the marker query sent after it does not come.
  std::optional<std::vector<Bytes>> exchange(const Bytes& request) {
    peer->messages().clear();
    conn->deliver(request);
    conn->deliver(kMarkerRequest);
    // Byte 1 is not compared, so a request passed to exchange() must not itself be a 17 query
    // ending in 0x7F; its answer would be taken for the marker's.
    const bool marked = peer->waitFor([&] {
      const std::vector<Bytes>& got = peer->messages();
      return !got.empty() && got.back().size() >= 3 && got.back()[0] == 18 && got.back()[2] == 0x7F;
    });
    // An empty optional equals no vector, not even an empty one, so callers can tell a dead link
    // from a query that was refused.
    if (!marked) {
      ADD_FAILURE() << "the link answered nothing: no answer to the marker query sent after the request";
      return std::nullopt;
    }
    std::vector<Bytes> out = peer->messages();
    out.pop_back();
    return out;
  }
};

TEST(ProbelNames, ProtectDeviceNameAndImplementation) {
  NamesHarness h;
  ASSERT_EQ(h.exchange({17, 0x00, 0x05}), (std::vector<Bytes>{Bytes{18, 0x00, 0x05} + text("dev00005")}));
  // The device number counts in steps of 128, not 256: 0x02 0x05 is 2 * 128 + 5 = 261.
  ASSERT_EQ(h.exchange({17, 0x02, 0x05}), (std::vector<Bytes>{Bytes{18, 0x02, 0x05} + text("dev00261")}));
  const auto implementation = h.exchange({97});
  ASSERT_TRUE(implementation) << "no answer to the implementation query";
  ASSERT_EQ(implementation->size(), 1u);
  const Bytes& m = implementation->front();
  // Two counts follow the command byte, then the two lists back to back: 26 sent commands at 3 to
  // 28 and 31 accepted ones at 29 to 59.
  ASSERT_EQ(m.size(), 3u + 26 + 31);
  EXPECT_EQ(m[1], 26);
  EXPECT_EQ(m[2], 31);
  EXPECT_EQ(m[3], 3);         // first sent
  EXPECT_EQ(m[3 + 25], 253);  // last sent
  EXPECT_EQ(m[3 + 26], 1);    // first accepted
  EXPECT_EQ(m.back(), 248);   // last accepted
}

TEST(ProbelNames, AllSourceNamesInBatches) {
  NamesHarness h;
  // Any non-zero length byte asks for 8-character names (code 1).
  const auto eight = h.exchange({100, 0x02, 2});
  ASSERT_TRUE(eight) << "no answer to ALL SOURCE NAMES";
  // The count follows the 40 labels, not the 20 described sources. A batch holds 128 bytes of
  // names, so 8 characters give 16 + 16 + 8.
  ASSERT_EQ(eight->size(), 3u);
  const int counts[] = {16, 16, 8};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Bytes& batch = (*eight)[i];
    EXPECT_EQ(part(batch, 0, 6),
              (Bytes{106, 0x02, 1, 0, static_cast<uint8_t>(16 * i), static_cast<uint8_t>(counts[i])}));
    EXPECT_EQ(batch.size(), 6u + 8 * counts[i]);
  }
  EXPECT_EQ(part((*eight)[1], 6, 14), text("src16   "));
  const auto four = h.exchange({100, 0x02, 0});
  ASSERT_TRUE(four) << "no answer to ALL SOURCE NAMES of 4 characters";
  // At 4 characters, 128 / 4 = 32 names fit, which leaves 8 for the second message.
  ASSERT_EQ(four->size(), 2u);
  EXPECT_EQ(part((*four)[1], 5, 6), Bytes{8});
  EXPECT_EQ(part((*four)[0], 6, 14), text("src0src1"));
  // Extended, with the level in byte 2.
  const auto extended = h.exchange({228, 0, 5, 1});
  ASSERT_TRUE(extended) << "no answer to the extended ALL SOURCE NAMES";
  ASSERT_EQ(extended->size(), 3u);
  // Matrix and level take a byte each here, so the header has 7 bytes: the third batch starts at
  // source 32 and holds 8 names.
  EXPECT_EQ(part((*extended)[2], 0, 7), (Bytes{234, 0, 5, 1, 0, 32, 8}));
}

TEST(ProbelNames, LabelsAreCutOrPadded) {
  NamesHarness h;
  // This replaces the whole list, leaving labels for sources 0 and 1 only: one of 19 characters to
  // be cut to 16, one of 4 to be padded.
  probeltest::fillLabels(h.labels.sources(), 2,
                         [](int id) { return id == 0 ? std::string("ABCDEFGHIJKLMNOPQRS") : std::string("WXYZ"); });
  ASSERT_EQ(h.exchange({105, 0x00, 3, 0, 0}),
            (std::vector<Bytes>{Bytes{108, 0, 3, 0, 0, 1} + text("ABCDEFGHIJKLMNOP")}));
  ASSERT_EQ(h.exchange({105, 0x00, 3, 0, 1}),
            (std::vector<Bytes>{Bytes{108, 0, 3, 0, 1, 1} + text("WXYZ            ")}));
  // All labels of the 20 described sources, 12 characters: batches of 10.
  const auto all = h.exchange({104, 0x00, 2});
  ASSERT_TRUE(all) << "no answer to ALL UMD LABELS";
  // Two labels remain, yet 20 entries come back: here the description sets the count. Ten names of
  // 12 characters make 120 bytes; an eleventh would exceed 128.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(part((*all)[1], 0, 6), (Bytes{108, 0, 2, 0, 10, 10}));
  EXPECT_EQ((*all)[1].size(), 6u + 12 * 10);
  // Extended: byte 2 is the level and the length code alike.
  const auto extended = h.exchange({232, 0, 1});
  ASSERT_TRUE(extended) << "no answer to the extended ALL UMD LABELS";
  // Code 1 means 8 characters, so the 20 sources split into 16 + 4.
  ASSERT_EQ(extended->size(), 2u);
  EXPECT_EQ(part((*extended)[1], 0, 7), (Bytes{236, 0, 1, 1, 0, 16, 4}));
}

TEST(ProbelNames, RefusedQueries) {
  struct Row {
    Bytes request;
    const char* warning;
  };
  // Destinations are high byte * 256 + low byte, so 0x01 0x2C is 300, one past the last described
  // destination. Length codes run from 0 to 3; in the 233 row the 4 would pass as a level but
  // fails as a length.
  const std::vector<Row> rows = {
      {{103, 0x00, 1, 0x01, 0x2C}, "PROBEL Rx SINGLE_DESTINATION_ASSOCIATION_NAME_REQ: invalid matrix, level or dest"},
      {{231, 0, 1, 0x01, 0x2C}, "PROBEL Rx XTNDED_SINGLE_DESTINATION_ASSOCIATION_NAME_REQ: invalid matrix, level or dest"},
      {{101, 0x00, 1, 0x04, 0x00}, "PROBEL Rx SINGLE_SOURCE_NAME_REQ: invalid matrix, level or source"},
      {{100, 0x10, 1}, "PROBEL Rx ALL_SOURCE_NAMES_REQ: invalid matrix or level"},
      {{104, 0x00, 4}, "PROBEL Rx ALL_UMD_LABEL_REQ: invalid matrix, nameLength or level"},
      {{233, 0, 4, 0, 1}, "PROBEL Rx XTNDED_SINGLE_UMD_LABEL_REQ: invalid matrix, level, nameLength or source"},
      {{229, 0, 0, 1, 0xFF, 0xFF}, "PROBEL Rx XTNDED_SINGLE_SOURCE_NAME_REQ: invalid matrix, level or source"},
      {{229, 0, 0, 1, 0}, "PROBEL Rx XTNDED_SINGLE_SOURCE_NAME_REQ: invalid matrix, level or source"},  // short
      {{17, 0}, "PROBEL Rx PROTECT_DEVICE_NAME_REQ: invalid request"},                                     // short
  };
  NamesHarness h;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.warning);
    // A fresh capture for each row keeps a warning logged by an earlier request from satisfying
    // this one.
    LogCapture log;
    ASSERT_EQ(h.exchange(row.request), std::vector<Bytes>{}) << "a refused query is answered, or the marker is not";
    EXPECT_TRUE(log.contains(row.warning));
  }
  // The last destination is still named.
  ASSERT_EQ(h.exchange({103, 0x00, 1, 0x01, 0x2B}),
            (std::vector<Bytes>{Bytes{107, 0, 1, 0x01, 0x2B, 1} + text("d299    ")}));
}

}  // namespace
