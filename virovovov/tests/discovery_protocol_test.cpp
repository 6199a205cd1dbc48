// The protocol engine over a fake unit: which requests are answered, with
// what, and which are ignored.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "virovovov/DiscoveryProtocol.h"

using virovovov::DiscoveryCallbacks;
using virovovov::DiscoveryProtocol;

namespace {

constexpr const char* kMac = "001122AABBFF";

class FakeUnit {
 public:
  FakeUnit() : protocol_(callbacks()) {}

  DiscoveryCallbacks callbacks() {
    return DiscoveryCallbacks{
        [] { return std::string(kMac); },
        [this](const std::string& d) { sent.push_back(d); },
        [this](int index, std::string& text) {
          auto it = values.find(index);
          if (it == values.end()) return -1;
          text = it->second;
          return 0;
        },
        [this](int index, const std::string& text) {
          calls.push_back("set " + std::to_string(index) + " " + text);
          if (index == 8 && text.size() > 16) return -1;
          values[index] = text;
          return 0;
        },
        [this](int index) {
          calls.push_back("reset " + std::to_string(index));
          if (index == 11) values[11] = "3c";
          return 0;
        },
    };
  }
  // The answers to one datagram.
  std::vector<std::string> answers(const std::string& datagram) {
    sent.clear();
    protocol_.handleDatagram(datagram);
    return sent;
  }

  std::map<int, std::string> values{{1, "1"}, {2, kMac}, {6, ""}, {8, "Frame"}, {11, "3c"}};
  std::vector<std::string> sent;
  std::vector<std::string> calls;

 private:
  DiscoveryProtocol protocol_;
};

TEST(DiscoveryProtocol, AnswersAndIgnoresRequests) {
  const struct {
    const char* request;
    const char* answer;  // nullptr: no answer
  } cases[] = {
      {"000000000000,aabbccddeeff,0,3,2", "AABBCCDDEEFF,001122AABBFF,0,4,2,C,001122AABBFF"},
      {"001122AABBFF,tool,0,3,8", "TOOL,001122AABBFF,0,4,8,5,Frame"},
      {"001122aabbff,tool,0,3,8", "TOOL,001122AABBFF,0,4,8,5,Frame"},  // the own MAC in lower case
      {"001122aAbBfF,tool,0,1,8,4,Wall", "FFFFFFFFFFFF,001122AABBFF,0,4,8,4,Wall"},  // a set too
      {"001122aabbfe,tool,0,3,8", nullptr},            // another unit in lower case
      {"AABBCCDDEEFF,tool,0,3,8", nullptr},            // another unit
      {"000000000000,tool,1,3,8", nullptr},            // field 3 not 0
      {"000000000000,tool,0,3,C", nullptr},            // the echo is not read
      {"000000000000,tool,0,3,E", nullptr},            // no such parameter
      {"000000000000,tool,0,3,6", "TOOL,001122AABBFF,0,4,6,0,"},
      {"000000000000,tool,0,3", nullptr},              // too few fields
      {"000000000000,0123456789ABCDEF,0,3,2", nullptr},  // a source of 16 characters
      {"000000000000,0123456789ABCDE,0,3,2", "0123456789ABCDE,001122AABBFF,0,4,2,C,001122AABBFF"},
      {"001122AABBFF,tool,0,5,8", nullptr},            // no such operation
      {"001122AABBFF,tool,0,1,C,3,abcdef", "FFFFFFFFFFFF,001122AABBFF,0,4,C,3,abc"},
      {"001122AABBFF,tool,0,1,8,4,Frame", "FFFFFFFFFFFF,001122AABBFF,0,4,8,4,Fram"},
      {"001122AABBFF,tool,0,1,8,5,Frame", nullptr},    // already the value
      {"001122AABBFF,tool,0,1,8,0,", nullptr},         // no value
      {"001122AABBFF,tool,0,1,8,DC,x", nullptr},       // longer than 219
      {"001122AABBFF,tool,0,1,8,5", nullptr},          // no value after the length
      {"001122AABBFF,tool,0,1,8,5,", nullptr},         // nor after its comma
      {"001122AABBFF,tool,0,1,8,14,Name of seventeen", "FFFFFFFFFFFF,001122AABBFF,0,4,8,5,Frame"},
      {"001122AABBFF,tool,0,1,E,1,x", nullptr},
      {"001122AABBFF,tool,0,2,B", nullptr},            // the reset changes nothing
      {"000000000000,tool,0,1,8,3,abc", nullptr},      // a set for every unit
      {"000000000000,tool,0,2,1", nullptr},            // a reset for every unit
      {"", nullptr},
  };
  for (const auto& c : cases) {
    FakeUnit unit;
    const auto sent = unit.answers(c.request);
    if (c.answer) {
      ASSERT_EQ(sent.size(), 1u) << c.request;
      EXPECT_EQ(sent[0], c.answer) << c.request;
    } else {
      EXPECT_TRUE(sent.empty()) << c.request << " was answered " << sent[0];
    }
  }
}

TEST(DiscoveryProtocol, SetsAndResetsReachTheUnitOnlyWhenAddressedToIt) {
  FakeUnit unit;
  unit.values[11] = "a";
  EXPECT_EQ(unit.answers("001122AABBFF,tool,0,2,B"),
            std::vector<std::string>{"FFFFFFFFFFFF,001122AABBFF,0,4,B,2,3c"});
  unit.answers("001122AABBFF,tool,0,1,C,1,z");
  unit.answers("000000000000,tool,0,2,B");
  unit.answers("000000000000,tool,0,1,8,1,z");
  EXPECT_EQ(unit.calls, std::vector<std::string>{"reset 11"});
}

TEST(DiscoveryProtocol, DatagramsAreTextsOfAtMostAHundredBytes) {
  FakeUnit unit;
  // A NUL ends the text; what follows is not read as the value.
  EXPECT_EQ(unit.answers(std::string("001122AABBFF,tool,0,1,8,3,ab\0c", 30)),
            std::vector<std::string>{"FFFFFFFFFFFF,001122AABBFF,0,4,8,2,ab"});
  // The value stops at the hundredth byte.
  const std::string head = "001122AABBFF,tool,0,1,9,DB,";
  EXPECT_EQ(unit.answers(head + std::string(200, 'n')).size(), 1u);
  EXPECT_EQ(unit.values[9], std::string(100 - head.size(), 'n'));
}

TEST(DiscoveryProtocol, UnsetCallbacksDoNothing) {
  DiscoveryProtocol bare(DiscoveryCallbacks{});
  bare.handleDatagram("000000000000,tool,0,3,2");
  bare.announce('1');
  std::vector<std::string> sent;
  DiscoveryCallbacks callbacks;
  callbacks.macText = [] { return std::string(kMac); };
  callbacks.send = [&](const std::string& d) { sent.push_back(d); };
  DiscoveryProtocol onlySend(callbacks);
  onlySend.handleDatagram("000000000000,tool,0,3,2");
  onlySend.announce('0');
  EXPECT_EQ(sent, (std::vector<std::string>{"TOOL,001122AABBFF,0,4,2,0,", "FFFFFFFFFFFF,001122AABBFF,0,4,1,1,0"}));
}

}  // namespace
