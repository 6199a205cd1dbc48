// What the provider writes: converted elements, update messages and frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ember/S101.h"
#include "protobridge/emberplus/GlowEncoding.h"
#include "protobridge/emberplus/tests/emberplus_test_support.h"

namespace eg = ember::glow;
namespace s101 = ember::s101;
using emberplustest::TwoLevelTree;

namespace {

// Every frame decoded with the library's decoder, in order.
std::vector<s101::Packet> decodeFrames(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<s101::Packet> packets;
  // One decoder serves all frames, as on a real link, so a frame that left bytes behind would
  // disturb the next one.
  s101::FrameDecoder decoder;
  for (const auto& frame : frames) {
    size_t before = packets.size();
    decoder.feed(frame.data(), frame.size(), [&](const std::vector<uint8_t>& contents) {
      auto packet = s101::parsePacket(contents);
      if (packet) packets.push_back(*packet);
    });
    // Checked after each frame, so the failure shows up at the frame that gave no packet or more
    // than one, not merely as a wrong total at the end.
    EXPECT_EQ(packets.size(), before + 1) << "a frame that did not decode";
  }
  return packets;
}

// Finds the text length by trial: for 300 bytes it starts at 260 characters and adds one until the
// encoding measures exactly 300. The start allows 40 bytes for everything around the text. Because
// BER length fields themselves grow, a size can be stepped over; that is reported as a failure and
// the slightly larger root is returned.
eg::Root oneParameter(size_t berSize) {
  // A string value sized so that the whole encoding has `berSize` bytes.
  for (size_t text = berSize > 40 ? berSize - 40 : 0;; ++text) {
    eg::Root root = glow::parameterUpdate({1, 2}, eg::Value(std::string(text, 'a')));
    size_t size = eg::encode(root).size();
    if (size == berSize) return root;
    if (size > berSize) {
      ADD_FAILURE() << "no text gives " << berSize << " bytes";
      return root;
    }
  }
}

}  // namespace

TEST(EmberEncoder, SplitsMessagesIntoFramesOfAtMost1024Bytes) {
  struct Case {
    size_t size;
    std::vector<uint8_t> flags;
    std::vector<size_t> payloads;
  };
  // Flag 0x80 marks the first packet, 0x40 the last and 0x20 an empty one, so a lone frame has
  // 0xC0. 2500 bytes split into 1024 + 1024 + 452. 2048 bytes fill two frames exactly, neither
  // marked as last, and an empty third one with 0x60 ends the message.
  const Case cases[] = {
      {300, {0xC0}, {300}},
      {2500, {0x80, 0x00, 0x40}, {1024, 1024, 452}},
      {2048, {0x80, 0x00, 0x60}, {1024, 1024, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    eg::Root root = oneParameter(c.size);
    std::vector<uint8_t> ber = eg::encode(root);
    auto frames = glow::Encoder::encode(root);
    auto packets = decodeFrames(frames);
    // Has to stop the test on a mismatch, as the loop below indexes the expected flags and sizes
    // by packet.
    ASSERT_EQ(packets.size(), c.flags.size());
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].flags, c.flags[i]);
      EXPECT_EQ(packets[i].payload.size(), c.payloads[i]);
      EXPECT_EQ(packets[i].dtd, 0x01);
      EXPECT_EQ(packets[i].appBytes, (std::vector<uint8_t>{0x32, 0x02}));
      joined.insert(joined.end(), packets[i].payload.begin(), packets[i].payload.end());
    }
    // Shows that the split neither loses, repeats nor reorders a byte.
    EXPECT_EQ(joined, ber);
  }
  // The header of a single frame, byte for byte.
  auto frames = glow::Encoder::encode(oneParameter(300));
  ASSERT_EQ(frames.size(), 1u);
  // Start byte, slot, message type, command, version, flags, DTD, count of application bytes and
  // the two application bytes. None of those after the start byte needs escaping, so the positions
  // are fixed.
  const std::vector<uint8_t> head(frames[0].begin(), frames[0].begin() + 10);
  EXPECT_EQ(head, (std::vector<uint8_t>{0xFE, 0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01, 0x02, 0x32, 0x02}));
  EXPECT_EQ(frames[0].back(), 0xFF);
}

TEST(EmberEncoder, KeepAliveResponse) {
  // The bytes before the closing 0xFF are the checksum, with an escape in it: 0xFD says that the
  // next byte has 0x20 flipped, so 0xDC stands for 0xFC.
  EXPECT_EQ(glow::Encoder::keepAliveResponse(), (std::vector<uint8_t>{0xFE, 0x00, 0x0E, 0x02, 0x01, 0xFD, 0xDC, 0xCE, 0xFF}));
}

TEST(EmberConverter, FieldsPerKindAndMask) {
  TwoLevelTree tree(3, 2);
  auto& m = *tree.matrices[0];
  m.setDescription("video");
  // Connects target 1 only, leaving targets 0 and 2 to show how an unconnected target is written.
  m.connect(m.findTarget(1), {m.findSource(1)});

  // Asks for connections, yet the mask has just the identifier bit. The counts come along
  // regardless, while the description, labels and connections stay out.
  eg::Element id = glow::convert(m, glow::kFieldIdentifier, true);
  EXPECT_TRUE(id.qualified);
  EXPECT_EQ(id.path, (ember::Oid{1, 1, 0}));
  ASSERT_TRUE(id.matrix);
  EXPECT_EQ(id.matrix->identifier, "matrix 0");
  EXPECT_EQ(id.matrix->targetCount, 3);
  EXPECT_EQ(id.matrix->sourceCount, 2);
  EXPECT_FALSE(id.matrix->description);
  EXPECT_FALSE(id.matrix->labels);
  EXPECT_FALSE(id.connections) << "connections need the identifier and value bits";

  // Mask 0 selects every field that has something to say, and the type and addressing mode are
  // still left unset.
  eg::Element all = glow::convert(m, 0, true);
  EXPECT_EQ(all.matrix->description, std::optional<std::string>("video"));
  ASSERT_TRUE(all.matrix->labels);
  EXPECT_EQ(*all.matrix->labels, (std::vector<eg::Label>{{{1, 1, 0, 1, 10}, "Primary"}}));
  EXPECT_FALSE(all.matrix->type);
  EXPECT_FALSE(all.matrix->addressingMode);
  ASSERT_TRUE(all.connections);
  // Each of the three targets gets an entry. An unconnected one has its sources unset instead of
  // an empty list.
  ASSERT_EQ(all.connections->size(), 3u);
  EXPECT_EQ((*all.connections)[0].target, 0);
  EXPECT_FALSE((*all.connections)[0].sources);
  EXPECT_EQ((*all.connections)[1].sources, std::optional<ember::Oid>(ember::Oid{1}));
  EXPECT_FALSE(glow::convert(m, 0, false).connections);
  EXPECT_FALSE(glow::convert(*tree.matrices[1], 0, true).matrix->description) << "an empty description is left out";

  model::Node root(0, "", nullptr);
  auto* gain = root.add<model::IntegerParameter>(1, "gain", nullptr, 5, -10, 10);
  // A mask of -1 has all bits set and brings the identifier, value, limits and access.
  eg::Element p = glow::convert(*gain, -1, false);
  ASSERT_TRUE(p.parameter);
  EXPECT_EQ(p.parameter->identifier, std::optional<std::string>("gain"));
  EXPECT_EQ(p.parameter->value, std::optional<eg::Value>(int64_t{5}));
  EXPECT_EQ(p.parameter->minimum, std::optional<eg::Value>(int64_t{-10}));
  EXPECT_EQ(p.parameter->maximum, std::optional<eg::Value>(int64_t{10}));
  EXPECT_EQ(p.parameter->access, std::optional<int64_t>(3));
  gain->setReadOnly(true);
  // A read-only parameter is written by omitting the access field, not by sending another number.
  EXPECT_FALSE(glow::convert(*gain, -1, false).parameter->access);
  eg::Element valueOnly = glow::convert(*gain, glow::kFieldValue, false);
  EXPECT_FALSE(valueOnly.parameter->identifier);
  EXPECT_FALSE(valueOnly.parameter->minimum);

  // The path ends in target 2 of level 0, hence "D2" below. The cast is unchecked, so the path
  // must lead to a string parameter.
  auto* label = static_cast<model::StringParameter*>(model::findElement(*tree.root, {1, 1, 0, 1, 10, 1, 2}));
  eg::Element l = glow::convert(*label, 0, false);
  EXPECT_EQ(l.parameter->value, std::optional<eg::Value>(std::string("D2")));
  EXPECT_EQ(l.parameter->access, std::optional<int64_t>(3));

  eg::Element node = glow::convert(*model::findElement(*tree.root, {1, 1}), 0, false);
  EXPECT_EQ(node.node->identifier, std::optional<std::string>("Zorvix"));
  EXPECT_EQ(node.node->description, std::optional<std::string>("Zorvix"));
}

// The converter has room for one result. Visiting a second element before detach() throws and
// leaves the first result in place, as the matrix path taken afterwards shows; after that the
// converter can be used again.
TEST(EmberConverter, ASecondResultBeforeTheFirstIsTakenThrows) {
  TwoLevelTree tree(1, 1);
  glow::ElementToGlowConverter converter(0, false);
  tree.matrices[0]->accept(converter);
  try {
    tree.root->accept(converter);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Result of previous operation has not been detached!");
  }
  EXPECT_EQ(converter.detach().path, (ember::Oid{1, 1, 0}));
  tree.root->accept(converter);
  // The root's path is empty, which tells this result from the matrix's 1.1.0.
  EXPECT_TRUE(converter.detach().path.empty());
}

TEST(EmberMessages, UpdatesHoldOnlyWhatChanged) {
  TwoLevelTree tree(4, 4);
  eg::Root p = glow::parameterUpdate({1, 1, 0, 1, 10, 1, 3}, eg::Value(std::string("CAM")));
  ASSERT_EQ(p.elements.size(), 1u);
  EXPECT_EQ(p.elements[0].path, (ember::Oid{1, 1, 0, 1, 10, 1, 3}));
  eg::ParameterContents expected;
  expected.value = eg::Value(std::string("CAM"));
  // Comparing whole contents also proves that no field but the value was set.
  EXPECT_EQ(p.elements[0].parameter, std::optional<eg::ParameterContents>(expected));

  auto& m = *tree.matrices[1];
  m.connect(m.findTarget(2), {m.findSource(3)});
  eg::Root c = glow::connectionUpdate(m.path(), *m.findTarget(2));
  ASSERT_EQ(c.elements.size(), 1u);
  const eg::Element& e = c.elements[0];
  EXPECT_EQ(e.kind, eg::Element::Kind::Matrix);
  EXPECT_EQ(e.path, (ember::Oid{1, 1, 1}));
  // The contents are left out and only the changed target is listed, although the matrix has four.
  EXPECT_FALSE(e.matrix);
  ASSERT_TRUE(e.connections);
  ASSERT_EQ(e.connections->size(), 1u);
  EXPECT_EQ((*e.connections)[0], (eg::Connection{2, ember::Oid{3}, std::nullopt, 1}));
  // Round trip through the library's decoder.
  EXPECT_EQ(eg::decode(eg::encode(c).data(), eg::encode(c).size()), c);

  eg::Root failed = glow::invocationResult(7, false, {});
  EXPECT_EQ(failed.kind, eg::Root::Kind::InvocationResult);
  EXPECT_EQ(failed.invocationResult.success, std::optional<bool>(false));
  eg::Root ok = glow::invocationResult(8, true, {int64_t{3}});
  // Success is expressed by leaving the flag out; only a failure writes it, as false.
  EXPECT_FALSE(ok.invocationResult.success);
  EXPECT_EQ(ok.invocationResult.result, std::optional<std::vector<eg::Value>>(std::vector<eg::Value>{int64_t{3}}));
}
