// An NP0010 connection over a socketpair with a recording bus, and the
// serial transport on a pseudo-terminal: what each frame sends to the route
// controller and what the controller gets back, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/connection/ConnectedDevice.h"
#include "common/util/Utilities.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/nvision/NvisionSerial.h"
#include "protobridge/nvision/tests/nvision_serial_test_support.h"

namespace nvisionserialtests {

using namespace std::chrono_literals;
using frameworktest::CommandRecorder;
using nvisionserialtest::bytes;
using nvisionserialtest::Link;
using nvisionserialtest::request;
using zorvix::testkit::LogCapture;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::waitUntil;

// Destination, level and source are bus numbers, with no offset added: with offset 1, destination
// 10 on level 1 is what the wire calls destination 11 on level 2. The level is a number and not a
// bit mask, so 0 names level 0.
void route(TolkaStatusCache& cache, int destination, uint32_t level, int source) {
  cache.applyOperation(RouteOperation(destination, LevelMask{level}, source, false), false);
}

// Works in bus numbers like route(). The owner is a user id, which a protect reply carries in two
// bytes: 259 goes out as 01 03.
void protect(TolkaStatusCache& cache, int destination, uint32_t level, int state, uint32_t owner) {
  cache.applyProtect(RouteOperation(destination, LevelMask{level}, ProtectStatusItem(state, owner)), false);
}

// The source status of wire destination and level 0 plus the offset (bus
// 0, unrouted): the first frame after a request that must not be answered
// shows that it was not.
std::string marker(int offset) { return request(offset, 0x51, {0, offset}); }
// Expects FF FF as the source, the wire form of "no source known", so it holds only while bus
// destination 0 on level 0 stays unrouted in the cache. Level and destination both equal the
// offset, because the connection subtracts it from each on the way in and adds it back on the way
// out.
std::string markerReply(int offset) {
  std::string out = bytes({0xFF, 0xF0, 0x00, 0xFE, offset, 0x05, 0xD0, 0xFF, 0xFF, 0x00, offset});
  // The checksum is the low byte of the sum of all bytes after the leading FF, so it can be
  // appended only once the rest is complete. For FF F0 00 FE 09 the sum is 0x1F7, which gives F7.
  out.push_back(static_cast<char>(nvisionserial::checksum(reinterpret_cast<const uint8_t*>(out.data()) + 1,
                                                          out.size() - 1)));
  return out;
}
// Both constants suit connections with offset 0 only. A test that sets an offset goes through
// expectMarkerNext(), which builds the pair from the current offset.
const std::string kMarker = marker(0);
const std::string kMarkerReply = markerReply(0);

// Proves silence without waiting for a time-out. The peer hands over frames in the order they were
// sent, so a reply that should not exist would be read here in place of the marker's. It also
// shows that the decoder is still in step after whatever was delivered before.
void expectMarkerNext(Link& link, const std::string& what) {
  const int offset = link.conn->getOffset();
  link.conn->deliver(marker(offset));
  EXPECT_EQ(link.peer->next(), markerReply(offset)) << what << ": an unexpected frame came before the marker";
}

// Builds a bus message as a bracketed header line, a newline and the JSON body. The vector takes
// size() + 1 characters, so the terminating NUL is part of the message.
TolkInternalMessage announcement(const std::string& body) {
  const std::string text = "[\"CMDNOT\", \"route\", 1, 3, 0]\n" + body;
  return TolkInternalMessage(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
}

// A packet that was never filled in encodes to nothing, and an error is a six-byte frame with the
// code in the level's place and no N.
TEST(NvisionSerialPacket, EncodesRequestsRepliesAndErrors) {
  EXPECT_EQ(NvisionSerialPacket().encode(), "");
  EXPECT_EQ(NvisionSerialPacket::makeError(9).encode(), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x09, 0xF7}));
  const std::string frame = request(0, 0x51, {0x00, 0x07});
  EXPECT_EQ(frame, bytes({0xFF, 0xFE, 0x00, 0xF0, 0x00, 0x03, 0x51, 0x00, 0x07, 0x49}));
  const NvisionSerialPacket decoded(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
  // Decoding from bytes gives kReply even though this frame is a request; the command tells them
  // apart.
  EXPECT_EQ(decoded.kind, NvisionSerialPacket::kReply);
  EXPECT_EQ(decoded.command, 0x51);
  // word16() counts from the start of the frame, FF being byte 0. Bytes 7 and 8 are the first data
  // word, here 00 07.
  EXPECT_EQ(decoded.word16(7), 7u);
  // The payload keeps the header and loses just the checksum byte.
  EXPECT_EQ(decoded.payload, frame.substr(0, frame.size() - 1));
}

// One connection serves all cases and the offset is set anew for each. Answers come straight from
// the cache filled here, without a command to the bus. A D0 reply puts the source before the
// destination, while D5 and D6 put the destination before the owner.
TEST(NvisionSerialConnection, QueriesAnswerFromTheCacheWithTheOffset) {
  CommandRecorder bus;
  Link link(&bus);
  route(link.ownCache, 7, 0, 5);
  protect(link.ownCache, 7, 0, ProtectStatusItem::kProtected, 259);
  protect(link.ownCache, 9, 0, ProtectStatusItem::kLocked, 2);
  struct Case {
    const char* name;
    int offset;
    std::string in;
    std::string out;
  } cases[] = {
      {"source of 7", 0, request(0, 0x51, {0, 7}),
       bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x05, 0xD0, 0x00, 0x05, 0x00, 0x07, 0xCF})},
      // Destination 8 on level 1 is 7 on level 0; the answer adds 1 back.
      {"source of 7 with offset 1", 1, request(1, 0x51, {0, 8}),
       bytes({0xFF, 0xF0, 0x00, 0xFE, 0x01, 0x05, 0xD0, 0x00, 0x06, 0x00, 0x08, 0xD2})},
      {"destination 4096", 0, request(0, 0x51, {0x10, 0x00}), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x07, 0xF5})},
      {"level 32", 0, request(32, 0x66, {0, 7}), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x07, 0xF5})},
      {"protected by 259", 0, request(0, 0x66, {0, 7}),
       bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x05, 0xD6, 0x00, 0x07, 0x01, 0x03, 0xD4})},
      {"locked by 2", 0, request(0, 0x66, {0, 9}),
       bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x05, 0xD5, 0x00, 0x09, 0x00, 0x02, 0xD3})},
      {"not protected", 0, request(0, 0x66, {0, 8}),
       bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x03, 0xD8, 0x00, 0x08, 0xD1})},
      {"command FF", 0, request(0, 0xFF, {}), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x09, 0xF7})},
  };
  for (const Case& c : cases) {
    link.conn->setOffset(c.offset);
    link.conn->deliver(c.in);
    EXPECT_EQ(link.peer->next(), c.out) << c.name;
  }
}

// Each bad input is followed by a marker, which must be answered correctly. That shows both that
// the input got no reply and that the decoder found the next frame start by itself.
TEST(NvisionSerialConnection, DecoderFindsFramesAndDropsBadOnes) {
  CommandRecorder bus;
  Link link(&bus);
  const std::string query = request(0, 0x51, {0, 0});
  // The right sum for this query is 0x42, so adding one gives the 43 that the log text names.
  std::string badSum = query;
  badSum.back() = static_cast<char>(badSum.back() + 1);
  struct Case {
    const char* name;
    std::string in;
    const char* log;
  } cases[] = {
      {"take with N 3", request(0, 0x50, {0, 1}), "unsupported cmd 50/length 3"},
      {"unknown command", request(0, 0x52, {0, 1}), "unsupported cmd 52/length 3"},
      {"bad checksum", badSum, "NvisionSerialTest bad chksum 43"},
      // 0xD5 is accepted only with N 0xD5, which outgrows the frame.
      {"too long", bytes({0xFF, 0xFE, 0x00, 0xF0, 0x00, 0xD5, 0xD5}) + std::string(0xD5, '\0'),
       "NvisionSerialTest decode error: too long"},
      {"FE before any FF", bytes({0xFE, 0x00, 0xF0}), nullptr},
      {"FF 00 restarts the search", bytes({0xFF, 0x00, 0xFE, 0x00}), nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    link.conn->deliver(c.in);
    // Cases without a log text are noise ahead of a frame; for them the marker is the whole check.
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log)) << c.name;
    }
    expectMarkerNext(link, c.name);
  }
  // None of the dropped frames, the malformed take included, may have become a route command.
  EXPECT_TRUE(bus.commands().empty());

  // A frame in pieces completes across chunks; a half frame older than the
  // time-out is forgotten.
  link.conn->deliver(kMarker.substr(0, 4));
  link.conn->deliver(kMarker.substr(4));
  EXPECT_EQ(link.peer->next(), kMarkerReply);
  link.conn->deliver(request(0, 0x51, {0, 9}).substr(0, 5));
  // If the five old bytes were kept, the marker's first bytes would be used up in completing that
  // frame and the marker would go unanswered.
  link.clock.advance(17s);
  expectMarkerNext(link, "half frame after 16 s");
}

// The take waits as a pending request until the bus answer with the same command id arrives, and
// only then is a reply sent. Each case has its own bus and link, so the command is at index 0 and
// the pending count starts at zero.
TEST(NvisionSerialConnection, TakeIsAnsweredAfterTheRouteControllersAnswer) {
  // A take made is answered with the new source; one refused for a protect
  // with the protect status; one refused otherwise with the source the
  // destination still holds (3), which tells the controller it was not made.
  struct Case {
    const char* name;
    std::string answer;
    int holds;  // the destination's source once the answer comes
    std::string reply;
  } cases[] = {
      {"200", R"("statusCode":200)", 5,
       bytes({0xFF, 0xF0, 0x00, 0xFE, 0x02, 0x05, 0xD0, 0x00, 0x06, 0x00, 0x0B, 0xD6})},
      {"refused with a protect item", R"("statusCode":490,"take":[{"level":[1],"protect":[[10,[[1,7]]]]}])", 3,
       bytes({0xFF, 0xF0, 0x00, 0xFE, 0x02, 0x05, 0xD6, 0x00, 0x0B, 0x00, 0x07, 0xDD})},
      {"refused without one", R"("statusCode":490,"take":[{"level":[1]}])", 3,
       bytes({0xFF, 0xF0, 0x00, 0xFE, 0x02, 0x05, 0xD0, 0x00, 0x04, 0x00, 0x0B, 0xD4})},
  };
  for (const Case& c : cases) {
    CommandRecorder bus;
    Link link(&bus);
    link.conn->setOffset(1);
    // A take carries the source first and then the destination. With offset 1, wire level 2,
    // source 6 and destination 11 become level 1, source 5 and destination 10 in the command body.
    link.conn->deliver(request(2, 0x50, {0, 6, 0, 11}));
    ASSERT_EQ(bus.commands().size(), 1u) << c.name;
    EXPECT_EQ(bus.commands()[0].body, R"({"take":[{"level":[1],"status":[[10,[5]]]}],"userID":259})") << c.name;
    expectMarkerNext(link, std::string(c.name) + ", before the answer");
    // The cache is set before the answer is handled because the reply reports the source held at
    // that moment: 5 goes out as 6, and 3 as 4.
    route(link.ownCache, 10, 1, c.holds);
    // The protect is present in all three cases, yet only the answer with a protect item gives a
    // D6 reply. The choice therefore follows the answer's content and not the mere presence of a
    // protect in the cache.
    protect(link.ownCache, 10, 1, ProtectStatusItem::kProtected, 7);
    TolkInternalMessage answer = CommandRecorder::answer(bus.commands()[0].id, c.answer);
    link.conn->handleTolkResponse(answer);
    EXPECT_EQ(link.peer->next(), c.reply) << c.name;
    expectMarkerNext(link, c.name);
    EXPECT_EQ(link.conn->pendingCount(), 0u) << c.name;
  }

  // Outside the description: dropped, unanswered.
  CommandRecorder bus;
  Link link(&bus);
  // Source 0x0120 is 288, one past the last described source, 287.
  link.conn->deliver(request(0, 0x50, {0x01, 0x20, 0, 1}));
  // Level 8 is one past the last described level, 7.
  link.conn->deliver(request(8, 0x50, {0, 1, 0, 1}));
  EXPECT_TRUE(bus.commands().empty());
  expectMarkerNext(link, "out of range");
}

// Unlike a take, a protect, unprotect or lock is not finished by a 200. It stays pending until an
// announcement matches its user, destination and level, or until it is refused.
TEST(NvisionSerialConnection, ProtectWaitsForTheAnnouncementOfItsLevel) {
  CommandRecorder bus;
  Link link(&bus);
  // An unprotect with header bytes 0 still acts as user 259.
  link.conn->deliver(bytes({0xFF, 0xFE, 0x02, 0x00, 0x00, 0x03, 0x58, 0x00, 0x07, 0x62}));
  link.conn->deliver(request(3, 0x56, {0, 7}));
  link.conn->deliver(request(4, 0x55, {0, 8}));
  const auto commands = bus.commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].body, R"({"unprot":[{"level":[2],"destination":[7],"userID":259}],"userID":259})");
  EXPECT_EQ(commands[1].body, R"({"prot":[{"level":[3],"destination":[7],"userID":259}],"userID":259})");
  EXPECT_EQ(commands[2].body, R"({"lock":[{"level":[4],"destination":[8],"userID":259}],"userID":259})");
  // Success alone must neither send a reply nor remove a request, which the marker and the pending
  // count of 3 check next.
  for (const auto& command : commands) {
    TolkInternalMessage ok = CommandRecorder::answer(command.id, R"("statusCode":200)");
    link.conn->handleTolkResponse(ok);
  }
  expectMarkerNext(link, "answered 200, not yet announced");
  EXPECT_EQ(link.conn->pendingCount(), 3u);

  // Another user, another destination, another level: no match.
  for (const char* body : {R"({"prot":[{"level":[3],"protect":[[7,[[1,5]]]]}],"userID":5})",
                           R"({"prot":[{"level":[3],"protect":[[9,[[1,259]]]]}],"userID":259})",
                           R"({"prot":[{"level":[1],"protect":[[7,[[1,259]]]]}],"userID":259})"}) {
    TolkInternalMessage other = announcement(body);
    link.conn->handleTolkResponse(other);
  }
  expectMarkerNext(link, "announcements of others");

  // The cache is updated before the announcement is handled, so that the status is already there
  // when the reply goes out.
  protect(link.ownCache, 7, 3, ProtectStatusItem::kProtected, 259);
  // The announcement names levels 1 and 3. It is enough that the request's level, 3, is among
  // them.
  TolkInternalMessage mine = announcement(R"({"prot":[{"level":[1,3],"protect":[[7,[[1,259]]]]}],"userID":259})");
  link.conn->handleTolkResponse(mine);
  EXPECT_EQ(link.peer->next(), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x03, 0x05, 0xD6, 0x00, 0x07, 0x01, 0x03, 0xD7}));
  // The unprotect on level 2 and the lock on level 4 are still waiting.
  EXPECT_EQ(link.conn->pendingCount(), 2u);

  // Refused: answered with the protect status at once.
  link.conn->deliver(request(5, 0x56, {0, 7}));
  // The request just delivered is the last command on the bus, so back() gives its id. The refusal
  // has no protect item; D8 reflects the cache, which holds no protect for destination 7 on level
  // 5.
  TolkInternalMessage refused = CommandRecorder::answer(bus.commands().back().id, R"("statusCode":490)");
  link.conn->handleTolkResponse(refused);
  EXPECT_EQ(link.peer->next(), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x05, 0x03, 0xD8, 0x00, 0x07, 0xD5}));
}

// Expiry is noticed when bytes arrive, not by a timer of its own: the marker's delivery first
// flushes the replies of the expired requests, in the order they were made, and is then answered
// itself.
TEST(NvisionSerialConnection, UnansweredRequestsExpireAndAtMost256Wait) {
  CommandRecorder bus;
  Link link(&bus);
  // The time-out is in milliseconds, so moving the clock by 131 s passes it by one second.
  link.conn->setPendingTimeout(130000);
  link.conn->deliver(request(0, 0x50, {0, 1, 0, 2}));
  link.conn->deliver(request(0, 0x56, {0, 3}));
  EXPECT_EQ(link.conn->pendingCount(), 2u);
  link.clock.advance(131s);
  // A take given up tells the source its destination holds (none known);
  // a protect tells its status.
  link.conn->deliver(kMarker);
  EXPECT_EQ(link.peer->next(), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x05, 0xD0, 0xFF, 0xFF, 0x00, 0x02, 0xC3}));
  EXPECT_EQ(link.peer->next(), bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x03, 0xD8, 0x00, 0x03, 0xCC}));
  EXPECT_EQ(link.peer->next(), kMarkerReply);
  EXPECT_EQ(link.conn->pendingCount(), 0u);

  // The 257th take finds 256 waiting and is neither queued nor sent to the bus. The command count
  // below includes the two expired requests from above.
  for (int i = 0; i < 257; ++i) link.conn->deliver(request(0, 0x50, {0, 1, 0, 2}));
  EXPECT_EQ(link.conn->pendingCount(), 256u);
  EXPECT_EQ(bus.commands().size(), 2u + 256u);
}

// The offset 257 is read as 1, and the value saved is the reduced one, so a second load gives the
// same result.
TEST(NvisionSerialConnection, OffsetSurvivesSaveAndLoad) {
  CommandRecorder bus;
  CJSONPtr json = parseCJSONPtr(
      R"({"type":"Nvision NP0010","name":"Panel","uniqueID":"p1","details":{"offset":257},)"
      R"("phy":[{"type":"serial","port":"/dev/ttyS1"}]})");
  Link first(&bus);
  first.conn->loadFromJSON(json.get());
  EXPECT_EQ(first.conn->getOffset(), 1);
  CJSONPtr saved(first.conn->toJSON());
  Link second(&bus);
  second.conn->loadFromJSON(saved.get());
  EXPECT_EQ(second.conn->getOffset(), 1);
  EXPECT_EQ(jsonToString(cJSON_GetObjectItemCaseSensitive(saved.get(), "details")), R"({"offset":1})");
}

// Keeps each source status it is given, so a test can check the bytes. The connection receives it
// as a ConnectedDevice, while the status reaches it through the follower interface; it needs both
// bases. The two overrides that refuse or return 0 are there because the device takes no part in
// switching.
class FollowingDevice : public ConnectedDevice, public NvisionSourceStatusFollower {
 public:
  using ConnectedDevice::ConnectedDevice;
  int describeSwitch(DeviceParam&) override { return SWITCH_REFUSED; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return 0; }
  void nvisionSourceStatus(const std::string& status) override { statuses.push_back(status); }
  std::vector<std::string> statuses;
};

TEST(NvisionSerialConnection, TakeRequestGoesOutAndTheSourceStatusReachesTheDevices) {
  CommandRecorder bus;
  Link link(&bus);
  link.conn->setOffset(1);
  // The arguments are destination 4, source 31 and level 1. They go out unchanged although the
  // offset is 1, with the source ahead of the destination.
  ASSERT_TRUE(link.conn->sendTakeRequest(4, 31, 1));
  EXPECT_EQ(link.peer->next(),
            bytes({0xFF, 0xFE, 0x01, 0xF0, 0x00, 0x05, 0x50, 0x00, 0x1F, 0x00, 0x04, 0x67}));

  auto device = std::make_unique<FollowingDevice>(DeviceConnectionDetails{});
  // The connection takes ownership in addDevice(), so this plain pointer is the test's only way to
  // the device and is valid only while the connection keeps it.
  FollowingDevice* follower = device.get();
  link.conn->addDevice(std::move(device), false);
  // The router's answer: level 2, source 0x20, destination 5, offset 1.
  link.conn->deliver(bytes({0xFF, 0xF0, 0x00, 0xFE, 0x02, 0x05, 0xD0, 0x00, 0x20, 0x00, 0x05, 0xEA}));
  ASSERT_EQ(follower->statuses.size(), 1u);
  // The status is level, destination, source with the offset taken off: 2, 5 and 0x20 arrive as 1,
  // 4 and 0x1F. This order differs from the wire, where the source comes first.
  EXPECT_EQ(follower->statuses[0], bytes({0x01, 0x00, 0x04, 0x00, 0x1F}));
  expectMarkerNext(link, "source status");
}

// Runs the real transport from loading its JSON to disconnecting, with the test playing the
// controller on the master side of the terminal.
TEST(NvisionSerial, PseudoTerminalLinkAnswersAndRecordsItsPort) {
  auto owned = std::make_unique<PseudoTerminal>();
  // The terminal is held by a unique_ptr so that the test can close it midway. This reference must
  // not be used after that reset.
  PseudoTerminal& pty = *owned;
  ASSERT_TRUE(pty.ok());
  CommandRecorder bus;
  TolkaStatusCache cache;
  nvisiontest::Link::describe(cache, 288, 288, 8);
  route(cache, 7, 0, 5);
  NvisionSerial link(&bus, nullptr, pty.slavePath());
  link.setStatusCache(&cache);
  std::vector<std::string> registered;
  link.setSerialRegistrar([&](ConnectionPoint& point, bool) { registered.push_back(point.getUniqueID()); });
  CJSONPtr json = parseCJSONPtr(R"({"type":"Nvision NP0010","name":"Panel","uniqueID":"Nvision Serial[)" +
                                pty.slavePath() + R"(]","phy":[{"type":"serial","port":")" + pty.slavePath() +
                                R"(","baudRate":38400}]})");
  link.loadFromJSON(json.get());
  link.notifyChanged();
  // Loading and the change notice together must register the port exactly once, under the
  // connection's own id.
  EXPECT_EQ(registered, std::vector<std::string>{link.getUniqueID()});
  ASSERT_EQ(link.start(), 0);
  ASSERT_TRUE(link.isConnected());

  const std::string query = request(0, 0x51, {0, 7});
  ASSERT_EQ(::write(pty.master(), query.data(), query.size()), static_cast<ssize_t>(query.size()));
  const std::string expected = bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x05, 0xD0, 0x00, 0x05, 0x00, 0x07, 0xCF});
  std::string got;
  // The answer may arrive in pieces, so reads are gathered until enough bytes are there. Extra
  // bytes are kept too, and the comparison below would fail on them.
  ASSERT_TRUE(waitUntil([&] {
    got += PseudoTerminal::readAvailable(pty.master(), 50);
    return got.size() >= expected.size();
  }, 10s)) << "no answer on the line";
  EXPECT_EQ(got, expected);

  // The far end gone, a write fails and the send says so.
  owned.reset();
  EXPECT_FALSE(link.sendTakeRequest(1, 2, 0));
  link.disconnect();
  EXPECT_FALSE(link.isConnected());
  EXPECT_LT(link.serialFd(), 0);
  // This send fails for another reason than the one before: the port is closed and there is no
  // descriptor to write to.
  EXPECT_FALSE(link.sendTakeRequest(1, 2, 0));
}

}  // namespace nvisionserialtests
