// The frame builder, and frames built by it read back by the parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protobridge/probel/SWP08Frame.h"
#include "protobridge/probel/SWP08StreamParser.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct BuildCase {
  const char* name;
  Bytes message;
  Bytes frame;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class WrapFrame : public testing::TestWithParam<BuildCase> {};

TEST_P(WrapFrame, BuildsTheStuffedFrame) { EXPECT_EQ(wrapFrame(GetParam().message), GetParam().frame); }

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapFrame,
    testing::Values(
        // CROSSPOINT CONNECTED, destination 200, source 5, level 3: the M byte is 0x10.
        BuildCase{"crosspoint_connected", {0x04, 0x03, 0x10, 0x48, 0x05},
                  {0x10, 0x02, 0x04, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x97, 0x10, 0x03}},
        BuildCase{"chk_is_dle", {0xEF}, {0x10, 0x02, 0xEF, 0x01, 0x10, 0x10, 0x10, 0x03}},
        BuildCase{"btc_is_dle", Bytes(16, 0x00), [] {
                    Bytes f{0x10, 0x02};
                    f.insert(f.end(), 16, 0x00);
                    f.insert(f.end(), {0x10, 0x10, 0xF0, 0x10, 0x03});
                    return f;
                  }()},
        BuildCase{"empty", {}, {0x10, 0x02, 0x00, 0x00, 0x10, 0x03}}),
    [](const testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

TEST(WrapFrame, EveryByteValueReadsBackThroughTheParser) {
  // Two messages together holding every byte value, each as long as the
  // receive buffer allows (250 message bytes + DLE STX, BTC, CHK, DLE ETX).
  for (int first : {0, 250}) {
    Bytes message;
    for (int b = first; b < first + 250; ++b) message.push_back(static_cast<uint8_t>(b));
    std::vector<Bytes> got;
    SWP08StreamParser parser([&](SWP08StreamParser::EventType type, const Bytes& bytes) {
      ASSERT_EQ(type, SWP08StreamParser::kMessage);
      got.push_back(bytes);
    });
    for (uint8_t b : wrapFrame(message)) parser.processByte(b);

    ASSERT_EQ(got.size(), 1u) << "from byte " << first;
    Bytes expected{0x10, 0x02};
    expected.insert(expected.end(), message.begin(), message.end());
    expected.push_back(static_cast<uint8_t>(message.size()));
    expected.push_back(swp08::checksum(expected.data() + 2, expected.size() - 2));
    expected.insert(expected.end(), {0x10, 0x03});
    EXPECT_EQ(got[0], expected);
    EXPECT_EQ(got[0].size(), SWP08StreamParser::kBufferSize);
  }
}

}  // namespace
