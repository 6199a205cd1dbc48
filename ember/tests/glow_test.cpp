/*
 * Checks the Glow codec by writing trees, reading them back and comparing them with what went in.
 * everyKind() builds the large tree shared by the round trip, byte-by-byte and packet tests, so a
 * field added there is covered by all three. Other tests hold the codec to literal bytes, to BER
 * built by hand with unknown tags, and to damaged or oversized input. The last test goes one layer
 * up: it cuts an encoded root into S101 frames and reads it back through StreamReader.
 */
#include "ember/Glow.h"
#include "ember/Stream.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ember;
using namespace ember::glow;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds an unqualified node whose only content is its identifier. Its children stay unset, which
// is a different state from an empty collection.
Element node(int64_t number, const std::string& identifier) {
  Element e;
  e.kind = Element::Kind::Node;
  e.number = number;
  // The contents are optional, so they must be created before the identifier can be assigned
  // through the arrow.
  e.node.emplace();
  e.node->identifier = identifier;
  return e;
}

// One of each element, contents and collection, every optional field set.
Root everyKind() {
  Element param;
  param.kind = Element::Kind::Parameter;
  param.number = 4;
  ParameterContents& p = param.parameter.emplace();
  p.identifier = "gain";
  p.description = "Gain \xC3\xA9";
  p.value = -1.5;
  p.minimum = int64_t{-100};
  // A maximum that is set to null, as against one that is not set; it has to come back as null.
  p.maximum = Value{Null{}};
  p.access = 3;
  p.format = "%d dB";
  p.enumeration = "a\nb";
  p.factor = 10;
  p.isOnline = false;
  p.formula = "$*2";
  p.step = 2;
  p.defaultValue = std::string("x");
  p.type = 6;
  p.streamIdentifier = 7;
  p.enumMap = std::vector<StringIntegerPair>{{"off", 0}, {"on", 1}};
  p.streamDescriptor = StreamDescription{4, 8};
  p.schemaIdentifiers = "de.l-s-b.emberplus.x";
  p.templateReference = Oid{1, 2};

  Element qparam;
  qparam.kind = Element::Kind::Parameter;
  qparam.qualified = true;
  qparam.path = {1, 1, 0, 1};
  // The value starts with a zero byte and ends with a high one, so a codec that trims or treats
  // the bytes as text would fail the comparison.
  qparam.parameter.emplace().value = Bytes{0x00, 0xFF};

  Element matrix;
  matrix.kind = Element::Kind::Matrix;
  matrix.qualified = true;
  matrix.path = {1, 2};
  MatrixContents& m = matrix.matrix.emplace();
  m.identifier = "video";
  m.description = "Video";
  m.type = 2;
  m.addressingMode = 1;
  m.targetCount = 3;
  m.sourceCount = 4;
  m.maximumTotalConnects = 12;
  m.maximumConnectsPerTarget = 4;
  m.parametersLocation = Oid{1, 2, 9};
  m.gainParameterNumber = 1;
  m.labels = std::vector<Label>{{{1, 2, 8, 1}, "Primary"}};
  m.schemaIdentifiers = "s";
  m.templateReference = Oid{5};
  matrix.targets = std::vector<int64_t>{0, 1, 2};
  matrix.sources = std::vector<int64_t>{0, 1, 2, 3};
  // Three states of the source list: one source, an empty list and no list. The last two fields
  // are filled in the first connection only, so both their set and unset forms are encoded.
  matrix.connections = std::vector<Connection>{{0, Oid{2}, 1, 3}, {1, Oid{}, std::nullopt, std::nullopt},
                                               {2, std::nullopt, std::nullopt, std::nullopt}};

  Element function;
  function.kind = Element::Kind::Function;
  function.number = 9;
  FunctionContents& f = function.function.emplace();
  f.identifier = "add";
  f.description = "Adds";
  f.arguments = std::vector<TupleItemDescription>{{1, std::string("a")}, {2, std::nullopt}};
  f.result = std::vector<TupleItemDescription>{{1, std::string("sum")}};
  f.templateReference = Oid{3};
  Element qfunction = function;
  qfunction.qualified = true;
  // The path identifies the qualified copy, so the number 9 taken over from function goes back to
  // 0.
  qfunction.number = 0;
  qfunction.path = {1, 9};

  Element getDir;
  getDir.kind = Element::Kind::Command;
  getDir.command.number = GetDirectory;
  // A negative mask, so the sign of the integer has to survive as well.
  getDir.command.dirFieldMask = -1;
  Element invoke;
  invoke.kind = Element::Kind::Command;
  invoke.command.number = Invoke;
  invoke.command.invocation = Invocation{5, std::vector<Value>{int64_t{1}, 2.5, std::string("s"), true}};

  Element top = node(1, "router");
  NodeContents& n = *top.node;
  n.description = "Router";
  n.isRoot = true;
  n.isOnline = true;
  n.schemaIdentifiers = "a";
  n.templateReference = Oid{7, 8};
  Element inner = node(2, "inner");
  // The vectors take copies. param, function and getDir must be complete before inner takes them,
  // and inner before top does; a later change to one of them would not reach the tree.
  inner.children = std::vector<Element>{param, function, getDir};
  top.children = std::vector<Element>{inner, node(3, "empty"), invoke};

  Element qnode;
  qnode.kind = Element::Kind::Node;
  qnode.qualified = true;
  qnode.path = {1, 3};
  // The collection is present but holds nothing, unlike node 3 above, whose children are unset.
  // This node has no contents either.
  qnode.children = std::vector<Element>{};

  Root root;
  root.elements = {top, qparam, matrix, qfunction, qnode};
  return root;
}

TEST(Glow, EveryTypeRoundTrips) {
  Root elements = everyKind();
  Root streams;
  streams.kind = Root::Kind::Streams;
  streams.streams = {{1, int64_t{-3}}, {2, 0.25}, {3, Bytes{1, 2, 3}}};
  Root result;
  result.kind = Root::Kind::InvocationResult;
  result.invocationResult = {5, true, std::vector<Value>{int64_t{3}}};
  // Only the invocation id is given, so the remaining fields of the result must come back with
  // their defaults.
  Root bare;
  bare.kind = Root::Kind::InvocationResult;
  bare.invocationResult.invocationId = 6;
  for (const Root* root : {&elements, &streams, &result, &bare}) {
    Bytes b = encode(*root);
    // 0x60 is the BER identifier of a constructed APPLICATION 0, the tag around a root of
    // whichever kind.
    EXPECT_EQ(b[0], 0x60);
    EXPECT_EQ(decode(b.data(), b.size()), *root);
  }
}

TEST(Glow, KnownEncodingsOfCommandsAndConnections) {
  // No field mask is set, so the command holds its number alone. Each length counts what follows
  // it: 3 bytes of integer, then 5, 7, 9 and 11 as the wrappers close around it, which makes 13
  // bytes in total.
  Element getDir;
  getDir.kind = Element::Kind::Command;
  getDir.command.number = GetDirectory;
  Root root;
  root.elements = {getDir};
  // Root { RootElementCollection { [0] Command { [0] 32 } } }
  EXPECT_EQ(encode(root), (Bytes{0x60, 0x0B, 0x6B, 0x09, 0xA0, 0x07, 0x62, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x20}));
}

TEST(Glow, ARootFedByteByByteGivesTheSameTree) {
  Root root = everyKind();
  Bytes b = encode(root);
  // Two copies back to back show that the reader finds the end of the first root by itself and
  // starts cleanly on the second.
  Bytes twice = b;
  twice.insert(twice.end(), b.begin(), b.end());
  RootReader reader;
  std::vector<Root> got;
  std::vector<std::string> errors;
  for (uint8_t byte : twice)
    reader.feed(&byte, 1, [&](Root&& r) { got.push_back(std::move(r)); },
                [&](const char* what) { errors.push_back(what); });
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], root);
  EXPECT_EQ(got[1], root);
}

TEST(Glow, IndefiniteLengthsReadAsDefiniteOnes) {
  // Root { RootElementCollection { [0] Node { [0] 5 } } }, all indefinite.
  const Bytes b = {0x60, 0x80, 0x6B, 0x80, 0xA0, 0x80, 0x63, 0x80, 0xA0, 0x80, 0x02, 0x01, 0x05,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  RootReader reader;
  std::vector<Root> got;
  // Five constructed values are open when the integer ends, so the ten zero bytes are five
  // end-of-contents pairs. The root is complete only after the last pair.
  for (uint8_t byte : b) reader.feed(&byte, 1, [&](Root&& r) { got.push_back(std::move(r)); }, [](const char*) {});
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].elements.size(), 1u);
  EXPECT_EQ(got[0].elements[0].number, 5);
  EXPECT_EQ(got[0].elements[0].kind, Element::Kind::Node);
}

TEST(Glow, UnknownTagsAreSkippedAndTheirSiblingsRead) {
  // Node 1 { [0] 1, APPLICATION 30 {..}, [7] {..}, [2] ElementCollection { [0] APPLICATION 26 {..},
  // [0] Node 2 } }
  BerWriter w;
  w.begin(applicationTag(app::Root));
  w.begin(applicationTag(app::RootElementCollection));
  w.begin(contextTag(0));
  w.begin(applicationTag(app::Node));
  w.begin(contextTag(0));
  w.writeInteger(1);
  w.end();
  // An unknown application tag between two known fields, with contents of its own: skipping it
  // must pass over the nested value too and land on the next sibling.
  w.begin(applicationTag(30));
  w.begin(contextTag(0));
  w.writeUtf8("unknown");
  w.end();
  w.end();
  // A context tag that the reader does not know for a node.
  w.begin(contextTag(7));
  w.writeNull();
  w.end();
  w.begin(contextTag(2));
  w.begin(applicationTag(app::ElementCollection));
  w.begin(contextTag(0));
  // An unknown element inside the collection. It must leave no entry behind, which is why one
  // child is expected below and not two.
  w.begin(applicationTag(26));
  w.end();
  w.end();
  w.begin(contextTag(0));
  w.begin(applicationTag(app::Node));
  w.begin(contextTag(0));
  w.writeInteger(2);
  // The nine calls from here close, in order, the number, node 2, its entry, the collection, its
  // field, node 1, its entry, the root collection and the root.
  w.end();
  w.end();
  w.end();
  w.end();
  w.end();
  w.end();
  w.end();
  w.end();
  w.end();
  Root root = decode(w.bytes().data(), w.bytes().size());
  ASSERT_EQ(root.elements.size(), 1u);
  EXPECT_EQ(root.elements[0].number, 1);
  ASSERT_TRUE(root.elements[0].children);
  ASSERT_EQ(root.elements[0].children->size(), 1u);
  EXPECT_EQ((*root.elements[0].children)[0].number, 2);
}

TEST(Glow, ErrorsResetTheReaderAndTheNextRootIsRead) {
  Root good;
  good.elements = {node(1, "a")};
  const Bytes ok = encode(good);
  Bytes wrongType = ok;
  // The encoding ends with the identifier's tag, its length 1 and the letter a, so the third byte
  // from the end is the tag. A longer name would move it.
  wrongType[wrongType.size() - 3] = 0x04;  // the identifier as an OCTET STRING
  // Four length bytes announce 4294967295 bytes of content, far above the limit of 64, so the
  // header alone is enough to refuse it.
  Bytes badLength = {0x60, 0x84, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes notARoot = {0x30, 0x00};
  Limits small;
  small.maxMessageSize = 64;
  for (const Bytes* bad : {&wrongType, &badLength, &notARoot}) {
    // The same reader takes the bad bytes and then the good root. One error and one root show that
    // nothing of the bad input is left in its state.
    RootReader reader(small);
    std::vector<Root> got;
    int errors = 0;
    auto onRoot = [&](Root&& r) { got.push_back(std::move(r)); };
    auto onError = [&](const char*) { ++errors; };
    reader.feed(bad->data(), bad->size(), onRoot, onError);
    EXPECT_EQ(errors, 1);
    reader.feed(ok.data(), ok.size(), onRoot, onError);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], good);
  }
  // Over the size limit in pieces, with no header to say so first.
  RootReader reader(small);
  int errors = 0;
  Bytes indefinite = {0x60, 0x80};
  // 70 bytes against a limit of 64: the first 40 pass without an error, and the next 30 take the
  // total over the limit. The indefinite length gives no size in advance.
  indefinite.resize(70, 0x05);
  reader.feed(indefinite.data(), 40, [](Root&&) {}, [&](const char*) { ++errors; });
  EXPECT_EQ(errors, 0);
  reader.feed(indefinite.data() + 40, 30, [](Root&&) {}, [&](const char*) { ++errors; });
  EXPECT_EQ(errors, 1);
}

TEST(GlowStream, PacketsJoinAndAFirstPacketStartsOver) {
  Root root = everyKind();
  Bytes ber = encode(root);
  auto frames = s101::emberFrames(ber, 100);
  // With more than three frames, the two sent first are sure to be an unfinished message.
  ASSERT_GT(frames.size(), 3u);
  Bytes wire;
  // An unfinished message, then a keep-alive, then the whole one.
  for (size_t i = 0; i < 2; ++i) wire.insert(wire.end(), frames[i].begin(), frames[i].end());
  Bytes ka = s101::keepAliveRequest();
  wire.insert(wire.end(), ka.begin(), ka.end());
  for (const auto& f : frames) wire.insert(wire.end(), f.begin(), f.end());
  StreamReader reader;
  std::vector<Root> got;
  int keepAlives = 0, errors = 0;
  StreamReader::Handlers h{[&](Root&& r) { got.push_back(std::move(r)); }, [&] { ++keepAlives; },
                           [&](const char*) { ++errors; }};
  // Steps of 7 bytes cut across frame borders; the minimum keeps the last step inside the buffer.
  // The abandoned first message must count neither as a root nor as an error.
  for (size_t i = 0; i < wire.size(); i += 7) reader.feed(wire.data() + i, std::min<size_t>(7, wire.size() - i), h);
  EXPECT_EQ(keepAlives, 1);
  EXPECT_EQ(errors, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], root);
}

}  // namespace
