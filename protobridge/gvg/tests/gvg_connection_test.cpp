// A GVG Native connection over a socketpair with a recording bus: what each
// command sends to the route controller and what the controller reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/gvg/tests/gvg_test_support.h"

namespace {

using frameworktest::CommandRecorder;
using gvgtest::Link;
using gvgtest::numbered;
using gvgtest::request;
using gvgtest::textOf;

// 32 destinations VTR0.. and sources CAM0.., levels L0-L3, salvos SALVO0..;
// every destination and level protect-free (state 0, owner 0).
class GVGConnection : public ::testing::Test {
 protected:
  // Seeds labels and protect states straight into the link's caches, so bodies() still starts out
  // empty. Only levels 0-3 get a protect entry here; a test that routes on level 4 or 5 adds its
  // own, as LongStatusAnswersSplitWithSequenceNine does. No destination has a source yet, so a
  // status query for an untouched one answers a group count of 0.
  GVGConnection() {
    gvgtest::feedLabels(link.labels, numbered("VTR", 32), numbered("CAM", 32), numbered("L", 4), numbered("SALVO", 3));
    for (int destination = 0; destination < 32; ++destination) {
      // The closing false is the same in route(). ChangedDestinationsAreReportedOnce passes true
      // instead, because there the connection has to hear of the change and mark the destination.
      link.ownCache.applyProtect(RouteOperation(destination, LevelMask{0u, 1u, 2u, 3u}, ProtectStatusItem(0, 0)),
                                 false);
    }
  }

  // Puts one crosspoint into the status cache as if it had been announced. No command is sent for
  // it, so it leaves bodies() as it was.
  void route(int destination, uint32_t level, int source) {
    link.ownCache.applyOperation(RouteOperation(destination, LevelMask{level}, source, false), false);
  }
  // The JSON bodies in the order they were sent, which lets a test compare order, content and
  // count in one expectation.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& sent : bus.commands()) out.push_back(sent.body);
    return out;
  }
  // Shows that nothing else was sent before: the time query is answered
  // next.
  void expectNothingBefore(const char* what) {
    // QT serves as the marker because it is answered whether the echo is on or off. It only works
    // while answers leave in the order of the requests.
    link.conn->deliver(request("QT"));
    const std::string next = link.peer->next();
    // The check has to come before substr(3, 2), which throws std::out_of_range on an empty
    // string. ASSERT leaves only this helper, so the calling test goes on after a failure here.
    ASSERT_FALSE(next.empty()) << what << ": the marker was not answered";
    // In the wire form SOH comes first, then 'N', then the sequence digit, so the two-letter code
    // sits at positions 3 and 4.
    EXPECT_EQ(next.substr(3, 2), "ST") << what << ": something came before the marker";
  }

  // The fields of every NQ packet of the answer to QN `selector`, up to the
  // last one (sequence '0').
  std::vector<std::vector<std::string>> nameListPackets(const std::string& selector) {
    link.conn->deliver(request("QN", selector));
    // Reads until a packet whose sequence digit is not '9', since '9' says that more follow. The
    // bound of 1000 packets ends the loop if a list never closes, and an empty read is recorded as
    // a failure and returns what was gathered so far.
    std::vector<std::vector<std::string>> packets;
    for (std::string answer; packets.size() < 1000;) {
      answer = link.peer->next();
      if (answer.empty()) {
        ADD_FAILURE() << "the list ended early";
        break;
      }
      // Each packet repeats the selector and its own entry count, so fields 0 and 1 belong to the
      // packet and the entries start at field 2.
      packets.push_back(splitString(textOf(answer), '\t'));
      if (answer[2] != '9') break;
    }
    return packets;
  }

  // The bus is declared before the link that holds its address, so it is built first and destroyed
  // last.
  CommandRecorder bus;
  Link link{&bus};
};

TEST_F(GVGConnection, TDTakesByLabelAndEchoes) {
  // Pins the request helper to a known wire form before the tests lean on it. The bytes from 'N'
  // to the final '2' add up to 856, which is 0x58 in the low byte, and 0x58 + 0xA8 = 0x100, so the
  // checksum digits are A8.
  EXPECT_EQ(request("TD", "VTR1\tCAM2"), "\x01N0TD\tVTR1\tCAM2A8\x04");
  link.conn->setLayer4EchoDefaultIsOn(true);
  link.conn->deliver(request("TD", "VTR1\tCAM2"));
  // Without a bitmap the take carries no level list. In [1,[2]] the first number is the
  // destination, the inner list its sources.
  EXPECT_EQ(bodies(), (std::vector<std::string>{R"({"take":[{"status":[[1,[2]]]}],"userID":0})"}));
  EXPECT_EQ(link.peer->next(), "\x01N0ER\t00\tTDE1\x04");

  // Each row must be refused with 01 and leave its own log text. Eight hex digits cover levels
  // 0-31, so a ninth is invalid, and a bitmap of 0 is refused because it names no level.
  struct Case {
    const char* name;
    std::string text;
    const char* log;
  } refused[] = {
      {"unknown destination", "VTR99\tCAM2", "unknown dest: VTR99"},
      {"unknown source", "VTR1\tCAM99", "unknown source: CAM99"},
      {"no source", "VTR1", "unknown source"},
      {"bitmap of nine digits", "VTR1\tCAM2\t000000001", "level bitmap invalid"},
      // One trailing TAB is the packet's own; the second leaves an empty field.
      {"empty bitmap", "VTR1\tCAM2\t\t", "level bitmap invalid"},
      {"bitmap without hex digits", "VTR1\tCAM2\tXY", "invalid level bitmap: XY"},
      {"bitmap of no level", "VTR1\tCAM2\t0", "invalid level bitmap: 0"},
  };
  for (const Case& c : refused) {
    // A fresh capture for each row keeps the text of one case from satisfying the next: "unknown
    // source" is also the beginning of "unknown source: CAM99".
    zorvix::testkit::LogCapture log;
    link.conn->deliver(request("TD", c.text));
    EXPECT_EQ(link.peer->next(), "\x01N0ER\t01\tTDE0\x04") << c.name;
    EXPECT_TRUE(log.contains(c.log)) << c.name;
  }
  // The one command is the good take above; none of the refused rows reached the bus.
  EXPECT_EQ(bus.commands().size(), 1u);

  // Bitmap 5 is binary 101, so the take names levels 0 and 2.
  link.conn->deliver(request("TD", "VTR3\tCAM4\t5"));
  EXPECT_EQ(bodies().back(), R"({"take":[{"level":[0,2],"status":[[3,[4]]]}],"userID":0})");
}

TEST_F(GVGConnection, TimeQueryIsAnsweredWithTheLocalTime) {
  link.conn->deliver(request("QT"));
  const std::string answer = link.peer->next();
  // SOH, 'N' and the sequence digit make 3, the code 2, the TAB 1, the time 14 digits, and two
  // checksum digits with EOT the last 3.
  ASSERT_EQ(answer.size(), 3u + 2 + 1 + 14 + 3) << answer;
  EXPECT_EQ(answer.substr(0, 6), "\x01N0ST\t");
  EXPECT_EQ(textOf(answer).find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(GVGConnection, StatusGroupsLevelsWithTheSameSourceAndProtect) {
  gvgtest::feedLabels(link.labels, numbered("VTR", 32), numbered("CAM", 32), {"V", "A1", "A2", "TC"}, {});
  // Destination and source numbers are hexadecimal on the wire: 0x10 is asked for as 0010. Four
  // levels with source 5 and equal protects fold into one group with mask F (1 + 2 + 4 + 8).
  for (uint32_t level = 0; level < 4; ++level) route(0x10, level, 5);
  link.conn->deliver(request("QJ", "0010"));
  EXPECT_EQ(link.peer->next(), "\x01N0JQ\t0010\t1\tN\tN\t0005\t0000000F\t\tB6\x04");

  // Sources by label; a level without a source is left out, or reported as
  // NO_XPT / FFFE by Qd and Qj; a protected level stands apart.
  route(3, 0, 5);
  route(3, 2, 5);
  // Levels 0 and 2 share source 5, but the protect on level 2 keeps them apart as masks 1 and 4.
  // Levels 1 and 3 have no source; where they are reported they form one group of mask A (2 + 8),
  // placed between the two because its lowest level is 1.
  link.ownCache.applyProtect(RouteOperation(3, LevelMask{2u}, ProtectStatusItem(1, 9)), false);
  // Every protect state other than 0 shows as 'P', a lock (2) as much as a
  // protect (1); levels group only with the same state and owner.
  for (uint32_t level = 0; level < 4; ++level) route(5, level, 5);
  link.ownCache.applyProtect(RouteOperation(5, LevelMask{1u}, ProtectStatusItem(ProtectStatusItem::kProtected, 3)),
                             false);
  // Levels 2 and 3 agree in source, state and owner and share mask C (4 + 8). Level 1 has the same
  // source and owner and also shows as 'P', yet stays alone with mask 2 because its state differs.
  link.ownCache.applyProtect(RouteOperation(5, LevelMask{2u, 3u}, ProtectStatusItem(ProtectStatusItem::kLocked, 3)),
                             false);
  // QC, QD and QJ leave out levels without a source, while Qd and Qj list them. Destination 4 has
  // protects but no source, which is a valid answer with count 0 and no refusal.
  struct Case {
    std::string request;
    std::string text;
  } cases[] = {
      {request("QC", "VTR3"), "VTR3\t2\tN\tN\tCAM5\t00000001\t\t\tP\tN\tCAM5\t00000004\t\t"},
      {request("QD", "VTR3"), "VTR3\t2\tN\tN\tCAM5\t00000001\t\t\tP\tN\tCAM5\t00000004\t\t"},
      {request("Qd", "VTR3"),
       "VTR3\t3\tN\tN\tCAM5\t00000001\t\t\tN\tN\tNO_XPT\t0000000A\t\t\tP\tN\tCAM5\t00000004\t\t"},
      {request("Qj", "3"), "0003\t3\tN\tN\t0005\t00000001\t\t\tN\tN\tFFFE\t0000000A\t\t\tP\tN\t0005\t00000004\t\t"},
      {request("QC", "VTR4"), "VTR4\t0"},
      {request("QJ", "0004"), "0004\t0"},
      {request("QC", "VTR5"), "VTR5\t3\tN\tN\tCAM5\t00000001\t\t\tP\tN\tCAM5\t00000002\t\t\tP\tN\tCAM5\t0000000C\t\t"},
      {request("QD", "VTR5"), "VTR5\t3\tN\tN\tCAM5\t00000001\t\t\tP\tN\tCAM5\t00000002\t\t\tP\tN\tCAM5\t0000000C\t\t"},
      {request("QJ", "0005"), "0005\t3\tN\tN\t0005\t00000001\t\t\tP\tN\t0005\t00000002\t\t\tP\tN\t0005\t0000000C\t\t"},
      {request("QI", "0005\t2"), "0005\t0002\tP\tN\t0005\t"},
  };
  for (const Case& c : cases) {
    link.conn->deliver(c.request);
    EXPECT_EQ(textOf(link.peer->next()), c.text) << c.request.substr(3, 2);
  }
}

TEST_F(GVGConnection, LongStatusAnswersSplitWithSequenceNine) {
  gvgtest::feedLabels(link.labels, numbered("VTR", 32), numbered("CAM", 32), numbered("L", 6), {});
  // Sources 10 to 15 all differ, so the six levels make six groups and the answer has to split.
  // Levels 4 and 5 need the protect added here because the fixture stops at level 3.
  for (uint32_t level = 0; level < 6; ++level) {
    link.ownCache.applyProtect(RouteOperation(17, LevelMask{level}, ProtectStatusItem(0, 0)), false);
    route(17, level, static_cast<int>(10 + level));
  }
  // By label: cut once a group's source field ends beyond 71 characters.
  link.conn->deliver(request("QC", "VTR17"));
  std::string first = link.peer->next(), second = link.peer->next();
  EXPECT_EQ(first[2], '9');
  // "VTR17\t4\t" is 8 characters and each group adds 21, so the source fields end at 17, 38, 59
  // and 80. The fourth is the first beyond 71, and the packet is cut after it.
  EXPECT_EQ(textOf(first), "VTR17\t4\tN\tN\tCAM10\t00000001\t\t\tN\tN\tCAM11\t00000002\t\t\tN\tN\tCAM12\t00000004\t\t"
                           "\tN\tN\tCAM13\t00000008\t\t");
  EXPECT_EQ(second[2], '0');
  EXPECT_EQ(textOf(second), "VTR17\t2\tN\tN\tCAM14\t00000010\t\t\tN\tN\tCAM15\t00000020\t\t");
  // By number: beyond 75.
  link.conn->deliver(request("QJ", "0011"));
  first = link.peer->next();
  second = link.peer->next();
  EXPECT_EQ(first[2], '9');
  // "0011\t5\t" is 7 characters and each group adds 20, so the source fields end at 15, 35, 55, 75
  // and 95. Since 75 is not beyond the limit, a fifth group still goes in.
  EXPECT_EQ(textOf(first).substr(0, 7), "0011\t5\t");
  EXPECT_EQ(second[2], '0');
  EXPECT_EQ(textOf(second), "0011\t1\tN\tN\t000F\t00000020\t\t");
}

TEST_F(GVGConnection, LabelsTooLongForTheAnswerAreCut) {
  // As long as a request can name it.
  const std::string longName(100, 'x');
  gvgtest::feedLabels(link.labels, {longName}, {longName + "s"}, numbered("L", 4), {});
  for (uint32_t level = 0; level < 4; ++level) route(0, level, 0);
  // The protect on level 1 splits the four levels into two groups, so the long source label has to
  // be fitted more than once.
  link.ownCache.applyProtect(RouteOperation(0, LevelMask{1u}, ProtectStatusItem(1, 1)), false);
  link.conn->deliver(request("QC", longName));
  std::string answer = link.peer->next();
  ASSERT_FALSE(answer.empty());
  // The emptiness test comes first because answer[2] needs a packet. Each packet is held to the
  // limit, the last one after the loop.
  while (!answer.empty() && answer[2] == '9') {
    EXPECT_LE(textOf(answer).size(), GVGNativeConnection::kAnswerBuffer);
    answer = link.peer->next();
  }
  EXPECT_LE(textOf(answer).size(), GVGNativeConnection::kAnswerBuffer);
  link.conn->deliver(request("QN", "D"));
  answer = link.peer->next();
  EXPECT_EQ(answer[2], '0');
  // A D entry is its label and 12 more characters, and a packet takes entries up to 103, so 103 -
  // 12 = 91 characters of the label remain.
  EXPECT_EQ(textOf(answer), "D\t1\t" + longName.substr(0, 91) + "\tN\tFFFFFFFF");
}

TEST_F(GVGConnection, OneLevelStatus) {
  route(16, 0, 5);
  link.ownCache.applyProtect(RouteOperation(16, LevelMask{0u}, ProtectStatusItem(1, 3)), false);
  // An unset source reads fffe from Qi but ffffffff from QI. A request without a level field is
  // refused; with the echo off that shows only as silence, which is why those rows go through the
  // marker.
  struct Case {
    std::string request;
    std::string answer;  // empty: refused, nothing sent
  } cases[] = {
      {request("QI", "0010\t0"), request("IQ", "0010\t0000\tP\tN\t0005\t")},
      {request("Qi", "10\t1"), request("iQ", "0010\t0001\tN\tN\tfffe\t")},
      {request("QI", "10\t1"), request("IQ", "0010\t0001\tN\tN\tffffffff\t")},
      {request("QI", "1"), ""},
      {request("QI", "123"), ""},
  };
  for (const Case& c : cases) {
    link.conn->deliver(c.request);
    if (c.answer.empty()) {
      expectNothingBefore(c.request.c_str());
    } else {
      EXPECT_EQ(link.peer->next(), c.answer);
    }
  }
}

TEST_F(GVGConnection, CommandTable) {
  // Three TI packets arriving in one delivery leave as one take with three entries. The third
  // field is a level number here, not a bitmap: 1 gives level 1. A level of 40, past the 32 a
  // bitmap can name, leaves the level list off just as a missing field does.
  link.conn->deliver(request("TI", "10\t5\t1") + request("TI", "2\t3") + request("TI", "4\t6\t40"));
  // After the destination comes a count, then that many pairs of source and bitmap. CAM1 on mask 3
  // takes levels 0 and 1, then CAM2 on mask 2 takes level 1 over, so the sources for levels [0,1]
  // are [1,2].
  link.conn->deliver(request("TA", "VTR1\t2\tCAM1\t3\tCAM2\t2"));
  // The later pair wins again: 5 on mask 1 sets level 0, then 6 on mask 3 sets levels 0 and 1,
  // which gives [6,6].
  link.conn->deliver(request("TJ", "1\t2\t5\t1\t6\t3"));
  link.conn->deliver(request("PR", "VTR1\t3"));
  link.conn->deliver(request("UP", "VTR2\t80000000"));
  link.conn->deliver(request("TS", "SALVO1"));
  EXPECT_EQ(bodies(), (std::vector<std::string>{
                          R"({"take":[{"level":[1],"status":[[16,[5]]]},{"status":[[2,[3]]]},{"status":[[4,[6]]]}],)"
                          R"("userID":257})",
                          R"({"take":[{"level":[0,1],"status":[[1,[1,2]]]}],"userID":0})",
                          R"({"take":[{"level":[0,1],"status":[[1,[6,6]]]}],"userID":0})",
                          R"({"lock":[{"level":[0,1],"destination":[1],"userID":257}],"userID":257})",
                          R"({"unprot":[{"level":[31],"destination":[2],"userID":257}],"userID":257})",
                          R"({"salvo":[{"salvo":[1]}],"userID":0})",
                      }));
  // Nothing is answered without the echo.
  expectNothingBefore("takes, protects and salvos");

  // With the echo, the refused ones say 01.
  link.conn->setLayer4EchoDefaultIsOn(true);
  // The rows cover a count larger than the pairs that follow, a count of zero, unreadable numbers
  // and bitmaps, and labels or selectors that do not exist. The code comes back in each answer, so
  // a mix-up between commands would show.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"TA", "VTR1\t2\tCAM1\t3"},     {"TA", "VTR1\tX"},         {"TA", "VTR99\t1\tCAM1\t1"},
      {"TA", "VTR1\t1\tCAM99\t1"},    {"TA", "VTR1\t1\tCAM1\tQ"}, {"PR", "VTR1"},
      {"PR", "VTR99\t1"},             {"UP", "VTR1\t0"},          {"TS", "SALVO9"},
      {"TJ", "1\t3\t5\t1"},           {"TJ", "1\t1\t5"},          {"TJ", "1\t1\tQ\t1"},
      {"TJ", ""},                     {"TJ", "1\t0"},             {"QC", "VTR99"},
      {"QJ", "XYZ"},                  {"QN", "Z"},
  };
  for (const auto& [code, text] : refused) {
    link.conn->deliver(request(code, text));
    EXPECT_EQ(textOf(link.peer->next()), "01\t" + code) << code << " " << text;
  }
  EXPECT_EQ(bus.commands().size(), 6u);
  // An unknown code keeps the previous result and is named ER.
  link.conn->deliver(request("TD", "VTR1\tCAM2") + request("ZZ"));
  // The last refused row left the result at 01, so the 00 reported for the unknown code can only
  // come from the TD just before it.
  EXPECT_EQ(textOf(link.peer->next()), "00\tTD");
  EXPECT_EQ(textOf(link.peer->next()), "00\tER");
}

TEST_F(GVGConnection, NameLists) {
  gvgtest::feedLabels(link.labels, numbered("VTR", 32), numbered("CAM", 3), numbered("L", 3), numbered("SALVO", 2));
  // The selector fixes the shape of an entry: L adds a two-digit number and N, S adds N and
  // FFFFFFFF, IS puts a four-digit number in front of those, and V lists bare labels.
  struct Case {
    std::string selector;
    std::string text;
  } cases[] = {
      {"L", "L\t3\tL0\t00\tN\tL1\t01\tN\tL2\t02\tN"},
      {"S", "S\t3\tCAM0\tN\tFFFFFFFF\tCAM1\tN\tFFFFFFFF\tCAM2\tN\tFFFFFFFF"},
      {"IS", "S\t3\tCAM0\t0000\tN\tFFFFFFFF\tCAM1\t0001\tN\tFFFFFFFF\tCAM2\t0002\tN\tFFFFFFFF"},
      {"V", "V\t2\tSALVO0\tSALVO1"},
  };
  for (const Case& c : cases) {
    link.conn->deliver(request("QN", c.selector));
    const std::string answer = link.peer->next();
    EXPECT_EQ(answer.substr(0, 5), "\x01N0NQ") << c.selector;
    EXPECT_EQ(textOf(answer), c.text) << c.selector;
  }

  // 32 destinations: cut before an entry would reach 104 characters.
  const std::vector<std::vector<std::string>> packets = nameListPackets("D");
  std::vector<std::string> labels;
  for (size_t p = 0; p < packets.size(); ++p) {
    const std::vector<std::string>& f = packets[p];
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0], "D");
    // The count is hexadecimal, and a D entry has three fields after the two of the packet.
    EXPECT_EQ(f.size(), 2 + 3 * std::stoul(f[1], nullptr, 16));
    size_t entries = 0;
    for (size_t i = 2; i + 2 < f.size(); i += 3) {
      labels.push_back(f[i]);
      entries += 12 + f[i].size();
    }
    // The longest label has 5 characters, so one more entry needs at most 17. A packet that could
    // still have taken 17 was cut too early; the last one is exempt because the list simply ran
    // out.
    if (p + 1 < packets.size()) {
      EXPECT_GE(entries + 12 + 5, 104u) << "cut before it had to be";
    }
    EXPECT_LT(entries, 104u);
  }
  // Joining the packets must give back the 32 labels in order, which shows that no entry is lost
  // or repeated where a packet ends.
  EXPECT_EQ(labels, numbered("VTR", 32));

  zorvix::testkit::LogCapture log;
  link.conn->deliver(request("QN", "IX"));
  expectNothingBefore("QN IX");
  EXPECT_TRUE(log.contains("GVG QN Error: IX not supported"));
}

// A name list packet holds entries up to 103 characters: an entry that
// brings them to 103 still goes in, one that brings them to 104 starts the
// next packet. A D entry is its label and 12 characters.
TEST_F(GVGConnection, NameListPacketsEndAtTheCut) {
  const std::string eight(8, 'd');  // entries of 20
  const struct {
    std::string last;  // the fifth label
    std::vector<size_t> packets;  // entries in each packet
  } cases[] = {{std::string(11, 'e'), {5}}, {std::string(12, 'e'), {4, 1}}};
  for (const auto& c : cases) {
    // Four entries of 20 make 80. A fifth label of 11 brings 23 and ends at 103, so it stays; one
    // of 12 brings 24 and reaches 104, so it moves on. The four equal labels also show that
    // entries are listed per destination, not per distinct name.
    gvgtest::feedLabels(link.labels, {eight, eight, eight, eight, c.last}, numbered("CAM", 2), numbered("L", 1), {});
    std::vector<size_t> packets;
    for (const std::vector<std::string>& f : nameListPackets("D")) {
      ASSERT_GE(f.size(), 2u);
      packets.push_back(std::stoul(f[1], nullptr, 16));
    }
    EXPECT_EQ(packets, c.packets) << "a fifth entry of " << 12 + c.last.size() << " after 80";
  }
}

TEST_F(GVGConnection, ChangedDestinationsAreReportedOnce) {
  // The connection is set connected before the changes it is meant to mark, as in the other test
  // that polls for marks.
  link.conn->setConnected(true);
  link.ownCache.applyOperation(RouteOperation(7, LevelMask{0u}, 3, false), true);
  link.ownCache.applyProtect(RouteOperation(9, LevelMask{1u}, ProtectStatusItem(2, 4)), true);
  link.conn->deliver(request("QC"));
  EXPECT_EQ(textOf(link.peer->next()), "VTR7\t1\tN\tN\tCAM3\t00000001\t\t");
  // A protect change marks a destination as much as a take does. Destination 9 has no source, so
  // its report has no group.
  EXPECT_EQ(textOf(link.peer->next()), "VTR9\t0");
  expectNothingBefore("marks cleared");

  // BK D marks every described destination; each is reported once.
  link.conn->deliver(request("BK", "D") + request("QC"));
  for (int destination = 0; destination < 32; ++destination) {
    const std::string answer = link.peer->next();
    ASSERT_FALSE(answer.empty()) << destination;
    EXPECT_EQ(textOf(answer).substr(0, textOf(answer).find('\t')), "VTR" + std::to_string(destination));
  }
  link.conn->deliver(request("QC"));
  expectNothingBefore("all reported");
  link.conn->setConnected(false);
}

// A take the bus does not take is refused at once (ER 01); one the route
// controller refuses later marks its destination, whose next poll says what
// it still holds; one it makes is left to the route status.
TEST_F(GVGConnection, ATakeNotMadeIsRefusedOrReportedAtTheNextPoll) {
  link.conn->setLayer4EchoDefaultIsOn(true);
  link.conn->setConnected(true);
  // The source held before the takes. It stays 3 throughout, since no new route status is applied
  // in this test.
  route(7, 0, 3);
  bus.setRefuse(true);
  link.conn->deliver(request("TD", "VTR7\tCAM5\t1"));
  EXPECT_EQ(link.peer->next(), "\x01N0ER\t01\tTDE0\x04") << "a take that did not go out is done";
  bus.setRefuse(false);
  // Known lost, it marks its destination as well.
  const std::string held = "VTR7\t1\tN\tN\tCAM3\t00000001\t\t";
  // The mark may come a little after the refusal, so the poll is repeated. With the echo on each
  // QC brings exactly one packet, either the plain echo or the held state, so one read per poll
  // keeps the two in step. The poll that succeeds also uses up the mark.
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] {
    link.conn->deliver(request("QC"));
    return textOf(link.peer->next()) == held;
  }));

  for (const char* status : {"492", "200"}) {
    SCOPED_TRACE(status);
    link.conn->deliver(request("TD", "VTR7\tCAM5\t1"));
    EXPECT_EQ(link.peer->next(), "\x01N0ER\t00\tTDE1\x04");
    // The answer carries the id of the last command sent, which ties the status code to this take
    // and so to destination 7.
    TolkInternalMessage answer = CommandRecorder::answer(bus.commands().back().id, std::string(R"("statusCode":)") + status);
    link.ownCache.answers().handleMessage(answer);
    link.conn->deliver(request("QC"));
    // With nothing marked, the poll is only echoed as done.
    EXPECT_EQ(textOf(link.peer->next()), std::string(status) == "492" ? held : "00\tQC");
    expectNothingBefore("the poll");
  }
  link.conn->setConnected(false);
}

TEST_F(GVGConnection, EchoSwitch) {
  // The rows run in order on one connection: a bare E reports the state left by the row before it.
  struct Case {
    std::string text;
    std::string answer;
  } cases[] = {{"E\tON", "E\tON"}, {"E", "E\tON"}, {"E\tOFF", "E\tOFF"}, {"E\tMAYBE", "E\tOFF"}};
  for (const Case& c : cases) {
    link.conn->deliver(request("BK", c.text));
    EXPECT_EQ(link.peer->next(), request("KB", c.answer)) << c.text;
  }
  link.conn->deliver(request("BK") + request("BK", "Q"));
  expectNothingBefore("BK without E");
  // Each good packet is acknowledged (by a serial link; TCP sends nothing).
  EXPECT_EQ(link.conn->acks.load(), 7);
  EXPECT_EQ(link.conn->naks.load(), 0);
}

// Stands in for a router model and only records what it is given. It is added as a
// ConnectedDevice; the texts reach it through its second base.
class StatusFollowingDevice : public ConnectedDevice, public GVGNativeStatusFollower {
 public:
  using ConnectedDevice::ConnectedDevice;
  int describeSwitch(DeviceParam&) override { return SWITCH_NOT_MINE; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return 0; }
  void gvgNativeStatus(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

TEST_F(GVGConnection, StatusOfAnExternalRouterReachesItsModel) {
  auto device = std::make_unique<StatusFollowingDevice>(
      DeviceConnectionDetails("GVGTest", "ext1", "3rdparty", "matrix", "Ext"));
  // The pointer is taken before the device is moved into the link and is valid only while the link
  // keeps the device.
  StatusFollowingDevice* model = device.get();
  link.conn->addDevice(std::move(device), false);
  link.conn->deliver(request("JQ", "0001\t1\tN\tN\t0002\t00000001\t\t"));
  // The text arrives one TAB shorter than it was sent, because the last TAB belongs to the packet.
  EXPECT_EQ(model->texts, std::vector<std::string>{"0001\t1\tN\tN\t0002\t00000001\t"});
}

}  // namespace
