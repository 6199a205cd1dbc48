// What the provider writes, read by an independent Ember+ decoder
// (node-emberplus, tests/interop/ember_peer.js).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ember/testing/InteropPeer.h"
#include "protobridge/emberplus/GlowEncoding.h"
#include "protobridge/emberplus/tests/emberplus_test_support.h"

using namespace ember::interop;
namespace eg = ember::glow;

namespace {

// Puts all frames of the message into one hex string, so a split message is still a single line
// for the peer.
std::string wireHex(const eg::Root& root, size_t* frameCount = nullptr) {
  std::vector<uint8_t> out;
  auto frames = glow::Encoder::encode(root);
  if (frameCount != nullptr) *frameCount = frames.size();
  for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
  return hex(out);
}

// The peer's decodes of each line, in line order.
std::vector<Json> decodeWithPeer(const std::vector<std::string>& hexLines) {
  // The process id keeps test processes running side by side from overwriting each other's input.
  const std::string input = ::testing::TempDir() + "emberplus_interop_" + std::to_string(::getpid());
  {
    // The block closes the file, which flushes it before the peer starts reading.
    std::ofstream f(input);
    for (const auto& line : hexLines) f << line << "\n";
  }
  // The peer's error output joins its normal output, so a crash appears below as lines that fail
  // to parse.
  const std::string out = run("node '" + kPeerDir + "/ember_peer.js' < '" + input + "' 2>&1");
  std::remove(input.c_str());
  std::vector<Json> roots;
  for (const std::string& line : lines(out)) {
    Json json(cJSON_Parse(line.c_str()), cJSON_Delete);
    // A bad line is reported and skipped, which shifts the later results. Callers therefore check
    // the size before using an index.
    if (!json || cJSON_HasObjectItem(json.get(), "error")) {
      ADD_FAILURE() << "peer: " << line;
      continue;
    }
    roots.push_back(std::move(json));
  }
  EXPECT_EQ(roots.size(), hexLines.size()) << out;
  return roots;
}

// Points into the parsed line, so it is valid only as long as that Json lives.
const cJSON* elements(const Json& line) { return at(at(line.get(), "root"), "elements"); }

}  // namespace

TEST(EmberProviderInterop, ThePeerReadsADirectoryAnswerAndASplitUpdate) {
  REQUIRE_PEER();
  emberplustest::TwoLevelTree tree(3, 2);
  auto& m = *tree.matrices[0];
  m.connect(m.findTarget(2), {m.findSource(1)});
  // The matrices' node (as GetDirectory on 1.1 answers it) and one matrix
  // with its connections.
  std::vector<eg::Element> matrices;
  // Converted without connections, unlike the single matrix in the second message.
  for (auto* each : tree.matrices) matrices.push_back(glow::convert(*each, 0, false));
  const eg::Root directory = glow::directoryAnswer(std::move(matrices));
  const eg::Root withConnections = glow::directoryAnswer({glow::convert(m, 0, true)});
  size_t frames = 0;
  // With 1024 payload bytes to a frame, 2400 characters do not fit into two frames but do fit into
  // three.
  const std::string longText(2400, 'x');
  const std::string update = wireHex(glow::parameterUpdate({1, 1, 0, 1, 10, 1, 2}, eg::Value(longText)), &frames);
  ASSERT_EQ(frames, 3u);

  auto roots = decodeWithPeer({wireHex(directory), wireHex(withConnections), update});
  ASSERT_EQ(roots.size(), 3u);

  const cJSON* listed = elements(roots[0]);
  ASSERT_EQ(cJSON_GetArraySize(listed), 2) << jsonToString(roots[0].get());
  EXPECT_EQ(text(at(item(listed, 1), "path")), "1.1.1");
  EXPECT_EQ(text(at(item(listed, 1), "identifier")), "matrix 1");
  EXPECT_EQ(number(at(item(listed, 0), "targetCount")), 3);
  EXPECT_EQ(number(at(item(listed, 0), "sourceCount")), 2);

  const cJSON* matrix = item(elements(roots[1]), 0);
  EXPECT_EQ(text(at(matrix, "path")), "1.1.0") << jsonToString(roots[1].get());
  const std::string json = jsonToString(matrix);
  // The peer keys connections by target number: target 2 has source 1, and the unconnected target
  // 0 is listed as well.
  EXPECT_EQ(number(item(at(at(at(matrix, "connections"), "2"), "sources"), 0)), 1) << json;
  EXPECT_TRUE(at(at(matrix, "connections"), "0")) << json;
  // Searches the whole text, so the check does not depend on where the peer puts the labels.
  EXPECT_NE(json.find("\"1.1.0.1.10\""), std::string::npos) << "the labels' base path: " << json;

  const cJSON* parameter = item(elements(roots[2]), 0);
  EXPECT_EQ(text(at(parameter, "path")), "1.1.0.1.10.1.2") << jsonToString(roots[2].get());
  EXPECT_EQ(text(at(parameter, "value")), longText);
}
