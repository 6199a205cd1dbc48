// Our encodings against an independent Ember+ peer (npm node-emberplus, run by
// tests/interop/ember_peer.js): it decodes what we write, we decode what it
// writes. Without node or the peer the tests skip, except under CI.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "ember/Glow.h"
#include "ember/Stream.h"
#include "ember/testing/InteropPeer.h"

using namespace ember;
using namespace ember::glow;
using namespace ember::interop;

namespace {

// Gives a root as one line of hex: BER, cut into S101 frames, joined and printed. The peer gets
// one such line for each message.
std::string wire(const Root& root) {
  std::vector<uint8_t> out;
  // Small packets, so that the peer joins a message over several frames.
  for (const auto& f : s101::emberFrames(encode(root), 40)) out.insert(out.end(), f.begin(), f.end());
  return hex(out);
}

TEST(EmberInterop, ThePeerDecodesOurEncodings) {
  REQUIRE_PEER();
  Element matrix;
  matrix.kind = Element::Kind::Matrix;
  matrix.qualified = true;
  matrix.path = {1, 2};
  matrix.matrix.emplace();
  matrix.matrix->identifier = "video";
  matrix.matrix->targetCount = 4;
  matrix.matrix->sourceCount = 8;
  // The first connection carries a last field of 0 and the second leaves it out, so the peer meets
  // both forms. Their targets, 3 and 1, are the keys looked up in its answer.
  matrix.connections = std::vector<Connection>{{3, Oid{5}, std::nullopt, 0}, {1, Oid{7}, std::nullopt, std::nullopt}};
  Root matrixRoot;
  matrixRoot.elements = {matrix};

  Element param;
  param.kind = Element::Kind::Parameter;
  param.qualified = true;
  param.path = {1, 1, 0, 1};
  param.parameter.emplace().value = int64_t{42};
  Root paramRoot;
  paramRoot.elements = {param};

  Element leaf;
  leaf.kind = Element::Kind::Node;
  leaf.number = 0;
  leaf.node.emplace().identifier = "leaf";
  // mid and top start as copies of leaf and then replace what differs. The tree is built from the
  // bottom up because children are stored as copies: leaf has to be finished before mid takes it,
  // and mid before top does.
  Element mid = leaf;
  mid.number = 1;
  mid.node->identifier = "mid";
  mid.children = std::vector<Element>{leaf};
  Element top = leaf;
  top.number = 1;
  top.node->identifier = "top";
  top.node->description = "Router \xC3\xA9";
  top.children = std::vector<Element>{mid};
  Root nodesRoot;
  nodesRoot.elements = {top};

  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's input.
  const std::string input = ::testing::TempDir() + "ember_interop_in_" + std::to_string(::getpid());
  {
    // The stream lives in its own block so that it is closed, and its data written out, before the
    // peer reads the file.
    std::ofstream f(input);
    f << wire(matrixRoot) << "\n" << wire(paramRoot) << "\n" << wire(nodesRoot) << "\n";
  }
  // Error output is merged into the result, so a message from node adds a line, breaks the count
  // of three and is shown with the failure.
  const std::string out = run("node '" + kPeerDir + "/ember_peer.js' < '" + input + "' 2>&1");
  // Removed before the first assertion, since a failed ASSERT returns from the test at once and
  // would leave the file behind.
  std::remove(input.c_str());
  auto got = lines(out);
  ASSERT_EQ(got.size(), 3u) << out;

  // These entries own the parsed trees. The pointers m, p and t below only point into them and are
  // valid as long as this vector is.
  std::vector<Json> roots;
  for (const auto& l : got) {
    roots.emplace_back(cJSON_Parse(l.c_str()), cJSON_Delete);
    // Parsing gives null for text that is not JSON, so this has to hold before the tree is
    // searched for its root.
    ASSERT_TRUE(roots.back()) << l;
    ASSERT_TRUE(at(roots.back().get(), "root")) << l;
  }
  const cJSON* m = item(at(at(roots[0].get(), "root"), "elements"), 0);
  EXPECT_EQ(text(at(m, "path")), "1.2") << got[0];
  EXPECT_EQ(text(at(m, "identifier")), "video") << got[0];
  EXPECT_EQ(number(at(m, "targetCount")), 4) << got[0];
  EXPECT_EQ(number(at(m, "sourceCount")), 8) << got[0];
  // The peer's connections are looked up by the target number as a text key and not by position,
  // so the order in which they were sent does not matter here. Target 3 must have source 5, and
  // target 1 source 7.
  EXPECT_EQ(number(item(at(at(at(m, "connections"), "3"), "sources"), 0)), 5) << got[0];
  EXPECT_EQ(number(item(at(at(at(m, "connections"), "1"), "sources"), 0)), 7) << got[0];

  const cJSON* p = item(at(at(roots[1].get(), "root"), "elements"), 0);
  EXPECT_EQ(text(at(p, "path")), "1.1.0.1") << got[1];
  EXPECT_EQ(number(at(p, "value")), 42) << got[1];

  const cJSON* t = item(at(at(roots[2].get(), "root"), "elements"), 0);
  EXPECT_EQ(text(at(t, "identifier")), "top") << got[2];
  // The two escaped bytes are one UTF-8 character and must come back unchanged through the BER,
  // the peer and its JSON.
  EXPECT_EQ(text(at(t, "description")), "Router \xC3\xA9") << got[2];
  const cJSON* md = item(at(t, "children"), 0);
  EXPECT_EQ(text(at(md, "identifier")), "mid") << got[2];
  EXPECT_EQ(text(at(item(at(md, "children"), 0), "identifier")), "leaf") << got[2];
}

TEST(EmberInterop, WeDecodeThePeersEncodings) {
  REQUIRE_PEER();
  const std::string out = run("node '" + kPeerDir + "/ember_peer.js' encode 2>&1");
  auto got = lines(out);
  ASSERT_EQ(got.size(), 3u) << out;
  std::vector<Root> roots;
  int errors = 0;
  // The handlers are shared by the three lines, so roots and errors add up over all of them.
  StreamReader::Handlers h{[&](Root&& r) { roots.push_back(std::move(r)); }, [] {}, [&](const char*) { ++errors; }};
  for (const auto& l : got) {
    // A new reader for each line: a message left unfinished by one line cannot affect the next.
    StreamReader reader;
    auto b = unhex(l);
    reader.feed(b.data(), b.size(), h);
  }
  EXPECT_EQ(errors, 0);
  // The checks below go by position, so each line must have given its root, in the order the peer
  // printed them.
  ASSERT_EQ(roots.size(), 3u) << out;

  // GetDirectory on 1.1.0: QualifiedNode 1.1.0 { children { Command 32 } }.
  ASSERT_EQ(roots[0].elements.size(), 1u);
  const Element& dir = roots[0].elements[0];
  EXPECT_EQ(dir.kind, Element::Kind::Node);
  EXPECT_TRUE(dir.qualified);
  EXPECT_EQ(dir.path, (Oid{1, 1, 0}));
  // The optional is tested before its size is read, and the assertion ends the test before the
  // first child is used.
  ASSERT_TRUE(dir.children && dir.children->size() == 1u);
  EXPECT_EQ((*dir.children)[0].kind, Element::Kind::Command);
  EXPECT_EQ((*dir.children)[0].command.number, GetDirectory);

  // Value set: QualifiedParameter 1.1.0.1 { contents { value 42 } }.
  ASSERT_EQ(roots[1].elements.size(), 1u);
  const Element& set = roots[1].elements[0];
  EXPECT_EQ(set.kind, Element::Kind::Parameter);
  EXPECT_EQ(set.path, (Oid{1, 1, 0, 1}));
  ASSERT_TRUE(set.parameter && set.parameter->value);
  EXPECT_EQ(*set.parameter->value, Value{int64_t{42}});

  // Connect: QualifiedMatrix 1.2 { connections { target 3, sources 5 } }.
  ASSERT_EQ(roots[2].elements.size(), 1u);
  const Element& conn = roots[2].elements[0];
  EXPECT_EQ(conn.kind, Element::Kind::Matrix);
  EXPECT_EQ(conn.path, (Oid{1, 2}));
  // As above, the list must exist and hold one entry before entry 0 is read.
  ASSERT_TRUE(conn.connections && conn.connections->size() == 1u);
  EXPECT_EQ((*conn.connections)[0].target, 3);
  EXPECT_EQ((*conn.connections)[0].sources, (Oid{5}));
}

}  // namespace
